/*
 * Loads and saves the settings as INI text and keeps the list of recent files. LoadSettings starts
 * from the defaults and overrides them line by line, remembering the current section; lines of the
 * window section go on to ReadWindowKey. SaveSettings builds the whole text in memory, passing
 * free text through OneLine and number lists through SizesText, and writes it with a single
 * replacing call. The names written there must stay in step with those compared when reading.
 */
#include "ui/Settings.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>

#include "base/PrivateFile.h"
#include "base/Text.h"

namespace lt {

namespace {

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) { return std::string(TrimIf(s, IsLineSpace)); }

// Folds only the letters A to Z, so the result does not depend on the locale. Both texts must end
// together: "Port" does not match "Ports".
bool SameName(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// Checks digits without converting them, so nothing can overflow. "-0" gives false, "007" gives
// true; "1x", a lone sign, an empty text or more than 18 characters give no value.
std::optional<bool> ReadBool(const std::string& value) {
    std::size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
    if (i >= value.size() || value.size() > 18) return std::nullopt;
    bool nonZero = false;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
        nonZero = nonZero || value[i] != '0';
    }
    return nonZero;
}

// A value is one line: control characters (a pasted line break, say) are written as spaces so
// that they cannot start another key.
std::string OneLine(const std::string& value) {
    std::string out = value;
    for (char& ch : out) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would turn into spaces.
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
    }
    return out;
}

// "12,340, 7": the numbers from 0 to 100000; an entry that is not one makes the whole list empty.
std::vector<int> ReadSizes(const std::string& value) {
    std::vector<int> sizes;
    std::size_t start = 0;
    // The test includes the end position so that a trailing comma counts as an empty entry: "12,"
    // has start 3 at size 3 and the list is refused. After a normal last entry start is size + 1,
    // which ends the loop.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string entry = Trim(value.substr(start, comma - start));
        int n = -1;
        const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
        // The end pointer must reach the end of the entry, which refuses "12px"; a number too
        // large for int shows up in ec.
        if (entry.empty() || ec != std::errc() || end != entry.data() + entry.size() || n < 0 || n > 100000) return {};
        sizes.push_back(n);
        start = comma + 1;
    }
    return sizes;
}

std::string SizesText(const std::vector<int>& sizes) {
    std::string out;
    for (int n : sizes) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

void ReadWindowKey(WindowSettings& w, const std::string& key, const std::string& value) {
    if (SameName(key, "Geometry")) {
        w.geometry = value;
    } else if (SameName(key, "Splitter")) {
        w.splitter = ReadSizes(value);
    } else if (SameName(key, "ColumnWidths")) {
        w.columnWidths = ReadSizes(value);
    } else if (SameName(key, "OpenFolder")) {
        w.openFolder = value;
    } else if (SameName(key, "SaveFolder")) {
        w.saveFolder = value;
    } else if (SameName(key, "ReportFolder")) {
        w.reportFolder = value;
    } else {
        // Keys may come in any order. "Recent3" alone makes the list three long with two empty
        // places in front, which LoadSettings removes at the end. When a key is repeated, the last
        // non-empty value wins.
        for (std::size_t i = 1; i <= WindowSettings::RecentLimit; ++i) {
            if (!SameName(key, ("Recent" + std::to_string(i)).c_str())) continue;
            if (value.empty()) break;
            if (w.recentFiles.size() < i) w.recentFiles.resize(i);
            w.recentFiles[i - 1] = value;
            break;
        }
    }
}

}  // namespace

// SaveSettings leaves out the whole window section when this is true, so a new field must be
// tested here too or it may not be saved.
bool WindowSettings::Empty() const {
    return geometry.empty() && splitter.empty() && columnWidths.empty() && openFolder.empty() && saveFolder.empty() &&
           reportFolder.empty() && recentFiles.empty();
}

