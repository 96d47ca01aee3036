#include "dataset/DiagLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "base/Contained.h"
#include "base/PrivateFile.h"

namespace lt {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::mutex logMutex;
std::unique_ptr<std::FILE, FileCloser> logFile;
std::function<void(std::string_view)> logSink;

// Contained exceptions become lines of this log once it has a target. Set outside logMutex: a
// note takes the receiver's lock, then this log's.
void ReceiveContained() {
    SetContainedReceiver([](std::string_view line) { DiagLog(line); });
}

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

bool SetDiagLogFile(const std::string& path, std::string* error) {
    ReceiveContained();
    std::lock_guard<std::mutex> guard(logMutex);
    logFile.reset();
    if (path.empty()) return true;
    // The lines may name patients: the file is private, never reached through a link.
    std::string reason;
    const int fd = OpenPrivateFile(path, true, reason);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) {
            reason = std::strerror(errno);
            ::close(fd);
        }
        if (error != nullptr) *error = reason;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) std::fwrite("\xEF\xBB\xBF", 1, 3, f);
    logFile.reset(f);
    return true;
}

void SetDiagLogSink(std::function<void(std::string_view line)> sink) {
    ReceiveContained();
    std::lock_guard<std::mutex> guard(logMutex);
    logSink = std::move(sink);
}

}  // namespace lt
