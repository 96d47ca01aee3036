#include "capture/PrivateFolder.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/PrivateFile.h"

namespace lt {

namespace {

void Store32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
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
        // A folder of ours from an earlier run with wider rights is closed again.
        if (IsOwnFolder(path, error) && chmod(path.c_str(), 0700) != 0) {
            error = path + ": " + std::strerror(errno);
            return {};
        }
    }
    return IsOwnFolder(path, error) ? path : std::string();
}

std::string RecordingFileName(const std::string& folder) {
    return folder + "/LinnavoTrace-" + std::to_string(getpid()) + ".pcap";
}

std::string NumberedRecordingName(const std::string& path, unsigned number) {
    if (number == 0) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "." + std::to_string(number) + path.substr(at);
}

RecordingFile OpenRecordingFile(const std::string& path, bool fresh) {
    RecordingFile file;
    std::string reason;
    const int fd = OpenPrivateFile(path, true, reason);
    if (fd < 0) {
        file.failure = "cannot open " + path + ": " + reason;
        return file;
    }
    struct stat st {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        file.failure = "cannot open " + path + ": " +
                       (errno == EWOULDBLOCK ? "another copy of the program is recording to it"
                                             : std::strerror(errno));
    } else if (fstat(fd, &st) != 0) {
        file.failure = "cannot open " + path + ": " + std::strerror(errno);
    } else if (!fresh && static_cast<std::uint64_t>(st.st_size) >= RecordingHeaderBytes) {
        file.fd = fd;
        file.size = static_cast<std::uint64_t>(st.st_size);
        return file;
    } else {
        char header[RecordingHeaderBytes] = {};
        Store32(header, 0xA1B2C3D4);
        header[4] = 2;  // version 2.4
        header[6] = 4;
        // The snapshot length is that of the live capture, so that readers keep offloaded
        // datagrams above 64 KiB whole.
        Store32(header + 16, LiveSnapshotLength);
        Store32(header + 20, 101);
        if (ftruncate(fd, 0) != 0 || !WriteAll(fd, std::string_view(header, sizeof header))) {
            const int cause = errno;
            if (ftruncate(fd, 0) != 0) {
                // Nothing more can be done; the file holds no record either way.
            }
            file.failure = "cannot write the header of " + path + ": " + std::strerror(cause);
        } else {
            file.fd = fd;
            file.size = RecordingHeaderBytes;
            return file;
        }
    }
    ::close(fd);
    return file;
}

}  // namespace lt
