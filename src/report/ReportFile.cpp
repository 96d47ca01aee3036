#include "report/ReportFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lt {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// Closes the descriptor when it goes out of scope, unless Close was called.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens the report file for writing from its start; -1 with `error` set on failure.
int OpenReportFile(const std::string& path, std::string& error) {
    // A new file is made without following a link that someone placed at the path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0) error = std::strerror(errno);
        return fd;
    }
    // The user agreed to replace it. Non-blocking, so that a FIFO cannot hold the open.
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENXIO: a FIFO without reader, a socket or a device without driver.
        error = errno == ELOOP ? "the path is a symbolic link"
                : errno == ENXIO ? "the path is not a regular file"
                                 : std::strerror(errno);
        return -1;
    }
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the path is not a regular file";
        return -1;
    }
    // Only the owner may change the mode; another owner's file keeps its own.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    return file.Release();
}

}  // namespace

std::string ReportFileName(std::string_view connection, std::time_t now) {
    std::tm local{};
    char stamp[32] = "00000000-000000";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return "DICOM-association-" + std::string(connection) + "-" + stamp + ".html";
}

std::string SeenOnText(bool fileShown, std::string_view filePath) {
    if (!fileShown) return ComputerSeenOnText();
    const std::size_t slash = filePath.rfind('/');
    return "file " + std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

std::string ComputerSeenOnText() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this computer";
    return std::string("computer ") + name;
}

bool WriteReportFile(const std::string& path, std::string_view document, std::string& error) {
    const int fd = OpenReportFile(path, error);
    if (fd < 0) return false;
    Fd file(fd);
    if (!WriteAll(fd, Utf8Bom) || !WriteAll(fd, document) || file.Close() != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace lt
