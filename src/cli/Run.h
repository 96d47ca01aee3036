// The two modes of the command line: rows of the DICOM traffic, or the TCP connections.
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace lt {

// Reads options.file through the DICOM decoder and writes the header line and the rows that pass
// the filters to `out`, as they are made; messages go to `err`. Returns the exit status.
int RunRows(const CliOptions& options, std::FILE* out, std::FILE* err);

// Reads options.file through the DICOM decoder, keeps the rows of connection options.report and
// writes their HTML report to options.output. Returns the exit status.
int RunReport(const CliOptions& options, std::FILE* err);

// Reads options.file through the TCP tracker alone and writes the connection header and one line
// per connection, in the order the connections were seen. Returns the exit status.
int RunConnections(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace lt
