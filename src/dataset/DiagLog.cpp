#include "dataset/DiagLog.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

namespace lt {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::mutex logMutex;
std::unique_ptr<std::FILE, FileCloser> logFile;
std::function<void(std::string_view)> logSink;

}  // namespace

void DiagLog(std::string_view message) {
    std::lock_guard<std::mutex> guard(logMutex);
    if (!logFile && !logSink) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d, ", local.tm_hour, local.tm_min, local.tm_sec);
    std::string line(stamp);
    line.append(message);
    if (logSink) logSink(line);
    if (logFile) {
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), logFile.get());
        std::fflush(logFile.get());
    }
}

bool SetDiagLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(logMutex);
    logFile.reset();
    if (path.empty()) return true;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) == 0) std::fwrite("\xEF\xBB\xBF", 1, 3, f);
    logFile.reset(f);
    return true;
}

void SetDiagLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard<std::mutex> guard(logMutex);
    logSink = std::move(sink);
}

}  // namespace lt
