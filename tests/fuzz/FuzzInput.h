// Consuming a fuzz input field by field; reads past the end give zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lt::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Remaining() const { return size_ - pos_; }

    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t hi = U8();
        return static_cast<std::uint16_t>(hi << 8 | U8());
    }
    std::uint32_t U32() {
        const std::uint32_t hi = U16();
        return hi << 16 | U16();
    }

    // Up to n bytes, as a view into the input (fewer when the input ends first).
    std::span<const std::uint8_t> Bytes(std::size_t n) {
        if (n > Remaining()) n = Remaining();
        std::span<const std::uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const std::uint8_t> Rest() { return Bytes(Remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace lt::fuzz
