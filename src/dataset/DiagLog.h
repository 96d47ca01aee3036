// Diagnostic line log of the data set library and the PDU records.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lt {

// Writes one line: the wall-clock time as "hh:nn:ss", ", ", then the message.
// Without a target (the default) the line is discarded. Thread-safe.
void DiagLog(std::string_view message);

// Sets the file that diagnostic lines are appended to (UTF-8; a byte order mark
// is written first when the file is empty), opened by the private-file rules (created
// 0600, no link followed, no other user's file). An empty path removes the target.
// Returns false when the file cannot be opened, with the reason in `error` if given.
bool SetDiagLogFile(const std::string& path, std::string* error = nullptr);

// Sets a receiver of each whole line (without line end), besides the file; an empty
// function removes it. Called under the log's lock: it must not call DiagLog.
void SetDiagLogSink(std::function<void(std::string_view line)> sink);

}  // namespace lt
