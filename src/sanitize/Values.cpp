/*
 * Produces the bytes that stand in for element values when a capture is sanitised. FillReplacement
 * computes a slice of a text or binary replacement from its position alone, so a value can be
 * written in pieces with no state kept between them. UidMap handles UIDs: its constructor sets a
 * 128-bit key, Replace splits a value at its backslashes, passes the UIDs to be replaced through
 * OneUid and remembers the result under the whole value. OneUid takes its digits from SipHash24,
 * so the same UID under the same key gives the same digits.
 */
#include "sanitize/Values.h"

#include <sys/random.h>

#include <cstring>

namespace lt {

namespace {

// The pattern is indexed by the offset in the whole value, so slices join up: "ANONYMOUS" with pos
// 7 and n 4 gives 'U', 'S' and two pads.
void Pattern(std::string_view text, char pad, std::uint32_t pos, std::uint32_t n, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t at = pos + i;
        out[i] = static_cast<std::uint8_t>(at < text.size() ? text[at] : pad);
    }
}

constexpr std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

bool IsStringVr(std::string_view vr) {
    static constexpr std::string_view Strings[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                                   "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    for (std::string_view s : Strings) {
        if (s == vr) return true;
    }
    return false;
}

void FillReplacement(std::string_view vr, std::uint32_t valueLen, std::uint32_t pos, std::uint32_t n,
                     std::uint8_t* out) {
    if (vr == "PN") return Pattern("ANONYMOUS", ' ', pos, n, out);
    // A date needs all eight digits; a shorter value gets zeros rather than a cut-off date.
    if (vr == "DA") return Pattern(valueLen >= 8 ? "19000101" : "", valueLen >= 8 ? ' ' : '0', pos, n, out);
    if (vr == "TM" || vr == "DT") {
        // Digits, with the fraction's point where a fraction fits: "000000.000" or
        // "00000000000000.000000".
        const std::uint32_t point = vr == "TM" ? 6 : 14;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t at = pos + i;
            out[i] = (at == point && valueLen > point + 1) ? '.' : '0';
        }
        // One byte past the whole seconds has no room for a point and a digit, so it becomes a
        // space: a TM of 7 bytes is "000000 ". Only the slice that reaches the value's end writes
        // it.
        if (valueLen == point + 1 && pos + n == valueLen && n > 0) out[n - 1] = ' ';
        return;
    }
    if (vr == "IS" || vr == "DS") return Pattern("0", ' ', pos, n, out);
    if (vr == "AS") return Pattern(valueLen >= 4 ? "000Y" : "", '0', pos, n, out);
    if (vr == "UI") return Pattern("", '1', pos, n, out);
    // This must follow the tests above, because IsStringVr is also true for the VRs they handle.
    if (IsStringVr(vr)) return Pattern("", 'X', pos, n, out);
    std::memset(out, 0, n);
}

std::uint64_t SipHash24(const std::array<std::uint64_t, 2>& key, const void* data, std::size_t size) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
    std::uint64_t v3 = 0x7465646279746573ull ^ key[1];
    const auto round = [&] {
        v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
        v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    };
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    while (left >= 8) {
        std::uint64_t m = 0;
        // Builds the word from its lowest byte up by shifts, so the hash is the same on hosts of
        // either byte order.
        for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
        v3 ^= m;
        round();
        round();
        v0 ^= m;
        p += 8;
        left -= 8;
    }
    // The closing word holds the 0 to 7 leftover bytes from the bottom and the size modulo 256 in
    // the top byte. For 10 bytes, the loop above takes 8, two fill the low 16 bits and the top
    // byte is 10.
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
    for (std::size_t i = 0; i < left; ++i) last |= std::uint64_t{p[i]} << (8 * i);
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

UidMap::UidMap(std::string_view keyText) {
    if (keyText.empty()) {
        std::uint8_t random[16] = {};
        std::size_t got = 0;
        // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on
        // until all 16 are there; a negative result adds nothing.
        while (got < sizeof random) {
            const ssize_t n = getrandom(random + got, sizeof random - got, 0);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        std::memcpy(key_.data(), random, sizeof random);
    } else {
        // Two fixed keys spread the text over the 128 bits.
        key_[0] = SipHash24({0x4c696e6e61766f31ull, 0x5569644b65793031ull}, keyText.data(), keyText.size());
        key_[1] = SipHash24({0x4c696e6e61766f32ull, 0x5569644b65793032ull}, keyText.data(), keyText.size());
    }
}

std::string UidMap::OneUid(std::string_view uid) const {
    std::string digits;
    // Each hash gives 18 decimal digits and the appended block number makes the next one differ. A
    // UID of 40 characters takes three blocks, 54 digits.
    for (std::uint64_t block = 0; digits.size() < uid.size(); ++block) {
        std::string input(uid);
        input.append(reinterpret_cast<const char*>(&block), sizeof block);
        std::uint64_t h = SipHash24(key_, input.data(), input.size());
        for (int i = 0; i < 18; ++i) {
            digits.push_back(static_cast<char>('0' + h % 10));
            h /= 10;
        }
    }
    std::string out;
    // From 7 characters on, the prefix leaves room for at least two digits; a shorter UID becomes
    // one component of plain digits.
    if (uid.size() >= 7) out = "2.25.";
    for (std::size_t i = 0; out.size() < uid.size(); ++i) {
        char c = digits[i];
        if (out.size() == 5 || out.empty()) {
            if (c == '0') c = '1';  // no component starts with a zero
        }
        out.push_back(c);
    }
    return out;
}

std::uint32_t UidMap::Replace(std::string_view value) {
    // The key is the whole value with its padding, so "1.2.3" and "1.2.3" plus a null byte get
    // separate entries, though the UID inside them gets the same digits.
    const auto found = index_.find(std::string(value));
    if (found != index_.end()) return found->second;
    std::string out;
    std::size_t start = 0;
    // With <=, an empty value and an empty part after a final backslash still get their pass.
    while (start <= value.size()) {
        std::size_t end = value.find('\\', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view part = value.substr(start, end - start);
        // Padding is left out of the hash and copied back afterwards, so it changes neither the
        // digits nor the length.
        std::size_t keep = part.size();
        while (keep > 0 && (part[keep - 1] == '\0' || part[keep - 1] == ' ')) --keep;
        // UIDs under the DICOM standard's own root, such as transfer syntaxes, keep their meaning
        // only if unchanged.
        if (keep > 0 && !part.starts_with("1.2.840.10008.")) {
            out += OneUid(part.substr(0, keep));
        } else {
            out += part.substr(0, keep);
        }
        out += part.substr(keep);
        if (end == value.size()) break;
        out.push_back('\\');
        start = end + 1;
    }
    // Entries are only appended, so an index stays good for the map's life. A reference from
    // Replacement may not outlive the next Replace, since the vector can move its strings.
    const auto index = static_cast<std::uint32_t>(replacements_.size());
    replacements_.push_back(std::move(out));
    index_.emplace(std::string(value), index);
    return index;
}

}  // namespace lt
