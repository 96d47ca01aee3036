#include "pdu/Buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/ByteOrder.h"
#include "dataset/DiagLog.h"

namespace lt {

Buffer::Buffer(ByteOrder order, RefillSource refill) : byteOrder(order), refillSource(std::move(refill)) {}

void Buffer::Append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    BufferSpace& space = chunks.emplace_back();
    space.data.assign(bytes.begin(), bytes.end());
    space.bytes = space.data;
    unread += bytes.size();
}

void Buffer::AppendView(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    BufferSpace& space = chunks.emplace_back();
    space.bytes = bytes;
    unread += bytes.size();
}

void Buffer::Clear() {
    chunks.clear();
    unread = 0;
}

bool Buffer::Ensure(std::size_t n) {
    while (unread < n) {
        std::vector<std::uint8_t> chunk;
        // A source that reports success without delivering anything would make this loop
        // spin for ever; it counts as a failure.
        if (!refillSource || !refillSource(chunk) || chunk.empty()) {
            DiagLog("ERROR, Buffer::ReadBlock, Error from ReadBinary()");
            DiagLog("ERROR, Buffer::Read, failed ReadBlock");
            return false;
        }
        BufferSpace& space = chunks.emplace_back();
        space.data = std::move(chunk);
        space.bytes = space.data;
        unread += space.bytes.size();
    }
    return true;
}

bool Buffer::Read(std::uint8_t* dst, std::size_t n) {
    if (!Ensure(n)) return false;
    std::size_t left = n;
    while (left > 0) {
        BufferSpace& front = chunks.front();
        std::size_t take = std::min(left, front.Unread());
        if (dst) {
            std::memcpy(dst, front.bytes.data() + front.readOffset, take);
            dst += take;
        }
        front.readOffset += take;
        left -= take;
        if (front.Unread() == 0) chunks.pop_front();
    }
    unread -= n;
    return true;
}

bool Buffer::Skip(std::size_t n) { return Read(nullptr, n); }

bool Buffer::Read8(std::uint8_t& value) { return Read(&value, 1); }

bool Buffer::Read16(std::uint16_t& value) {
    std::uint8_t b[2];
    if (!Read(b, 2)) return false;
    value = Load16(b, byteOrder == BigEndian);
    return true;
}

bool Buffer::Read32(std::uint32_t& value) {
    // All four bytes at once, so that a failed read leaves the value and the queue unchanged.
    std::uint8_t b[4];
    if (!Read(b, 4)) return false;
    value = Load32(b, byteOrder == BigEndian);
    return true;
}

}  // namespace lt
