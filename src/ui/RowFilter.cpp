#include "ui/RowFilter.h"

namespace lt {

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string SearchFilterOf(std::string_view editText) {
    auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= 32; };
    std::size_t begin = 0;
    std::size_t end = editText.size();
    while (begin < end && blank(editText[begin])) ++begin;
    while (end > begin && blank(editText[end - 1])) --end;
    return LowerAscii(editText.substr(begin, end - begin));
}

bool RowPasses(const MsgRow& row, bool errorsOnly, std::string_view searchFilter) {
    if (errorsOnly && row.kind != RowKind::Error) return false;
    if (!searchFilter.empty() &&
        std::string_view(row.searchText).find(searchFilter) == std::string_view::npos) {
        return false;
    }
    return true;
}

}  // namespace lt
