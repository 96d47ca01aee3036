// Helpers shared by the command line's modes: the capture filter and writing to the streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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
//
// For a live capture the writes can be handed to a writer thread of their own (StartWriter), so
// that a reader who does not read never holds the capture or its stop: Write then only queues
// the text, at most a given number of bytes wait, and beyond that the oldest waiting texts are
// left out and their rows counted.
class Output {
public:
    explicit Output(std::FILE* file);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes the text and flushes, so that lines reach a pipe as they are made (with a writer:
    // queues it). The rows of a text are its lines that are neither empty nor indented.
    bool Write(std::string_view text);
    bool Failed() const { return error_.load() != 0; }
    // "Cannot write the output: " and the system's reason.
    std::string ErrorText() const;

    // `atStart` runs first on the writer thread (the live mode gives up its capabilities there).
    void StartWriter(std::size_t maxWaitingBytes, std::function<void()> atStart = {});
    // Waits until everything queued is written, at most `seconds`; then ends the writer, a write
    // still blocked by a reader who does not read is interrupted and what waits is left out (and
    // counted). True when everything was written. Without a writer: true.
    bool FinishWriter(double seconds);
    // Rows left out so far because the reader did not keep up.
    std::uint64_t RowsLeftOut() const { return leftOut_.load(); }

private:
    struct Writer;
    void WriteFile(std::string_view text);

    std::FILE* file_;
    std::atomic<int> error_{0};
    std::atomic<std::uint64_t> leftOut_{0};
    std::unique_ptr<Writer> writer_;
};

}  // namespace lt
