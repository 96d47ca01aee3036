// linnavo-trace-cli --sanitize over the real captures: the copy gives the same rows except the
// patient and study columns, has the same records, is read by tshark's DICOM dissector as the
// original is, and holds none of the original's patient values (check_sanitize.py).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "cli/CliRun.h"

namespace lt::test {
namespace {

// Runs a command line and gives back its output with stderr merged in, so a failed check can print
// the reason. status receives the wait status of pclose, not the bare exit code: on Linux an exit
// code of 1 arrives as 256, so compare it with 0 only.
std::string RunShell(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // Closed only after the output was read to its end; closing earlier could break the pipe under
    // a command that is still writing.
    status = pclose(p);
    return out;
}

// One capture of the parameterized suite. The fixture's name also forms the name of the copy and
// of the test, so it may be listed only once.
struct Case {
    const char* fixture;
    bool hasPatientData;  // the original shows patient values to look for
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, failures would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture; }

class SanitizeFixture : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeFixture, KeepsTheRowsAndLeavesNoPatientValue) {
    const Case& c = GetParam();
    const std::string out = ::testing::TempDir() + std::string("sanitized-") + c.fixture;
    // Removes the copy of an earlier run, so that the checks below see this run's file. The result
    // is ignored because there may be none.
    unlink(out.c_str());
    const CliResult run = RunCli({"--sanitize", out, Fixture(c.fixture)});
    // Fatal, since everything after it reads the copy.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("packets written"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, readable and
    // writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The copy has the input's format.
    std::ifstream in(Fixture(c.fixture), std::ios::binary), copy(out, std::ios::binary);
    // The first four bytes tell the capture format. They are compared with an explicit length, as
    // they may include zero bytes and have no terminator.
    char a[4] = {}, b[4] = {};
    in.read(a, 4);
    copy.read(b, 4);
    EXPECT_EQ(std::string(a, 4), std::string(b, 4));

