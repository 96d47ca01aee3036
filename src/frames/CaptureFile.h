// Reader of classic pcap (both byte orders, micro- and nanosecond stamps) and pcapng files, also
// gzip-compressed, from a file or from a stream (a pipe on standard input) as its bytes arrive.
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
    // Asked while a stream (a pipe, a socket, a terminal; never a regular file) has no bytes
    // waiting: once before the reader waits, then every IdleSeconds while nothing arrives. The
    // caller hands on what it holds here; false ends the reading early without an error.
    using IdleFn = std::function<bool()>;
    static constexpr double IdleSeconds = 0.1;
    // The path that stands for standard input, and its name in messages.
    static constexpr const char* StdinPath = "-";
    static constexpr const char* StdinName = "standard input";

    CaptureFileReader();
    ~CaptureFileReader();
    CaptureFileReader(const CaptureFileReader&) = delete;
    CaptureFileReader& operator=(const CaptureFileReader&) = delete;

    // Reads the whole file ("-": standard input, which stays open), frame by frame, never seeking.
    // A file that begins with the gzip magic is read through the decompressor. Returns "" when the
    // file was read to its end (a file cut short inside a record ends quietly), else the message
    // that ended the reading: "Cannot open FILE: " and the system's reason (a directory too), a
    // format error, when a read failed "Read error in FILE: " + the system's reason + "; the rows
    // before it are shown", or for compressed data that is damaged or cut short "FILE: the
    // compressed data is damaged: " + the reason + "; the rows before it are shown".
    // Buffers are kept for the next call.
    std::string Read(const std::string& path, const FrameFn& frame, const StopFn& stop, const IdleFn& idle = {});
    // After Read: the file ended inside a record or block (after some but not all of its bytes).
    // A file read to its end without an error is then shorter than its last record says; the
    // frames before the cut were all handed on.
    bool EndedInsideRecord() const { return cutShort; }

    // The notice for a file that EndedInsideRecord, as front ends show it.
    static constexpr const char* CutShortNotice =
        "The file ends inside a packet record: it was cut short (for example copied while still being "
        "written); everything before the cut was read.";

    // As Read, from a descriptor that is already open (a pipe), named `name` in messages; it is
    // not closed.
    std::string ReadDescriptor(int fd, const std::string& name, const FrameFn& frame, const StopFn& stop,
                               const IdleFn& idle = {});

private:
    std::string ReadOpened(int fd, bool own, const std::string& name, const FrameFn& frame, const StopFn& stop,
                           const IdleFn& idle);
    // The next n bytes of the file, consumed: a pointer into the read buffer (or, for more than
    // it holds, into `block`), valid until the next call; nullptr when the file ends first.
    const std::uint8_t* Take(std::size_t n);
    const std::uint8_t* TakeLarge(std::size_t n);
    bool ReadExact(void* into, std::size_t n);
    bool Skip(std::uint64_t n);
    // One read(2) after the buffered bytes, moved to the front of the buffer first when they
    // would not leave room; the number of bytes it added, 0 at the end of the file or on an error.
    std::size_t Refill();
    // Up to n bytes of the file's content (decompressed when it is compressed): more than 0, or 0
    // at its end, on an error (readError or inflateError set) or when the idle function ended it.
    std::size_t ReadSome(std::uint8_t* into, std::size_t n);
    // Up to n bytes as stored, waiting for a stream's bytes as IdleFn describes.
    std::size_t ReadRaw(std::uint8_t* into, std::size_t n);
    bool WaitReadable();
    std::size_t Inflate(std::uint8_t* into, std::size_t n);
    // Looks at the first bytes and switches to the decompressor when they are the gzip magic.
    void DetectCompression();
    std::string ReadPcap(std::uint32_t magic, const FrameFn& frame, const StopFn& stop);
    std::string ReadPcapng(const FrameFn& frame, const StopFn& stop);
    void InterfaceBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap);
    void EnhancedPacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap, const FrameFn& frame);
    void SimplePacketBlock(const std::uint8_t* body, std::uint32_t bodyLen, bool swap, const FrameFn& frame);

    struct Inflater;  // the decompressor's state, kept between files

    int fd = -1;
    bool ownFd = false;                      // opened here (standard input is not closed)
    bool stream = false;                     // not a regular file: bytes may arrive late
    const IdleFn* idle = nullptr;            // during Read
    bool idleStopped = false;                // the idle function ended the reading
    std::unique_ptr<Inflater> inflater;      // set while a compressed file is read
    bool compressed = false;
    std::string inflateError;                // why the compressed data could not be read, "" if fine
    std::unique_ptr<std::uint8_t[]> buffer;  // the read buffer; records are handed out in place
    std::size_t bufferStart = 0;             // buffered bytes not yet taken: [bufferStart, bufferEnd)
    std::size_t bufferEnd = 0;
    bool atEnd = false;                      // a read gave nothing more
    bool cutShort = false;                   // the file ended after part of a record
    bool takeLeftBytes = false;              // the last Take that failed had some of its bytes
    int readError = 0;                       // the errno of a read that failed, 0 if none
    std::vector<std::uint8_t> block;         // a record larger than the buffer; only grows
    std::vector<PcapIface> ifaces;
};

}  // namespace lt
