// Exit statuses and messages of the built program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliRun.h"

namespace lt::test {
namespace {

// Follows each usage error in the table below, but not the address list error or failures that
// exit with 1.
const std::string Hint = "Try 'linnavo-trace-cli --help' for more information.\n";

TEST(CliErrors, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The table covers an option without its value, options that exclude each other in both modes,
    // and a value left empty after the equals sign. The pair of live options is refused although
    // no file is named, so that conflict is reported ahead of the missing file.
    const std::vector<Case> cases = {
        {{}, "no capture file given"},
        {{"--bogus", Fixture("echo.pcap")}, "unknown option --bogus"},
        {{Fixture("echo.pcap"), "--ports"}, "option --ports needs a value (LIST)"},
        {{Fixture("echo.pcap"), Fixture("echo.pcapng")},
         "only one capture file can be read at a time (also got " + Fixture("echo.pcapng") + ")"},
        {{"--connections", "--details", Fixture("echo.pcap")}, "--details cannot be used with --connections"},
        {{"--connections", "--log-dir", "logs", Fixture("echo.pcap")}, "--log-dir cannot be used with --connections"},
        {{"--live", "--live-stream"}, "--live-stream cannot be used with --live"},
        {{"--log-dir=", Fixture("echo.pcap")}, "--log-dir needs a folder"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // A usage error must leave standard output empty, so a script reading rows never takes a
        // message for one.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "linnavo-trace-cli: " + c.message + "\n" + Hint);
    }
}

TEST(CliErrors, AddressListThatDoesNotParse) {
    for (const bool connections : {false, true}) {
        // The first address is complete and the second has only three parts, so one good entry
        // does not rescue the list. The space after the comma is part of the single argument.
        std::vector<std::string> args = {"--ips", "127.0.0.1, 10.0.0", Fixture("echo.pcap")};
        if (connections) args.insert(args.begin(), "--connections");
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("10.0.0"), std::string::npos) << r.err;
        // The status is 2 as for other usage errors, but the message comes without the hint.
        EXPECT_EQ(r.err.find("--help"), std::string::npos) << r.err;
    }
}

TEST(CliErrors, HelpPrintsUsage) {
    const CliResult r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: linnavo-trace-cli [OPTIONS] FILE\n", 0), 0u);
    EXPECT_EQ(r.err, "");
}

// A file that cannot be read ends with the reader's message on standard error and nothing on
// standard output.
TEST(CliErrors, UnreadableFilesExitWithOne) {
    const std::string dir = TempDir();
    const std::string empty = dir + "/empty.pcap";
    const std::string text = dir + "/notes.pcap";
    // Opening the stream is enough to create the file with zero bytes.
    std::ofstream(empty, std::ios::binary).flush();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program runs.
    std::ofstream(text, std::ios::binary) << "these are notes, not packets\n";
    struct Case {
        std::string path;
        std::string message;
    };
    // The cases go from a path that does not exist, through a folder, to files that open but hold
    // no capture. The last two messages do not name the path.
    const std::vector<Case> cases = {
        {dir + "/missing.pcap", "Cannot open " + dir + "/missing.pcap: No such file or directory"},
        {dir, "Cannot open " + dir + ": Is a directory"},
        {empty, "The file is empty."},
        {text, "Not a .pcap or .pcapng file."},
    };
    for (const Case& c : cases) {
        // Row mode and connection mode must fail with the same message and status.
        for (const bool connections : {false, true}) {
            std::vector<std::string> args = {c.path};
            if (connections) args.insert(args.begin(), "--connections");
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.status, 1) << c.path;
            EXPECT_EQ(r.err, c.message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

// A read that fails part way is not the end of the file: the rows before it are printed, the
// failure is named, and the exit status says the file was not read.
TEST(CliErrors, AReadErrorIsReportedAfterTheRowsBeforeIt) {
    const std::string file = Fixture("move.pcap");
    // The complete result has to be taken before the variables below are set, because each program
    // started after that inherits them.
    const Rows whole = ParseRows(RunCli({file}).out);
    ::setenv("LD_PRELOAD", LT_READ_ERROR_SHIM, 1);
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    ::setenv("LT_READ_FAIL_FILE", file.c_str(), 1);
    ::setenv("LT_READ_FAIL_AFTER", "20000", 1);
    const CliResult r = RunCli({file});
    const CliResult connections = RunCli({"--connections", file});
    // Cleared before the first assertion: a failed ASSERT leaves the test at once, and the
    // preloaded library would then reach the programs of later tests.
    for (const char* name : {"LD_PRELOAD", "ASAN_OPTIONS", "LT_READ_FAIL_FILE", "LT_READ_FAIL_AFTER"}) ::unsetenv(name);

    const std::string message = "Read error in " + file + ": Input/output error; the rows before it are shown\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    const Rows shown = ParseRows(r.out);
    // Some rows but not all: this shows that the failure fell inside the file, not before the
    // first row or after the last. It also keeps the index into the complete rows in range below.
    ASSERT_GT(shown.rows.size(), 0u);
    ASSERT_LT(shown.rows.size(), whole.rows.size());
    // The rows shown must be an unchanged beginning of the complete list, with none altered or
    // skipped by the failure.
    for (std::size_t i = 0; i < shown.rows.size(); ++i) EXPECT_EQ(shown.rows[i], whole.rows[i]) << "row " << i;
    EXPECT_EQ(connections.status, 1);
    EXPECT_EQ(connections.err, message);
}

TEST(CliErrors, OutputThatCannotBeWritten) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail as on a full disk. Such an error may only surface when buffered
    // output is flushed, so the program has to check for it before choosing its exit status.
    const CliResult r = RunCli({Fixture("store-three-images.pcap")}, ">/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Cannot write the output: ", 0), 0u) << r.err;
}

TEST(CliErrors, DiagnosticLogFile) {
    const std::string dir = TempDir();
    const std::string log = dir + "/diag.log";
    const CliResult ok = RunCli({"--diag-log", log, Fixture("echo.pcap")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(std::filesystem::exists(log));

    // The parent folder does not exist and is not created. The run then ends before any row is
    // printed, even though the capture itself is readable.
    const std::string bad = dir + "/no-such-folder/diag.log";
    const CliResult r = RunCli({"--diag-log", bad, Fixture("echo.pcap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open " + bad + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace lt::test
