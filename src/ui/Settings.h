// The settings file: an INI file with one section "Capture" and the keys "Ports", "IPs",
// "RecordImages" and "LogToFile".
#pragma once

#include <string>

namespace lt {

struct CaptureSettings {
    std::string ports = "104,11112";
    std::string ips;
    bool recordImages = false;
    bool logToFile = false;
};

// The settings of the file; the default of every key that is missing or unreadable, all of them
// when the file cannot be read. Section and key names match in any case, as INI files do; a
// bool is an integer, non-zero meaning true.
CaptureSettings LoadSettings(const std::string& path);

// Writes the four keys (bools as 1 and 0) to a new 0600 file that then replaces the old one, so a
// failure never leaves half a file; the folder is created (0700) when missing. A link, another
// user's file or one with other hard links in the file's place is refused. False on failure.
bool SaveSettings(const std::string& path, const CaptureSettings& settings);

}  // namespace lt
