#include "base/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lt {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

// The checks every file passes before anything is written into or over it.
bool CheckFile(const struct stat& st, std::string& error) {
    if (S_ISLNK(st.st_mode)) {
        error = LinkReason;
    } else if (S_ISDIR(st.st_mode)) {
        error = DirectoryReason;
    } else if (!S_ISREG(st.st_mode)) {
        error = NotFileReason;
    } else if (st.st_uid != ::geteuid()) {
        error = ForeignReason;
    } else if (st.st_nlink > 1) {
        error = HardLinkReason;
    } else {
        return true;
    }
    return false;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int OpenPrivateFile(const std::string& path, bool append, std::string& error) {
    // O_NONBLOCK keeps a FIFO in the way from holding the open; it is refused just below.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO without reader, a socket or a device without driver.
        error = errno == ELOOP ? std::string(LinkReason)
                : errno == ENXIO ? std::string(NotFileReason)
                : errno == EISDIR ? std::string(DirectoryReason)
                                  : SystemReason(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = SystemReason(errno);
    } else if (!CheckFile(st, error)) {
    } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        error = SystemReason(errno);  // a file left by an earlier run may have other rights
    } else if (::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
        error = SystemReason(errno);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

bool MayReplace(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a missing folder shows when the new file is made
        error = SystemReason(errno);
        return false;
    }
    return CheckFile(st, error);
}

PrivateReplacement::~PrivateReplacement() { Abandon(); }

void PrivateReplacement::Abandon() {
    fd_.Reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

bool PrivateReplacement::Begin(const std::string& path, std::string& error) {
    Abandon();
    if (!MayReplace(path, error)) return false;
    target_ = path;
    std::string temp = path + ".XXXXXX";
    // mkostemp creates 0600 with O_EXCL, so a link planted at the name is not followed either.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemReason(errno);
        return false;
    }
    fd_.Reset(fd);
    temp_ = temp;
    return true;
}

bool PrivateReplacement::Write(std::string_view bytes, std::string& error) {
    if (!fd_.Valid()) {
        error = SystemReason(EBADF);
        return false;
    }
    if (WriteAll(fd_.Get(), bytes)) return true;
    error = SystemReason(errno);
    Abandon();
    return false;
}

bool PrivateReplacement::Commit(std::string& error) {
    if (!fd_.Valid()) {
        error = SystemReason(EBADF);
        return false;
    }
    // A failed fsync leaves the descriptor to Abandon, which closes it.
    if ((::fsync(fd_.Get()) != 0 && errno != EINVAL) || fd_.Close() != 0) {
        error = SystemReason(errno);
        Abandon();
        return false;
    }
    // Checked again: the target may have been put there meanwhile. In a folder with the sticky
    // bit, the rename itself fails over another user's file.
    if (!MayReplace(target_, error)) {
        Abandon();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = SystemReason(errno);
        Abandon();
        return false;
    }
    temp_.clear();
    return true;
}

bool ReplacePrivateFile(const std::string& path, std::string_view content, std::string& error) {
    PrivateReplacement file;
    return file.Begin(path, error) && file.Write(content, error) && file.Commit(error);
}

bool IsOwnFolder(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + SystemReason(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = path + " is not a directory.";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to another user.";
        return false;
    }
    return true;
}

bool MakePrivateFolders(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = SystemReason(ENOENT);
        return false;
    }
    auto isDirectory = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!isDirectory(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = SystemReason(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    if (isDirectory(path)) return true;
    error = SystemReason(ENOTDIR);
    return false;
}

}  // namespace lt
