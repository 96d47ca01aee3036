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
// The batch is written whole or not at all: a failed or short write is cut back. Files are
// created 0600, never through a link, and an existing one is set to 0600 (the log holds patient
// names). Another copy of the program appending at the same moment is waited for briefly.
// Returns the notice to show: empty on success, else "Could not write the log file " + path +
// ": " + the system's message.
std::string AppendToDailyLog(const std::string& folder, const std::vector<std::unique_ptr<MsgRow>>& rows,
                             double now);

}  // namespace lt
