// Helpers shared by the command line's modes: the capture filter and writing to the streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include "tcp/TcpTracker.h"

namespace lt {

// Sets the tracker's port and address filters from the options. When the address list does not
// parse, writes its message to `err` and returns false.
bool ApplyCaptureFilter(TcpTracker& tracker, const CliOptions& options, std::FILE* err);

// Clears the diagnostic log's target when the run ends, however it ends.
struct DiagLogTarget {
    ~DiagLogTarget();
};

// Points the diagnostic log at the --diag-log file when one is given (the caller holds a
// DiagLogTarget). When it cannot be opened, writes the message to `err` and returns false.
bool OpenDiagLog(const CliOptions& options, std::FILE* err);

// Writes one message line to `err`.
void ReportError(std::FILE* err, std::string_view message);

// An output stream that remembers its first write failure; writes after it are skipped.
class Output {
public:
    explicit Output(std::FILE* file) : file_(file) {}
    // Writes the text and flushes, so that lines reach a pipe as they are made.
    bool Write(std::string_view text);
    bool Failed() const { return error_ != 0; }
    // "Cannot write the output: " and the system's reason.
    std::string ErrorText() const;

private:
    std::FILE* file_;
    int error_ = 0;
};

}  // namespace lt
