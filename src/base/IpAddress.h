// An IP address of either family as a value: comparable, hashable, printable.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace lt {

// An IPv4 or IPv6 address. The bytes are held in network order; an IPv4 address uses the first
// four and leaves the other twelve zero, so that two addresses are equal exactly when their
// family and sixteen bytes are. The default value is no address (family None, text "").
class IpAddress {
public:
    enum class Family : std::uint8_t { None = 0, V4 = 4, V6 = 6 };

    constexpr IpAddress() = default;
    // The four bytes of an IPv4 header field, in network order.
    static constexpr IpAddress FromV4(const std::uint8_t* bytes) {
        if (std::is_constant_evaluated()) return FromV4(bytes[0], bytes[1], bytes[2], bytes[3]);
        IpAddress a;
        std::memcpy(a.bytes, bytes, 4);  // one load and store per address of every packet
        a.kind = Family::V4;
        return a;
    }
    static constexpr IpAddress FromV4(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
        IpAddress a;
        a.bytes[0] = b0;
        a.bytes[1] = b1;
        a.bytes[2] = b2;
        a.bytes[3] = b3;
        a.kind = Family::V4;
        return a;
    }
    // The sixteen bytes of an IPv6 header field, in network order.
    static IpAddress FromV6(const std::uint8_t* bytes) {
        IpAddress a;
        std::memcpy(a.bytes, bytes, 16);
        a.kind = Family::V6;
        return a;
    }
    // Strict dotted decimal ("10.0.0.7": four numbers of 0..255, at most three digits each); the
    // text is trimmed of blanks (bytes 1..32) and NULs first. False leaves `out` as it was.
    static bool ParseV4(std::string_view text, IpAddress& out);
    // IPv6 text in the usual forms: eight groups of one to four hex digits, one "::" for a run of
    // zero groups, the last two groups optionally as dotted decimal ("::ffff:10.0.0.7"), and a
    // zone index ("fe80::1%eth0"), which is accepted and left out. Trimmed like ParseV4; false
    // leaves `out` as it was.
    static bool ParseV6(std::string_view text, IpAddress& out);
    // Either family: ParseV4, else ParseV6.
    static bool Parse(std::string_view text, IpAddress& out);

    Family GetFamily() const { return kind; }
    bool IsV4() const { return kind == Family::V4; }
    bool IsV6() const { return kind == Family::V6; }
    // An IPv6 address of the form ::ffff:a.b.c.d, which stands for an IPv4 address.
    bool IsV4Mapped() const;
    // The address bytes in network order: 4 for IPv4, 16 for IPv6, 0 for none.
    const std::uint8_t* Data() const { return bytes; }
    std::size_t Size() const { return kind == Family::V4 ? 4 : kind == Family::V6 ? 16 : 0; }
    // An IPv4 address as one number, the first byte highest ("10.0.0.7" is 0x0A000007).
    std::uint32_t V4Number() const {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               bytes[3];
    }

    // "10.0.0.7"; IPv6 in its canonical form ("2001:db8::7", lower case, the longest run of two or
    // more zero groups shortened, the first of equal runs), an IPv4-mapped address as its IPv4
    // address ("10.0.0.7").
    std::string Text() const;
    // The address with a port: "10.0.0.7:104", "[2001:db8::7]:104".
    std::string TextWithPort(std::uint16_t port) const;

    // By family, then by the bytes in network order (so 10.0.0.9 < 10.0.0.10). Both compare the
    // bytes as two 64-bit words: the tracker compares addresses for every segment.
    friend bool operator==(const IpAddress& a, const IpAddress& b) {
        return a.kind == b.kind && Word(a.bytes) == Word(b.bytes) && Word(a.bytes + 8) == Word(b.bytes + 8);
    }
    friend std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b) {
        if (a.kind != b.kind) return a.kind <=> b.kind;
        if (const auto c = Ordered(Word(a.bytes)) <=> Ordered(Word(b.bytes)); c != 0) return c;
        return Ordered(Word(a.bytes + 8)) <=> Ordered(Word(b.bytes + 8));
    }
    std::size_t Hash() const {
        // Two 64-bit halves mixed with the family, then a final avalanche (splitmix64's).
        const std::uint64_t lo = Word(bytes);
        const std::uint64_t hi = Word(bytes + 8);
        std::uint64_t h = lo ^ (hi * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::uint64_t>(kind) << 56);
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        h ^= h >> 31;
        return static_cast<std::size_t>(h);
    }

private:
    static constexpr std::size_t MaxTextLength = 39;  // eight groups of four hex digits and seven colons
    char* WriteText(char* out) const;
    static std::uint64_t Word(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    // A word loaded from network-order bytes as the number whose order is the bytes' order.
    static std::uint64_t Ordered(std::uint64_t v) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
        return v;
    }

    std::uint8_t bytes[16] = {};
    Family kind = Family::None;
};

}  // namespace lt

template <>
struct std::hash<lt::IpAddress> {
    std::size_t operator()(const lt::IpAddress& a) const noexcept { return a.Hash(); }
};
