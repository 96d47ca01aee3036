/*
 * Walks a pcap or pcapng file record by record, lets a callback change packet bytes in place, and
 * sends finished records to the output with their size unchanged. Walk opens the input, chooses
 * between a private mapping and zlib, tells the format by the first bytes and hands over to
 * WalkPcap or WalkPcapng. Those gather a record with one or more calls of Take, run the callback
 * on its frame and close it with Emit, behind which the output is gathered into larger writes.
 */
#include "sanitize/CaptureRecords.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/ByteOrder.h"
#include "frames/LinkLayer.h"
#include "base/PrivateFile.h"

namespace lt {

namespace {

// Longer records are refused before Take is asked for them, so a damaged length cannot make the
// zlib path allocate up to 4 GB.
constexpr std::uint32_t MaxBlock = 256u * 1024u * 1024u;
constexpr std::size_t OutBuffer = 1u << 20;

std::uint32_t Swap32(std::uint32_t v, bool swap) { return swap ? __builtin_bswap32(v) : v; }
std::uint16_t Swap16(std::uint16_t v, bool swap) { return swap ? __builtin_bswap16(v) : v; }
std::uint32_t Get32(const std::uint8_t* p, bool swap) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return Swap32(v, swap);
}
std::uint16_t Get16(const std::uint8_t* p, bool swap) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return Swap16(v, swap);
}

struct Iface {
    std::uint32_t linkType = 0;
    double ticks = 1e6;
    std::uint32_t snapLen = 0;
};

}  // namespace

int LinkHeader(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, int& ipVersion) {
    // The offset as the reading of captures finds it; the IP version from the version nibble,
    // even where the link layer names the other one: such a frame is read as what it holds, so
    // none of its bytes escapes the overwriting.
    int named = 0;
    const std::int64_t at = LinkHeaderLength(linkType, frame, capLen, named);
    if (at < 0 || static_cast<std::uint64_t>(at) >= capLen) return -1;
    ipVersion = frame[at] >> 4;
    return ipVersion == 4 || ipVersion == 6 ? static_cast<int>(at) : -1;
}

std::uint32_t ChecksumAdd(std::uint32_t sum, const std::uint8_t* p, std::size_t n) {
    std::uint64_t s = sum;
    std::size_t i = 0;
    // Eight bytes at a time: the big-endian word is split into its four 16-bit parts, which gives
    // the same sum as the two-byte loop below. The 64-bit total leaves the carries room until the
    // folding at the end.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = __builtin_bswap64(w);
        s += (w >> 48) + ((w >> 32) & 0xFFFF) + ((w >> 16) & 0xFFFF) + (w & 0xFFFF);
    }
    for (; i + 1 < n; i += 2) s += LoadBe16(p + i);
    // An odd last byte counts as the upper half of a word padded with zero, 0xAB as 0xAB00. A sum
    // built from several calls is therefore right only when every piece but the last has an even
    // length.
    if (i < n) s += std::uint32_t{p[i]} << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<std::uint32_t>(s);
}

