/*
 * Copies the command line's choices into a SanitizeOptions, runs SanitizeCapture once and turns
 * its error text into the exit status, an empty text meaning success.
 */
#include "cli/SanitizeRun.h"

#include "cli/Output.h"
#include "sanitize/Sanitizer.h"

namespace lt {

int RunSanitize(const CliOptions& options, const std::string& capture, std::FILE* err) {
    SanitizeOptions how;
    how.input = capture;
    how.output = options.sanitize;
    how.force = options.force;
    how.uids = options.sanitizeUids;
    how.key = options.sanitizeKey;
    how.pixels = options.sanitizePixels;
    how.ports = options.ports;
    SanitizeSummary summary;
    const std::string error = SanitizeCapture(how, summary);
    if (!error.empty()) {
        ReportError(err, error);
        return 1;
    }
    // The summary goes to `err` as well, so a successful run writes nothing to standard output.
    std::string text = summary.Text();
    text += "Written to " + options.sanitize + ".";
    ReportError(err, text);
    return 0;
}

}  // namespace lt
