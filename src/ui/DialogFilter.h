// File dialog filters: the program's filters in the "description|patterns|..." form, and the
// name filters a Qt file dialog takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lt {

inline constexpr std::string_view OpenDialogFilter =
    "Capture files (*.pcap;*.pcapng;*.cap;*.gz)|*.pcap;*.pcapng;*.cap;*.gz|All files (*.*)|*.*";
inline constexpr std::string_view SaveDialogFilter = "Capture files (*.pcap)|*.pcap";
inline constexpr std::string_view ReportDialogFilter = "HTML report (*.html)|*.html";
inline constexpr std::string_view PngDialogFilter = "PNG picture (*.png)|*.png";
inline constexpr std::string_view SvgDialogFilter = "SVG picture (*.svg)|*.svg";

// One entry per description and pattern pair: the description up to its parenthesised pattern
// list, then the patterns in parentheses separated by spaces: "Capture files (*.pcap *.pcapng
// *.cap)". "*.*" means every file and becomes "*", since names need no dot here.
std::vector<std::string> NameFilters(std::string_view filter);

}  // namespace lt
