/*
 * Checks how the bytes of an IPv4 datagram become a TcpSegment, and also the splitting of a filter
 * list and the clock helper. The parser tests build a datagram with Datagram, then alter its
 * fields or the length they pass on; true means a filled segment and false a dropped datagram.
 * Lengths get the most attention, because the captured size, the total length in the IP header and
 * the two header lengths can disagree.
 */
#include "packet/Packet.h"

#include <gtest/gtest.h>

#include "capture/Builders.h"

namespace lt {
namespace {

using test::Bytes;
using test::Datagram;
using test::DatagramFields;

TEST(ParseIpv4Tcp, FillsTheRecord) {
    DatagramFields fields;
    fields.src = "192.168.1.20";
    fields.dst = "10.0.0.7";
    fields.srcPort = 50123;
    fields.dstPort = 11112;
    fields.seq = 0xDEADBEEF;
    fields.flags = 0x18 | 0x40;  // PSH ACK and an unused bit, carried unchanged
    fields.window = 0xFEDC;
    fields.payload = "hello";
    fields.ipOptionWords = 2;
    fields.tcpOptionWords = 3;
    const Bytes d = Datagram(fields);
    TcpSegment s;
    ASSERT_TRUE(ParseIpv4Tcp(d.data(), static_cast<std::uint32_t>(d.size()), 12.5, s));
    EXPECT_EQ(s.srcIp, IpAddress::FromV4(192, 168, 1, 20));
    EXPECT_EQ(s.dstIp.Text(), "10.0.0.7");
    EXPECT_EQ(s.srcPort, 50123);
    EXPECT_EQ(s.dstPort, 11112);
    EXPECT_EQ(s.seq, 0xDEADBEEFu);
    EXPECT_EQ(s.flags, 0x58);
    EXPECT_EQ(s.window, 0xFEDC);
    EXPECT_EQ(s.time, 12.5);
    ASSERT_EQ(s.payloadLen, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload), 5), "hello");
    // The IP header is 20 + 2 * 4 = 28 bytes and the TCP header 20 + 3 * 4 = 32. Comparing
    // pointers shows that the payload is not copied, so d must outlive the use of s.
    EXPECT_EQ(s.payload, d.data() + 28 + 32);
}

TEST(ParseIpv4Tcp, LengthsAndDropRules) {
    struct Case {
        const char* what;
        DatagramFields fields;
        int captured;      // bytes given to the decoder; -1: all, else a prefix or a padded length
        int payloadLen;    // -1: dropped
    };
    const std::string p1460(1460, 'x');
    // Applies a row's changes to default fields, so each row names only what differs.
    auto with = [](auto change) {
        DatagramFields s;
        change(s);
        return s;
    };
    // Without options or payload the datagram is 40 bytes. A capture of 60 thus leaves 20 payload
    // bytes, and one of 46 holds 6 bytes of fill that the total length excludes. In the fragment
    // field 0x2000 is the more-fragments flag and the low 13 bits are the offset, so either one
    // drops the datagram, while 0x4000, don't fragment, does not. Ten option words give the
    // longest TCP header, 60 bytes.
    const Case cases[] = {
        {"plain", with([&](DatagramFields& s) { s.payload = "abc"; }), -1, 3},
        {"total length 0 uses the captured length",
         with([&](DatagramFields& s) { s.payload = p1460; s.totalLength = 0; }), -1, 1460},
        {"cut short by the capture", with([&](DatagramFields& s) { s.payload = p1460; }), 60, 20},
        {"Ethernet fill ignored", with([](DatagramFields& s) { s.flags = 0x02; }), 46, 0},
        {"more fragments", with([](DatagramFields& s) { s.payload = "a"; s.fragment = 0x2000; }), -1, -1},
        {"fragment offset", with([](DatagramFields& s) { s.payload = "a"; s.fragment = 0x0001; }), -1, -1},
        {"fragment offset high bits", with([](DatagramFields& s) { s.payload = "a"; s.fragment = 0x1F00; }), -1, -1},
        {"don't fragment ignored", with([](DatagramFields& s) { s.payload = "a"; s.fragment = 0x4000; }), -1, 1},
        {"TCP header length 16", with([](DatagramFields& s) { s.tcpHeaderWords = 4; }), -1, -1},
        {"TCP header length 0", with([](DatagramFields& s) { s.tcpHeaderWords = 0; }), -1, -1},
        {"TCP header past the end", with([](DatagramFields& s) { s.tcpHeaderWords = 6; }), -1, -1},
        {"19 bytes", with([](DatagramFields&) {}), 19, -1},
        {"no room for TCP", with([](DatagramFields&) {}), 39, -1},
        {"TCP options counted", with([](DatagramFields& s) { s.tcpOptionWords = 10; s.payload = "zz"; }), -1, 2},
    };
    for (const Case& k : cases) {
        Bytes d = Datagram(k.fields);
        const std::size_t real = d.size();
        const std::size_t n = k.captured < 0 ? real : static_cast<std::size_t>(k.captured);
        // Adds zero fill when the row captures more than was built, as 46 for 40, but never
        // shortens the buffer; a cut is made only by passing the smaller n.
        d.resize(std::max(real, n), 0);
        TcpSegment s;
        const bool ok = ParseIpv4Tcp(d.data(), static_cast<std::uint32_t>(n), 0, s);
        EXPECT_EQ(ok, k.payloadLen >= 0) << k.what;
        if (ok) {
            EXPECT_EQ(s.payloadLen, k.payloadLen) << k.what;
        }
    }
}

