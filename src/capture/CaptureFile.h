// Reader of classic pcap (both byte orders, micro- and nanosecond stamps) and pcapng files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lt {

// One entry of a pcapng section's interface table.
struct PcapIface {
    std::uint32_t linkType = 0;
    double ticksPerSecond = 1'000'000;
};

class CaptureFileReader {
public:
    // One frame: link type, frame bytes (valid only during the call), captured length, the length
    // the frame had on the wire, and its time in seconds since 1970.
    using FrameFn = std::function<void(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen,
                                       std::uint32_t wireLen, double time)>;
    // Asked before every record and block; true ends the reading early without an error.
    using StopFn = std::function<bool()>;

    CaptureFileReader();
    ~CaptureFileReader();
    CaptureFileReader(const CaptureFileReader&) = delete;
    CaptureFileReader& operator=(const CaptureFileReader&) = delete;

    // Reads the whole file, frame by frame. Returns "" when the file was read to its end (a file
    // cut short inside a record ends quietly), else the message that ended the reading: "Cannot
    // open FILE: " and the system's reason (a directory too), a format error, or, when a read
    // failed, "Read error in FILE: " + the system's reason + "; the rows before it are shown".
    // Buffers are kept for the next call.
    std::string Read(const std::string& path, const FrameFn& frame, const StopFn& stop);

private:
    // The next n bytes of the file, consumed: a pointer into the read buffer (or, for more than
    // it holds, into `block`), valid until the next call; nullptr when the file ends first.
    const std::uint8_t* Take(std::size_t n);
    const std::uint8_t* TakeLarge(std::size_t n);
    bool ReadExact(void* into, std::size_t n);
    bool Skip(std::uint64_t n);
    // One read(2) after the buffered bytes, moved to the front of the buffer first when they
    // would not leave room; the number of bytes it added, 0 at the end of the file or on an error.
    std::size_t Refill();
    std::string ReadPcap(std::uint32_t magic, const FrameFn& frame, const StopFn& stop);
    std::string ReadPcapng(const FrameFn& frame, const StopFn& stop);
    void InterfaceBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap);
    void EnhancedPacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap, const FrameFn& frame);
    void SimplePacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap, const FrameFn& frame);

    int fd = -1;
    std::unique_ptr<std::uint8_t[]> buffer;  // the read buffer; records are handed out in place
    std::size_t bufferStart = 0;             // buffered bytes not yet taken: [bufferStart, bufferEnd)
    std::size_t bufferEnd = 0;
    bool atEnd = false;                      // a read gave nothing more
    int readError = 0;                       // the errno of a read that failed, 0 if none
    std::vector<std::uint8_t> block;         // a record larger than the buffer; only grows
    std::vector<PcapIface> ifaces;
};

}  // namespace lt
