/*
 * Checks the command-line parser by handing it argument lists already split as a shell would split
 * them, then comparing the filled options or the exact error text. The parser tests go through one
 * helper that puts a program name in front. Each parse starts from a fresh CliOptions, so nothing
 * set by an earlier one can hide a missing default. The last test reads the usage text instead.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lt {
namespace {

// Takes the list by value, so the program name can go in at index 0, where main has argv[0],
// without touching the caller's list; UsageErrors passes lists from a const table. An empty list
// therefore still reaches the parser with a count of 1.
bool Parse(std::vector<const char*> args, CliOptions& options, std::string& error) {
    args.insert(args.begin(), "linnavo-trace-cli");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ParseCommandLine, DefaultsAreTheWindowsDefaults) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"day.pcap"}, o, error)) << error;
    EXPECT_EQ(o.file, "day.pcap");
    EXPECT_EQ(o.ports, "104,11112");
    EXPECT_EQ(o.ips, "");
    EXPECT_EQ(o.search, "");
    EXPECT_EQ(o.diagLog, "");
    EXPECT_FALSE(o.errorsOnly || o.details || o.connections || o.help);
}

TEST(ParseCommandLine, EveryOptionInBothForms) {
    CliOptions o;
    std::string error;
    // The empty string after --ports is an argument of its own and must count as a given value,
    // replacing the default 104,11112.
    ASSERT_TRUE(Parse({"--ports", "", "--ips=10.0.0.1, 10.0.0.2", "--errors-only", "--search", "-CT-", "--details",
                       "--diag-log=diag.log", "--", "-odd name.pcap"},
                      o, error))
        << error;
    EXPECT_EQ(o.ports, "");                        // all ports
    EXPECT_EQ(o.ips, "10.0.0.1, 10.0.0.2");
    EXPECT_TRUE(o.errorsOnly);
    EXPECT_EQ(o.search, "-CT-");                   // a value may start with a dash
    EXPECT_TRUE(o.details);
    EXPECT_EQ(o.diagLog, "diag.log");
    EXPECT_EQ(o.file, "-odd name.pcap");           // after "--" everything is the file

    CliOptions c;
    ASSERT_TRUE(Parse({"--connections", "--ports=104", "--ports", "11112", "x.pcapng"}, c, error)) << error;
    EXPECT_TRUE(c.connections);
    EXPECT_EQ(c.ports, "11112");                   // the later one wins
    EXPECT_EQ(c.file, "x.pcapng");
}

TEST(ParseCommandLine, HelpNeedsNoFile) {
    for (const char* arg : {"--help", "-h"}) {
        CliOptions o;
        std::string error;
        EXPECT_TRUE(Parse({arg}, o, error));
        EXPECT_TRUE(o.help);
    }
}

TEST(ParseCommandLine, UsageErrors) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    };
    // Messages are compared in full, so rewording one in the parser means changing it here too.
    // The conflicts with --connections are listed with that option both first and last; the
    // message names the other option first each time, whatever the order typed.
    const std::vector<Case> cases = {
        {{}, "no capture file given"},
        {{"--errors-only"}, "no capture file given"},
        {{"a.pcap", "b.pcap"}, "only one capture file can be read at a time (also got b.pcap)"},
        {{"--live", "a.pcap"}, "a capture file cannot be read with --live (got a.pcap)"},
        {{"-x", "a.pcap"}, "unknown option -x"},
        {{"--ports"}, "option --ports needs a value (LIST)"},
        {{"a.pcap", "--search"}, "option --search needs a value (TEXT)"},
        {{"--details=yes", "a.pcap"}, "option --details takes no value"},
        {{"--connections", "--errors-only", "a.pcap"}, "--errors-only cannot be used with --connections"},
        {{"--search", "x", "--connections", "a.pcap"}, "--search cannot be used with --connections"},
        {{"--export-all", "a.pcap"}, "--export-all needs --export"},
        {{"--export-incomplete", "a.pcap"}, "--export-incomplete needs --export"},
        {{"--export=", "a.pcap"}, "--export needs a folder"},
        {{"--export", "d", "--connections", "a.pcap"}, "--export cannot be used with --connections"},
        {{"--export", "d", "--report", "1", "--output", "r.html", "a.pcap"}, "--export cannot be used with --report"},
    };
    for (const Case& c : cases) {
        CliOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, o, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(UsageText, NamesEveryOption) {
    const std::string usage = UsageText();
    // With start position 0, rfind can match only at index 0, so a result of 0 means the text
    // begins with this line.
    EXPECT_EQ(usage.rfind("Usage: linnavo-trace-cli [OPTIONS] FILE\n", 0), 0u);
    for (const char* option : {"--ports LIST", "--ips LIST", "--errors-only", "--search TEXT", "--details",
                               "--diag-log FILE", "--connections", "-h, --help", "Exit status"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace lt
