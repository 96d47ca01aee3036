/*
 * Turns bytes that name no character set into UTF-8 that is fit to print. WireText trims the
 * bytes, lets LooksLikeUtf8 choose one decoding for the whole text, has AppendDecoded convert it
 * and passes the result through SafeText, which escapes what is left of control and direction
 * characters. Decoder and gate both step through their input with Utf8SequenceAt and move on one
 * byte when it returns 0, so malformed input cannot stall them. The appending functions add to
 * `out` without clearing it, and nothing is kept between calls.
 */
#include "vocabulary/WireText.h"

#include <cstring>

#include "base/Text.h"

namespace lt {
namespace {

// Windows-1252 characters of the bytes 0x80-0x9F; the five unassigned bytes map to
// the C1 control of the same number, as Windows' own conversion does.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsContinuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The size is tested first, so the three reads stay inside the span.
bool HasBom(std::span<const std::uint8_t> b) {
    return b.size() > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
}

// Length of the well-formed UTF-8 sequence at b[i] (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceAt(std::span<const std::uint8_t> b, std::size_t i, char32_t& c) {
    // `i` must be below b.size(). `c` may hold a partial value when the result is 0, so callers
    // look at the length first.
    const std::uint8_t lead = b[i];
    const std::size_t left = b.size() - i;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t n;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, min = 0x80, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, min = 0x800, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, min = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as malformed, and the loop below can read
    // b[i + k] without a further bounds test.
    if (left < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (!IsContinuation(b[i + k])) return 0;
        c = (c << 6) | (b[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 AF yields 0x2F, below the 0x800
    // a three-byte form must reach, ED A0 80 yields the surrogate 0xD800, and F4 90 80 80 yields
    // 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

bool EscapedAsByte(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// All of these lie below 0x10000, so the cast to 16 bits in AppendSafeText loses nothing.
bool EscapedAsCodePoint(char32_t c) {
    return c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::span<const std::uint8_t> BytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Length of the run of printable ASCII (0x20-0x7E) at the start of `b`, eight bytes at a time.
std::size_t PlainRun(std::span<const std::uint8_t> b) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    // Whole words are skipped only while all eight bytes are plain; the bytewise loop then finds
    // the exact end. With 11 printable bytes one word is taken and the last three are tested
    // singly.
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        // The XOR turns a 0x7F byte into zero, so the test for DEL becomes a test for a zero byte.
        const std::uint64_t del = w ^ (0x7F * ones);
        // A byte below 0x20, a byte 0x7F, a byte with its high bit set (any of them makes the
        // test true; it may also be true for a byte next to one, which the loop below sorts out).
        if ((((w - 0x20 * ones) & ~w) | ((del - ones) & ~del) | w) & highs) break;
    }
    while (i < b.size() && b[i] >= 0x20 && b[i] < 0x7F) ++i;
    return i;
}

}  // namespace

// The length is chosen by value alone, without a test for surrogates or values above 0x10FFFF;
// callers must pass a valid code point. 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendCodePoint(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// `text` must not view into `out`, because reserving or appending can move the buffer of `out`.
void AppendSafeText(std::string_view text, std::string& out) {
    const std::span<const std::uint8_t> b = BytesOf(text);
    out.reserve(out.size() + b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        // Runs of plain printable ASCII are the common case: copied as they are.
        const std::size_t j = i + PlainRun(b.subspan(i));
        if (j > i) {
            out.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        char32_t c = 0;
        const std::size_t n = Utf8SequenceAt(b, i, c);
        // Only the one byte is given up, as the next may start a good sequence. E2 82 41 gives two
        // U+FFFD and then "A".
        if (n == 0) {
            AppendCodePoint(0xFFFD, out);
            ++i;
            continue;
        }
        // The code point is tested, not the raw byte: C2 85 is U+0085 and becomes "\x85", while a
        // byte 0x85 inside a longer sequence is left alone.
        if (EscapedAsByte(c)) {
            out += "\\x";
            AppendHex2(out, static_cast<std::uint8_t>(c));
        } else if (EscapedAsCodePoint(c)) {
            out += "\\u";
            AppendHex4(out, static_cast<std::uint16_t>(c));
        } else {
            out.append(text.data() + i, n);
        }
        i += n;
    }
}

std::string SafeText(std::string_view text) {
    std::string out;
    AppendSafeText(text, out);
    return out;
}

// Outside 0x80-0x9F a Windows-1252 byte has the same number as its Unicode character, so only 32
// entries need a table: 0x80 becomes U+20AC, and 0xE9 stays U+00E9, written as C3 A9.
void AppendWindows1252(std::uint8_t byte, std::string& out) {
    if (byte >= 0x80 && byte <= 0x9F) {
        AppendCodePoint(Cp1252High[byte - 0x80], out);
    } else {
        AppendCodePoint(byte, out);
    }
}

// This test is looser than Utf8SequenceAt: it checks lead and continuation bytes but not the
// resulting value. ED A0 80 therefore passes here, and AppendDecoded then writes three U+FFFD for
// it.
bool LooksLikeUtf8(std::span<const std::uint8_t> b) {
    if (HasBom(b)) return true;
    bool high = false;
    for (std::size_t i = 0; i < b.size();) {
        const std::uint8_t lead = b[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        high = true;
        std::size_t n;
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
        } else {
            return false;
        }
        if (b.size() - i < n) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if (!IsContinuation(b[i + k])) return false;
        }
        i += n;
    }
    // Empty and pure ASCII input gives false, which does no harm in WireText since ASCII decodes
    // alike both ways.
    return high;
}

void AppendDecoded(std::span<const std::uint8_t> b, bool utf8, std::string& out) {
    if (!utf8) {
        for (std::uint8_t byte : b) AppendWindows1252(byte, out);
        return;
    }
    // A leading byte order mark only signals the encoding and is left out of the text.
    std::size_t i = HasBom(b) ? 3 : 0;
    while (i < b.size()) {
        char32_t c = 0;
        const std::size_t n = Utf8SequenceAt(b, i, c);
        if (n == 0) {
            AppendCodePoint(0xFFFD, out);
            ++i;
        } else {
            AppendCodePoint(c, out);
            i += n;
        }
    }
}

std::string WireText(std::span<const std::uint8_t> bytes) {
    std::size_t start = 0;
    std::size_t end = bytes.size();
    while (start < end && bytes[start] <= 0x20) ++start;
    while (end > start && bytes[end - 1] <= 0x20) --end;
    // Trimming raw bytes cannot split a UTF-8 character, whose bytes are all 0x80 or above, and it
    // comes before the detection so that a byte order mark behind leading blanks is still found.
    // Blank input leaves an empty span and gives an empty string.
    const std::span<const std::uint8_t> kept = bytes.subspan(start, end - start);
    std::string decoded;
    AppendDecoded(kept, LooksLikeUtf8(kept), decoded);
    // The gate has to come after decoding, since decoding can itself produce controls: the
    // Windows-1252 byte 0x81 becomes U+0081 and leaves here as "\x81".
    return SafeText(decoded);
}

std::string WireText(std::string_view bytes) { return WireText(BytesOf(bytes)); }

}  // namespace lt
