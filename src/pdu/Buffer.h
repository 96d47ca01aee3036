// Byte queue that the upper layer PDU records are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace lt {

// One chunk of queued bytes. A chunk either owns its bytes (`data`) or views bytes that
// the caller keeps alive (`view`); `bytes` always points at the chunk's content.
struct BufferSpace {
    std::vector<std::uint8_t> data;
    std::span<const std::uint8_t> bytes;
    std::size_t readOffset = 0;  // bytes of the chunk already consumed

    std::size_t Size() const { return bytes.size(); }
    std::size_t Unread() const { return bytes.size() - readOffset; }
};

// A byte queue made of chunks in arrival order. Reads consume bytes from the front and
// are all-or-nothing: a read that cannot be satisfied consumes nothing.
class Buffer {
public:
    enum ByteOrder : int { LittleEndian = 1, BigEndian = 2 };

    // Asked for more bytes when a read needs more than are queued. It appends what it
    // delivers to `chunk` and returns false when it has nothing more to give.
    using RefillSource = std::function<bool(std::vector<std::uint8_t>& chunk)>;

    explicit Buffer(ByteOrder order = BigEndian, RefillSource refill = {});
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer() = default;

    ByteOrder Order() const { return byteOrder; }
    // Unread bytes over all chunks.
    std::size_t Available() const { return unread; }

    // Appends a copy of `bytes` as a new chunk.
    void Append(std::span<const std::uint8_t> bytes);
    // Appends `bytes` without copying; they must stay valid until they are consumed or
    // the buffer is cleared.
    void AppendView(std::span<const std::uint8_t> bytes);
    // Drops every queued byte.
    void Clear();

    // Reads n raw bytes into dst. When fewer than n bytes can be had, writes the two
    // diagnostic lines of a failed read to DiagLog and returns false.
    bool Read(std::uint8_t* dst, std::size_t n);
    bool Read8(std::uint8_t& value);
    // Two bytes combined in the buffer's byte order.
    bool Read16(std::uint16_t& value);
    // Two 16-bit halves; in big-endian order the first is the high half.
    bool Read32(std::uint32_t& value);
    // Reads n bytes and drops them.
    bool Skip(std::size_t n);

private:
    // Makes at least n bytes available, asking the refill source as needed.
    bool Ensure(std::size_t n);

    std::deque<BufferSpace> chunks;
    std::size_t unread = 0;
    ByteOrder byteOrder;
    RefillSource refillSource;
};

// A big-endian Buffer that never refills: a read past the queued bytes fails at once.
// The decoder loads one whole PDU into it (type byte to last byte), reads a record and
// clears it again.
class MemBuffer : public Buffer {
public:
    MemBuffer() : Buffer(BigEndian) {}

    // Empties the buffer and queues `pdu` without copying it. The bytes must stay valid
    // until Clear() or the next Load().
    void Load(std::span<const std::uint8_t> pdu) {
        Clear();
        AppendView(pdu);
    }
};

}  // namespace lt
