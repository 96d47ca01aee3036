// --sanitize: the copy of a capture without patient data, from the command line.
#pragma once

#include <cstdio>
#include <string>

#include "cli/CommandLine.h"

namespace lt {

// Writes the sanitised copy of `capture` to options.sanitize and its summary to `err`. Returns
// the exit status: 0, or 1 with the reason on `err`.
int RunSanitize(const CliOptions& options, const std::string& capture, std::FILE* err);

}  // namespace lt
