// The daily log: every row of a live capture appended to one tab-separated file per local day.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// "LinnavoTrace-" + the local date of `now` (seconds since 1970 UTC) as yyyymmdd + ".log".
std::string DailyLogName(double now);

// Appends the rows to folder's file of the day of `now`, creating the folder when missing. A new
// (or empty) file first gets the byte order mark and the header line; every line ends with CR LF.
// The batch is written whole or not at all: a failed or short write is cut back. The file is
// opened by the private-file rules (the log holds patient names): created 0600 in a 0700 folder,
// never through a link, never another user's file or one with other hard links. Another copy of
// the program appending at the same moment is waited for briefly.
// Returns the notice to show: empty on success, else "Could not write the log file " + path +
// ": " + the reason.
std::string AppendToDailyLog(const std::string& folder, const std::vector<std::unique_ptr<MsgRow>>& rows,
                             double now);

}  // namespace lt
