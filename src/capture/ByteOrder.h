// Explicit byte-order loads from unaligned bytes; callers check the length first.
#pragma once

#include <cstdint>

namespace lt {

inline std::uint16_t LoadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Little-endian unless `swap`, as the byte-order mark of a capture file decides.
inline std::uint16_t Load16(const std::uint8_t* p, bool swap) { return swap ? LoadBe16(p) : LoadLe16(p); }
inline std::uint32_t Load32(const std::uint8_t* p, bool swap) { return swap ? LoadBe32(p) : LoadLe32(p); }

}  // namespace lt
