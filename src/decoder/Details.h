// The details text of a row, as lines without colour or style.
#pragma once

#include <string>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// Clears `lines` and fills it with the details of `row`.
void DetailLines(const MsgRow& row, std::vector<std::string>& lines);

}  // namespace lt
