/*
 * Turns a pcap or pcapng capture into one callback per frame, reading through a shared 1 MiB
 * buffer. Read opens the file, picks the format from its first four bytes and hands over to
 * ReadPcap or ReadPcapng, which pull headers and records in file order through Take, ReadExact and
 * Skip. A failed read looks like the end of the file to these parsers; it is kept in readError,
 * and Read reports it once they return. In pcapng, interface blocks fill the table that later
 * packet blocks look up.
 */
#include "capture/CaptureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/ByteOrder.h"

namespace lt {

namespace {

// The file is read in blocks of 1 MiB; records are handed out from the block in place.
constexpr std::size_t ReadBufferSize = 1024 * 1024;
// A record larger than the read buffer is read in steps of at most this, so that a length the
// file does not back never allocates more than that ahead of the bytes really read.
constexpr std::size_t LargeRecordStep = 1024 * 1024;
constexpr std::uint32_t MaxRecordLength = 0x4000000;  // 64 MiB
// Reads the same in either byte order, so a section header is recognised before its order is
// known.
constexpr std::uint32_t PcapngSectionType = 0x0A0D0D0A;

// A time-stamp count in ticks as seconds; integral tick rates split whole seconds first so that
// nanosecond counts keep their precision.
double TicksToSeconds(std::int64_t count, double ticksPerSecond) {
    // A rate of at least 1 keeps the divisor from being zero, and the upper bound stays below
    // 2^53, where a double holds every whole number exactly. Negative counts and other rates take
    // the plain division below.
    if (count >= 0 && ticksPerSecond >= 1 && ticksPerSecond <= 9.0e15 &&
        ticksPerSecond == std::floor(ticksPerSecond)) {
        const auto ticks = static_cast<std::uint64_t>(ticksPerSecond);
        const auto u = static_cast<std::uint64_t>(count);
        // 1500 ticks at 1000 per second give 1 + 500 / 1000 = 1.5.
        return static_cast<double>(u / ticks) + static_cast<double>(u % ticks) / ticksPerSecond;
    }
    return static_cast<double>(count) / ticksPerSecond;
}

}  // namespace

CaptureFileReader::CaptureFileReader() = default;

CaptureFileReader::~CaptureFileReader() {
    if (fd >= 0) ::close(fd);
}

// Adds bytes at bufferEnd and moves nothing, so Take must make room first: a full buffer also
// returns 0, which Take would treat as the end of the file. The loop repeats only after an
// interrupted read; one that brings fewer bytes than asked returns at once.
std::size_t CaptureFileReader::Refill() {
    while (!atEnd && bufferEnd < ReadBufferSize) {
        const ssize_t got = ::read(fd, buffer.get() + bufferEnd, ReadBufferSize - bufferEnd);
        if (got > 0) {
            bufferEnd += static_cast<std::size_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;  // ends the reading like the end of the file, and is reported
        atEnd = true;
    }
    return 0;
}

// Works on the unread range [bufferStart, bufferEnd) and refills only when it is shorter than n. A
// later call may move or overwrite the buffer, so a caller must finish with the pointer, or copy
// the bytes, before taking more.
const std::uint8_t* CaptureFileReader::Take(std::size_t n) {
    if (bufferEnd - bufferStart < n) {
        if (n > ReadBufferSize) return TakeLarge(n);
        // Only a record that would cross the buffer's end is moved.
        if (bufferStart + n > ReadBufferSize || bufferStart == bufferEnd) {
            // With 6 bytes left at offset 1048570 and n = 16, the record would end at 1048586,
            // past the 1048576 the buffer holds; the 6 bytes go to the front and the rest is read
            // behind them. When nothing is left, this just resets both offsets to 0.
            std::memmove(buffer.get(), buffer.get() + bufferStart, bufferEnd - bufferStart);
            bufferEnd -= bufferStart;
            bufferStart = 0;
        }
        while (bufferEnd - bufferStart < n) {
            if (Refill() == 0) {
                bufferStart = bufferEnd;  // a short read consumes what is left
                return nullptr;
            }
        }
    }
    const std::uint8_t* p = buffer.get() + bufferStart;
    bufferStart += n;
    return p;
}

// Gathers the record in `block`: first what the buffer still holds, then reads straight from the
// descriptor. The buffer is left empty, so the next Take continues in the file right after this
// record.
const std::uint8_t* CaptureFileReader::TakeLarge(std::size_t n) {
    std::size_t have = bufferEnd - bufferStart;
    if (block.size() < have) block.resize(have);
    std::copy_n(buffer.get() + bufferStart, have, block.begin());  // block may still be empty
    bufferStart = bufferEnd = 0;
    while (have < n) {
        const std::size_t step = std::min(n - have, LargeRecordStep);
        // Grows step by step as bytes arrive; resizing to n at once would let a false length claim
        // the memory up front.
        if (block.size() < have + step) block.resize(have + step);
        const std::size_t stepEnd = have + step;
        while (have < stepEnd && !atEnd) {
            const ssize_t got = ::read(fd, block.data() + have, stepEnd - have);
            if (got > 0) {
                have += static_cast<std::size_t>(got);
            } else if (got == 0 || errno != EINTR) {
                if (got < 0) readError = errno;
                atEnd = true;
            }
        }
        if (have < stepEnd) return nullptr;
    }
    return block.data();
}

// Copies the bytes out, so they outlive the next Take; ReadPcapng needs this to hold a block's
// type while it reads the length.
bool CaptureFileReader::ReadExact(void* into, std::size_t n) {
    const std::uint8_t* p = Take(n);
    if (p == nullptr) return false;
    std::memcpy(into, p, n);
    return true;
}

// Steps no larger than the buffer keep Take from turning to TakeLarge, so a skipped length of any
// size allocates nothing.
bool CaptureFileReader::Skip(std::uint64_t n) {
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, ReadBufferSize));
        if (Take(step) == nullptr) return false;
        n -= step;
    }
    return true;
}

