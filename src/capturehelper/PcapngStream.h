// A pcapng stream written as it is made: one section, an interface block per capture handle, an
// enhanced packet block per frame, in the byte order of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

class PcapngStream {
public:
    explicit PcapngStream(int fd);
    // The section header; once, first.
    void Section();
    // The interface with the next index.
    void Interface(std::uint32_t linkType, std::uint32_t snapLength);
    // One frame of interface `index`; time in seconds and microseconds.
    void Frame(std::uint32_t index, std::int64_t seconds, std::int64_t microseconds, const std::uint8_t* bytes,
               std::uint32_t capLen, std::uint32_t wireLen);
    // Writes what is held. False when the write failed: closedByReader tells a reader that went
    // away (EPIPE) from other errors (errorText).
    bool Flush();
    // The number of bytes held before Flush should be called.
    std::size_t Held() const { return buffer_.size(); }
    bool closedByReader = false;
    std::string errorText;

private:
    void Put32(std::uint32_t v);
    void Put16(std::uint16_t v);
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace lt
