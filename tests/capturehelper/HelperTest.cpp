/*
 * Checks the capture helper first from inside the test process and then as a built program. The
 * in-process tests parse option lists and send pcapng blocks through a pipe to the capture file
 * reader, so the writing and reading sides are held to one another. The program tests look at the
 * symbols and libraries of the binary, then spawn it and judge it by its exit status, its standard
 * output and its exact messages. Live tests start it through a fixture that waits for its capture
 * message before any traffic or signal is sent. Tests skip themselves where the rights or tools
 * they need are absent.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frames/CaptureFile.h"
#include "capture/LiveCapture.h"
#include "capture/LiveNet.h"
#include "packet/Packet.h"
#include "capturehelper/HelperRun.h"
#include "capturehelper/PcapngStream.h"
#include "cli/LiveRun.h"

namespace lt {
namespace {

using Clock = std::chrono::steady_clock;

// The path is built once from the build folder macro and handed out by reference, so callers can
// concatenate it freely.
const std::string& Helper() {
    static const std::string path = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-capture";
    return path;
}

// mkdtemp replaces the X's in place, so the name has to be a writable array and not a string
// literal. If no folder can be made, the tests fall back to /tmp itself.
std::string TempDir() {
    char name[] = "/tmp/lt-helper-test-XXXXXX";
    return mkdtemp(name) != nullptr ? name : "/tmp";
}

TEST(HelperOptions, ParsedOrRefusedWithTheReason) {
    struct Case {
        std::vector<const char*> args;
        std::string error;  // "" when accepted
    };
    // Ports 0 and 65536 lie just outside the accepted range. An empty list is accepted, while an
    // empty item inside a list is refused, and a refusal quotes the whole list, not just the bad
    // item. Descriptor 1 passes because it is open in the test process.
    const std::vector<Case> cases = {
        {{"--ports", "104,11112", "--ips", "10.0.0.7,127.0.0.1", "--fd", "1"}, ""},
        {{"--ports", "", "--ips", ""}, ""},
        {{"--ports", "104,,105"}, "--ports needs a list of ports separated by commas (got 104,,105)"},
        {{"--ports", "0"}, "--ports needs a list of ports separated by commas (got 0)"},
        {{"--ports", "65536"}, "--ports needs a list of ports separated by commas (got 65536)"},
        {{"--ips", "10.0.0"}, "--ips needs a list of IPv4 or IPv6 addresses separated by commas (got 10.0.0)"},
        {{"--ips", "::1,2001:db8::7%eth0,::ffff:10.0.0.7"}, ""},
        {{"--ips", "::1,2001:db8:::7"}, "--ips needs a list of IPv4 or IPv6 addresses separated by commas (got ::1,2001:db8:::7)"},
        {{"--fd", "987654"}, "--fd needs an open descriptor (got 987654)"},
        {{"--fd", "-1"}, "--fd needs an open descriptor (got -1)"},
        {{"--ports"}, "--ports needs a value"},
        {{"--live"}, "unknown option --live"},
    };
    for (const Case& c : cases) {
        // The parser gets its arguments as main would, with a program name at index 0 that is
        // included in the count.
        std::vector<const char*> argv = {"linnavo-trace-capture"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh objects for each case: an accepted case expects an empty error, which text left by
        // the case before would spoil.
        HelperOptions options;
        std::string error;
        const bool ok = ParseHelperOptions(static_cast<int>(argv.size()), argv.data(), options, error);
        EXPECT_EQ(ok, c.error.empty()) << c.args[0] << " " << error;
        EXPECT_EQ(error, c.error);
    }
    HelperOptions options;
    std::string error;
    const char* argv[] = {"h", "--ports", "104,11112", "--ips", "127.0.0.1"};
    ASSERT_TRUE(ParseHelperOptions(5, argv, options, error));
    EXPECT_EQ(options.ports, (std::set<std::uint16_t>{104, 11112}));
    EXPECT_EQ(options.ips.size(), 1u);
    EXPECT_EQ(options.ips.begin()->Text(), "127.0.0.1");
    const char* v6[] = {"h", "--ips", "2001:db8::7,::ffff:10.0.0.7"};
    ASSERT_TRUE(ParseHelperOptions(3, v6, options, error));
    // An IPv4-mapped entry stands for its IPv4 address too.
    std::set<std::string> texts;
    for (const IpAddress& ip : options.ips) texts.insert((ip.IsV4Mapped() ? "mapped " : "") + ip.Text());
    EXPECT_EQ(texts, (std::set<std::string>{"2001:db8::7", "10.0.0.7", "mapped 10.0.0.7"}));
}

// The stream as the decoding side reads it through a pipe: each frame with its interface's link
// type, its lengths, its bytes and the very time the live capture gives it.
TEST(HelperStream, ReadsBackThroughAPipeWithEveryInterfaceAndTime) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer needs its own thread. The 70000-byte frame is larger than the usual 65536-byte
    // pipe buffer, so its write blocks until the other side reads; on one thread the test would
    // hang.
    std::thread writer([fd = fds[1]] {
        PcapngStream out(fd);
        out.Section();
        // Frames name their interface by its position in the stream: this Ethernet one is 0 and
        // the raw IP one below is 1. Both must be written before the frames that refer to them.
        out.Interface(DLT_EN10MB, 262144);
        out.Interface(DLT_RAW, 262144);
        const std::uint8_t three[3] = {1, 2, 3};
        std::vector<std::uint8_t> large(70000, 0xAB);
        // A cut frame, with 3 bytes captured of 60 on the wire, at the last microsecond of its
        // second.
        out.Frame(0, 1766300000, 999999, three, 3, 60);
        out.Flush();
        out.Frame(1, 1766300001, 1, large.data(), static_cast<std::uint32_t>(large.size()),
                  static_cast<std::uint32_t>(large.size()));
        // A frame with no captured bytes at all, though 3 were on the wire, must still arrive as a
        // frame.
        out.Frame(0, 1766300002, 123456, three, 0, 3);
        out.Flush();
        // Closing the last writing end is what gives the reader its end of file.
        close(fd);
    });
    struct Seen {
        std::uint32_t link, cap, wire;
        double time;
        std::uint8_t first;
    };
    std::vector<Seen> seen;
    CaptureFileReader reader;
    const std::string error = reader.ReadDescriptor(
        fds[0], "the stream",
        [&](std::uint32_t link, const std::uint8_t* frame, std::uint32_t cap, std::uint32_t wire, double time) {
            // The first byte is read only when there is one; the third frame has none and records
            // 0.
            seen.push_back({link, cap, wire, time, cap > 0 ? frame[0] : std::uint8_t{0}});
        },
        [] { return false; }, [] { return true; });
    writer.join();
    close(fds[0]);
    EXPECT_EQ(error, "");
    ASSERT_EQ(seen.size(), 3u);
    // The times are compared for exact equality, so the expected value has to come from the same
    // steps, seconds plus microseconds / 1e6. Another route to the same time could round
    // differently in the last bit.
    auto liveTime = [](long sec, long usec) { return static_cast<double>(sec) + static_cast<double>(usec) / 1e6; };
    EXPECT_EQ(seen[0].link, static_cast<std::uint32_t>(DLT_EN10MB));
    EXPECT_EQ(seen[0].cap, 3u);
    EXPECT_EQ(seen[0].wire, 60u);
    EXPECT_EQ(seen[0].time, liveTime(1766300000, 999999));
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[1].link, static_cast<std::uint32_t>(DLT_RAW));
    EXPECT_EQ(seen[1].cap, 70000u);
    EXPECT_EQ(seen[1].time, liveTime(1766300001, 1));
    EXPECT_EQ(seen[1].first, 0xAB);
    EXPECT_EQ(seen[2].cap, 0u);
    EXPECT_EQ(seen[2].time, liveTime(1766300002, 123456));
}

// The program holds nothing that decodes traffic: no decoder, TLS, data set, tracker or file
// reader code is linked, and no library beyond libpcap's (no zlib, Qt or TLS library).
TEST(HelperProgram, LinksNothingButTheCaptureHandles) {
    // Returns what the command prints on standard output. A command that cannot be started gives
    // an empty text, and the exit status is not looked at.
    auto run = [](const std::string& command) {
        std::string text;
        if (std::FILE* p = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
            pclose(p);
        }
        return text;
    };
    const std::string symbols = run("nm -C " + Helper() + " 2>/dev/null");
    // The searches below pass when a name is absent, which an empty listing would also satisfy.
    // Finding one symbol that must be there first proves that the listing is real.
    ASSERT_NE(symbols.find("lt::LiveInterfaces::Open"), std::string::npos) << "nm gave nothing";
    for (const char* name : {"lt::DicomDecoder", "lt::TcpTracker", "lt::Tls", "lt::DcmObj",
                             "lt::CaptureFileReader", "lt::TCaptureThread", "inflate"}) {
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
    }
    const std::string libraries = run("ldd " + Helper());
    // The same guard for the library list: libpcap has to appear before the absence of others
    // means anything.
    EXPECT_NE(libraries.find("libpcap"), std::string::npos) << libraries;
    // The dot in "libz." keeps a library such as libzstd from matching.
    for (const char* name : {"libz.", "libQt", "libssl", "libcrypto"}) {
        EXPECT_EQ(libraries.find(name), std::string::npos) << name << "\n" << libraries;
    }
}

TEST(HelperProgram, RefusesToRunSetuidAndNamesTheRightInstead) {
    if (geteuid() != 0 || !test::HaveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    const std::string dir = TempDir();
    // The real user another, the effective root: as a setuid copy would run.
    const pid_t pid = test::Spawn({"setpriv", "--ruid", "65534", Helper()}, dir + "/out", dir + "/err");
    EXPECT_EQ(test::WaitExit(pid, 10), 1);
    EXPECT_EQ(test::ReadText(dir + "/out"), "");
    EXPECT_EQ(test::ReadText(dir + "/err"),
              "Error: linnavo-trace-capture refuses to run setuid or setgid. Remove that bit and grant it the "
              "capture right instead: sudo setcap cap_net_raw+ep /path/to/linnavo-trace-capture\n");
}

class HelperLive : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip here keeps the test body from running, but TearDown still runs.
        if (!test::EnterOwnNetwork(true, why)) GTEST_SKIP() << why;
        dir = TempDir();
    }
    void TearDown() override { test::StopAll(); }

    // The helper with its stream on a pipe whose reading end is returned in `readEnd`.
    pid_t Start(int& readEnd, const std::vector<std::string>& options = {}) {
        int fds[2];
        // Close-on-exec keeps both pipe ends from leaking into the helper. If it held a reading
        // end itself, closing ours would not break the pipe and the helper could not notice that
        // its reader had gone.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::vector<std::string> args = {Helper()};
        args.insert(args.end(), options.begin(), options.end());
        // Spawn takes a path for standard output, so the pipe's writing end is named through
        // /proc.
        const pid_t pid = test::Spawn(args, "/proc/self/fd/" + std::to_string(fds[1]), dir + "/err");
        // With our copy closed the helper holds the writing end alone, so a read loop ends once
        // the helper has exited.
        close(fds[1]);
        readEnd = fds[0];
        // The message shows that capturing has begun, so later packets are not missed. This is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(test::WaitForText(dir + "/err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << test::ReadText(dir + "/err");
        return pid;
    }
    std::string dir;
};

// A reader that goes away ends the helper at once, even on a quiet link; a stop signal ends it
// after its drain, with the final counts.
TEST_F(HelperLive, EndsWhenItsReaderGoesAwayOrOnAStopSignal) {
    int readEnd = -1;
    // Nothing in this test sends to port 104, so no frame is written whose failure could reveal
    // the closed pipe. The expected count of 0 packets relies on this too.
    pid_t pid = Start(readEnd, {"--ports", "104"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto asked = Clock::now();
    close(readEnd);
    EXPECT_EQ(test::WaitExit(pid, 5), 0) << test::ReadText(dir + "/err");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0);
    EXPECT_EQ(test::ReadText(dir + "/err"),
              "Capturing on IPv4 127.0.0.1 and IPv6 ::1\nStatistics: 0 packets captured, 0 dropped by the kernel.\n");

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal ends its helper, so each round starts a new one. It gets no port filter
        // because the listener's port is known only later.
        pid = Start(readEnd);
        // Traffic on the port: the stream grows while it runs.
        test::Listener listener;
        const int client = test::ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        close(client);
        asked = Clock::now();
        EXPECT_EQ(test::Stop(pid, sig, 5), 0) << sig;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0);
        std::string stream;
        char buffer[65536];
        // The stream is short enough to wait in the pipe, so it can be read after the helper has
        // exited.
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) stream.append(buffer, static_cast<std::size_t>(n));
        close(readEnd);
        EXPECT_GT(stream.size(), 28u + 20u);  // the section, an interface, frames
        const std::string err = test::ReadText(dir + "/err");
        // The packet count varies, so only the text around it is checked. The leading newline
        // requires the statistics to start a line of their own.
        EXPECT_NE(err.find("\nStatistics: "), std::string::npos) << err;
        EXPECT_NE(err.find(" packets captured, 0 dropped by the kernel.\n"), std::string::npos) << err;
    }
}

TEST_F(HelperLive, WithoutAnyInterfaceItSaysWhyAndWritesNoStream) {
    if (!test::HaveProgram("ip")) GTEST_SKIP() << "ip is missing";
    ASSERT_EQ(std::system("ip link set lo down"), 0);
    // Spawned directly, since Start would wait for a capture message that cannot come with the
    // loopback interface down.
    const pid_t pid = test::Spawn({Helper()}, dir + "/out", dir + "/err");
    EXPECT_EQ(test::WaitExit(pid, 10), 1);
    EXPECT_EQ(test::ReadText(dir + "/out"), "");
    const std::string err = test::ReadText(dir + "/err");
    // Searching backwards from position 0 makes this a prefix test; the error number and its text
    // are left open.
    EXPECT_EQ(err.rfind("Error: Could not capture on any interface. 127.0.0.1: error ", 0), 0u) << err;
}

}  // namespace
}  // namespace lt
