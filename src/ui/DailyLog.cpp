#include "ui/DailyLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ui/LogFormat.h"
#include "ui/Paths.h"

namespace lt {

namespace {

constexpr int LockAttempts = 200;  // of 1 ms each: another copy holds the file for one write only

// Closes the file when the append ends, however it ends; the lock goes with it.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool LockFile(int fd) {
    for (int i = 0; i < LockAttempts; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        usleep(1000);
    }
    errno = EWOULDBLOCK;
    return false;
}

// Writes all of the text; a short write is continued, so only a real error stops it.
bool WriteAll(int fd, const std::string& text, int& error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string DailyLogName(double now) {
    if (!std::isfinite(now) || now < 0 || now > 9.0e15) now = 0;
    const auto t = static_cast<std::time_t>(now);
    std::tm local {};
    if (localtime_r(&t, &local) == nullptr) local = {};
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (local.tm_year + 1900) % 10000, (local.tm_mon + 1) % 100,
                  local.tm_mday % 100);
    return std::string("LinnavoTrace-") + date + ".log";
}

std::string AppendToDailyLog(const std::string& folder, const std::vector<std::unique_ptr<MsgRow>>& rows,
                             double now) {
    const std::string path = folder + "/" + DailyLogName(now);
    auto failure = [&path](int error) { return "Could not write the log file " + path + ": " + SystemMessage(error); };

    if (!MakeFolders(folder)) return failure(errno != 0 ? errno : ENOTDIR);
    FileCloser file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600)};
    if (file.fd < 0) return failure(errno);
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL);
    if (st.st_uid != geteuid()) return failure(EACCES);
    if ((st.st_mode & 0777) != 0600 && fchmod(file.fd, 0600) != 0) return failure(errno);
    if (!LockFile(file.fd)) return failure(errno);
    // Under the lock, an empty file is a new one: whoever writes first writes the header.
    if (fstat(file.fd, &st) != 0) return failure(errno);
    const off_t before = st.st_size;

    std::string text;
    if (before == 0) text = "\xEF\xBB\xBF" + LogHeaderLine() + "\r\n";
    for (const std::unique_ptr<MsgRow>& row : rows) {
        if (!row) continue;
        AppendLogLine(text, *row);
        text += "\r\n";
    }
    int error = 0;
    if (!WriteAll(file.fd, text, error)) {
        // Half a batch would glue the next batch onto a broken line; cut back to the last whole one.
        if (ftruncate(file.fd, before) != 0) {
        }
        return failure(error);
    }
    if (::close(file.fd) != 0) {
        const int closeError = errno;
        file.fd = -1;
        return failure(closeError);
    }
    file.fd = -1;
    return {};
}

}  // namespace lt
