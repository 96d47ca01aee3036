// The parts of the message list's rows that only their details and reports need (command and
// data set bytes, detail and timing texts), kept in a private file instead of memory and read
// back when a row is selected or reported.
//
// The file is made in the private folder without a name (or unlinked right after it was made),
// 0600: nobody else can open it, and it is gone with the process, however that ends. Records are
// written in blocks of 1 MiB; the block not yet written is read from memory. Without a folder,
// or once a write failed, the records from then on are kept in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace lt {

class RowSpill {
public:
    // Where a record was put; length 0 is no record.
    struct Place {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };

    // `folder` empty: records are kept in memory. The file is made with the first record.
    explicit RowSpill(std::string folder = {}) : folder_(std::move(folder)) {}
    RowSpill(const RowSpill&) = delete;
    RowSpill& operator=(const RowSpill&) = delete;

    Place Put(std::string_view record);
    // The record at `place` into `out`; false (and `out` empty) when it cannot be read.
    bool Get(Place place, std::string& out);
    // The record is no longer needed: its bytes in the file are given back to the file system.
    void Release(Place place);
    // Every record gone; the file stays open, emptied.
    void Clear();

    // The file's descriptor, -1 while there is none (no record yet, no folder, or a failure).
    int Fd() const { return fd_.Get(); }
    // Bytes written to the file, and bytes of records held in memory.
    std::uint64_t FileBytes() const { return fileEnd_; }
    std::uint64_t MemoryBytes() const { return pending_.capacity(); }
    // Why records stay in memory instead of the file, "" while they do not.
    const std::string& Failure() const { return failure_; }

private:
    static constexpr std::size_t FlushBytes = 1 << 20;

    bool Open();
    bool Flush();

    std::string folder_;
    UniqueFd fd_;
    bool opened_ = false;        // the file was tried
    std::uint64_t fileEnd_ = 0;  // bytes written to the file; records from here on are in pending_
    std::string pending_;
    std::string failure_;
};

}  // namespace lt
