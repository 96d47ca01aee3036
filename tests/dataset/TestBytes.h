// Builders that make encoded data elements read like their fields, and a DiagLog catcher.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/DiagLog.h"

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

struct Enc {
    bool explicitVR;
    bool bigEndian;
};
inline constexpr Enc kImplicitLE{false, false};
inline constexpr Enc kExplicitLE{true, false};
inline constexpr Enc kExplicitBE{true, true};

inline void Put16(Bytes& b, std::uint16_t v, bool be) {
    if (be) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    } else {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

inline void Put32(Bytes& b, std::uint32_t v, bool be) {
    // The half that has to come first is picked here, and Put16 orders the bytes within it:
    // 0x00010002 becomes 00 01 00 02 or 02 00 01 00.
    Put16(b, static_cast<std::uint16_t>(be ? v >> 16 : v), be);
    Put16(b, static_cast<std::uint16_t>(be ? v : v >> 16), be);
}

inline Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The text followed by a NUL byte (UID padding).
inline Bytes Str0(std::string_view s) {
    // The NUL is added whatever the length, so this suits text with an odd number of characters.
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// True for VRs with a 2-byte length field. An unlisted VR gets the long form in Head.
inline bool ShortLength(std::string_view vr) {
    for (std::string_view s : {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                               "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"}) {
        if (s == vr) return true;
    }
    return false;
}

// An element header with the given length field (no value).
inline Bytes Head(Enc enc, std::uint16_t g, std::uint16_t e, std::string_view vr, std::uint32_t length) {
    Bytes b;
    Put16(b, g, enc.bigEndian);
    Put16(b, e, enc.bigEndian);
    // Groups 0000 and FFFE are written without a VR even in explicit encodings. That lets the item
    // builders below pass an empty vr, which must not be indexed.
    if (enc.explicitVR && g != 0x0000 && g != 0xFFFE) {
        b.push_back(static_cast<std::uint8_t>(vr[0]));
        b.push_back(static_cast<std::uint8_t>(vr[1]));
        if (ShortLength(vr)) {
            // The length is cut to 16 bits here: 0xFFFFFFFF would be written as 0xFFFF.
            Put16(b, static_cast<std::uint16_t>(length), enc.bigEndian);
            return b;
        }
        Put16(b, 0, enc.bigEndian);
    }
    Put32(b, length, enc.bigEndian);
    return b;
}

// A whole element: header with the value's length, then the value.
inline Bytes El(Enc enc, std::uint16_t g, std::uint16_t e, std::string_view vr, const Bytes& value) {
    // No padding is added, so a value of odd size gives an element of odd length.
    Bytes b = Head(enc, g, e, vr, static_cast<std::uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes US(Enc enc, std::initializer_list<std::uint16_t> values) {
    Bytes b;
    for (std::uint16_t v : values) Put16(b, v, enc.bigEndian);
    return b;
}

inline Bytes Item(Enc enc, const Bytes& content) { return El(enc, 0xFFFE, 0xE000, "", content); }
// Undefined lengths need their closing element: ItemUndef goes with ItemEnd, SeqUndef with SeqEnd.
// The caller joins the parts with Cat.
inline Bytes ItemUndef(Enc enc) { return Head(enc, 0xFFFE, 0xE000, "", 0xFFFFFFFF); }
inline Bytes ItemEnd(Enc enc) { return Head(enc, 0xFFFE, 0xE00D, "", 0); }
inline Bytes SeqUndef(Enc enc, std::uint16_t g, std::uint16_t e) { return Head(enc, g, e, "SQ", 0xFFFFFFFF); }
inline Bytes SeqEnd(Enc enc) { return Head(enc, 0xFFFE, 0xE0DD, "", 0); }

// Collects DiagLog messages (without the time stamp) while it lives.
class LogCatcher {
public:
    LogCatcher() {
        // The sink holds a pointer to this object, which is why copying is deleted.
        SetDiagLogSink([this](std::string_view line) {
            // The first 10 characters are cut off as the time stamp; a line of 10 or fewer is kept
            // as it is.
            lines.emplace_back(line.size() > 10 ? line.substr(10) : line);
        });
    }
    // Sets an empty sink and does not bring back an earlier one, so of two nested catchers the
    // outer one gets nothing more once the inner one ends.
    ~LogCatcher() { SetDiagLogSink({}); }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;
    std::vector<std::string> lines;
};

}  // namespace lt::test
