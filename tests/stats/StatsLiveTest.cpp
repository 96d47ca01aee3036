// --stats while capturing live: the table so far every --stats-every, the whole one at the stop.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "capture/LiveNet.h"
#include "cli/CliRun.h"
#include "cli/LiveRun.h"

namespace lt {
namespace {

// The tables of the output: each a header line and its lines, set apart by empty lines.
std::vector<std::vector<std::string>> Tables(const std::string& out) {
    // Starts with one open table, so the first line has somewhere to go. Each empty line opens
    // another: "H, a, empty, H, b" gives {H, a} and {H, b}. A doubled or trailing empty line
    // leaves an empty table, which the test below rejects.
    std::vector<std::vector<std::string>> tables(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            tables.emplace_back();
        else
            tables.back().push_back(line);
    }
    return tables;
}

TEST(StatsLive, PrintsTheTableSoFarAndTheWholeOneAtTheStop) {
    for (const char* program : {"storescp", "echoscu"}) {
        if (!test::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::string why;
    // Comes before the port is chosen and the children start, since they inherit the network this
    // process is in at that moment.
    if (!test::EnterOwnNetwork(true, why)) GTEST_SKIP() << why;
    const std::string dir = test::TempDir();
    const std::string port = std::to_string(test::FreePort());
    const pid_t scp = test::Spawn({"storescp", "-aet", "LT_ARCHIVE", port}, dir + "/scp.out", dir + "/scp.err");
    // An echo sent before the server listens would be refused.
    ASSERT_TRUE(test::WaitListening(static_cast<unsigned>(std::stoul(port))));
    const std::string out = dir + "/cli.out", err = dir + "/cli.err";
    const pid_t cli = test::Spawn({std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli", "--live", "--ports", port,
                                   "--stats", "--stats-every", "0.2"},
                                  out, err);
    // The echoes must wait for this message: one sent before the capture runs would be missed, and
    // the count would never reach 2.
    ASSERT_TRUE(test::WaitForText(err, "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << test::ReadText(err);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(test::WaitExit(test::Spawn({"echoscu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", "127.0.0.1", port},
                                             "/dev/null", "/dev/null"),
                                 30),
                  0);
    }
    // A table printed while capturing already counts both echoes.
    EXPECT_TRUE(test::WaitForText(out, "LT_CT_SCANNER\tLT_ARCHIVE\tC-ECHO-RQ\tVerification\t1.2.840.10008.1.1\t2\t0\t"))
        << test::ReadText(out);
    // The output is read for the final checks only after the program has exited, so that the table
    // printed at the stop is in it.
    EXPECT_EQ(test::Stop(cli, SIGINT), 0) << test::ReadText(err);
    test::Stop(scp, SIGTERM);
    test::StopAll();

    const auto tables = Tables(test::ReadText(out));
    // The last table comes from the stop, which leaves at least two printed while capturing.
    ASSERT_GE(tables.size(), 3u) << test::ReadText(out);
    for (const auto& table : tables) {
        // Must end the test on failure, because the next line reads table[0].
        ASSERT_FALSE(table.empty());
        EXPECT_TRUE(table[0].starts_with("Calling AE\tCalled AE\tCommand\t")) << table[0];
    }
    const auto& last = tables.back();
    // The header and a single line: both echoes share peers, command and SOP class, so they form
    // one group with count 2 and 0 failed. The last table therefore covers the whole capture, not
    // just the time since the table before it.
    ASSERT_EQ(last.size(), 2u);
    EXPECT_TRUE(last[1].starts_with("LT_CT_SCANNER\tLT_ARCHIVE\tC-ECHO-RQ\tVerification\t1.2.840.10008.1.1\t2\t0\t"))
        << last[1];
}

}  // namespace
}  // namespace lt
