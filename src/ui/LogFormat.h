// The line format of the daily log, also the command line's output: a header line and one line
// per row, tab-separated, each row on one line.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoder/MsgRow.h"
#include "vocabulary/ColumnCaptions.h"

namespace lt {

static_assert(ColumnCaptions.size() == ColCount);

// "ERROR" for an Error row, "info" for every other kind.
std::string_view LevelWord(RowKind kind);

// "Level", then a tab and each column caption. No byte order mark, no line end: a new log file
// puts U+FEFF before it and "\r\n" after it.
std::string LogHeaderLine();

// Appends the row's line without a line end: its level word, then for each of the eleven columns
// a tab and the column's text with every character below 32 (tab, line break, other control
// characters) written as a space, so the line always has twelve fields.
void AppendLogLine(std::string& out, const MsgRow& row);

// The row's line as AppendLogLine writes it.
std::string LogLine(const MsgRow& row);

}  // namespace lt
