/*
 * Turns TLS code numbers into readable text. Versions, handshake types, cipher suites and alerts
 * each have a constant table, which Find searches by halving; compile-time checks stop the build
 * when a table is out of order. The four name functions fall back to a text with the number when
 * the code is not listed, so their result is never empty. AlertExplanation uses a switch instead
 * and can return an empty text. Nothing here keeps state between calls.
 */
#include "tls/TlsNames.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/Text.h"

namespace lt {
namespace {

// One table row. Find deduces Code from both the table and the key, so a key of another integer
// type does not compile.
template <typename Code>
struct NameEntry {
    Code code;
    std::string_view name;
};

// Sorted by code, for the binary search in Find.
constexpr NameEntry<std::uint16_t> kVersions[] = {
    {0x0300, "SSL 3.0"}, {0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"},
    {0x0303, "TLS 1.2"}, {0x0304, "TLS 1.3"},
};

// TlsStream.cpp joins these names with ", " in TlsConn::handshakes and splits them there again in
// ListHas, so a name must not contain that separator.
constexpr NameEntry<std::uint8_t> kHandshakeTypes[] = {
    {1, "ClientHello"},
    {2, "ServerHello"},
    {4, "NewSessionTicket"},
    {8, "EncryptedExtensions"},
    {11, "Certificate"},
    {12, "ServerKeyExchange"},
    {13, "CertificateRequest"},
    {14, "ServerHelloDone"},
    {15, "CertificateVerify"},
    {16, "ClientKeyExchange"},
    {20, "Finished"},
};

// The " (weak)" mark is part of the name itself. 0x00FF and 0x5600 are signalling values a client
// adds to its list, not ciphers.
constexpr NameEntry<std::uint16_t> kCipherSuites[] = {
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5 (weak)"},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA (weak)"},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA (weak)"},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA"},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA"},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA"},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256"},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256"},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256"},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256"},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"},
    {0x00FF, "TLS_EMPTY_RENEGOTIATION_INFO_SCSV"},
    {0x1301, "TLS_AES_128_GCM_SHA256"},
    {0x1302, "TLS_AES_256_GCM_SHA384"},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
    {0x1304, "TLS_AES_128_CCM_SHA256"},
    {0x1305, "TLS_AES_128_CCM_8_SHA256"},
    {0x5600, "TLS_FALLBACK_SCSV"},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384"},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256"},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384"},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kCipherSuites) == 37);

constexpr NameEntry<std::uint8_t> kAlerts[] = {
    {0, "close_notify"},
    {10, "unexpected_message"},
    {20, "bad_record_mac"},
    {21, "decryption_failed"},
    {22, "record_overflow"},
    {30, "decompression_failure"},
    {40, "handshake_failure"},
    {41, "no_certificate"},
    {42, "bad_certificate"},
    {43, "unsupported_certificate"},
    {44, "certificate_revoked"},
    {45, "certificate_expired"},
    {46, "certificate_unknown"},
    {47, "illegal_parameter"},
    {48, "unknown_ca"},
    {49, "access_denied"},
    {50, "decode_error"},
    {51, "decrypt_error"},
    {60, "export_restriction"},
    {70, "protocol_version"},
    {71, "insufficient_security"},
    {80, "internal_error"},
    {86, "inappropriate_fallback"},
    {90, "user_canceled"},
    {100, "no_renegotiation"},
    {109, "missing_extension"},
    {110, "unsupported_extension"},
    {112, "unrecognized_name"},
    {113, "bad_certificate_status_response"},
    {115, "unknown_psk_identity"},
    {116, "certificate_required"},
    {120, "no_application_protocol"},
};
static_assert(std::size(kAlerts) == 32);

