#include "frames/CaptureFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
constexpr std::uint32_t PcapngSectionType = 0x0A0D0D0A;
// Compressed bytes are read in blocks of this size.
constexpr std::size_t InflateInputSize = 64 * 1024;
constexpr int IdleMilliseconds = static_cast<int>(CaptureFileReader::IdleSeconds * 1000);

// A time-stamp count in ticks as seconds; integral tick rates split whole seconds first so that
// nanosecond counts keep their precision.
double TicksToSeconds(std::int64_t count, double ticksPerSecond) {
    if (count >= 0 && ticksPerSecond >= 1 && ticksPerSecond <= 9.0e15 &&
        ticksPerSecond == std::floor(ticksPerSecond)) {
        const auto ticks = static_cast<std::uint64_t>(ticksPerSecond);
        const auto u = static_cast<std::uint64_t>(count);
        return static_cast<double>(u / ticks) + static_cast<double>(u % ticks) / ticksPerSecond;
    }
    return static_cast<double>(count) / ticksPerSecond;
}

}  // namespace

// The decompressor: zlib's inflate over gzip members, fed from its own input block.
struct CaptureFileReader::Inflater {
    z_stream z{};
    bool ready = false;         // inflateInit2 succeeded; inflateEnd is due
    bool memberEnded = false;   // the last gzip member ended with its check; another may follow
    bool rawEnd = false;        // the stored bytes are all read
    std::unique_ptr<std::uint8_t[]> in = std::make_unique<std::uint8_t[]>(InflateInputSize);
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

CaptureFileReader::CaptureFileReader() = default;

CaptureFileReader::~CaptureFileReader() {
    if (fd >= 0 && ownFd) ::close(fd);
}

bool CaptureFileReader::WaitReadable() {
    if (idle == nullptr || !*idle) return true;  // nobody to tell: the read below waits
    pollfd p{fd, POLLIN, 0};
    int timeout = 0;  // first only a look whether bytes wait
    for (;;) {
        const int ready = ::poll(&p, 1, timeout);
        // Bytes, the end or an error: the read says which.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
        if (!(*idle)()) {
            idleStopped = true;
            return false;
        }
        timeout = IdleMilliseconds;
    }
}

std::size_t CaptureFileReader::ReadRaw(std::uint8_t* into, std::size_t n) {
    for (;;) {
        if (stream && !WaitReadable()) return 0;
        const ssize_t got = ::read(fd, into, n);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) readError = errno;  // ends the reading like the end of the file, and is reported
        return 0;
    }
}

std::size_t CaptureFileReader::Inflate(std::uint8_t* into, std::size_t n) {
    Inflater& f = *inflater;
    z_stream& z = f.z;
    z.next_out = into;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const uInt asked = z.avail_out;
    for (;;) {
        if (z.avail_in == 0 && !f.rawEnd) {
            const std::size_t got = ReadRaw(f.in.get(), InflateInputSize);
            if (got == 0) f.rawEnd = true;
            z.next_in = f.in.get();
            z.avail_in = static_cast<uInt>(got);
        }
        if (f.memberEnded) {
            if (z.avail_in == 0) {
                if (f.rawEnd) return 0;
                continue;
            }
            // Concatenated members read as one file; bytes after the last one that cannot
            // begin another (padding, say) are ignored, as gzip itself does.
            if (z.next_in[0] != 0x1F) return 0;
            inflateReset(&z);
            f.memberEnded = false;
        }
        if (z.avail_in == 0 && f.rawEnd) {
            if (readError == 0 && !idleStopped) inflateError = "unexpected end of file";
            return 0;
        }
        const int ret = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = asked - z.avail_out;
        if (ret == Z_STREAM_END) {
            f.memberEnded = true;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            // What came out before the damage is handed on; the next call reports it again.
            if (produced == 0) inflateError = z.msg != nullptr ? z.msg : zError(ret);
            return produced;
        }
        if (produced > 0) return produced;
    }
}

std::size_t CaptureFileReader::ReadSome(std::uint8_t* into, std::size_t n) {
    if (atEnd) return 0;
    const std::size_t got = compressed ? Inflate(into, n) : ReadRaw(into, n);
    if (got == 0) atEnd = true;
    return got;
}

void CaptureFileReader::DetectCompression() {
    // The first bytes stay in the read buffer for the plain reader.
    while (bufferEnd < 2 && !atEnd) {
        const std::size_t got = ReadRaw(buffer.get() + bufferEnd, InflateInputSize - bufferEnd);
        if (got == 0) atEnd = true;
        bufferEnd += got;
    }
    if (bufferEnd < 2 || buffer[0] != 0x1F || buffer[1] != 0x8B) return;
    if (!inflater) inflater = std::make_unique<Inflater>();
    Inflater& f = *inflater;
    compressed = true;
    const int init = f.ready ? inflateReset(&f.z) : inflateInit2(&f.z, 15 + 16);  // gzip wrapper only
    if (init != Z_OK) {
        inflateError = zError(init);
        atEnd = true;
        bufferEnd = 0;
        return;
    }
    f.ready = true;
    f.memberEnded = false;
    f.rawEnd = atEnd;
    std::memcpy(f.in.get(), buffer.get(), bufferEnd);
    f.z.next_in = f.in.get();
    f.z.avail_in = static_cast<uInt>(bufferEnd);
    bufferEnd = 0;
    atEnd = false;
}

