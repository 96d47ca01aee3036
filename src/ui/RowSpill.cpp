/*
 * Keeps records outside memory: Put collects them in `pending_` and returns a Place, Flush moves
 * the collected bytes to a nameless file, and Get reads a Place back from whichever of the two
 * holds it. Offsets run on from the file into the buffer, with `fileEnd_` as the border, so a
 * Place stays valid when its record is flushed. If the file cannot be opened or written, records
 * simply stay in `pending_` and remain readable.
 */
#include "ui/RowSpill.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>


namespace lt {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// A 0600 file in `folder` that has no name: O_TMPFILE, else a new name removed at once.
int OpenNamelessFile(const std::string& folder, std::string& error) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // These errors can mean that the kernel or file system lacks O_TMPFILE, so the named way is
    // tried; others, such as a missing folder, end the attempt.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = "cannot make a file in " + folder + ": " + Reason(errno);
        return -1;
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/LinnavoTrace-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".rows";
        // O_EXCL makes an existing name fail instead of being opened; the loop then takes the next
        // counter value.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(path.c_str());
            return fd;
        }
        if (errno != EEXIST) {
            error = "cannot make " + path + ": " + Reason(errno);
            return -1;
        }
    }
    error = "cannot make a file in " + folder + ": " + Reason(EEXIST);
    return -1;
}

}  // namespace

bool RowSpill::Open() {
    // The file is tried for once only; later calls repeat the outcome without touching the file
    // system.
    if (opened_) return fd_.Valid();
    opened_ = true;
    if (folder_.empty()) return false;
    std::string error;
    const int fd = OpenNamelessFile(folder_, error);
    if (fd < 0) {
        failure_ = error;
        return false;
    }
    fd_.Reset(fd);
    return true;
}

bool RowSpill::Flush() {
    // A recorded failure stops further writing until Clear succeeds in emptying the file.
    if (pending_.empty() || !fd_.Valid() || !failure_.empty()) return false;
    // At the offset the records were given, whatever an earlier failed write left behind.
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from `done`.
    while (done < pending_.size()) {
        const ssize_t n = ::pwrite(fd_.Get(), pending_.data() + done, pending_.size() - done,
                                   static_cast<off_t>(fileEnd_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What was written before stays readable; the records not written stay in memory,
            // and so do the later ones.
            failure_ = "cannot write the rows' file: " + Reason(n == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Moved only after the whole buffer is written, together with emptying it; doing one without
    // the other would shift every Place still in use.
    fileEnd_ += pending_.size();
    pending_.clear();
    return true;
}

RowSpill::Place RowSpill::Put(std::string_view record) {
    if (record.empty()) return {};
    Open();
    // The offset is taken before the record is appended: with 1000 bytes written and 200 pending,
    // a record of 50 gets offset 1200, and after a flush it lies there in the file.
    const Place place{fileEnd_ + pending_.size(), static_cast<std::uint32_t>(record.size())};
    pending_.append(record);
    if (pending_.size() >= FlushBytes) Flush();
    return place;
}

bool RowSpill::Get(Place place, std::string& out) {
    out.clear();
    if (place.length == 0) return true;
    const std::uint64_t end = place.offset + place.length;
    if (place.offset >= fileEnd_) {
        // The subtraction cannot wrap, because the offset is already known to be at or past
        // `fileEnd_`.
        if (end - fileEnd_ > pending_.size()) return false;
        out.assign(pending_, place.offset - fileEnd_, place.length);
        return true;
    }
    if (end > fileEnd_) return false;  // records never straddle the written end
    out.resize(place.length);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_.Get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(place.offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the file ends early; the partial text is dropped so that callers never
        // see half a record.
        if (n <= 0) {
            out.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void RowSpill::Release(Place place) {
    // Records still in `pending_` are left alone, since they have no file space to give back.
    if (place.length == 0 || place.offset + place.length > fileEnd_ || !fd_.Valid()) return;
    // Only whole pages come back; a failure only means the bytes stay.
    ::fallocate(fd_.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(place.offset),
                static_cast<off_t>(place.length));
}

// Offsets start again at 0, so every Place given out earlier becomes meaningless.
void RowSpill::Clear() {
    pending_.clear();
    pending_.shrink_to_fit();
    fileEnd_ = 0;
    if (fd_.Valid()) {
        if (::ftruncate(fd_.Get(), 0) == 0) {
            failure_.clear();
        } else {
            // With the failure set, Flush writes nothing and new records stay in memory.
            failure_ = "cannot empty the rows' file: " + Reason(errno);
        }
    }
}

}  // namespace lt
