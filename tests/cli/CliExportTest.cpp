// --export through the built program: the rows as without it (none with --quiet), the files in
// the folder, one summary line on standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "cli/CliRun.h"

namespace lt::test {
namespace {

TEST(CliExport, RowsUnchangedAndOneSummaryLine) {
    const std::string dir = TempDir() + "/objects";
    const CliResult plain = RunCli({Fixture("store-three-images.pcap")});
    const CliResult exported = RunCli({"--export", dir, Fixture("store-three-images.pcap")});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, plain.out);
    EXPECT_EQ(exported.err, "Exported 3 objects (0.0 MB) to " + dir + "\n");

    const CliResult quiet = RunCli({"--quiet", "--export", dir, "--export-incomplete", Fixture("assoc-abort-during.pcap")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Exported 1 object (0.1 MB) to " + dir + ", 1 of them incomplete\n");
    EXPECT_EQ(std::system(("test $(ls '" + dir + "' | wc -l) -eq 4").c_str()), 0);

    // A folder that cannot be made: exit status 1 before anything is read.
    const CliResult refused = RunCli({"--export", "/proc/version/x", Fixture("echo.pcap")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Cannot use the export folder /proc/version/x"), std::string::npos);
}

// A write that fails (here a file size limit, as a full disk would) ends the export with the
// reason and exit status 1, and leaves no part-written file behind.
TEST(CliExport, AFailedWriteLeavesNoPartOfAFile) {
    const std::string base = TempDir();
    const std::string dir = base + "/objects";
    const std::string command = "bash -c \"trap '' XFSZ; ulimit -f 100; exec '" + std::string(LT_BINARY_DIR) +
                                "/src/cli/linnavo-trace-cli' --quiet --export '" + dir + "' '" +
                                Fixture("store-large.pcap") + "'\" 2>'" + base + "/err'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::FILE* f = std::fopen((base + "/err").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[4096] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "Cannot write into the export folder " + dir +
                                        ": File too large\nExported 0 objects (0.0 MB) to " + dir + "\n");
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0);
}

}  // namespace
}  // namespace lt::test
