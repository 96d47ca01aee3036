/*
 * Removes leftover recordings by age, builds the file name proposed for a saved capture, and
 * copies a recording piece by piece. Deleting runs in two passes, first collecting paths, then
 * unlinking them. Copying goes through a PrivateReplacement, and the target changes only at its
 * Commit.
 */
#include "ui/SessionFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/PrivateFile.h"
#include "base/UniqueFd.h"
#include "ui/Paths.h"

namespace lt {

namespace {

constexpr double SecondsPerDay = 86400;

bool IsRecordingName(const std::string& name) {
    static const std::string prefix = "LinnavoTrace-";
    static const std::string suffix = ".pcap";
    // At least 18 characters, so prefix and suffix cannot overlap and the subtraction cannot go
    // below zero.
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int DeleteStaleRecordings(const std::string& folder, double now) {
    if (folder.empty()) return 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsRecordingName(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link fails the regular-file test and is kept.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        if (written < now - SecondsPerDay) stale.push_back(path);
    }
    // Deleting waits until the walk is over, so the folder does not change under readdir.
    closedir(dir);
    int deleted = 0;
    for (const std::string& path : stale) {
        if (::unlink(path.c_str()) == 0) ++deleted;
    }
    return deleted;
}

std::string SaveCaptureName(double now) {
    const std::tm local = LocalTimeOf(now);
    char stamp[32];
    // The remainders bound each field's digits; a usual stamp is 15 characters, such as
    // "20240305-140709".
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", (local.tm_year + 1900) % 10000,
                  (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    return std::string("DICOM-") + stamp + ".pcap";
}

std::string CopyRecording(const std::string& source, const std::string& target, std::uint64_t length) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return SystemMessage(errno);
    std::string error;
    PrivateReplacement out;
    if (!out.Begin(target, error)) return error;
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = length;
    while (left > 0) {
        // The minimum is taken in 64 bits before narrowing. A length of 2.5 MiB needs at least
        // three reads, the last of at most 0.5 MiB.
        const ssize_t n = ::read(in.Get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemMessage(errno);
        // End of file does not set errno, so the error code is given here.
        if (n == 0) return SystemMessage(EIO);  // the recording is shorter than it was a moment ago
        if (!out.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)), error)) return error;
        left -= static_cast<std::uint64_t>(n);
    }
    return out.Commit(error) ? std::string() : error;
}

}  // namespace lt