std::string CaptureFileReader::Read(const std::string& path, const FrameFn& frame, const StopFn& stop) {
    // Every return below closes the descriptor, so one still open here was left by a callback that
    // threw during an earlier call.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "Cannot open " + path + ": " + std::strerror(errno);
    struct stat st {};
    // Opening a folder read-only succeeds and only reading it fails; checking here makes it an
    // open error instead of a read error.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return "Cannot open " + path + ": " + std::strerror(EISDIR);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!buffer) buffer = std::make_unique<std::uint8_t[]>(ReadBufferSize);
    // The buffer is reused between calls, so bytes and flags left from an earlier file must be
    // dropped.
    bufferStart = bufferEnd = 0;
    atEnd = false;
    readError = 0;

    std::string error;
    std::uint8_t m[4];
    if (!ReadExact(m, 4)) {
        error = "The file is empty.";
    } else {
        // Loaded as little-endian whatever the file's order: the four values are the microsecond
        // and nanosecond marks, each as written and byte-swapped.
        const std::uint32_t magic = LoadLe32(m);
        if (magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D || magic == 0x4D3CB2A1) {
            error = ReadPcap(magic, frame, stop);
        } else if (magic == PcapngSectionType) {
            error = ReadPcapng(frame, stop);
        } else {
            error = "Not a .pcap or .pcapng file.";
        }
    }
    ::close(fd);
    fd = -1;
    // A failed read is not the end of the file: what follows it was never seen.
    if (readError != 0) {
        // Takes the place of `error`, since a parser that ran into the failed read may have
        // returned "" or a message about a short header.
        return "Read error in " + path + ": " + std::strerror(readError) + "; the rows before it are shown";
    }
    return error;
}

std::string CaptureFileReader::ReadPcap(std::uint32_t magic, const FrameFn& frame, const StopFn& stop) {
    const bool swap = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
    const bool nano = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
    // The file header is 24 bytes, of which Read has already consumed the 4 of the magic; the link
    // type is therefore at 16 here.
    std::uint8_t header[20];
    if (!ReadExact(header, sizeof header)) return "Truncated .pcap header.";
    // The high 4 bits of the link type field carry frame-check information.
    const std::uint32_t linkType = Load32(header + 16, swap) & 0x0FFFFFFFu;
    const double fractionUnit = nano ? 1e9 : 1e6;

    while (!stop()) {
        const std::uint8_t* rec = Take(16);
        if (rec == nullptr) return "";
        // All four fields are loaded before the frame's bytes are taken, because that Take may
        // overwrite what `rec` points to.
        const std::uint32_t seconds = Load32(rec, swap);
        const std::uint32_t fraction = Load32(rec + 4, swap);
        const std::uint32_t capLen = Load32(rec + 8, swap);
        const std::uint32_t wireLen = Load32(rec + 12, swap);
        if (capLen > MaxRecordLength) return "Corrupt .pcap record.";
        if (capLen == 0) continue;
        const std::uint8_t* bytes = Take(capLen);
        if (bytes == nullptr) return "";
        // Seconds 10 with fraction 500000 give 10.5 in a microsecond file and 10.0005 in a
        // nanosecond one.
        const double time = static_cast<double>(seconds) + static_cast<double>(fraction) / fractionUnit;
        frame(linkType, bytes, capLen, wireLen, time);
    }
    return "";
}