std::uint16_t TcpChecksum(int ipVersion, const std::uint8_t* ip, const std::uint8_t* tcp, std::uint32_t tcpLen) {
    std::uint32_t sum = 0;
    // The pseudo-header: the two addresses, 8 bytes at offset 12 in IPv4 or 32 bytes at offset 8
    // in IPv6, then protocol number 6 and the segment length. IPv6 has a 32-bit length there, so
    // its upper half is added too.
    if (ipVersion == 4) {
        sum = ChecksumAdd(sum, ip + 12, 8);
    } else {
        sum = ChecksumAdd(sum, ip + 8, 32);
        sum += tcpLen >> 16;
    }
    sum += 6 + (tcpLen & 0xFFFF);
    sum = ChecksumAdd(sum, tcp, tcpLen);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // With a correct checksum field in the segment the sum is 0xFFFF, whose complement is 0.
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// A mapping only moves pos_ on; the zlib path appends to record_, whose growth may move it, so
// pointers from an earlier Take must not be used any more. Take(0) reads nothing and gives the
// start of the record gathered so far.
std::uint8_t* CaptureRecords::Take(std::size_t n) {
    if (map_ != nullptr) {
        if (mapSize_ - pos_ < n) {
            // The file ends inside a record when some of its bytes were there.
            if (pos_ > recordStart_ || pos_ < mapSize_) cutShort = true;
            pos_ = mapSize_;
            return nullptr;
        }
        pos_ += n;
        return map_ + recordStart_;
    }
    const std::size_t had = record_.size();
    record_.resize(had + n);
    std::size_t got = 0;
    while (got < n) {
        const int step = gzread(static_cast<gzFile>(gz_), record_.data() + had + got,
                                static_cast<unsigned>(std::min<std::size_t>(n - got, 1u << 30)));
        if (step <= 0) break;
        got += static_cast<std::size_t>(step);
    }
    if (got < n) {
        if (had + got > 0) cutShort = true;
        record_.resize(had + got);
        return nullptr;
    }
    return record_.data();
}

// The next record starts at pos_ in a mapping, or with an empty record_. False means a failed
// write, which Walk reports from writeErrno_.
bool CaptureRecords::Emit() {
    if (map_ != nullptr) {
        recordStart_ = pos_;
        if (pos_ - written_ >= OutBuffer) return FlushMapped();
        return true;
    }
    const bool ok = Write(record_.data(), record_.size());
    record_.clear();
    return ok;
}

bool CaptureRecords::FlushMapped() {
    if (recordStart_ <= written_) return true;
    if (outFd_ >= 0 && !WriteAll(outFd_, std::string_view(reinterpret_cast<const char*>(map_ + written_), recordStart_ - written_))) {
        writeErrno_ = errno;
        return false;
    }
    // The pages written are let go: the copy never holds more of the file than the buffer.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded inwards to whole pages: with 4096-byte pages, written_ 5000 and recordStart_ 20000
    // give 8192 to 16384. A private page let go reads as the file's own bytes again, so one with
    // changes not yet written must not be among them.
    const std::size_t from = (written_ + page - 1) / page * page;
    const std::size_t to = recordStart_ / page * page;
    if (to > from) madvise(map_ + from, to - from, MADV_DONTNEED);
    written_ = recordStart_;
    return true;
}

bool CaptureRecords::Write(const void* p, std::size_t n) {
    if (outFd_ < 0) return true;
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
    return out_.size() < OutBuffer || Flush();
}

bool CaptureRecords::Flush() {
    if (map_ != nullptr) return FlushMapped();
    if (outFd_ < 0 || out_.empty()) return true;
    if (!WriteAll(outFd_, std::string_view(reinterpret_cast<const char*>(out_.data()), out_.size()))) {
        writeErrno_ = errno;
        return false;
    }
    out_.clear();
    return true;
}

std::string CaptureRecords::Walk(const std::string& path, const RecordFn& fn, int outFd) {
    cutShort = false;
    outFd_ = outFd;
    writeErrno_ = 0;
    out_.clear();
    record_.clear();
    name_ = path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "Cannot open " + path + ": " + std::strerror(errno);
    // A regular file that is not compressed is mapped (private, so that changes stay here) and
    // written back from the mapping; anything else is read through zlib.
    struct stat st {};
    std::uint8_t magic[2] = {0, 0};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    const bool gzip = regular && pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
    map_ = nullptr;
    gz_ = nullptr;
    if (regular && !gzip) {
        void* m = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        // When the mapping fails, map_ stays null and the file is read through zlib, which passes
        // uncompressed data through as it is.
        if (m != MAP_FAILED) {
            map_ = static_cast<std::uint8_t*>(m);
            mapSize_ = static_cast<std::size_t>(st.st_size);
            madvise(map_, mapSize_, MADV_SEQUENTIAL);
            pos_ = recordStart_ = written_ = 0;
        }
    }
    compressed = gzip;
    if (map_ == nullptr) {
        // The gzFile owns the descriptor from here and gzclose closes it; a mapping outlives its
        // descriptor, so the other branch closes it at once.
        gzFile gz = gzdopen(fd, "rb");
        if (gz == nullptr) {
            close(fd);
            return "Cannot open " + path + ": out of memory";
        }
        gzbuffer(gz, 1u << 20);
        gz_ = gz;
        out_.reserve(OutBuffer + 65536);
    } else {
        close(fd);
    }
    std::string error;
    // Eight bytes tell the format and are also the type and length of a first pcapng block; with
    // 16 more they make the 24-byte pcap header.
    const std::uint8_t* first = Take(8);
    if (first == nullptr) {
        error = path + " is not a capture file: it is too short";
    } else {
        const std::uint32_t magicWord = LoadLe32(first);
        if (magicWord == 0x0A0D0D0A) {
            pcapng = true;
            error = WalkPcapng(fn);
        } else if (magicWord == 0xA1B2C3D4 || magicWord == 0xD4C3B2A1 || magicWord == 0xA1B23C4D ||
                   magicWord == 0x4D3CB2A1) {
            pcapng = false;
            if (Take(16) == nullptr)
                error = path + " is not a capture file: it is too short";
            else
                error = WalkPcap(fn);
        } else {
            error = path + " is not a pcap or pcapng capture file";
        }
    }
    if (gz_ != nullptr) {
        int gzError = 0;
        const char* gzText = gzerror(static_cast<gzFile>(gz_), &gzError);
        if (error.empty() && gzError != Z_OK && gzError != Z_STREAM_END)
            error = "Read error in " + path + ": " + (gzError == Z_ERRNO ? std::strerror(errno) : gzText);
    }
    if (error.empty() && !Flush()) error = std::string("Write error: ") + std::strerror(writeErrno_);
    // A failed Emit ends the walkers with an empty reason; this line reports it even if the Flush
    // above has succeeded since.
    if (error.empty() && writeErrno_ != 0) error = std::string("Write error: ") + std::strerror(writeErrno_);
    if (gz_ != nullptr) gzclose(static_cast<gzFile>(gz_));
    if (map_ != nullptr) munmap(map_, mapSize_);
    gz_ = nullptr;
    map_ = nullptr;
    return error;
}

std::string CaptureRecords::WalkPcap(const RecordFn& fn) {
    const std::uint8_t* header = Take(0);
    const std::uint32_t magic = LoadLe32(header);
    // The reversed magic numbers mean swapped fields; 0xA1B23C4D and its reverse count nanoseconds
    // instead of microseconds.
    const bool swap = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
    const double ticks = (magic == 0xA1B23C4D || magic == 0x4D3CB2A1) ? 1e9 : 1e6;
    const std::uint32_t linkType = Get32(header + 20, swap) & 0x0FFFFFFF;
    if (!Emit()) return {};
    CaptureRecord r;
    r.linkType = linkType;
    for (;;) {
        const std::uint8_t* rec = Take(16);
        if (rec == nullptr) break;
        const std::uint32_t capLen = Get32(rec + 8, swap);
        if (capLen > MaxBlock) return name_ + ": a packet record is longer than any capture makes";
        // The record comes back from its 16-byte header on, so the frame starts at whole + 16; rec
        // may point into a buffer that has moved.
        std::uint8_t* whole = Take(capLen);
        if (whole == nullptr) {
            cutShort = true;
            break;
        }
        r.frame = whole + 16;
        r.capLen = capLen;
        r.wireLen = Get32(whole + 12, swap);
        r.time = Get32(whole, swap) + Get32(whole + 4, swap) / ticks;
        fn(r);
        if (!Emit()) break;
    }
    return {};
}

std::string CaptureRecords::WalkPcapng(const RecordFn& fn) {
    std::vector<Iface> ifaces;
    bool swap = false;
    CaptureRecord r;
    bool firstBlock = true;
    for (;;) {
        // Walk has already taken the first block's 8 bytes, so Take(0) only fetches their address.
        const std::uint8_t* head = firstBlock ? Take(0) : Take(8);
        firstBlock = false;
        if (head == nullptr) break;
        std::uint32_t type = Get32(head, swap);
        std::uint32_t length = 0;
        std::uint8_t* block = nullptr;
        // This type reads the same in both byte orders, so it is recognised before the order of
        // the new section is known.
        if (LoadLe32(head) == 0x0A0D0D0A) {
            // A section header: its byte-order mark sets the order of the section.
            const std::uint8_t* withBom = Take(4);
            if (withBom == nullptr) {
                cutShort = true;
                break;
            }
            if (LoadLe32(withBom + 8) == 0x1A2B3C4D) swap = false;
            else if (LoadBe32(withBom + 8) == 0x1A2B3C4D) swap = true;
            else return name_ + ": a pcapng section header has no valid byte-order mark";
            type = 0x0A0D0D0A;
            length = Get32(withBom + 4, swap);
            if (length < 28 || length > MaxBlock || length % 4 != 0) return name_ + ": a pcapng block has a wrong length";
            block = Take(length - 12);
            ifaces.clear();
        } else {
            length = Get32(head + 4, swap);
            if (length < 12 || length > MaxBlock || length % 4 != 0) return name_ + ": a pcapng block has a wrong length";
            block = Take(length - 8);
        }
        if (block == nullptr) {
            cutShort = true;
            break;
        }
        std::uint8_t* body = block + 8;
        const std::uint32_t bodyLen = length - 12;
        if (type == 1 && bodyLen >= 8) {
            Iface iface;
            iface.linkType = Get16(body, swap);
            iface.snapLen = Get32(body + 4, swap);
            std::uint32_t at = 8;
            while (at + 4 <= bodyLen) {
                const std::uint16_t code = Get16(body + at, swap);
                const std::uint16_t optLen = Get16(body + at + 2, swap);
                if (code == 0 || at + 4 + optLen > bodyLen) break;
                // Option 9 is the timestamp resolution: with the top bit clear a power of ten, 6
                // giving 1000000 units per second, else a power of two, 0x8A giving 1024.
                if (code == 9 && optLen >= 1) {
                    const std::uint8_t v = body[at + 4];
                    iface.ticks = (v & 0x80) ? std::ldexp(1.0, v & 0x7F) : std::pow(10.0, v);
                    if (iface.ticks < 1) iface.ticks = 1;
                }
                // Option values are padded to 4 bytes: a length of 1 moves on by 8.
                at += 4 + ((optLen + 3u) & ~3u);
            }
            ifaces.push_back(iface);
        } else if ((type == 6 || type == 2) && bodyLen >= 20) {
            // Type 2, the older packet block, has a 16-bit interface number; the fields read from
            // offset 4 on lie as in type 6.
            const std::uint32_t ifIndex = type == 6 ? Get32(body, swap) : Get16(body, swap);
            const std::uint32_t capLen = Get32(body + 12, swap);
            if (ifIndex < ifaces.size() && capLen <= bodyLen - 20) {
                const auto ticks = static_cast<std::uint64_t>(ifaces[ifIndex].ticks);
                const std::uint64_t stamp = (std::uint64_t{Get32(body + 4, swap)} << 32) | Get32(body + 8, swap);
                r.linkType = ifaces[ifIndex].linkType;
                r.frame = body + 20;
                r.capLen = capLen;
                r.wireLen = Get32(body + 16, swap);
                // Whole seconds and the rest are converted apart, because a 64-bit stamp may have
                // more digits than a double holds: 1700000000500000 at 1000000 units per second
                // gives 1700000000 and 0.5.
                r.time = static_cast<double>(stamp / ticks) + static_cast<double>(stamp % ticks) / static_cast<double>(ticks);
                fn(r);
            }
        } else if (type == 3 && bodyLen >= 4 && !ifaces.empty()) {
            const std::uint32_t wire = Get32(body, swap);
            // A simple packet block stores no captured length, so the smallest of wire length,
            // space in the block and snap length is used: 1500 on the wire with a snap length of
            // 96 gives 96. The wire length also keeps padding out, as when 61 bytes fill 64.
            std::uint32_t capLen = std::min(wire, bodyLen - 4);
            if (ifaces[0].snapLen != 0) capLen = std::min(capLen, ifaces[0].snapLen);
            r.linkType = ifaces[0].linkType;
            r.frame = body + 4;
            r.capLen = capLen;
            r.wireLen = wire;
            r.time = 0;
            fn(r);
        }
        if (!Emit()) break;
    }
    return {};
}

}  // namespace lt
