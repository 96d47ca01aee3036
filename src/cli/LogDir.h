// --log-dir: every row also appended to the daily log file of its day, as the window's "Log to
// file" does.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "decoder/MsgRow.h"

namespace lt {

class LogDir {
public:
    LogDir(const CliOptions& options, std::FILE* err) : folder_(options.logDir), err_(err) {}

    // Makes the folder (0700) when a log is asked for. When it cannot be made, writes the message
    // to `err` and returns false.
    bool Open();
    // Appends the batch (every row, before any row filter) to the file of the local day of `now`.
    // The first failure is written to `err` and ends the logging, as it unchecks "Log to file".
    void Append(const std::vector<std::unique_ptr<MsgRow>>& rows, double now);
    bool Active() const { return !folder_.empty() && !failed_; }
    // Logging stopped on a failure: the run's exit status says so.
    bool Failed() const { return failed_; }

private:
    std::string folder_;
    std::FILE* err_;
    bool failed_ = false;
};

}  // namespace lt
