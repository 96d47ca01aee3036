/*
 * Turns text into an address and an address back into text. The parsers work on a local buffer and
 * assign the caller's address only once the whole text has been accepted, which lets Parse try one
 * family after the other on the same output. The writers share no state: each takes a position in
 * a caller's buffer and returns the new end without a terminating NUL, so they chain, and Text and
 * TextWithPort build their string from the range.
 */
#include "base/IpAddress.h"

namespace lt {

namespace {

bool IsTrimmed(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison as
    // blanks without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ';
}

// The writers below fill a caller's buffer and return the end: one string is made per text.
char* WriteDecimal(char* out, unsigned value) {
    // Each test looks at the whole value, so inner zeros stay and leading ones are dropped: 104
    // gives '1', '0', '4'. The first digit is taken without % 10, so the value must stay below
    // 100000; octets and ports do.
    if (value >= 10000) *out++ = static_cast<char>('0' + value / 10000);
    if (value >= 1000) *out++ = static_cast<char>('0' + value / 1000 % 10);
    if (value >= 100) *out++ = static_cast<char>('0' + value / 100 % 10);
    if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* WriteDotted(char* out, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *out++ = '.';
        out = WriteDecimal(out, b[i]);
    }
    return out;
}

char* WriteV6(char* out, const std::uint8_t* b) {
    unsigned group[8];
    for (int i = 0; i < 8; ++i) group[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];
    // The longest run of zero groups, two or more long; the first of equal runs.
    int bestAt = -1;
    // Starting at 1 keeps a lone zero group from being shortened, and the strict comparison below
    // lets the first of equal runs win.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (group[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && group[j] == 0) ++j;
        if (j - i > bestLength) {
            bestAt = i;
            bestLength = j - i;
        }
        i = j;
    }
    static constexpr char Hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            *out++ = ':';
            *out++ = ':';
            // The loop's own ++i takes the last step past the run. For 2001:db8::7 the run starts
            // at group 2 and is 5 long, so i goes to 6, then 7, where 2 + 5 suppresses the extra
            // colon.
            i += bestLength - 1;
            continue;
        }
        if (i > 0 && i != bestAt + bestLength) *out++ = ':';  // after "::" no second colon
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (group[i] >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is always written, so a zero group
            // outside the run shows as "0".
            if (digit != 0 || started || shift == 0) {
                *out++ = Hex[digit];
                started = true;
            }
        }
    }
    return out;
}

}  // namespace

bool IpAddress::ParseV4(std::string_view text, IpAddress& out) {
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    std::uint8_t parts[4] = {};
    int dots = 0;
    int digits = 0;
    unsigned value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            // Checked before the digit is added, so leading zeros count towards the three: "010"
            // is read as decimal 10, "0010" is refused.
            if (digits == 3) return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
            ++digits;
        } else if (c == '.') {
            // Refuses an empty number and a fourth dot, which also keeps the index into parts at 2
            // or below.
            if (digits == 0 || dots >= 3) return false;
            parts[dots++] = static_cast<std::uint8_t>(value);
            digits = 0;
            value = 0;
        } else {
            return false;
        }
    }
    // The last number has no dot after it, so it is checked and stored here; "10.0.0." fails with
    // no digits.
    if (dots != 3 || digits == 0) return false;
    parts[3] = static_cast<std::uint8_t>(value);
    out = FromV4(parts);
    return true;
}

bool IpAddress::ParseV6(std::string_view text, IpAddress& out) {
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) {
        // The zone names an interface; it takes no part in matching.
        const std::string_view name = text.substr(zone + 1);
        if (name.empty()) return false;
        for (const char c : name) {
            if (IsTrimmed(c)) return false;
        }
        text = text.substr(0, zone);
    }
    std::uint8_t b[16] = {};
    int groups = 0;      // 16-bit groups written
    int gapAt = -1;      // group index where "::" stands
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (n >= 2 && text[0] == ':' && text[1] == ':') {
        gapAt = 0;
        i = 2;
    } else if (n >= 1 && text[0] == ':') {
        return false;
    }
    while (i < n) {
        // Text is left although all eight groups are filled; going on would write past b.
        if (groups == 8) return false;
        // A dotted IPv4 tail stands for the last two groups.
        const std::size_t end = text.find(':', i);
        const std::string_view part = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
            IpAddress v4;
            // The tail needs four bytes, so at most six groups may come before it.
            if (groups > 6 || !ParseV4(part, v4)) return false;
            std::memcpy(b + 2 * groups, v4.bytes, 4);
            groups += 2;
            i = n;
            break;
        }
        if (part.empty() || part.size() > 4) return false;
        unsigned value = 0;
        for (const char c : part) {
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value << 4 | digit;
        }
        b[2 * groups] = static_cast<std::uint8_t>(value >> 8);
        b[2 * groups + 1] = static_cast<std::uint8_t>(value);
        ++groups;
        if (end == std::string_view::npos) {
            i = n;
            break;
        }
        i = end + 1;
        // Having just passed one colon, a second one here makes "::". The gap is recorded as the
        // number of groups before it, and a text may end there, as "fe80::" does.
        if (i < n && text[i] == ':') {
            if (gapAt >= 0) return false;  // a second "::"
            gapAt = groups;
            ++i;
        } else if (i == n) {
            return false;  // a single trailing ":"
        }
    }
    if (gapAt >= 0) {
        if (groups == 8) return false;  // "::" must stand for at least one group
        const int tail = groups - gapAt;
        // Moves the groups after the gap to the end, then clears the space between. For "fe80::1",
        // groups is 2 and gapAt 1: bytes 2..3 go to 14..15 and bytes 2..13 become zero. The ranges
        // can overlap, hence memmove, and clearing first would wipe the groups still to be moved.
        std::memmove(b + 16 - 2 * tail, b + 2 * gapAt, static_cast<std::size_t>(2 * tail));
        std::memset(b + 2 * gapAt, 0, static_cast<std::size_t>(16 - 2 * groups));
    } else if (groups != 8) {
        return false;
    }
    out = FromV6(b);
    return true;
}

bool IpAddress::Parse(std::string_view text, IpAddress& out) { return ParseV4(text, out) || ParseV6(text, out); }

// A mapped address keeps family V6: it prints like the IPv4 address it stands for but does not
// compare equal to it.
bool IpAddress::IsV4Mapped() const {
    static constexpr std::uint8_t Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return kind == Family::V6 && std::memcmp(bytes, Prefix, 12) == 0;
}

char* IpAddress::WriteText(char* out) const {
    switch (kind) {
        case Family::V4: return WriteDotted(out, bytes);
        case Family::V6: return IsV4Mapped() ? WriteDotted(out, bytes + 12) : WriteV6(out, bytes);
        case Family::None: break;
    }
    return out;
}

std::string IpAddress::Text() const {
    char text[MaxTextLength];
    return std::string(text, WriteText(text));
}

std::string IpAddress::TextWithPort(std::uint16_t port) const {
    // The 8 extra bytes hold two brackets, the colon and five port digits, so the longest text
    // fills the buffer exactly.
    char text[MaxTextLength + 8];
    char* out = text;
    // Brackets keep the port's colon apart from those of the address; a mapped address is printed
    // dotted and needs none.
    const bool brackets = kind == Family::V6 && !IsV4Mapped();
    if (brackets) *out++ = '[';
    out = WriteText(out);
    if (brackets) *out++ = ']';
    *out++ = ':';
    out = WriteDecimal(out, port);
    return std::string(text, out);
}

}  // namespace lt
