// --sanitize with --live: real stores between dcmtk peers inside the test's own network
// namespace (root only; skipped otherwise); when the capture stops, the recording is sanitised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "capture/LiveNet.h"
#include "cli/CliRun.h"
#include "cli/LiveRun.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;

// Reads the file unconverted, byte for byte, so sizes and raw searches match what is on disk. A
// file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LiveSanitize, TheRecordingIsSanitisedWhenTheCaptureEnds) {
    for (const char* program : {"storescp", "storescu"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::string why;
    // Entered before a port is picked and before any peer starts, because ports belong to a
    // network namespace and the processes spawned later have to share this one.
    if (!EnterOwnNetwork(true, why)) GTEST_SKIP() << why;
    const std::string dir = TempDir();
    const std::string images = dir + "/images";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tools/fixtures/make_datasets.py " +
                           images + " >/dev/null").c_str()),
              0);
    const std::string port = std::to_string(FreePort());
    fs::create_directories(dir + "/received");
    const pid_t scp = Spawn({"storescp", "-aet", "LT_ARCHIVE", "-od", dir + "/received", port}, dir + "/scp.out",
                            dir + "/scp.err");
    // storescu connects only once, so the archive must be accepting connections before anything is
    // sent.
    ASSERT_TRUE(WaitListening(static_cast<unsigned>(std::stoul(port))));
    const std::string cli = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli";
    const std::string recording = dir + "/recording.pcap";
    const std::string copy = dir + "/for-vendor.pcap";
    // One run records to one file and writes the sanitised copy to another, so both can be
    // compared once it has ended.
    const pid_t run = Spawn({cli, "--live", "--ports", port, "--record", recording, "--record-images", "--sanitize", copy},
                            dir + "/cli.out", dir + "/cli.err");
    // Sending before the capture is ready would lose the start of the connection, and with it the
    // association that names the transfer syntaxes.
    ASSERT_TRUE(WaitForText(dir + "/cli.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << ReadText(dir + "/cli.err");
    ASSERT_EQ(WaitExit(Spawn({"storescu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", "127.0.0.1", port,
                              images + "/ct-doe.dcm", images + "/mr-mustermann.dcm"},
                             dir + "/scu.out", dir + "/scu.err"),
                       60),
              0);
    // The release closes the association, so once it is printed both stores have been captured and
    // the run can be stopped without cutting them off.
    ASSERT_TRUE(WaitForText(dir + "/cli.out", "A-RELEASE")) << ReadText(dir + "/cli.out");
    // SIGINT is the normal end of a live run here: the exit status must be 0, and the summary and
    // the copy checked below must exist by then.
    EXPECT_EQ(Stop(run, SIGINT), 0) << ReadText(dir + "/cli.err");
    Stop(scp, SIGTERM);
    StopAll();
    const std::string err = ReadText(dir + "/cli.err");
    EXPECT_NE(err.find("Values replaced: 4 person names"), std::string::npos) << err;
    EXPECT_NE(err.find("Written to " + copy + "."), std::string::npos) << err;
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string original = Bytes(recording), sanitised = Bytes(copy);
    // Values are overwritten in place, so the copy is exactly as long as the recording.
    EXPECT_EQ(original.size(), sanitised.size());
    // Each value is first looked for in the recording. Without that, its absence from the copy
    // would prove nothing, for instance if the fixture had changed.
    for (const char* value : {"DOE^JANE", "MUSTERMANN", "LT-PID-0001", "ACC-0001"}) {
        EXPECT_NE(original.find(value), std::string::npos) << value;
        EXPECT_EQ(sanitised.find(value), std::string::npos) << value;
    }
    EXPECT_EQ(std::system(("/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tests/sanitize/check_sanitize.py '" +
                           cli + "' '" + recording + "' '" + copy + "' " + port).c_str()),
              0);

    // Without --record the recording is a temporary file of the private folder, gone afterwards.
    const std::string runtime = dir + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Set in this process before the spawn, so that the second run can inherit it and put its
    // temporary recording where the test can look.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string second = dir + "/second.pcap";
    const pid_t scp2 = Spawn({"storescp", "-aet", "LT_ARCHIVE", "-od", dir + "/received", port}, dir + "/scp2.out",
                             dir + "/scp2.err");
    ASSERT_TRUE(WaitListening(static_cast<unsigned>(std::stoul(port))));
    // No --record this time, and --quiet, so the test has no printed release to wait for; the
    // pause after the store stands in for it.
    const pid_t run2 = Spawn({cli, "--live", "--ports", port, "--quiet", "--sanitize", second}, dir + "/cli2.out",
                             dir + "/cli2.err");
    ASSERT_TRUE(WaitForText(dir + "/cli2.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << ReadText(dir + "/cli2.err");
    ASSERT_EQ(WaitExit(Spawn({"storescu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", "127.0.0.1", port,
                              images + "/ct-doe.dcm"},
                             dir + "/scu2.out", dir + "/scu2.err"),
                       60),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Stop(run2, SIGINT), 0) << ReadText(dir + "/cli2.err");
    Stop(scp2, SIGTERM);
    StopAll();
    // Later tests in this process must not inherit a path that is about to be deleted.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(ReadText(dir + "/cli2.err").find("Written to " + second + "."), std::string::npos)
        << ReadText(dir + "/cli2.err");
    EXPECT_EQ(Bytes(second).find("DOE^JANE"), std::string::npos);
    // Only regular files count, so an empty folder left in the runtime directory is accepted while
    // a forgotten recording at any depth is not.
    std::size_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime)) left += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u) << "the temporary recording was not removed";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lt::test