std::string CaptureFileReader::ReadPcapng(const FrameFn& frame, const StopFn& stop) {
    bool swap = false;
    bool first = true;
    ifaces.clear();
    while (!stop()) {
        std::uint8_t typeBytes[4];
        if (first) {
            first = false;
            // Read has consumed the first block's type to recognise the format, so it is put back
            // by hand; later types come from the file.
            std::memcpy(typeBytes, "\x0A\x0D\x0D\x0A", 4);
        } else if (!ReadExact(typeBytes, 4)) {
            return "";
        }
        std::uint8_t lengthBytes[4];
        if (!ReadExact(lengthBytes, 4)) return "";

        if (LoadLe32(typeBytes) == PcapngSectionType) {
            // The byte-order magic is read as the file's first four bytes were: little-endian.
            std::uint8_t bom[4];
            if (!ReadExact(bom, 4)) return "Corrupt .pcapng section header.";
            const std::uint32_t order = LoadLe32(bom);
            if (order == 0x1A2B3C4D) {
                swap = false;
            } else if (order == 0x4D3C2B1A) {
                swap = true;
            } else {
                return "Corrupt .pcapng section header.";
            }
            // The length can be decoded only now, since the mark that follows it sets the byte
            // order.
            const std::uint32_t length = Load32(lengthBytes, swap);
            // The 12 bytes already read are type, length and byte-order mark. The minimum of 28
            // keeps the subtraction from wrapping; the rest of the header is passed over.
            if (length < 28 || !Skip(std::uint64_t{length} - 12)) return "Corrupt .pcapng section header.";
            // Interface numbers start again at 0 in each section, so entries of the previous one
            // must not be found.
            ifaces.clear();
            continue;
        }

        const std::uint32_t type = Load32(typeBytes, swap);
        const std::uint32_t length = Load32(lengthBytes, swap);
        if (length < 12 || length > MaxRecordLength || length % 4 != 0) return "Corrupt .pcapng block.";
        // The length counts the whole block: type, length, body and a closing copy of the length.
        // A length of 32 takes 24 bytes here, the last 4 being that copy, which leaves a body of
        // 20.
        const std::uint8_t* body = Take(length - 8);
        if (body == nullptr) return "";
        const std::uint32_t bodyLen = length - 12;
        switch (type) {
            case 1: InterfaceBlock(body, bodyLen, swap); break;
            case 6: EnhancedPacketBlock(body, bodyLen, swap, frame); break;
            case 3: SimplePacketBlock(body, bodyLen, swap, frame); break;
            default: break;
        }
    }
    return "";
}

void CaptureFileReader::InterfaceBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap) {
    if (bodyLen < 8) return;
    PcapIface iface;
    iface.linkType = Load16(body, swap);
    // Options follow the 8 fixed bytes. The offset is 64-bit so that adding an option's length
    // cannot wrap past the bound check.
    std::uint64_t at = 8;
    while (at + 4 <= bodyLen) {
        const std::uint16_t code = Load16(body + at, swap);
        const std::uint16_t optLen = Load16(body + at + 2, swap);
        if (code == 0) break;
        if (code == 9 && optLen != 0 && at + 4 < bodyLen) {
            const std::uint8_t v = body[at + 4];
            // The top bit chooses the base: 6 means 10^6 ticks per second, 0x8A means 2^10 = 1024.
            iface.ticksPerSecond = (v & 0x80) ? std::ldexp(1.0, v & 0x7F) : std::pow(10.0, v);
        }
        // Values are padded to 4 bytes: a 1-byte option advances by 4 + 4 = 8.
        at += 4 + ((std::uint64_t{optLen} + 3) & ~std::uint64_t{3});
    }
    // Appended in file order, because the position in the table is the number packet blocks refer
    // to.
    ifaces.push_back(iface);
}

void CaptureFileReader::EnhancedPacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap,
                                            const FrameFn& frame) {
    if (bodyLen < 20) return;
    const std::uint32_t index = Load32(body, swap);
    // A packet naming an interface not described in this section has no link type or tick rate, so
    // it is dropped and reading goes on.
    if (index >= ifaces.size()) return;
    const PcapIface& iface = ifaces[index];
    const std::uint64_t high = Load32(body + 4, swap);
    const std::uint64_t low = Load32(body + 8, swap);
    const auto count = static_cast<std::int64_t>((high << 32) | low);
    // The stated length is cut to what the block holds after its 20 fixed bytes, so the callback
    // never gets a length reaching past the body.
    const std::uint32_t capLen = std::min(Load32(body + 12, swap), bodyLen - 20);
    const std::uint32_t wireLen = Load32(body + 16, swap);
    frame(iface.linkType, body + 20, capLen, wireLen, TicksToSeconds(count, iface.ticksPerSecond));
}

// This block names no interface and carries no time, so the section's first interface applies and
// the time is 0.
void CaptureFileReader::SimplePacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap,
                                          const FrameFn& frame) {
    if (bodyLen < 4 || ifaces.empty()) return;
    const std::uint32_t wireLen = Load32(body, swap);
    // Of a 61-byte frame padded to 64, the wire length gives 61, leaving the padding out; when the
    // capture cut the frame short, the body's size is the limit.
    const std::uint32_t capLen = std::min(wireLen, bodyLen - 4);
    frame(ifaces[0].linkType, body + 4, capLen, wireLen, 0.0);
}

}  // namespace lt
