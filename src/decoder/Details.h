// The details text of a row, as lines without colour or style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// Clears `lines` and fills it with the details of `row`: its detailText split into lines when it
// has one; otherwise, for a DIMSE row, the timing text, the command set and the kept part of the
// data set, element by element, decoded from the row's bytes on every call. A dump entry of a
// defined-length sequence holds its nested lines after "\r\n" pairs, as the data set dump makes
// it. An exception while decoding ends the list with "Error decoding: " and its message.
void DetailLines(const MsgRow& row, std::vector<std::string>& lines);

// Appends the lines of a text to `lines`: split at "\r\n", "\n" or "\r"; a line end at the very
// end adds no empty line.
void AppendTextLines(std::string_view text, std::vector<std::string>& lines);

}  // namespace lt
