/*
 * Runs the whole file through a TCP tracker on a capture thread and waits for it, then prints a
 * header and one line per connection. Returns 2 when the capture filter cannot be applied, 1 on a
 * read or write error, else 0.
 */
#include "cli/Run.h"

#include <mutex>
#include <string>

#include "capture/CaptureThread.h"
#include "cli/Output.h"
#include "tcp/ConnectionText.h"
#include "tcp/TcpTracker.h"

namespace lt {

int RunConnections(const CliOptions& options, std::FILE* out, std::FILE* err) {
    TcpTracker tracker;
    if (!ApplyCaptureFilter(tracker, options, err)) return 2;

    TCaptureThread thread(tracker, "", options.file);
    thread.Start();
    thread.WaitFor();

    // Nothing goes to standard output for a file that could not be read at all.
    std::string text;
    {
        TcpTracker::Hold guard(tracker);
        if (!tracker.conns.empty() || thread.errorText.empty()) text = ConnectionHeader() + '\n';
        for (const auto& conn : tracker.conns) text += ConnectionLine(*conn) + '\n';
    }
    Output output(out);
    output.Write(text);
    // Connections found before a read error are still printed; the error only sets the status.
    if (!thread.errorText.empty()) {
        ReportError(err, thread.errorText);
        return 1;
    }
    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    return 0;
}

}  // namespace lt
