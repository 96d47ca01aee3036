#include "ui/Settings.h"

#include <fstream>
#include <optional>

#include "base/PrivateFile.h"

namespace lt {

namespace {

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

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
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
    }
    return out;
}

}  // namespace

CaptureSettings LoadSettings(const std::string& path) {
    CaptureSettings settings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return settings;
    bool inCapture = false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = Trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            inCapture = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), "Capture");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inCapture || eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\''))) {
            value = value.substr(1, value.size() - 2);
        }
        if (SameName(key, "Ports")) {
            settings.ports = value;
        } else if (SameName(key, "IPs")) {
            settings.ips = value;
        } else if (SameName(key, "RecordImages") || SameName(key, "LogToFile")) {
            if (value.empty()) continue;
            const std::optional<bool> on = ReadBool(value);
            if (!on) continue;
            (SameName(key, "RecordImages") ? settings.recordImages : settings.logToFile) = *on;
        }
    }
    return settings;
}

bool SaveSettings(const std::string& path, const CaptureSettings& settings) {
    std::string error;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(path.substr(0, slash), error)) return false;
    const std::string text = "[Capture]\nPorts=" + OneLine(settings.ports) + "\nIPs=" + OneLine(settings.ips) +
                             "\nRecordImages=" + (settings.recordImages ? "1" : "0") +
                             "\nLogToFile=" + (settings.logToFile ? "1" : "0") + "\n";
    return ReplacePrivateFile(path, text, error);
}

}  // namespace lt
