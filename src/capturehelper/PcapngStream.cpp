/*
 * Builds pcapng blocks in memory and writes them to a descriptor that it does not close. Section,
 * Interface and Frame only append to the buffer; Flush writes it out and empties it, also on
 * failure. Numbers are copied in the machine's byte order, which a reader recognises from the
 * magic in Section.
 */
#include "capturehelper/PcapngStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lt {

PcapngStream::PcapngStream(int fd) : fd_(fd) {}

void PcapngStream::Put32(std::uint32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    buffer_.insert(buffer_.end(), b, b + 4);
}

void PcapngStream::Put16(std::uint16_t v) {
    std::uint8_t b[2];
    std::memcpy(b, &v, 2);
    buffer_.insert(buffer_.end(), b, b + 2);
}

void PcapngStream::Section() {
    Put32(0x0A0D0D0A);
    Put32(28);
    Put32(0x1A2B3C4D);  // the byte-order magic
    Put16(1);           // version 1.0
    Put16(0);
    Put32(0xFFFFFFFF);  // section length unknown
    Put32(0xFFFFFFFF);
    Put32(28);
}

void PcapngStream::Interface(std::uint32_t linkType, std::uint32_t snapLength) {
    // No options: time stamps are in microseconds.
    Put32(1);
    Put32(20);
    Put16(static_cast<std::uint16_t>(linkType));
    Put16(0);
    Put32(snapLength);
    Put32(20);
}

void PcapngStream::Frame(std::uint32_t index, std::int64_t seconds, std::int64_t microseconds,
                         const std::uint8_t* bytes, std::uint32_t capLen, std::uint32_t wireLen) {
    // Frame data is padded to a multiple of 4: capLen 61 gives padded 64, 3 zero bytes and a total
    // of 96, where 32 covers the eight 4-byte fields.
    const std::uint32_t padded = (capLen + 3u) & ~3u;
    const std::uint32_t total = 32 + padded;
    const std::uint64_t ticks =
        seconds > 0 ? static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(microseconds) : 0;
    Put32(6);
    Put32(total);
    Put32(index);
    Put32(static_cast<std::uint32_t>(ticks >> 32));
    Put32(static_cast<std::uint32_t>(ticks));
    Put32(capLen);
    Put32(wireLen);
    buffer_.insert(buffer_.end(), bytes, bytes + capLen);
    buffer_.insert(buffer_.end(), padded - capLen, 0);
    Put32(total);
}

bool PcapngStream::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EPIPE shows up only while SIGPIPE is ignored, as RunCaptureHelper arranges;
            // otherwise the signal would end the process first.
            closedByReader = errno == EPIPE;
            errorText = std::strerror(errno);
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

}  // namespace lt
