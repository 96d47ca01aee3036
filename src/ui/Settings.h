// The settings file: an INI file with the section "Capture" and the keys "Ports", "IPs",
// "RecordImages" and "LogToFile", and the section "Window" with what the window remembers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lt {

// Section "Window": keys "Geometry" (the toolkit's own text for the window's place and size),
// "Splitter" and "ColumnWidths" (pixel sizes separated by commas), "OpenFolder", "SaveFolder",
// "ReportFolder" (the last folder of each file dialog) and "Recent1" to "Recent8" (the files
// opened last, newest first). Empty or missing means the window's own default.
struct WindowSettings {
    std::string geometry;
    std::vector<int> splitter;
    std::vector<int> columnWidths;
    std::string openFolder;
    std::string saveFolder;
    std::string reportFolder;
    std::vector<std::string> recentFiles;

    static constexpr std::size_t RecentLimit = 8;
    bool Empty() const;
};

struct CaptureSettings {
    std::string ports = "104,11112";
    std::string ips;
    bool recordImages = false;
    bool logToFile = false;
    WindowSettings window;
};

// `path` put first in the recent files, an older entry of the same path removed, at most
// RecentLimit kept.
void AddRecentFile(std::vector<std::string>& recent, const std::string& path);
// The same without `path`, for a recent file that no longer opens.
void RemoveRecentFile(std::vector<std::string>& recent, const std::string& path);

// The folder part of a file path ("/a/b.pcap" gives "/a"; "/b.pcap" gives "/").
std::string FolderOf(std::string_view path);

// The settings of the file; the default of every key that is missing or unreadable, all of them
// when the file cannot be read. Section and key names match in any case, as INI files do; a
// bool is an integer, non-zero meaning true.
CaptureSettings LoadSettings(const std::string& path);

// Writes the four keys (bools as 1 and 0), then the section "Window" when any of its values is set,
// to a new 0600 file that then replaces the old one, so a
// failure never leaves half a file; the folder is created (0700) when missing. A link, another
// user's file or one with other hard links in the file's place is refused. False on failure.
bool SaveSettings(const std::string& path, const CaptureSettings& settings);

}  // namespace lt
