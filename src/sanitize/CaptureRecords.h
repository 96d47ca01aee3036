// A capture file walked record by record with each packet's bytes open to change, and written
// back record by record: every header, block, option and the record order stay as they were
// (classic pcap in either byte order and time resolution, or pcapng; gzip-compressed input is
// read and written uncompressed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lt {

struct CaptureRecord {
    std::uint32_t linkType = 0;
    std::uint8_t* frame = nullptr;  // may be changed in place; valid during the call
    std::uint32_t capLen = 0;
    std::uint32_t wireLen = 0;
    double time = 0;                // seconds since 1970
};

class CaptureRecords {
public:
    using RecordFn = std::function<void(CaptureRecord&)>;

    // Reads `path`, calls `fn` for every packet, and when `outFd` >= 0 writes the file to it
    // with the packets as `fn` left them. Returns "" on success, else the reason. A record cut
    // short at the end of the file is not written (`cutShort` says so).
    std::string Walk(const std::string& path, const RecordFn& fn, int outFd);
    bool cutShort = false;
    bool pcapng = false;
    bool compressed = false;

private:
    // Adds the next n bytes of the file to the current record and returns the record's first
    // byte (valid until Emit), or nullptr when the file ends first.
    std::uint8_t* Take(std::size_t n);
    // The current record is done: it goes to the output as it stands now.
    bool Emit();
    bool Write(const void* p, std::size_t n);
    bool Flush();
    bool FlushMapped();
    std::string WalkPcap(const RecordFn& fn);
    std::string WalkPcapng(const RecordFn& fn);

    // A regular file is mapped privately: records are changed in place and written from there.
    std::uint8_t* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::size_t pos_ = 0;          // bytes taken
    std::size_t recordStart_ = 0;  // the current record's first byte
    std::size_t written_ = 0;      // bytes written to the output
    // Otherwise (compressed, a pipe) the current record is read into `record_`.
    std::vector<std::uint8_t> record_;
    void* gz_ = nullptr;
    int outFd_ = -1;
    int writeErrno_ = 0;
    std::vector<std::uint8_t> out_;
    std::string name_;
};

// The link-layer header of a frame: the offset of its IP datagram and the IP version (4 or 6,
// by the datagram's version nibble), or -1 for frames that carry neither.
int LinkHeader(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, int& ipVersion);

// The ones' complement sum of the bytes, folded to 16 bits, added to `sum`.
std::uint32_t ChecksumAdd(std::uint32_t sum, const std::uint8_t* p, std::size_t n);
// The TCP checksum of a segment of `tcpLen` bytes at `tcp` carried in an IPv4 or IPv6 datagram
// whose header is at `ip` (with the checksum field as it stands): 0 means it is valid.
std::uint16_t TcpChecksum(int ipVersion, const std::uint8_t* ip, const std::uint8_t* tcp, std::uint32_t tcpLen);

}  // namespace lt
