/*
 * Builds IPv6 datagrams with Datagram6, damages or shortens some of them, and checks what
 * ParseIpTcp makes of each: a filled TcpSegment, or a refusal with its Ipv6Drop reason. One test
 * pins the fields of a good segment, a table walks through header chains, fragments and lengths,
 * and a sweep looks for payloads that run past the buffer. A segment's payload points into the
 * datagram bytes, so those must stay alive until the checks are done.
 */
#include "packet/Ipv6.h"

#include <gtest/gtest.h>

#include "capture/Builders.h"

namespace lt {
namespace {

using test::Bytes;
using test::Datagram6;
using test::Datagram6Fields;
using test::FragmentRest;

// The next-header byte is not in here; with it the header is 8 + 8 * n bytes, matching the 8-byte
// units of IPv6 extension lengths. Options(2) gives 23 bytes for a 24-byte header.
Bytes Options(std::size_t n) { return Bytes(7 + 8 * n, 0x01); }  // PadN-like filler, length byte first

TEST(ParseIpv6Tcp, FillsTheRecord) {
    Datagram6Fields f;
    f.src = "2001:db8::1";
    f.dst = "2001:db8:0:1::7";
    f.srcPort = 50123;
    f.dstPort = 11112;
    // The top bit is set and all four bytes differ, so a swapped or sign-extended read would show.
    f.seq = 0xDEADBEEF;
    f.flags = 0x18;
    f.window = 0xFEDC;
    // Eight words are a 32-byte TCP header with 12 bytes of options, so "hello" is found only if
    // the header length is honoured.
    f.tcpHeaderWords = 8;
    f.payload = "hello";
    const Bytes d = Datagram6(f);
    TcpSegment s;
    ASSERT_TRUE(ParseIpTcp(d.data(), static_cast<std::uint32_t>(d.size()), 7.25, s));
    EXPECT_EQ(s.srcIp.Text(), "2001:db8::1");
    EXPECT_EQ(s.dstIp.TextWithPort(s.dstPort), "[2001:db8:0:1::7]:11112");
    EXPECT_EQ(s.srcPort, 50123);
    EXPECT_EQ(s.seq, 0xDEADBEEFu);
    EXPECT_EQ(s.flags, 0x18);
    EXPECT_EQ(s.window, 0xFEDC);
    EXPECT_EQ(s.time, 7.25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload), static_cast<std::size_t>(s.payloadLen)), "hello");

    // An IPv4-mapped source is shown as its IPv4 address.
    f.src = "::ffff:10.0.0.9";
    const Bytes m = Datagram6(f);
    // The record of the first parse is reused, so a source address left over from it would show.
    ASSERT_TRUE(ParseIpTcp(m.data(), static_cast<std::uint32_t>(m.size()), 0, s));
    EXPECT_EQ(s.srcIp.TextWithPort(s.srcPort), "10.0.0.9:50123");
}

