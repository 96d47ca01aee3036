// The captions of the row columns, "#" first, in column order: the message list's headers, the
// daily log's and the command line's header line, and the report's table heads.
#pragma once

#include <array>
#include <string_view>

namespace lt {

inline constexpr std::array<std::string_view, 11> ColumnCaptions = {
    "#", "Time", "Source", "Destination", "Command", "Status",
    "SOP Class", "Patient", "Accession / Study", "Size", "Duration",
};

}  // namespace lt