std::size_t CaptureFileReader::Refill() {
    if (atEnd || bufferEnd >= ReadBufferSize) return 0;
    const std::size_t got = ReadSome(buffer.get() + bufferEnd, ReadBufferSize - bufferEnd);
    bufferEnd += got;
    return got;
}

const std::uint8_t* CaptureFileReader::Take(std::size_t n) {
    if (bufferEnd - bufferStart < n) {
        if (n > ReadBufferSize) return TakeLarge(n);
        // Only a record that would cross the buffer's end is moved.
        if (bufferStart + n > ReadBufferSize || bufferStart == bufferEnd) {
            std::memmove(buffer.get(), buffer.get() + bufferStart, bufferEnd - bufferStart);
            bufferEnd -= bufferStart;
            bufferStart = 0;
        }
        while (bufferEnd - bufferStart < n) {
            if (Refill() == 0) {
                takeLeftBytes = bufferEnd > bufferStart;
                bufferStart = bufferEnd;  // a short read consumes what is left
                return nullptr;
            }
        }
    }
    const std::uint8_t* p = buffer.get() + bufferStart;
    bufferStart += n;
    return p;
}

const std::uint8_t* CaptureFileReader::TakeLarge(std::size_t n) {
    std::size_t have = bufferEnd - bufferStart;
    if (block.size() < have) block.resize(have);
    std::copy_n(buffer.get() + bufferStart, have, block.begin());  // block may still be empty
    bufferStart = bufferEnd = 0;
    while (have < n) {
        const std::size_t step = std::min(n - have, LargeRecordStep);
        if (block.size() < have + step) block.resize(have + step);
        const std::size_t stepEnd = have + step;
        while (have < stepEnd && !atEnd) have += ReadSome(block.data() + have, stepEnd - have);
        if (have < stepEnd) {
            takeLeftBytes = have > 0;
            return nullptr;
        }
    }
    return block.data();
}

bool CaptureFileReader::ReadExact(void* into, std::size_t n) {
    const std::uint8_t* p = Take(n);
    if (p == nullptr) return false;
    std::memcpy(into, p, n);
    return true;
}

bool CaptureFileReader::Skip(std::uint64_t n) {
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, ReadBufferSize));
        if (Take(step) == nullptr) return false;
        n -= step;
    }
    return true;
}

std::string CaptureFileReader::Read(const std::string& path, const FrameFn& frame, const StopFn& stop,
                                    const IdleFn& idleFn) {
    if (fd >= 0 && ownFd) ::close(fd);
    fd = -1;
    const bool fromStdin = path == StdinPath;
    const std::string name = fromStdin ? StdinName : path;
    const int opened = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return "Cannot open " + name + ": " + std::strerror(errno);
    return ReadOpened(opened, !fromStdin, name, frame, stop, idleFn);
}

std::string CaptureFileReader::ReadDescriptor(int descriptor, const std::string& name, const FrameFn& frame,
                                              const StopFn& stop, const IdleFn& idleFn) {
    if (fd >= 0 && ownFd) ::close(fd);
    fd = -1;
    return ReadOpened(descriptor, false, name, frame, stop, idleFn);
}

std::string CaptureFileReader::ReadOpened(int descriptor, bool own, const std::string& name, const FrameFn& frame,
                                          const StopFn& stop, const IdleFn& idleFn) {
    fd = descriptor;
    ownFd = own;
    auto close = [this] {
        if (ownFd) ::close(fd);
        fd = -1;
        idle = nullptr;
    };
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close();
        return "Cannot open " + name + ": " + std::strerror(EISDIR);
    }
    // A pipe's bytes arrive as they are written; a regular file's are all there.
    stream = !S_ISREG(st.st_mode);
    if (!stream) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!buffer) buffer = std::make_unique<std::uint8_t[]>(ReadBufferSize);
    bufferStart = bufferEnd = 0;
    atEnd = false;
    cutShort = false;
    takeLeftBytes = false;
    readError = 0;
    idle = &idleFn;
    idleStopped = false;
    compressed = false;
    inflateError.clear();
    DetectCompression();

    std::string error;
    std::uint8_t m[4];
    if (!ReadExact(m, 4)) {
        error = "The file is empty.";
    } else {
        const std::uint32_t magic = LoadLe32(m);
        if (magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D || magic == 0x4D3CB2A1) {
            error = ReadPcap(magic, frame, stop);
        } else if (magic == PcapngSectionType) {
            error = ReadPcapng(frame, stop);
        } else {
            error = "Not a .pcap or .pcapng file.";
        }
    }
    close();
    // A failed read is not the end of the file: what follows it was never seen.
    if (readError != 0) {
        return "Read error in " + name + ": " + std::strerror(readError) + "; the rows before it are shown";
    }
    if (!inflateError.empty()) {
        return name + ": the compressed data is damaged: " + inflateError + "; the rows before it are shown";
    }
    // Stopped while waiting for a stream: whatever was cut there is not the stream's fault.
    if (idleStopped) {
        cutShort = false;
        return "";
    }
    if (!error.empty()) cutShort = false;
    return error;
}

