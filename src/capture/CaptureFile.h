// Reader of classic pcap (both byte orders, micro- and nanosecond stamps) and pcapng files.
#pragma once

#include <cstdint>
#include <cstdio>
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
    // cut short inside a record ends quietly), else the message that ended the reading. Buffers
    // are kept for the next call.
    std::string Read(const std::string& path, const FrameFn& frame, const StopFn& stop);

private:
    std::size_t ReadSome(void* into, std::size_t n);
    bool ReadExact(void* into, std::size_t n) { return ReadSome(into, n) == n; }
    bool Fill(std::size_t n);  // reads n bytes into block, growing it only as bytes arrive
    bool Skip(std::uint64_t n);
    std::string ReadPcap(std::uint32_t magic, const FrameFn& frame, const StopFn& stop);
    std::string ReadPcapng(const FrameFn& frame, const StopFn& stop);
    void InterfaceBlock(std::uint32_t bodyLen, bool swap);
    void EnhancedPacketBlock(std::uint32_t bodyLen, bool swap, const FrameFn& frame);
    void SimplePacketBlock(std::uint32_t bodyLen, bool swap, const FrameFn& frame);

    std::FILE* file = nullptr;
    std::unique_ptr<char[]> streamBuffer;  // the file stream's 1 MiB buffer
    std::vector<std::uint8_t> block;       // pcap record / pcapng block; only grows
    std::vector<PcapIface> ifaces;
};

}  // namespace lt
