// The IPv6 captures of real dcmtk traffic against the IPv4 captures of the same scenarios.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "capture/Builders.h"
#include "cli/CliRun.h"

namespace lt {
namespace {

using test::Fixture;
using test::Row;
using test::Rows;

Rows RowsOf(const std::vector<std::string>& args) {
    const test::CliResult r = test::RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::ParseRows(r.out);
}

// A row without what differs between two recordings of one scenario (its time and duration)
// and with the addresses and client ports of its endpoints left out.
std::string Comparable(const Row& row) {
    static const std::regex address(R"(\[2001:db8::[17]\]|2001:db8::[17]|127\.0\.0\.1)");
    static const std::regex clientPort(R"(ADDR:[0-9]{5})");
    auto endpoint = [](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, address, "ADDR"), clientPort, "ADDR:PORT");
    };
    std::string s;
    for (const char* column : {"Level", "#", "Command", "Status", "SOP Class", "Patient", "Accession / Study", "Size"}) {
        s += row.at(column) + "|";
    }
    return s + endpoint(row.at("Source")) + "|" + endpoint(row.at("Destination"));
}

TEST(Ipv6Fixtures, RowsEqualThoseOfTheSameScenarioOverIpv4) {
    for (const char* scenario :
         {"echo", "store-three-images", "find", "assoc-abort", "refused", "assoc-no-answer", "tls-store"}) {
        const Rows v4 = RowsOf({Fixture(std::string(scenario) + ".pcap")});
        const Rows v6 = RowsOf({Fixture(std::string(scenario) + "-ipv6.pcap")});
        ASSERT_FALSE(v6.rows.empty()) << scenario;
        ASSERT_EQ(v6.rows.size(), v4.rows.size()) << scenario;
        for (std::size_t i = 0; i < v4.rows.size(); ++i) {
            EXPECT_EQ(Comparable(v6.rows[i]), Comparable(v4.rows[i])) << scenario << " row " << i;
            // Endpoints are IPv6 texts: with an AE title the bare address, else in brackets with the port.
            for (const char* column : {"Source", "Destination"}) {
                const std::string& text = v6.rows[i].at(column);
                EXPECT_TRUE(std::regex_match(text, std::regex(R"([A-Z_]+ \(2001:db8::[17]\)|\[2001:db8::[17]\]:[0-9]+)")))
                    << scenario << ": " << text;
            }
        }
    }
    const Rows echo = RowsOf({Fixture("echo-ipv6.pcap")});
    EXPECT_EQ(echo.rows[0].at("Source"), "LT_CT_SCANNER (2001:db8::1)");
    EXPECT_EQ(echo.rows[0].at("Destination"), "LT_ARCHIVE (2001:db8::7)");
    const Rows refused = RowsOf({Fixture("refused-ipv6.pcap")});
    EXPECT_EQ(refused.rows[0].at("Destination"), "[2001:db8::7]:104");
    EXPECT_EQ(refused.rows[0].at("Status"), "Refused: nothing is listening on port 104");
}

// IPv4 and IPv6 connections interleaved in one file are numbered in the order they appear.
TEST(Ipv6Fixtures, MixedCaptureNumbersConnectionsInOrderOfAppearance) {
    const test::CliResult c = test::RunCli({"--ports", "", "--connections", Fixture("mixed-ipv4-ipv6.pcap")});
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < c.out.size();) {
        const std::size_t end = c.out.find('\n', at);
        lines.push_back(c.out.substr(at, end - at));
        at = end == std::string::npos ? c.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << c.out;
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(^1\t127\.0\.0\.1:[0-9]+\t127\.0\.0\.1:104\t)"))) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(^2\t\[2001:db8::1\]:[0-9]+\t\[2001:db8::7\]:11112\t)")))
        << lines[2];
    EXPECT_TRUE(std::regex_search(lines[3], std::regex(R"(^3\t\[2001:db8::1\]:[0-9]+\t\[2001:db8::7\]:104\t)")))
        << lines[3];

    // The rows of the two families interleave, and each connection's rows are those of its own file.
    const Rows mixed = RowsOf({Fixture("mixed-ipv4-ipv6.pcap")});
    std::string order;
    for (const Row& r : mixed.rows) order += r.at("#");
    EXPECT_NE(order.find("12"), std::string::npos) << order;
    EXPECT_NE(order.find("21"), std::string::npos) << order;
    auto only = [](const Rows& rows, const std::string& number) {
        std::vector<std::string> out;
        for (const Row& r : rows.rows) {
            if (r.at("#") != number) continue;
            Row copy = r;
            copy["#"] = "";
            out.push_back(Comparable(copy));
        }
        return out;
    };
    EXPECT_EQ(only(mixed, "1"), only(RowsOf({Fixture("echo.pcap")}), "1"));
    EXPECT_EQ(only(mixed, "2"), only(RowsOf({Fixture("store-three-images-ipv6.pcap")}), "1"));
    EXPECT_EQ(only(mixed, "3"), only(RowsOf({Fixture("refused-ipv6.pcap")}), "1"));
}

// Fragments are left out of a file with a counted notice; the rest of the file is read.
TEST(Ipv6Fixtures, FragmentsAreLeftOutWithACountedNotice) {
    test::PcapWriter w(101);
    test::Datagram6Fields f;
    f.flags = 0x02;  // SYN
    w.Add(1, 0, test::Datagram6(f));
    f.flags = 0x10;
    f.seq = 2;
    f.payload = "first";
    f.extensions = {{44, test::FragmentRest(0, true)}};
    w.Add(1, 1, test::Datagram6(f));
    f.extensions = {{0, test::Bytes(7, 0)}, {44, test::FragmentRest(3, false)}};
    w.Add(1, 2, test::Datagram6(f));
    const std::string path = test::WriteTemp("fragments.pcap", w.bytes);
    const test::CliResult r = test::RunCli({"--ports", "", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "2 IPv6 fragments of TCP segments were left out: TCP over IPv6 is not fragmented in practice, "
                     "and the parts are not put together.\n");
    const test::CliResult c = test::RunCli({"--ports", "", "--connections", path});
    EXPECT_NE(c.out.find("1\t[2001:db8::1]:50000\t[2001:db8::7]:104\t0\t0\t"), std::string::npos) << c.out;
}

}  // namespace
}  // namespace lt
