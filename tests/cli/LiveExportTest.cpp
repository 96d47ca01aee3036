// --export with --live: real stores between dcmtk peers inside the test's own network namespace
// (root only; skipped otherwise) become files while the capture runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture/LiveNet.h"
#include "cli/CliRun.h"
#include "cli/LiveRun.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;

// Counts the entries of a folder without throwing. A folder that does not exist yet sets the error
// code and gives 0, so the test can poll before the export has made it.
std::size_t FilesIn(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

TEST(LiveExport, StoresBecomeFilesWhileTheCaptureRuns) {
    for (const char* program : {"storescp", "storescu"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::string why;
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
    // The client must not start before the archive listens, or its connection would be refused.
    ASSERT_TRUE(WaitListening(static_cast<unsigned>(std::stoul(port))));
    const std::string objects = dir + "/objects";
    const pid_t cli = Spawn({std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli", "--live", "--ports", port,
                             "--quiet", "--export", objects},
                            dir + "/cli.out", dir + "/cli.err");
    // Waits until the capture is open: packets sent earlier would be missed, and with them the
    // start of the association that the stores belong to.
    ASSERT_TRUE(WaitForText(dir + "/cli.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << ReadText(dir + "/cli.err");
    ASSERT_EQ(WaitExit(Spawn({"storescu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", "127.0.0.1", port,
                              images + "/ct-doe.dcm", images + "/mr-mustermann.dcm", images + "/ct-large-nakamura.dcm"},
                             dir + "/scu.out", dir + "/scu.err"),
                       60),
              0);
    // Each file is there once its last fragment was captured, before the capture stops.
    for (int i = 0; i < 100 && FilesIn(objects) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above polls up to 100 times with 50 ms between, about 5 seconds. This count comes
    // before the stop, so files written only at shutdown would fail it.
    EXPECT_EQ(FilesIn(objects), 3u);
    // The program has to exit before its error output is read below, since the export summary is
    // looked for there.
    EXPECT_EQ(Stop(cli, SIGINT), 0);
    Stop(scp, SIGTERM);
    StopAll();
    // With --quiet not even the header line of the rows may reach standard output.
    EXPECT_EQ(ReadText(dir + "/cli.out"), "");
    // The line breaks at both ends make this match a whole line, so extra text before or after the
    // summary fails.
    EXPECT_NE(ReadText(dir + "/cli.err").find("\nExported 3 objects (0.5 MB) to " + objects + "\n"), std::string::npos)
        << ReadText(dir + "/cli.err");
    EXPECT_EQ(std::system(("/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tests/export/check_export.py '" +
                           objects + "' '" + images + "'").c_str()),
              0);
    // Reached only when no ASSERT above has failed, as those return early; the outputs then stay
    // in the folder for a look.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lt::test