TEST(ParseIpv4Tcp, HeaderFieldDrops) {
    Bytes d = Datagram(DatagramFields{});
    TcpSegment s;
    const auto n = static_cast<std::uint32_t>(d.size());
    // The unchanged datagram has to parse, or the refusals below would prove nothing.
    ASSERT_TRUE(ParseIpv4Tcp(d.data(), n, 0, s));
    Bytes v6 = d;
    // The high half of the first byte is the version and the low half the header length in words;
    // only the version changes here.
    v6[0] = 0x65;
    EXPECT_FALSE(ParseIpv4Tcp(v6.data(), n, 0, s));
    Bytes shortHeader = d;
    // Still version 4, but a header of 4 words is 16 bytes, below the minimum of 20.
    shortHeader[0] = 0x44;
    EXPECT_FALSE(ParseIpv4Tcp(shortHeader.data(), n, 0, s));
    Bytes udp = d;
    // Byte 9 is the protocol field, and 17 is UDP.
    udp[9] = 17;
    EXPECT_FALSE(ParseIpv4Tcp(udp.data(), n, 0, s));
    EXPECT_FALSE(ParseIpv4Tcp(nullptr, 0, 0, s));
}

TEST(ParseIpv4Tcp, EveryPrefixIsSafe) {
    DatagramFields fields;
    fields.payload = "payload bytes";
    fields.ipOptionWords = 1;
    fields.tcpOptionWords = 2;
    // With total length 0 the captured length counts, so the payload has to end exactly at the
    // cut.
    fields.totalLength = 0;
    const Bytes d = Datagram(fields);
    for (std::size_t n = 0; n <= d.size(); ++n) {
        Bytes prefix(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));  // exact size for ASan
        TcpSegment s;
        if (ParseIpv4Tcp(prefix.data(), static_cast<std::uint32_t>(n), 0, s)) {
            // One IP option word makes 24 bytes and two TCP option words make 28, so nothing below
            // 52 bytes may parse.
            EXPECT_GE(n, 24u + 28u);
            EXPECT_EQ(s.payload + s.payloadLen, prefix.data() + n);
        }
    }
}

// Commas, semicolons and blanks separate entries, and blanks around a comma belong to it. An empty
// entry is kept between, before or after commas, but "a, " with its trailing blank gives just one
// entry. Quotes protect separators, a doubled quote inside them stands for one, and a missing
// closing quote ends with the text.
TEST(FilterList, CommaTextSplitting) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V entries;
    } cases[] = {
        {"104,11112", V{"104", "11112"}},
        {"104 11112", V{"104", "11112"}},
        {"  104 ,  11112  ", V{"104", "11112"}},
        {"a,,b", V{"a", "", "b"}},
        {",a", V{"", "a"}},
        {"a,", V{"a", ""}},
        {"a, ", V{"a"}},
        {"\"a b\",c", V{"a b", "c"}},
        {"\"say \"\"hi\"\"\"", V{"say \"hi\""}},
        {"\"open", V{"open"}},
        {"", V{}},
        {"   ", V{}},
        {"x;y", V{"x", "y"}},
    };
    for (const Case& k : cases) EXPECT_EQ(SplitFilterList(k.text), k.entries) << k.text;
}

TEST(NowSeconds, IsTheRealTimeClock) {
    const double now = NowSeconds();
    EXPECT_GT(now, 1.7e9);   // after 2023
    EXPECT_LT(now, 4.1e9);   // before 2100
    // Equality is allowed because both calls can fall within one clock step.
    EXPECT_GE(NowSeconds(), now);
}

}  // namespace
}  // namespace lt
