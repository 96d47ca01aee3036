#include "tls/TlsParse.h"

#include <gtest/gtest.h>

#include "tls/TlsBuilders.h"

namespace lt {
namespace {

using namespace lt::test;

// Parses a copy of exactly `n` bytes, so that the sanitizer sees any read past the end.
bool ParseClientPrefix(const Bytes& body, std::size_t n, TlsClientHello& hello) {
    Bytes copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    return ParseClientHello(copy.data(), copy.size(), hello);
}
bool ParseServerPrefix(const Bytes& body, std::size_t n, TlsServerHello& hello) {
    Bytes copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    return ParseServerHello(copy.data(), copy.size(), hello);
}

Bytes ModernClientHello() {
    ClientHelloSpec s;
    s.suites = {0x3A3A, 0x1301, 0x0A0A, 0xC0FF, 0xC02F};
    s.extensions = Cat({Ext(0xDADA, {}), SniExt("pacs.example"), AlpnExt({"dicom", "h2"}),
                        VersionsExt({0x3A3A, 0x0304, 0x0303}), Ext(10, {0, 2, 0, 29})});
    return ClientHelloBody(s);
}

TEST(ParseClientHello, ReadsSuitesVersionsSniAndAlpnWithoutGrease) {
    const Bytes body = ModernClientHello();
    TlsClientHello h;
    ASSERT_TRUE(ParseClientHello(body.data(), body.size(), h));
    EXPECT_EQ(h.legacyVersion, 0x0303);
    EXPECT_EQ(h.suites, (std::vector<std::uint16_t>{0x1301, 0xC0FF, 0xC02F}));
    EXPECT_EQ(h.versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
    EXPECT_EQ(h.sni, "pacs.example");
    EXPECT_EQ(h.alpn, "dicom, h2");
    EXPECT_EQ(OfferedVersionsText(h), "TLS 1.3, TLS 1.2");
}

TEST(ParseClientHello, OldHellosWithoutSupportedVersions) {
    struct Case {
        unsigned version;
        bool withExtensions;
        const char* offered;
    } cases[] = {
        {0x0300, false, "SSL 3.0 (the newest it offers)"},  // SSL 3.0: no extension block at all
        {0x0301, true, "TLS 1.0 (the newest it offers)"},
        {0x0303, true, "TLS 1.2 (the newest it offers)"},
    };
    for (const Case& c : cases) {
        ClientHelloSpec s;
        s.legacyVersion = c.version;
        s.sessionId = {};
        s.suites = {0x002F, 0x000A};
        s.withExtensions = c.withExtensions;
        if (c.withExtensions) s.extensions = SniExt("a");
        const Bytes body = ClientHelloBody(s);
        TlsClientHello h;
        ASSERT_TRUE(ParseClientHello(body.data(), body.size(), h)) << c.offered;
        EXPECT_TRUE(h.versions.empty());
        EXPECT_EQ(h.suites, (std::vector<std::uint16_t>{0x002F, 0x000A}));
        EXPECT_EQ(OfferedVersionsText(h), c.offered);
    }
}

TEST(ParseClientHello, EveryPrefixParsesCleanly) {
    const Bytes body = ModernClientHello();
    // The body must reach the compression method count; extensions are read as far as they go.
    const std::size_t compCount = 35 + 32 + 2 + 10;
    ASSERT_EQ(body[compCount], 1);
    for (std::size_t n = 0; n <= body.size(); ++n) {
        TlsClientHello h;
        EXPECT_EQ(ParseClientPrefix(body, n, h), n > compCount) << n;
    }
}

TEST(ParseClientHello, LengthsThatDoNotFit) {
    ClientHelloSpec s;
    s.extensions = Cat({SniExt("first"), AlpnExt({"dicom"})});
    Bytes body = ClientHelloBody(s);
    TlsClientHello h;

    Bytes longSession = body;
    longSession[34] = 0xFF;  // session id longer than the body
    EXPECT_FALSE(ParseClientHello(longSession.data(), longSession.size(), h));

    Bytes longSuites = body;
    longSuites[35 + 32] = 0x7F;  // cipher suite list longer than the body
    EXPECT_FALSE(ParseClientHello(longSuites.data(), longSuites.size(), h));

    // An extension that would pass the end stops the walk; the ones before it count.
    Bytes cut = body;
    const std::size_t alpnLen = body.size() - AlpnExt({"dicom"}).size() + 2;
    cut[alpnLen] = 0x40;
    h = {};
    ASSERT_TRUE(ParseClientHello(cut.data(), cut.size(), h));
    EXPECT_EQ(h.sni, "first");
    EXPECT_EQ(h.alpn, "");

    // The announced extensions length larger than the body: walked up to the body end.
    Bytes longExts = body;
    const std::size_t extsLen = 35 + 32 + 2 + 4 + 2;
    longExts[extsLen] = 0xFF;
    h = {};
    ASSERT_TRUE(ParseClientHello(longExts.data(), longExts.size(), h));
    EXPECT_EQ(h.alpn, "dicom");
}

TEST(ParseClientHello, MalformedExtensionData) {
    ClientHelloSpec s;
    // server_name whose name length passes the extension; supported_versions whose list length
    // passes the extension (read as far as the extension goes), and an odd byte.
    s.extensions = Cat({Ext(0, {0, 9, 0, 0, 20, 'a', 'b', 'c', 'd'}),
                        Ext(43, {0x08, 0x03, 0x04, 0x03, 0x03, 0x7F}), Ext(16, {0})});
    const Bytes body = ClientHelloBody(s);
    TlsClientHello h;
    ASSERT_TRUE(ParseClientHello(body.data(), body.size(), h));
    EXPECT_EQ(h.sni, "");
    EXPECT_EQ(h.versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
    EXPECT_EQ(h.alpn, "");

    // A server name with bytes outside the printable range.
    ClientHelloSpec t;
    t.extensions = SniExt(std::string("p\x01" "cs\xC3\xA9", 6));
    const Bytes b2 = ClientHelloBody(t);
    ASSERT_TRUE(ParseClientHello(b2.data(), b2.size(), h));
    EXPECT_EQ(h.sni, "p\\x01cs\xC3\xA9");
}

Bytes Tls13ServerHello(const Bytes& random = Bytes(32, 0x22)) {
    ServerHelloSpec s;
    s.random = random;
    s.suite = 0x1302;
    s.extensions = Cat({Ext(51, Bytes(36, 0x77)), ServerVersionExt(0x0304), AlpnExt({"dicom"})});
    return ServerHelloBody(s);
}

TEST(ParseServerHello, SupportedVersionsReplacesTheLegacyVersion) {
    const Bytes body = Tls13ServerHello();
    TlsServerHello h;
    ASSERT_TRUE(ParseServerHello(body.data(), body.size(), h));
    EXPECT_EQ(h.version, 0x0304);
    EXPECT_EQ(h.suite, 0x1302);
    EXPECT_EQ(h.alpn, "dicom");
    EXPECT_FALSE(h.retry);
}

TEST(ParseServerHello, RetryRandomAndOldHellos) {
    TlsServerHello h;
    const Bytes retry = Tls13ServerHello(RetryRandom());
    ASSERT_TRUE(ParseServerHello(retry.data(), retry.size(), h));
    EXPECT_TRUE(h.retry);

    Bytes almost = RetryRandom();
    almost[31] ^= 1;
    const Bytes notRetry = Tls13ServerHello(almost);
    ASSERT_TRUE(ParseServerHello(notRetry.data(), notRetry.size(), h));
    EXPECT_FALSE(h.retry);

    // SSL 3.0: no extensions; a supported_versions of the wrong size is not a version.
    ServerHelloSpec s;
    s.version = 0x0300;
    s.sessionId = {};
    s.suite = 0x000A;
    s.withExtensions = false;
    const Bytes ssl3 = ServerHelloBody(s);
    h = {};
    ASSERT_TRUE(ParseServerHello(ssl3.data(), ssl3.size(), h));
    EXPECT_EQ(h.version, 0x0300);
    EXPECT_EQ(h.suite, 0x000A);

    s.withExtensions = true;
    s.extensions = Ext(43, {0x03, 0x04, 0x00});
    const Bytes odd = ServerHelloBody(s);
    ASSERT_TRUE(ParseServerHello(odd.data(), odd.size(), h));
    EXPECT_EQ(h.version, 0x0300);
}

TEST(ParseServerHello, EveryPrefixParsesCleanly) {
    const Bytes body = Tls13ServerHello();
    const std::size_t needed = 32 + 38;  // up to and including the compression method
    for (std::size_t n = 0; n <= body.size(); ++n) {
        TlsServerHello h;
        EXPECT_EQ(ParseServerPrefix(body, n, h), n >= needed) << n;
        if (n >= needed) {
            EXPECT_EQ(h.suite, 0x1302);
        }
        if (n == body.size()) {
            EXPECT_EQ(h.version, 0x0304);
        }
    }
}

TEST(TlsSmallTexts, Grease) {
    for (unsigned hi = 0; hi < 16; ++hi) {
        const std::uint16_t v = static_cast<std::uint16_t>(((hi << 4 | 0xA) << 8) | (hi << 4 | 0xA));
        EXPECT_TRUE(IsGrease(v)) << std::hex << v;
    }
    for (std::uint16_t v : {0x0A1A, 0x1A0A, 0x0B0B, 0x0A0B, 0x0000, 0x1301, 0xABAB})
        EXPECT_FALSE(IsGrease(v)) << std::hex << v;
}

TEST(TlsSmallTexts, PrintableAndAlpn) {
    const std::uint8_t raw[] = {31, 32, 'A', 126, 127, 0xC3, 0};
    EXPECT_EQ(PrintableText(raw, sizeof raw), "\\x1F A~\\x7F\u00C3\\x00");
    EXPECT_EQ(PrintableText(raw, 0), "");

    const Bytes two = AlpnData({"h2", "http/1.1"});
    EXPECT_EQ(AlpnText(two.data(), two.size()), "h2, http/1.1");
    EXPECT_EQ(AlpnText(two.data(), 1), "");
    // The list length is limited to the data; an entry that passes the end stops the list.
    EXPECT_EQ(AlpnText(two.data(), 6), "h2");
    Bytes longList = two;
    longList[1] = 0xF0;
    EXPECT_EQ(AlpnText(longList.data(), longList.size()), "h2, http/1.1");
    Bytes shortList = two;
    shortList[1] = 5;  // "h2" and the first two bytes of the next entry
    EXPECT_EQ(AlpnText(shortList.data(), shortList.size()), "h2");
}

TEST(TlsSmallTexts, LooksLikeTls) {
    struct Case {
        std::uint8_t b[3];
        bool tls;
    } cases[] = {
        {{22, 3, 1}, true},  {{20, 3, 3}, true},  {{23, 3, 4}, true},  {{21, 3, 0}, true},
        {{19, 3, 1}, false}, {{24, 3, 1}, false}, {{22, 2, 0}, false}, {{22, 3, 5}, false},
        {{1, 0, 0}, false},  {{'G', 'E', 'T'}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LooksLikeTls(c.b), c.tls) << int(c.b[0]) << " " << int(c.b[2]);
}

}  // namespace
}  // namespace lt
