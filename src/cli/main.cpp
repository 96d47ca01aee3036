// linnavo-trace-cli: the command-line front end.
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "cli/LiveMode.h"
#include "cli/Run.h"
#include "cli/SanitizeRun.h"

// Picks one mode and returns its exit status; 2 means the command line itself was refused. A
// report takes precedence over the other modes.
int main(int argc, char** argv) {
    lt::CliOptions options;
    std::string error;
    if (!lt::ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "linnavo-trace-cli: %s\nTry 'linnavo-trace-cli --help' for more information.\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        const std::string usage = lt::UsageText();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Static because stdout goes on using the buffer until the flush at exit, after main's locals
    // are gone.
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (options.reportGiven) return lt::RunReport(options, stderr);
    // With --live the sanitize options do not start this run; RunLive gets them with the rest.
    if (options.sanitizeGiven && !options.live) return lt::RunSanitize(options, options.file, stderr);
    if (options.live) return lt::RunLive(options, stdout, stderr);
    return options.connections ? lt::RunConnections(options, stdout, stderr)
                               : lt::RunRows(options, stdout, stderr);
}
