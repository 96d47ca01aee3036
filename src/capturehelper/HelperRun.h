// The capture helper: opens the live capture's handles, writes what they capture as a pcapng stream
// and its notices as lines on standard error (the lines LiveCapture.h names).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/IpAddress.h"

namespace lt {

struct HelperOptions {
    std::set<std::uint16_t> ports;  // empty: every port
    std::set<IpAddress> ips;        // empty: every address
    int outFd = 1;
    bool help = false;
};

// Reads the arguments; false with the message in `error` on a usage error.
bool ParseHelperOptions(int argc, const char* const* argv, HelperOptions& options, std::string& error);

// The --help text.
std::string HelperHelpText();

// Runs the helper: returns the exit status (0 after a stop, or when the reader went away;
// 1 when the capture could not start or ended with an error; 2 on a usage error).
int RunCaptureHelper(int argc, const char* const* argv);

}  // namespace lt
