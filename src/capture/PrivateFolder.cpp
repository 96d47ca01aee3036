#include "capture/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lt {

namespace {

bool CheckFolder(const std::string& path, std::string& error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = path + " is not a directory.";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = path + " belongs to another user.";
        return false;
    }
    return true;
}

}  // namespace

std::string PrivateFolder(std::string& error) {
    error.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    if (runtime != nullptr && *runtime != '\0') {
        path = runtime;
    } else {
        path = "/tmp/linnavo-trace-" + std::to_string(geteuid());
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = path + ": " + std::strerror(errno);
            return {};
        }
    }
    return CheckFolder(path, error) ? path : std::string();
}

std::string RecordingFileName(const std::string& folder) {
    return folder + "/LinnavoTrace-" + std::to_string(getpid()) + ".pcap";
}

int OpenPrivateFile(const std::string& path, bool create) {
    // O_NONBLOCK keeps a FIFO in the way from blocking the open; it is refused just below.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        fcntl(fd, F_SETFL, create ? 0 : O_APPEND) != 0 || (create && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    // A file left by an earlier run may have been created with other rights.
    if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace lt