// The strict comparison also rejects a code listed twice, of which Find would only ever reach the
// first.
template <typename Code, std::size_t N>
constexpr bool IsSorted(const NameEntry<Code> (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(table[i - 1].code < table[i].code)) return false;
    return true;
}
// In an unsorted table the binary search could miss a listed code, and the caller would print its
// number instead of its name.
static_assert(IsSorted(kVersions) && IsSorted(kHandshakeTypes) && IsSorted(kCipherSuites) &&
              IsSorted(kAlerts));

// Returns a pointer to the name inside the constant table, valid for the whole run, or null for an
// unlisted code. lower_bound stops at the first code that is not smaller, which need not be a
// match: handshake type 3 stops at 4, and the equality test turns that into null. The end test
// comes first because a key above the last code, such as version 0x0305, leaves no entry to read.
template <typename Code, std::size_t N>
const std::string_view* Find(const NameEntry<Code> (&table)[N], Code code) {
    auto it = std::lower_bound(std::begin(table), std::end(table), code,
                               [](const NameEntry<Code>& e, Code c) { return e.code < c; });
    return it != std::end(table) && it->code == code ? &it->name : nullptr;
}

}  // namespace

std::string TlsVersionName(std::uint16_t version) {
    if (const std::string_view* name = Find(kVersions, version)) return std::string(*name);
    return "0x" + Hex4(version);
}

// Exact matches rather than a range, so an unset version of 0 does not count as obsolete.
bool IsObsoleteVersion(std::uint16_t version) {
    return version == 0x0300 || version == 0x0301 || version == 0x0302;
}

std::string HandshakeTypeName(std::uint8_t type) {
    if (const std::string_view* name = Find(kHandshakeTypes, type)) return std::string(*name);
    // The uint8_t is promoted to int, so 24 prints as "type 24" and not as a character.
    return "type " + std::to_string(type);
}

std::string CipherSuiteName(std::uint16_t suite) {
    if (const std::string_view* name = Find(kCipherSuites, suite)) return std::string(*name);
    return "0x" + Hex4(suite);
}

std::string AlertName(std::uint8_t description) {
    if (const std::string_view* name = Find(kAlerts, description)) return std::string(*name);
    return "alert " + std::to_string(description);
}

// Here s is the sender and p the other side in the possessive: with sentByClient true, code 48
// begins "The client does not trust the CA that issued the server's certificate".
std::string AlertExplanation(std::uint8_t description, bool sentByClient) {
    const std::string s = sentByClient ? "client" : "server";
    const std::string p = sentByClient ? "server's" : "client's";
    switch (description) {
    case 0:
    case 90:
        return "Normal close; not an error.";
    case 40:
        return "The two sides have no cipher suite, signature algorithm or certificate type in common.";
    // These five alerts share one text listing the usual causes; AlertName still tells them apart.
    // Code 48 has its own text because it can name a remedy.
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
        return "The " + s + " rejected the " + p +
               " certificate: it is not trusted, expired, revoked or does not match the name.";
    case 48:
        return "The " + s + " does not trust the CA that issued the " + p +
               " certificate. Install the CA certificate in the " + s + "'s trust store.";
    case 49:
        return "The " + s + " refused access after checking the " + p + " certificate.";
    case 50:
        return "A message could not be decoded. Usually the other side is not speaking TLS.";
    case 51:
        return "A signature or key exchange check failed.";
    case 70:
        return "The two sides have no TLS version in common (one of them may only accept TLS 1.2 or "
               "newer).";
    case 71:
        return "The server requires stronger parameters than the client offers (a newer TLS version "
               "or a stronger cipher).";
    case 80:
        return "Internal error in the " + s + ".";
    case 109:
    case 110:
        return "The " + s + " found a TLS extension it needs missing or does not support.";
    case 112:
        return "The server does not know the name the client asked for (SNI).";
    case 116:
        return "The server requires a client certificate (mutual TLS) and the client did not send "
               "one.";
    case 120:
        return "The two sides have no application protocol (ALPN) in common.";
    // Also reached by codes that AlertName knows, such as 10 and 47.
    default:
        return {};
    }
}

}  // namespace lt
