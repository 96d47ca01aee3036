/*
 * Checks how IpAddress reads, prints, orders and hashes addresses of both families. The parsing
 * tests run tables of texts and compare Text() of the result, so they cover parser and printer
 * together; the later tests build addresses directly from bytes through FromV4 and the V6 helper,
 * which keeps them independent of the parsers. A default-constructed IpAddress serves as "no
 * address", a third state beside the two families.
 */
#include "base/IpAddress.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>
#include <vector>

namespace lt {
namespace {

// Builds an address from up to eight 16-bit groups; more would write past `b`. Groups not given
// stay zero at the right end, so V6({}) is "::" and V6({1}) would be "1::".
IpAddress V6(std::initializer_list<unsigned> groups) {
    std::uint8_t b[16] = {};
    int i = 0;
    for (const unsigned g : groups) {
        // The high byte goes first, as in network order: 0x2001 becomes 20 01.
        b[i++] = static_cast<std::uint8_t>(g >> 8);
        b[i++] = static_cast<std::uint8_t>(g);
    }
    return IpAddress::FromV6(b);
}

// Leading zeros do not mean octal: "010" is ten. A number may have at most three digits, though,
// so "0001" fails even though its value would fit. Blanks around the address are accepted, other
// text after it is not.
TEST(IpAddress, ParseV4IsStrictDottedDecimal) {
    struct Case {
        const char* text;
        const char* parsed;  // nullptr: invalid
    } cases[] = {
        {"10.0.0.7", "10.0.0.7"},       {" 10.0.0.7\t", "10.0.0.7"}, {"010.0.0.7", "10.0.0.7"},
        {"255.255.255.255", "255.255.255.255"}, {"0.0.0.0", "0.0.0.0"}, {"1.2.3", nullptr},
        {"1..2.3", nullptr},            {"256.0.0.1", nullptr},      {"0001.2.3.4", nullptr},
        {"10.0.0.7 x", nullptr},        {"1.2.3.4.", nullptr},       {".1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},         {"", nullptr},               {"1.2.3.-4", nullptr},
        {"1.2.3.1000", nullptr},        {"a.b.c.d", nullptr},        {"::1", nullptr},
    };
    // A failed parse must leave its output alone. This start value is not among the table's
    // results, so a parser that wrote before failing would show.
    const IpAddress untouched = IpAddress::FromV4(9, 9, 9, 9);
    for (const Case& k : cases) {
        IpAddress ip = untouched;
        const bool ok = IpAddress::ParseV4(k.text, ip);
        EXPECT_EQ(ok, k.parsed != nullptr) << k.text;
        if (ok) {
            EXPECT_TRUE(ip.IsV4());
            EXPECT_EQ(ip.Text(), k.parsed) << k.text;
        } else {
            EXPECT_EQ(ip, untouched) << k.text;
        }
    }
    // The bytes are in network order: the first number is the first byte and the highest.
    IpAddress ip;
    ASSERT_TRUE(IpAddress::ParseV4("10.20.30.40", ip));
    EXPECT_EQ(ip, IpAddress::FromV4(10, 20, 30, 40));
    EXPECT_EQ(ip.Size(), 4u);
    EXPECT_EQ(ip.Data()[0], 10);
    EXPECT_EQ(ip.V4Number(), 0x0A141E28u);
}

TEST(IpAddress, ParseV6ReadsTheUsualTextForms) {
    struct Case {
        const char* text;
        const char* parsed;  // Text() of the result; nullptr: invalid
    } cases[] = {
        {"2001:db8::7", "2001:db8::7"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0007", "2001:db8::7"},
        {" 2001:db8:0:0:1:0:0:1 ", "2001:db8::1:0:0:1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"fe80::1%eth0", "fe80::1"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"::ffff:10.0.0.7", "10.0.0.7"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7::8", nullptr},  // "::" standing for no group
        {"1::2::3", nullptr},
        {":::", nullptr},
        {":1::2", nullptr},
        {"1::2:", nullptr},
        {"12345::1", nullptr},
        {"2001:db8::g", nullptr},
        {"fe80::1%", nullptr},
        {"%eth0", nullptr},
        {"::1.2.3", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"1.2.3.4::", nullptr},
        {"[::1]", nullptr},
        {"::1 x", nullptr},
        {"10.0.0.7", nullptr},
        {"", nullptr},
    };
    const IpAddress untouched = IpAddress::FromV4(9, 9, 9, 9);
    for (const Case& k : cases) {
        IpAddress ip = untouched;
        const bool ok = IpAddress::ParseV6(k.text, ip);
        EXPECT_EQ(ok, k.parsed != nullptr) << k.text;
        if (ok) {
            EXPECT_TRUE(ip.IsV6()) << k.text;
            EXPECT_EQ(ip.Text(), k.parsed) << k.text;
        } else {
            EXPECT_EQ(ip, untouched) << k.text;
        }
    }
    IpAddress ip;
    ASSERT_TRUE(IpAddress::ParseV6("2001:db8::7", ip));
    EXPECT_EQ(ip, V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}));
    ASSERT_TRUE(IpAddress::Parse("10.0.0.7", ip));
    EXPECT_TRUE(ip.IsV4());
    ASSERT_TRUE(IpAddress::Parse("::1", ip));
    EXPECT_TRUE(ip.IsV6());
}

// Brackets keep the colon before the port apart from those of the address. They follow the printed
// form and not the family, so the mapped address, printed with dots, has none. No address prints
// as an empty text and leaves just ":104".
TEST(IpAddress, TextsOfBothFamilies) {
    struct Case {
        IpAddress ip;
        const char* text;
        const char* withPort;  // port 104
    } cases[] = {
        {IpAddress::FromV4(127, 0, 0, 1), "127.0.0.1", "127.0.0.1:104"},
        {IpAddress::FromV4(255, 255, 255, 255), "255.255.255.255", "255.255.255.255:104"},
        {IpAddress::FromV4(0, 0, 0, 0), "0.0.0.0", "0.0.0.0:104"},
        {V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}), "2001:db8::7", "[2001:db8::7]:104"},
        {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1", "[::1]:104"},
        {V6({}), "::", "[::]:104"},
        {V6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::", "[fe80::]:104"},
        // One zero group is not shortened; of two equal runs the first is; the longest wins.
        {V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]:104"},
        {V6({0x2001, 0, 0, 1, 0, 0, 1, 1}), "2001::1:0:0:1:1", "[2001::1:0:0:1:1]:104"},
        {V6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3", "[1:0:0:2::3]:104"},
        {V6({0xABCD, 0x00F0, 0xFFFF, 0, 0, 0, 0, 0}), "abcd:f0:ffff::", "[abcd:f0:ffff::]:104"},
        // IPv4-mapped: shown as the IPv4 address it stands for.
        {V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0007}), "10.0.0.7", "10.0.0.7:104"},
        {IpAddress(), "", ":104"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.ip.Text(), k.text);
        EXPECT_EQ(k.ip.TextWithPort(104), k.withPort);
    }
    // Both ends of the port range are printed as plain numbers; port 0 is not left out.
    EXPECT_EQ(IpAddress::FromV4(10, 0, 0, 7).TextWithPort(65535), "10.0.0.7:65535");
    EXPECT_EQ(IpAddress::FromV4(10, 0, 0, 7).TextWithPort(0), "10.0.0.7:0");
}

TEST(IpAddress, OrderEqualityAndHash) {
    // Family first, then the bytes in network order, so the numbers of a text order as numbers.
    const std::vector<IpAddress> ascending = {
        IpAddress(),
        IpAddress::FromV4(9, 255, 255, 255),
        IpAddress::FromV4(10, 0, 0, 9),
        IpAddress::FromV4(10, 0, 0, 10),
        IpAddress::FromV4(10, 0, 1, 0),
        IpAddress::FromV4(255, 0, 0, 0),
        V6({}),
        V6({0, 0, 0, 0, 0, 0, 0, 1}),
        V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0009}),  // mapped: its own family, not 10.0.0.9
        V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}),
    };
    // Every pair is compared in both directions and each address with itself, so the list must
    // stay strictly ascending and free of duplicates. A new address belongs at its sorted place.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    }
    // 0.0.0.0 and :: have the same bytes as no address; the family tells them apart.
    EXPECT_NE(IpAddress(), IpAddress::FromV4(0, 0, 0, 0));
    EXPECT_NE(IpAddress::FromV4(0, 0, 0, 0), V6({}));

    std::unordered_set<IpAddress> hashed(ascending.begin(), ascending.end());
    EXPECT_EQ(hashed.size(), ascending.size());
    EXPECT_EQ(hashed.count(IpAddress::FromV4(10, 0, 0, 10)), 1u);
    EXPECT_EQ(hashed.count(IpAddress::FromV4(10, 0, 0, 11)), 0u);
    // Neighbouring addresses spread over the low bits an unordered map's buckets use.
    std::set<std::size_t> buckets;
    // The remainder by 64 keeps the low six bits of the hash. The addresses differ only in their
    // last byte, so a hash that passed over it would fill a single bucket.
    for (int n = 0; n < 256; ++n) buckets.insert(IpAddress::FromV4(10, 0, 0, static_cast<std::uint8_t>(n)).Hash() % 64);
    // With 256 addresses for 64 buckets, about four for each, a good spread reaches nearly all of
    // them; 48, three quarters, leaves room for chance.
    EXPECT_GE(buckets.size(), 48u);
}

}  // namespace
}  // namespace lt
