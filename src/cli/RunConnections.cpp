#include "cli/Run.h"

#include <exception>
#include <string>

#include "cli/Output.h"
#include "frames/FrameReader.h"
#include "tcp/ConnectionText.h"
#include "tcp/TcpTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt {

int RunConnections(const CliOptions& options, std::FILE* out, std::FILE* err) {
    TcpTracker tracker;
    if (!ApplyCaptureFilter(tracker, options, err)) return 2;

    TrackerFeed feed(tracker);
    FrameReader frames(feed);
    std::string errorText;
    try {
        errorText = frames.ReadFile(options.file, [] { return false; });
    } catch (const std::exception& e) {
        errorText = e.what();  // out of memory, say: the reading ends with its text
    }

    // Nothing goes to standard output for a file that could not be read at all.
    std::string text;
    if (!tracker.conns.empty() || errorText.empty()) text = ConnectionHeader() + '\n';
    for (const auto& conn : tracker.conns) text += ConnectionLine(*conn) + '\n';
    Output output(out);
    output.Write(text);
    if (!errorText.empty()) {
        ReportError(err, errorText);
        return 1;
    }
    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    return 0;
}

}  // namespace lt
