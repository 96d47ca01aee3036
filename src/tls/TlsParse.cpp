/*
 * Reads hello bodies in place, checking each length field against the bytes present before
 * following it. HandshakeBytes in TlsStream.cpp collects a whole body, and HandleHello passes it
 * here with a fresh result struct that it keeps only when the parser returns true, since a failed
 * parse may have filled some fields. Both parsers step over the fixed fields and let
 * WalkExtensions hand each extension to a lambda.
 */
#include "tls/TlsParse.h"

#include <algorithm>

#include "base/ByteOrder.h"
#include "tls/TlsNames.h"
#include "vocabulary/WireText.h"

namespace lt {
namespace {

// The SHA-256 of "HelloRetryRequest", sent as the random of a HelloRetryRequest (RFC 8446).
constexpr std::uint8_t kRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C,
};

constexpr std::uint16_t kExtServerName = 0;
constexpr std::uint16_t kExtAlpn = 16;
constexpr std::uint16_t kExtSupportedVersions = 43;

// Calls visit(type, data, length) for each extension of the block at `pos` (2-byte total length
// first) that lies within both the announced end and the body end. False when the block's length
// field does not fit.
template <typename Visit>
bool WalkExtensions(const std::uint8_t* body, std::size_t length, std::size_t pos, Visit visit) {
    // A hello may end without extensions; both parsers ignore this false and still succeed.
    if (pos + 2 > length) return false;
    // A block announcing more bytes than the body has is walked up to the body's end.
    const std::size_t end = std::min(length, pos + 2 + LoadBe16(body + pos));
    pos += 2;
    while (pos + 4 <= end) {
        const std::uint16_t type = LoadBe16(body + pos);
        const std::size_t e = LoadBe16(body + pos + 2);
        pos += 4;
        // An extension that overruns the block ends the walk; those already visited keep their
        // effect.
        if (e > end - pos) break;
        visit(type, body + pos, e);
        pos += e;
    }
    return true;
}

}  // namespace

bool ParseClientHello(const std::uint8_t* body, std::size_t length, TlsClientHello& hello) {
    // 2 version bytes and 32 random bytes come first, so body[34], the session id length, needs at
    // least 35 bytes.
    if (length <= 34) return false;
    hello.legacyVersion = LoadBe16(body);
    const std::size_t s = body[34];
    // 37 is those 35 bytes plus the 2-byte suite list length. With s = 32 that length is at 67 and
    // the suites start at 69.
    if (s + 37 > length) return false;
    const std::size_t c = LoadBe16(body + 35 + s);
    if (s + 37 + c > length) return false;
    hello.suites.clear();
    for (std::size_t i = 0; i + 1 < c; i += 2) {
        const std::uint16_t suite = LoadBe16(body + s + 37 + i);
        if (!IsGrease(suite)) hello.suites.push_back(suite);
    }
    // The count of compression methods. With s = 32, c = 4 and one method it is at 73, and the
    // extensions start at 75.
    const std::size_t compPos = s + 37 + c;
    if (compPos >= length) return false;
    hello.versions.clear();
    WalkExtensions(body, length, compPos + 1 + body[compPos],
                   [&](std::uint16_t type, const std::uint8_t* d, std::size_t e) {
                       // Five bytes precede the name: list length (2), name type (1) and name
                       // length (2). A name that overruns the extension leaves sni unset.
                       if (type == kExtServerName && e >= 5) {
                           const std::size_t n = LoadBe16(d + 3);
                           if (e >= n + 5) hello.sni = PrintableText(d + 5, n);
                       } else if (type == kExtAlpn) {
                           hello.alpn = AlpnText(d, e);
                       } else if (type == kExtSupportedVersions && e > 0) {
                           // The list's own length byte is capped to the bytes behind it; a
                           // leftover odd byte is ignored.
                           const std::size_t v = std::min<std::size_t>(d[0], e - 1);
                           for (std::size_t i = 0; i + 1 < v; i += 2) {
                               const std::uint16_t version = LoadBe16(d + 1 + i);
                               if (!IsGrease(version)) hello.versions.push_back(version);
                           }
                       }
                   });
    return true;
}

bool ParseServerHello(const std::uint8_t* body, std::size_t length, TlsServerHello& hello) {
    if (length <= 34) return false;
    hello.version = LoadBe16(body);
    // A HelloRetryRequest has the same message type as a ServerHello, so only this random value
    // tells them apart.
    hello.retry = std::equal(body + 2, body + 34, kRetryRandom);
    const std::size_t s = body[34];
    // 38 covers the 35 bytes up to the session id, the suite (2) and one compression method (1).
    if (s + 38 > length) return false;
    hello.suite = LoadBe16(body + 35 + s);
    WalkExtensions(body, length, s + 38, [&](std::uint16_t type, const std::uint8_t* d, std::size_t e) {
        // The server sends a single version without a list length. TLS 1.3 is visible only here,
        // as the legacy field stays at 0x0303.
        if (type == kExtSupportedVersions && e == 2)
            hello.version = LoadBe16(d);
        else if (type == kExtAlpn)
            hello.alpn = AlpnText(d, e);
    });
    return true;
}

bool IsGrease(std::uint16_t value) {
    // The mask checks that both low digits are A, the second test that the bytes are equal: 0x1A1A
    // passes, 0x1A2A fails the second.
    return (value & 0x0F0F) == 0x0A0A && (value >> 8) == (value & 0xFF);
}

std::string PrintableText(const std::uint8_t* bytes, std::size_t n) {
    std::string decoded;
    const std::span<const std::uint8_t> b(bytes, n);
    AppendDecoded(b, LooksLikeUtf8(b), decoded);
    return SafeText(decoded);
}

std::string AlpnText(const std::uint8_t* data, std::size_t n) {
    std::string text;
    // Also keeps n - 2 below from wrapping around.
    if (n < 2) return text;
    const std::size_t end = 2 + std::min<std::size_t>(LoadBe16(data), n - 2);
    std::size_t pos = 2;
    while (pos < end) {
        const std::size_t len = data[pos];
        // A name cut short is dropped, and the names before it are kept. The bytes 00 03 02 "h2"
        // give "h2".
        if (len > end - pos - 1) break;
        if (!text.empty()) text += ", ";
        text += PrintableText(data + pos + 1, len);
        pos += 1 + len;
    }
    return text;
}

std::string OfferedVersionsText(const TlsClientHello& hello) {
    // Without a usable supported_versions list, 0x0303 gives "TLS 1.2 (the newest it offers)".
    if (hello.versions.empty()) return TlsVersionName(hello.legacyVersion) + " (the newest it offers)";
    std::string text;
    for (std::uint16_t v : hello.versions) {
        if (!text.empty()) text += ", ";
        text += TlsVersionName(v);
    }
    return text;
}

bool LooksLikeTls(const std::uint8_t* bytes) {
    // A plain HTTP answer starts with "H", which is 72, and fails the first test.
    return bytes[0] >= 20 && bytes[0] <= 23 && bytes[1] == 3 && bytes[2] <= 4;
}

}  // namespace lt