// Removing first makes a known path move to the front instead of appearing twice; a full list then
// loses its oldest entry only when the path is new.
void AddRecentFile(std::vector<std::string>& recent, const std::string& path) {
    if (path.empty()) return;
    RemoveRecentFile(recent, path);
    recent.insert(recent.begin(), path);
    if (recent.size() > WindowSettings::RecentLimit) recent.resize(WindowSettings::RecentLimit);
}

void RemoveRecentFile(std::vector<std::string>& recent, const std::string& path) {
    // Paths are compared byte for byte, so two spellings of the same file count as different
    // entries.
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
}

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // A slash at position 0 is kept because it is the root folder itself. A path without a slash
    // gives an empty text.
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

CaptureSettings LoadSettings(const std::string& path) {
    CaptureSettings settings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return settings;
    enum class Section { Other, Capture, Window } section = Section::Other;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // A UTF-8 byte order mark would hide the "[" of the first header. The rest is trimmed
        // again because spaces after the mark were out of reach of the first trim.
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = Trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without "]" gets an empty name and so counts as Other: its keys are skipped
            // until the next header.
            const std::string name = close == std::string::npos ? std::string() : Trim(line.substr(1, close - 1));
            section = SameName(name, "Capture") ? Section::Capture
                      : SameName(name, "Window") ? Section::Window
                                                 : Section::Other;
            continue;
        }
        // Only the first "=" separates, so a value may itself contain "=".
        const std::size_t eq = line.find('=');
        if (section == Section::Other || eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // The length test keeps a single quote character from counting as both ends. One pair is
        // removed after trimming, so spaces inside the quotes survive.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\''))) {
            value = value.substr(1, value.size() - 2);
        }
        if (section == Section::Window) {
            ReadWindowKey(settings.window, key, value);
        } else if (SameName(key, "Ports")) {
            settings.ports = value;
        } else if (SameName(key, "IPs")) {
            settings.ips = value;
        } else if (SameName(key, "RecordImages") || SameName(key, "LogToFile")) {
            if (value.empty()) continue;
            const std::optional<bool> on = ReadBool(value);
            // An empty or unreadable value keeps what was set so far, the default or an earlier
            // line's value.
            if (!on) continue;
            (SameName(key, "RecordImages") ? settings.recordImages : settings.logToFile) = *on;
        }
    }
    // A hole left by a missing RecentN closes up.
    std::vector<std::string>& recent = settings.window.recentFiles;
    recent.erase(std::remove(recent.begin(), recent.end(), std::string()), recent.end());
    return settings;
}

bool SaveSettings(const std::string& path, const CaptureSettings& settings) {
    std::string error;
    const std::size_t slash = path.rfind('/');
    // The folder must exist before the new file can be written. A bare file name or a file
    // directly under "/" has no folder to create.
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(path.substr(0, slash), error)) return false;
    std::string text = "[Capture]\nPorts=" + OneLine(settings.ports) + "\nIPs=" + OneLine(settings.ips) +
                             "\nRecordImages=" + (settings.recordImages ? "1" : "0") +
                             "\nLogToFile=" + (settings.logToFile ? "1" : "0") + "\n";
    const WindowSettings& w = settings.window;
    if (!w.Empty()) {
        text += "\n[Window]\nGeometry=" + OneLine(w.geometry) + "\nSplitter=" + SizesText(w.splitter) +
                "\nColumnWidths=" + SizesText(w.columnWidths) + "\nOpenFolder=" + OneLine(w.openFolder) +
                "\nSaveFolder=" + OneLine(w.saveFolder) + "\nReportFolder=" + OneLine(w.reportFolder) + "\n";
        // Numbering starts at 1 to match ReadWindowKey, and the limit holds even if the caller's
        // list is longer.
        for (std::size_t i = 0; i < w.recentFiles.size() && i < WindowSettings::RecentLimit; ++i) {
            text += "Recent" + std::to_string(i + 1) + "=" + OneLine(w.recentFiles[i]) + "\n";
        }
    }
    return ReplacePrivateFile(path, text, error);
}

}  // namespace lt