std::string CaptureFileReader::ReadPcap(std::uint32_t magic, const FrameFn& frame, const StopFn& stop) {
    const bool swap = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
    const bool nano = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
    std::uint8_t header[20];
    if (!ReadExact(header, sizeof header)) return "Truncated .pcap header.";
    // The high 4 bits of the link type field carry frame-check information.
    const std::uint32_t linkType = Load32(header + 16, swap) & 0x0FFFFFFFu;
    const double fractionUnit = nano ? 1e9 : 1e6;

    while (!stop()) {
        const std::uint8_t* rec = Take(16);
        if (rec == nullptr) {
            cutShort = takeLeftBytes;
            return "";
        }
        const std::uint32_t seconds = Load32(rec, swap);
        const std::uint32_t fraction = Load32(rec + 4, swap);
        const std::uint32_t capLen = Load32(rec + 8, swap);
        const std::uint32_t wireLen = Load32(rec + 12, swap);
        if (capLen > MaxRecordLength) return "Corrupt .pcap record.";
        if (capLen == 0) continue;
        const std::uint8_t* bytes = Take(capLen);
        if (bytes == nullptr) {
            cutShort = true;  // the record's header was there
            return "";
        }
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
            std::memcpy(typeBytes, "\x0A\x0D\x0D\x0A", 4);
        } else if (!ReadExact(typeBytes, 4)) {
            cutShort = takeLeftBytes;
            return "";
        }
        std::uint8_t lengthBytes[4];
        if (!ReadExact(lengthBytes, 4)) {
            cutShort = true;  // the block's type was there
            return "";
        }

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
            const std::uint32_t length = Load32(lengthBytes, swap);
            if (length < 28 || !Skip(std::uint64_t{length} - 12)) return "Corrupt .pcapng section header.";
            ifaces.clear();
            continue;
        }

        const std::uint32_t type = Load32(typeBytes, swap);
        const std::uint32_t length = Load32(lengthBytes, swap);
        if (length < 12 || length > MaxRecordLength || length % 4 != 0) return "Corrupt .pcapng block.";
        const std::uint8_t* body = Take(length - 8);
        if (body == nullptr) {
            cutShort = true;
            return "";
        }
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
    std::uint64_t at = 8;
    while (at + 4 <= bodyLen) {
        const std::uint16_t code = Load16(body + at, swap);
        const std::uint16_t optLen = Load16(body + at + 2, swap);
        if (code == 0) break;
        if (code == 9 && optLen != 0 && at + 4 < bodyLen) {
            const std::uint8_t v = body[at + 4];
            iface.ticksPerSecond = (v & 0x80) ? std::ldexp(1.0, v & 0x7F) : std::pow(10.0, v);
        }
        at += 4 + ((std::uint64_t{optLen} + 3) & ~std::uint64_t{3});
    }
    ifaces.push_back(iface);
}

void CaptureFileReader::EnhancedPacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap,
                                            const FrameFn& frame) {
    if (bodyLen < 20) return;
    const std::uint32_t index = Load32(body, swap);
    if (index >= ifaces.size()) return;
    const PcapIface& iface = ifaces[index];
    const std::uint64_t high = Load32(body + 4, swap);
    const std::uint64_t low = Load32(body + 8, swap);
    const auto count = static_cast<std::int64_t>((high << 32) | low);
    const std::uint32_t capLen = std::min(Load32(body + 12, swap), bodyLen - 20);
    const std::uint32_t wireLen = Load32(body + 16, swap);
    frame(iface.linkType, body + 20, capLen, wireLen, TicksToSeconds(count, iface.ticksPerSecond));
}

void CaptureFileReader::SimplePacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap,
                                          const FrameFn& frame) {
    if (bodyLen < 4 || ifaces.empty()) return;
    const std::uint32_t wireLen = Load32(body, swap);
    const std::uint32_t capLen = std::min(wireLen, bodyLen - 4);
    frame(ifaces[0].linkType, body + 4, capLen, wireLen, 0.0);
}

}  // namespace lt
