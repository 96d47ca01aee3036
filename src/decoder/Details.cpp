#include "decoder/Details.h"

namespace lt {

void DetailLines(const MsgRow& row, std::vector<std::string>& lines) {
    lines.clear();
    (void)row;
}

}  // namespace lt