TEST(ParseIpv6Tcp, ExtensionHeadersFragmentsAndLengths) {
    using E = Datagram6Fields::Extension;
    struct Case {
        const char* what;
        std::vector<E> extensions;
        // Protocol number announced by the last header before the payload: 6 is TCP, 17 UDP, 50
        // ESP and 59 no next header.
        std::uint8_t lastNext = 6;
        int payloadLength = -1;   // -1: the real one; -2: the real one plus 100
        int cutTo = -1;           // captured bytes, -1: all
        std::string payload;      // "" for a drop
        Ipv6Drop drop = Ipv6Drop::None;
        int tcpHeaderWords = 5;
    };
    // The plain datagram is 40 + 20 + 4 = 64 bytes. Payload length 22 or a cut at byte 62
    // therefore leaves two data bytes, "da", and a cut at 59 leaves 19 of the 20 TCP header bytes.
    // Options(3) makes a 32-byte header ending at byte 72, so a cut at 60 or a payload length of
    // 16 ends inside it. Eight extension headers are followed, a ninth is refused.
    const Case cases[] = {
        {"plain", {}, 6, -1, -1, "data"},
        {"hop-by-hop", {{0, Options(0)}}, 6, -1, -1, "data"},
        {"hop-by-hop, routing, destination options", {{0, Options(1)}, {43, Options(2)}, {60, Options(0)}}, 6, -1, -1, "data"},
        {"atomic fragment", {{44, FragmentRest(0, false)}}, 6, -1, -1, "data"},
        {"first fragment", {{44, FragmentRest(0, true)}}, 6, -1, -1, "", Ipv6Drop::Fragment},
        {"later fragment", {{44, FragmentRest(185, false)}}, 6, -1, -1, "", Ipv6Drop::Fragment},
        {"fragment after options", {{60, Options(0)}, {44, FragmentRest(1, true)}}, 6, -1, -1, "", Ipv6Drop::Fragment},
        {"UDP", {}, 17, -1, -1, "", Ipv6Drop::NotTcp},
        {"no next header", {{60, Options(0)}}, 59, -1, -1, "", Ipv6Drop::NotTcp},
        {"ESP", {}, 50, -1, -1, "", Ipv6Drop::NotTcp},
        {"jumbogram", {{0, Options(0)}}, 6, 0, -1, "", Ipv6Drop::Jumbogram},
        {"nine extension headers", std::vector<E>(9, E{60, Options(0)}), 6, -1, -1, "", Ipv6Drop::HeaderChain},
        {"eight extension headers", std::vector<E>(8, E{60, Options(0)}), 6, -1, -1, "data"},
        {"extension header cut short", {{0, Options(3)}}, 6, -1, 60, "", Ipv6Drop::HeaderChain},
        {"extension header past the payload length", {{0, Options(3)}}, 6, 16, -1, "", Ipv6Drop::HeaderChain},
        {"fill after the payload length is ignored", {}, 6, 22, -1, "da"},
        {"payload length past the capture", {}, 6, -2, 62, "da"},
        {"TCP header cut short", {}, 6, -1, 59, "", Ipv6Drop::BadTcpHeader},
        {"TCP header length 16", {}, 6, -1, -1, "", Ipv6Drop::BadTcpHeader, 4},
        {"TCP header past the end", {}, 6, -1, -1, "", Ipv6Drop::BadTcpHeader, 7},
        {"fixed header only", {}, 6, -1, 40, "", Ipv6Drop::BadTcpHeader},
        {"shorter than the fixed header", {}, 6, -1, 39, "", Ipv6Drop::NotIpv6},
    };
    for (const Case& k : cases) {
        Datagram6Fields f;
        f.payload = "data";
        f.extensions = k.extensions;
        f.lastNext = k.lastNext;
        f.tcpHeaderWords = k.tcpHeaderWords;
        Bytes d = Datagram6(f);
        if (k.payloadLength >= 0 || k.payloadLength == -2) {
            // For the plain datagram -2 gives 64 - 40 + 100 = 124, stored high byte first in bytes
            // 4 and 5 of the fixed header.
            const int v = k.payloadLength == -2 ? static_cast<int>(d.size()) - 40 + 100 : k.payloadLength;
            d[4] = static_cast<std::uint8_t>(v >> 8);
            d[5] = static_cast<std::uint8_t>(v);
        }
        // Seven words make 40 + 28 + 4 = 72 bytes; without the last 8, only 24 are left where the
        // TCP header claims 28.
        if (k.tcpHeaderWords == 7) d.resize(d.size() - 8);  // the payload and the last option word cut off
        if (k.cutTo >= 0) d.resize(static_cast<std::size_t>(k.cutTo));
        TcpSegment s;
        // Starts at a value that no accepted row expects, so a parser that left it unset on
        // success would fail the comparison with None.
        Ipv6Drop drop = Ipv6Drop::NotIpv6;
        const bool ok = ParseIpTcp(d.data(), static_cast<std::uint32_t>(d.size()), 0, s, &drop);
        EXPECT_EQ(ok, !k.payload.empty() || k.drop == Ipv6Drop::None) << k.what;
        EXPECT_EQ(drop, k.drop) << k.what;
        if (ok) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload), static_cast<std::size_t>(s.payloadLen)),
                      k.payload)
                << k.what;
        }
    }
}

TEST(ParseIpv6Tcp, EveryPrefixAndEveryByteIsSafe) {
    Datagram6Fields f;
    f.payload = "payload";
    f.extensions = {{0, Options(1)}, {43, Options(0)}, {60, Options(0)}};
    const Bytes d = Datagram6(f);
    for (std::size_t n = 0; n <= d.size(); ++n) {
        const Bytes cut(d.begin(), d.begin() + static_cast<long>(n));  // its own allocation: ASan sees overreads
        TcpSegment s;
        if (ParseIpTcp(cut.data(), static_cast<std::uint32_t>(n), 0, s)) {
            EXPECT_LE(s.payload + s.payloadLen, cut.data() + n);
        }
        // The payload length field has 16 bits, so 65535 plus the 40-byte fixed header is the most
        // a datagram can claim through it.
        EXPECT_LE(IpDatagramLength(cut.data(), static_cast<std::uint32_t>(n)), 0xFFFFu + 40u);
    }
    for (std::size_t at = 0; at < 120 && at < d.size(); ++at) {
        // One byte changes at a time. Read as a next header, 0x00 is hop-by-hop, 0x06 TCP and 0x2C
        // a fragment; read as a length, 0x00 and 0xFF are the extremes.
        for (const std::uint8_t v : {0x00, 0x06, 0x2C, 0xFF}) {
            Bytes m = d;
            m[at] = v;
            TcpSegment s;
            if (ParseIpTcp(m.data(), static_cast<std::uint32_t>(m.size()), 0, s)) {
                EXPECT_LE(s.payload + s.payloadLen, m.data() + m.size());
            }
        }
    }
}

TEST(Ipv6FragmentsNotice, CountsTheFragments) {
    EXPECT_EQ(Ipv6FragmentsNotice(0), "");
    EXPECT_EQ(Ipv6FragmentsNotice(1), "1 IPv6 fragment of a TCP segment was left out: TCP over IPv6 is not fragmented "
                                      "in practice, and the parts are not put together.");
    // These 39 characters cover the words that change in the plural, "fragments", "segments" and
    // "were", and stop at the first letter of "left".
    EXPECT_EQ(Ipv6FragmentsNotice(3).substr(0, 39), "3 IPv6 fragments of TCP segments were l");
}

}  // namespace
}  // namespace lt
