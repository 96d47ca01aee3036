/*
 * Checks the lookups that turn TLS code numbers into text: versions, handshake types, cipher
 * suites, alerts and the advice shown for an alert. Samples pin the exact wording, and for suites
 * and alerts the whole code range is also walked to count the named ones, so a name added or
 * dropped by accident shows up. An unknown code falls back to hex for versions and suites, to a
 * word with the decimal number for handshake types and alerts, and to an empty string for advice.
 */
#include "tls/TlsNames.h"

#include <gtest/gtest.h>

#include <set>

namespace lt {
namespace {

// Obsolete means exactly 0x0300 to 0x0302. A plain "less than 0x0303" would fail here, since
// 0x0002 has to come out as unknown and not obsolete.
TEST(TlsNames, VersionNamesAndObsoleteVersions) {
    struct Case {
        std::uint16_t v;
        const char* name;
        bool obsolete;
    } cases[] = {
        {0x0300, "SSL 3.0", true},  {0x0301, "TLS 1.0", true}, {0x0302, "TLS 1.1", true},
        {0x0303, "TLS 1.2", false}, {0x0304, "TLS 1.3", false}, {0x7F1C, "0x7F1C", false},
        {0x0002, "0x0002", false},  {0xFEFD, "0xFEFD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TlsVersionName(c.v), c.name);
        EXPECT_EQ(IsObsoleteVersion(c.v), c.obsolete) << c.name;
    }
}

TEST(TlsNames, HandshakeTypes) {
    EXPECT_EQ(HandshakeTypeName(1), "ClientHello");
    EXPECT_EQ(HandshakeTypeName(8), "EncryptedExtensions");
    EXPECT_EQ(HandshakeTypeName(14), "ServerHelloDone");
    EXPECT_EQ(HandshakeTypeName(20), "Finished");
    EXPECT_EQ(HandshakeTypeName(3), "type 3");
    EXPECT_EQ(HandshakeTypeName(254), "type 254");
}

// The " (weak)" mark is part of the returned name, so callers show it without a check of their
// own.
TEST(TlsNames, CipherSuites) {
    EXPECT_EQ(CipherSuiteName(0x1301), "TLS_AES_128_GCM_SHA256");
    EXPECT_EQ(CipherSuiteName(0xC02C), "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384");
    EXPECT_EQ(CipherSuiteName(0xCCAA), "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256");
    EXPECT_EQ(CipherSuiteName(0x000A), "TLS_RSA_WITH_3DES_EDE_CBC_SHA (weak)");
    EXPECT_EQ(CipherSuiteName(0x0004), "TLS_RSA_WITH_RC4_128_MD5 (weak)");
    EXPECT_EQ(CipherSuiteName(0x00FF), "TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
    EXPECT_EQ(CipherSuiteName(0x5600), "TLS_FALLBACK_SCSV");
    EXPECT_EQ(CipherSuiteName(0xC0FF), "0xC0FF");
    EXPECT_EQ(CipherSuiteName(0x0000), "0x0000");

    // Exactly 37 codes have a name.
    std::set<std::string> named;
    // The counter is wider than the code: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        std::string name = CipherSuiteName(static_cast<std::uint16_t>(code));
        if (name.rfind("0x", 0) != 0) named.insert(name);
    }
    // A set holds distinct names, so two codes sharing one name by mistake would also miss this
    // count.
    EXPECT_EQ(named.size(), 37u);
}

TEST(TlsNames, Alerts) {
    EXPECT_EQ(AlertName(0), "close_notify");
    EXPECT_EQ(AlertName(40), "handshake_failure");
    EXPECT_EQ(AlertName(48), "unknown_ca");
    EXPECT_EQ(AlertName(113), "bad_certificate_status_response");
    EXPECT_EQ(AlertName(120), "no_application_protocol");
    EXPECT_EQ(AlertName(1), "alert 1");
    EXPECT_EQ(AlertName(255), "alert 255");
    int named = 0;
    for (unsigned d = 0; d < 256; ++d)
        if (AlertName(static_cast<std::uint8_t>(d)).rfind("alert ", 0) != 0) ++named;
    EXPECT_EQ(named, 32);
}

// The flag is true when the client sent the alert. It swaps the roles in the text: for 48 the
// sender is the side that lacks the CA.
TEST(TlsNames, AlertExplanationsNameTheSender) {
    EXPECT_EQ(AlertExplanation(48, true),
              "The client does not trust the CA that issued the server's certificate. Install the CA "
              "certificate in the client's trust store.");
    EXPECT_EQ(AlertExplanation(48, false),
              "The server does not trust the CA that issued the client's certificate. Install the CA "
              "certificate in the server's trust store.");
    for (std::uint8_t d : {42, 43, 44, 45, 46})
        EXPECT_EQ(AlertExplanation(d, false),
                  "The server rejected the client's certificate: it is not trusted, expired, revoked or "
                  "does not match the name.");
    EXPECT_EQ(AlertExplanation(49, true), "The client refused access after checking the server's certificate.");
    EXPECT_EQ(AlertExplanation(80, false), "Internal error in the server.");
    EXPECT_EQ(AlertExplanation(110, true), "The client found a TLS extension it needs missing or does not support.");
    EXPECT_EQ(AlertExplanation(0, true), "Normal close; not an error.");
    EXPECT_EQ(AlertExplanation(90, false), "Normal close; not an error.");
    EXPECT_EQ(AlertExplanation(70, true),
              "The two sides have no TLS version in common (one of them may only accept TLS 1.2 or newer).");
    EXPECT_EQ(AlertExplanation(116, true),
              "The server requires a client certificate (mutual TLS) and the client did not send one.");
    // Empty means there is no advice. That holds for unknown codes such as 200 and also for named
    // ones such as 113.
    for (std::uint8_t d : {10, 20, 41, 47, 86, 113, 200}) EXPECT_EQ(AlertExplanation(d, true), "") << int(d);
}

}  // namespace
}  // namespace lt
