#include "ui/DailyLog.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/PrivateFile.h"
#include "base/UniqueFd.h"
#include "ui/LogFormat.h"
#include "ui/Paths.h"

namespace lt {

namespace {

constexpr int LockAttempts = 200;  // of 1 ms each: another copy holds the file for one write only

bool LockFile(int fd) {
    for (int i = 0; i < LockAttempts; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        usleep(1000);
    }
    errno = EWOULDBLOCK;
    return false;
}

}  // namespace

std::string DailyLogName(double now) {
    const std::tm local = LocalTimeOf(now);
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (local.tm_year + 1900) % 10000, (local.tm_mon + 1) % 100,
                  local.tm_mday % 100);
    return std::string("LinnavoTrace-") + date + ".log";
}

std::string AppendToDailyLog(const std::string& folder, const std::vector<std::unique_ptr<MsgRow>>& rows,
                             double now) {
    const std::string path = folder + "/" + DailyLogName(now);
    auto failed = [&path](const std::string& reason) { return "Could not write the log file " + path + ": " + reason; };
    auto failure = [&failed](int error) { return failed(SystemMessage(error)); };

    std::string reason;
    if (!MakePrivateFolders(folder, reason)) return failed(reason);
    // Closed when the append ends, however it ends; the lock goes with it.
    UniqueFd file(OpenPrivateFile(path, true, reason));
    if (!file.Valid()) return failed(reason);
    struct stat st {};
    if (!LockFile(file.Get())) return failure(errno);
    // Under the lock, an empty file is a new one: whoever writes first writes the header.
    if (fstat(file.Get(), &st) != 0) return failure(errno);
    const off_t before = st.st_size;

    std::string text;
    if (before == 0) text = "\xEF\xBB\xBF" + LogHeaderLine() + "\r\n";
    for (const std::unique_ptr<MsgRow>& row : rows) {
        if (!row) continue;
        AppendLogLine(text, *row);
        text += "\r\n";
    }
    if (!WriteAll(file.Get(), text)) {
        const int error = errno;
        // Half a batch would glue the next batch onto a broken line; cut back to the last whole one.
        if (ftruncate(file.Get(), before) != 0) {
        }
        return failure(error);
    }
    if (file.Close() != 0) return failure(errno);
    return {};
}

}  // namespace lt
