// The command line's live mode: capture on every IPv4 and IPv6 address of the machine until a
// signal or the --duration, streaming the rows as they are made.
#pragma once

#include <cstdio>
#include <string>

#include "cli/CommandLine.h"

namespace lt {

// Checks the live options once all arguments are read: --live reads no FILE and cannot be
// combined with --connections; --duration (a positive number of seconds), --record and
// --record-images need --live. `file` is the first FILE given, or empty. On a usage error
// returns false with the message in `error`.
bool CheckLiveOptions(CliOptions& options, const std::string& file, std::string& error);

// Captures live and writes the header line and the rows that pass the filters to `out` while the
// capture runs. SIGINT, SIGTERM and SIGHUP stop it: the recording is closed and the last rows are
// written; the rows a reader has not taken within a second of the stop are left out, counted.
// Notices (the interfaces, a recording that stopped, the capture's counts) and errors go to
// `err`. Returns the exit status: 1 when the capture could not start or ended with an error.
int RunLive(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace lt