    int status = 0;
    const std::string cli = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli";
    // The script gets the CLI, the original and the copy, in that order, each in single quotes so
    // that a path with spaces stays one argument.
    const std::string report = RunShell("/usr/bin/python3 " + std::string(LT_SOURCE_DIR) +
                                       "/tests/sanitize/check_sanitize.py '" + cli + "' '" + Fixture(c.fixture) +
                                       "' '" + out + "'",
                                   status);
    // With patient values in the original the script has to succeed. For the other captures its
    // exit status is not judged, only that none of three complaints appears in its output.
    if (c.hasPatientData) {
        EXPECT_EQ(status, 0) << report;
    } else {
        EXPECT_EQ(report.find("differ"), std::string::npos) << report;
        EXPECT_EQ(report.find("left in the copy"), std::string::npos) << report;
        EXPECT_EQ(report.find("malformed"), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SanitizeFixture,
    ::testing::Values(Case{"find.pcap", true}, Case{"move.pcap", true}, Case{"get.pcap", true},
                      Case{"store-implicit.pcap", true}, Case{"worklist.pcap", true}, Case{"store-large.pcap", true},
                      Case{"store-three-images.pcap", true}, Case{"store-stalled.pcap", true},
                      Case{"odil-store.pcap", true}, Case{"odil-store-joined.pcap", false},
                      Case{"mid-transfer.pcap", false}, Case{"assoc-abort-during.pcap", true},
                      Case{"echo.pcapng", false}, Case{"echo-bigendian.pcap", false}, Case{"tls-store.pcap", false},
                      Case{"find-ipv6.pcap", true}, Case{"store-three-images-ipv6.pcap", true},
                      Case{"assoc-abort-ipv6.pcap", true}, Case{"assoc-no-answer-ipv6.pcap", true},
                      Case{"mixed-ipv4-ipv6.pcap", true}, Case{"echo-ipv6.pcap", false},
                      Case{"tls-store-ipv6.pcap", false}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // Test names may hold only letters, digits and underscores, and must be unique in the
        // suite: find-ipv6.pcap becomes find_ipv6_pcap.
        std::string name = info.param.fixture;
        for (char& ch : name) {
            // The cast matters because std::isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The values of the whole set of fixtures, looked for in every copy: a copy of a capture that
// starts mid-transfer or joins late holds none of them either, though its rows show none.
TEST(SanitizeFixtures, NoKnownPatientValueInAnyCopy) {
    // Some entries are prefixes, to catch a whole family of values: ACC-000 also finds
    // ACC-0001-JD.
    const char* values[] = {"DOE^JANE", "DOE", "JANE", "MUSTERMANN", "NAKAMURA", "YUKI", "ROSSI", "MARIO",
                            "SVENSSON", "ERIK", "REFERRER", "ROBERT", "LT-PID-", "ACC-000", "19700101", "19650512",
                            "19821124", "19580830", "19910303", "SAMPLE HOSPITAL", "lt_tech01", "Ltpass-7319",
                            "CT HEAD W/O", "MR KNEE", "LINDQVIST", "OKAFOR", "TECHNICIAN^TOM", "OPERATOR^OLGA",
                            "HEAD CT FOR PATIENT"};
    for (const char* fixture : {"mid-transfer.pcap", "odil-store-joined.pcap", "odil-store-joined-late.pcap",
                                "assoc-abort-during.pcap", "store-stalled.pcap", "store-implicit.pcap",
                                "store-three-images.pcap", "worklist.pcap", "find.pcap", "move.pcap"}) {
        // The prefix differs from that of the parameterized suite, so tests running at the same
        // time do not overwrite each other's copies.
        const std::string out = ::testing::TempDir() + std::string("known-") + fixture;
        unlink(out.c_str());
        ASSERT_EQ(RunCli({"--sanitize", out, Fixture(fixture)}).status, 0);
        std::ifstream in(out, std::ios::binary);
        // Stream buffer iterators skip no whitespace, and the string keeps zero bytes, so the
        // search covers the whole file.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (const char* value : values) EXPECT_EQ(bytes.find(value), std::string::npos) << fixture << ": " << value;
    }
}

// A gzip-compressed capture is read through the decompressor and gives the same copy,
// uncompressed.
TEST(SanitizeFixtures, ACompressedCaptureGivesTheSameCopy) {
    const std::string dir = ::testing::TempDir();
    // With -c gzip writes to its output and leaves the fixture alone; the redirection replaces an
    // archive from an earlier run.
    ASSERT_EQ(std::system(("gzip -c '" + Fixture("find.pcap") + "' > '" + dir + "find.pcap.gz'").c_str()), 0);
    unlink((dir + "plain.pcap").c_str());
    unlink((dir + "unzipped.pcap").c_str());
    ASSERT_EQ(RunCli({"--sanitize", dir + "plain.pcap", Fixture("find.pcap")}).status, 0);
    ASSERT_EQ(RunCli({"--sanitize", dir + "unzipped.pcap", dir + "find.pcap.gz"}).status, 0);
    std::ifstream a(dir + "plain.pcap", std::ios::binary), b(dir + "unzipped.pcap", std::ios::binary);
    // The copies come from two separate runs and must agree in every byte, so output that varied
    // from run to run would fail here too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

// Each case breaks one rule about combining options, and must end with status 2 and name the rule
// on stderr.
TEST(SanitizeOptions, UsageErrors) {
    const std::string out = ::testing::TempDir() + "usage.pcap";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--sanitize-uids", Fixture("find.pcap")}, "--sanitize-uids needs --sanitize"},
        {{"--force", Fixture("find.pcap")}, "--force needs --sanitize"},
        {{"--sanitize", out, "--sanitize-key", "k", Fixture("find.pcap")}, "--sanitize-key needs --sanitize-uids"},
        {{"--sanitize", out, "--details", Fixture("find.pcap")}, "--details cannot be used with --sanitize"},
        {{"--sanitize", "", Fixture("find.pcap")}, "--sanitize needs a file"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Standard input as the capture is refused with status 1, not the 2 of the usage errors above.
    // The redirection keeps the run from waiting on a terminal.
    const CliResult pipe = RunCli({"--sanitize", out, "-"}, "</dev/null");
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.err.find("standard input"), std::string::npos) << pipe.err;
}

}  // namespace
}  // namespace lt::test
