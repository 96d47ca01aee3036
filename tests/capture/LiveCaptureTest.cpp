#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture/CaptureThread.h"
#include "capture/Firewall.h"
#include "capture/LiveCapture.h"
#include "capture/LiveNet.h"
#include "tcp/RecordingTracker.h"

namespace lt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path TempFile(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("lt-live-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// Each test runs in a network namespace of its own: nothing but its own traffic on loopback. The
// capture runs the helper of the build tree.
using LiveCapture = ::testing::Test;
#define ENTER_OWN_NETWORK(loopbackUp)                                                                  \
    do {                                                                                               \
        std::string why;                                                                               \
        if (!test::EnterOwnNetwork(loopbackUp, why)) GTEST_SKIP() << why;                              \
        setenv("LT_CAPTURE_HELPER", LT_BINARY_DIR "/src/cli/linnavo-trace-capture", 1);                \
    } while (false)

// Waits until the capture has opened its interfaces (or ended).
bool WaitCapturing(TCaptureThread& th, const std::atomic<bool>& ended) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!th.capturing && !ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return th.capturing;
}

template <typename Done>
bool WaitFor(TcpTracker& t, Done done) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        {
            TcpTracker::Hold guard(t);
            if (done()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One connection on loopback: the client sends `request`, the server answers `answer`, both close.
void Exchange(const std::string& request, const std::string& answer) {
    test::Listener server;
    ASSERT_NE(server.port, 0);
    const int fd = test::ConnectLoopback(server.port);  // queued until accepted
    ASSERT_GE(fd, 0);
    std::thread peer([&] {
        const int fd = server.Accept();
        if (fd < 0) return;
        std::string got;
        char buf[65536];
        while (got.size() < request.size()) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        test::SendAll(fd, answer);
        close(fd);
    });
    EXPECT_TRUE(test::SendAll(fd, request));
    EXPECT_EQ(test::ReadAll(fd).size(), answer.size());
    close(fd);
    peer.join();
}

TEST_F(LiveCapture, AddressesOfTheInterfacesThenLoopbackOnce) {
    // On the machine itself: the IPv4 addresses with 127.0.0.1 last, then the IPv6 ones with ::1
    // last (when the machine has it), every address once.
    const std::vector<CaptureAddress> host = CaptureAddresses();
    ASSERT_FALSE(host.empty());
    std::size_t v4 = 0;
    while (v4 < host.size() && host[v4].ip.IsV4()) ++v4;
    ASSERT_GE(v4, 1u);
    EXPECT_EQ(host[v4 - 1].ip.Text(), "127.0.0.1");
    for (std::size_t i = v4; i < host.size(); ++i) EXPECT_TRUE(host[i].ip.IsV6()) << host[i].ip.Text();
    if (v4 < host.size()) EXPECT_EQ(host.back().ip.Text(), "::1");
    for (std::size_t i = 0; i < host.size(); ++i) {
        EXPECT_FALSE(host[i].device.empty());
        for (std::size_t j = i + 1; j < host.size(); ++j) EXPECT_NE(host[i].ip, host[j].ip);
    }
    // A machine with no other address still captures on loopback, in both families.
    ENTER_OWN_NETWORK(true);
    std::vector<std::string> own;
    std::vector<IpAddress> ips;
    for (const CaptureAddress& a : CaptureAddresses()) {
        own.push_back(a.ip.Text() + "@" + a.device);
        ips.push_back(a.ip);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"127.0.0.1@lo", "::1@lo"}));
    EXPECT_EQ(CaptureAddressesText(ips), "IPv4 127.0.0.1 and IPv6 ::1");
    // With IPv6 switched off there is no ::1, and the text says so.
    if (std::system("sysctl -q -w net.ipv6.conf.lo.disable_ipv6=1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sysctl failed";
    ips.clear();
    for (const CaptureAddress& a : CaptureAddresses()) ips.push_back(a.ip);
    EXPECT_EQ(CaptureAddressesText(ips), "IPv4 127.0.0.1 only");
}

// Addresses come from the interfaces, in their order, with 127.0.0.1 last; an interface holding
// several addresses (one of them under an alias label) is opened once.
TEST_F(LiveCapture, OneHandlePerInterfaceForAllItsAddresses) {
    ENTER_OWN_NETWORK(true);
    // No link-local addresses of their own (they would be made from random hardware addresses).
    for (const char* command : {"ip link add lt-v0 type veth peer name lt-v1", "ip link set lt-v0 addrgenmode none",
                                "ip link set lt-v1 addrgenmode none", "ip addr add 10.77.0.1/24 dev lt-v0",
                                "ip link set lt-v0 up", "ip link set lt-v1 up",
                                "ip addr add 10.77.1.1/32 dev lt-v0 label lt-v0:a", "ip addr add 10.9.9.9/32 dev lo",
                                "ip addr add 2001:db8:77::1/64 dev lt-v0 nodad", "ip addr add 2001:db8:77::9/128 dev lo",
                                "ip addr add 10.77.2.1/24 dev lt-v1", "ip addr add 2001:db8:77::2/64 dev lt-v1 nodad",
                                "ip link set lt-v1 down"}) {
        if (std::system((std::string(command) + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << command << " failed";
    }
    std::vector<std::string> seen;
    for (const CaptureAddress& a : CaptureAddresses()) seen.push_back(a.ip.Text() + "@" + a.device);
    // lt-v1 is down: its address is not one to capture on.
    EXPECT_EQ(seen, (std::vector<std::string>{"10.9.9.9@lo", "10.77.0.1@lt-v0", "10.77.1.1@lt-v0", "127.0.0.1@lo",
                                              "2001:db8:77::9@lo", "2001:db8:77::1@lt-v0", "::1@lo"}));

    test::RecordingTracker t;
    std::atomic<bool> ended{false};
    TCaptureThread th(t, "", "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    EXPECT_EQ(th.interfacesText,
              "IPv4 10.9.9.9, 10.77.0.1, 10.77.1.1, 127.0.0.1 and IPv6 2001:db8:77::9, 2001:db8:77::1, ::1");
    th.Terminate();
    th.WaitFor();
    EXPECT_EQ(th.errorText, "");
}

TEST_F(LiveCapture, LoopbackTrafficReachesTheTrackerAndTheRecording) {
    ENTER_OWN_NETWORK(true);
    const fs::path recording = TempFile("live.pcap");
    fs::remove(recording);
    test::RecordingTracker t;
    t.SetPortFilter("");
    std::atomic<bool> ended{false};
    TCaptureThread th(t, recording.string(), "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    EXPECT_EQ(th.interfacesText, "IPv4 127.0.0.1 and IPv6 ::1");

    // Larger than 64 KiB each way, so that loopback's segmentation offload hands over datagrams
    // of up to 64 KiB that must be kept whole.
    std::string request(300000, 'q'), answer(200000, 'a');
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 26);
    Exchange(request, answer);
    ASSERT_TRUE(WaitFor(t, [&] { return !t.events.empty() && t.events.back().kind == 'C'; }));
    th.Terminate();
    th.WaitFor();
    EXPECT_TRUE(ended);
    EXPECT_EQ(th.errorText, "");
    EXPECT_EQ(t.stream[0], request);
    EXPECT_EQ(t.stream[1], answer);
    EXPECT_EQ(t.Trace().find('G'), std::string::npos);
    EXPECT_EQ(th.packetsDropped, 0u);
    EXPECT_GE(th.packetsReceived, t.packets);

    // The recording is closed and whole: it reads back to the same streams, without a gap.
    EXPECT_EQ(fs::file_size(recording), th.recordedBytes.load());
    struct stat st {};
    ASSERT_EQ(stat(recording.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    test::RecordingTracker replay;
    replay.SetPortFilter("");
    TCaptureThread reader(replay, "", recording.string());
    reader.Start();
    reader.WaitFor();
    EXPECT_EQ(reader.errorText, "");
    EXPECT_EQ(replay.stream[0], request);
    EXPECT_EQ(replay.stream[1], answer);
    EXPECT_EQ(replay.Trace(), t.Trace());

    // A second capture continues the same recording.
    const std::uint64_t before = th.recordedBytes;
    {
        std::atomic<bool> secondEnded{false};
        TCaptureThread again(t, recording.string(), "");
        again.onTerminate = [&] { secondEnded = true; };
        again.Start();
        ASSERT_TRUE(WaitCapturing(again, secondEnded));
        Exchange("ping", "pong");
        ASSERT_TRUE(WaitFor(t, [&] { return t.stream[1].size() == answer.size() + 4 && t.events.back().kind == 'C'; }));
        again.Terminate();
        again.WaitFor();
        EXPECT_GT(again.recordedBytes, before);
        EXPECT_EQ(fs::file_size(recording), again.recordedBytes.load());
    }
}

// IPv6 on loopback is captured like IPv4: the connection's addresses are ::1, and the recording
// (raw IP records) reads back to the same events.
TEST_F(LiveCapture, Ipv6LoopbackTrafficReachesTheTrackerAndTheRecording) {
    ENTER_OWN_NETWORK(true);
    const fs::path recording = TempFile("live6.pcap");
    fs::remove(recording);
    test::RecordingTracker t;
    t.SetPortFilter("");
    std::string error;
    ASSERT_TRUE(t.SetIpFilter("::1", error));
    std::atomic<bool> ended{false};
    TCaptureThread th(t, recording.string(), "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    // Traffic over 127.0.0.1 is left out by the address list.
    Exchange("four", "four");
    test::Listener6 server;
    ASSERT_NE(server.port, 0);
    const int fd = test::ConnectLoopback6(server.port);
    ASSERT_GE(fd, 0);
    const int accepted = server.Accept();
    ASSERT_GE(accepted, 0);
    const std::string request(100000, 'r');
    std::thread peer([&] {
        std::string got;
        char buf[65536];
        while (got.size() < request.size()) {
            const ssize_t n = read(accepted, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        test::SendAll(accepted, "answer");
        close(accepted);
    });
    EXPECT_TRUE(test::SendAll(fd, request));
    EXPECT_EQ(test::ReadAll(fd), "answer");
    close(fd);
    peer.join();
    ASSERT_TRUE(WaitFor(t, [&] { return !t.events.empty() && t.events.back().kind == 'C'; }));
    th.Terminate();
    th.WaitFor();
    EXPECT_EQ(th.errorText, "");
    ASSERT_EQ(t.conns.size(), 1u);
    EXPECT_EQ(t.conns[0]->clientIp.TextWithPort(t.conns[0]->clientPort).rfind("[::1]:", 0), 0u);
    EXPECT_EQ(t.conns[0]->serverIp.TextWithPort(t.conns[0]->serverPort), "[::1]:" + std::to_string(server.port));
    EXPECT_EQ(t.stream[0], request);
    EXPECT_EQ(t.stream[1], "answer");

    test::RecordingTracker replay;
    replay.SetPortFilter("");
    TCaptureThread reader(replay, "", recording.string());
    reader.Start();
    reader.WaitFor();
    EXPECT_EQ(reader.errorText, "");
    EXPECT_EQ(replay.Trace(), t.Trace());
    EXPECT_EQ(replay.stream[0], request);
}

// Stopping is seen within about one wait on a quiet link, and between two bounded drains on a
// busy one. Measured and printed; the bound only catches a hang.
TEST_F(LiveCapture, StopsSoonOnQuietAndBusyLinks) {
    ENTER_OWN_NETWORK(true);
    for (const bool busy : {false, true}) {
        TcpTracker t;
        test::Listener server;
        t.SetPortFilter(std::to_string(server.port));
        std::atomic<bool> ended{false}, stopSending{false};
        TCaptureThread th(t, "", "");
        th.onTerminate = [&] { ended = true; };
        th.Start();
        ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;

        std::thread sink, source;
        if (busy) {
            sink = std::thread([&] {
                const int fd = server.Accept();
                test::ReadAll(fd);
                close(fd);
            });
            source = std::thread([&] {
                const int fd = test::ConnectLoopback(server.port);
                const std::string block(1 << 20, 'x');
                while (!stopSending && test::SendAll(fd, block)) {
                }
                close(fd);
            });
            EXPECT_TRUE(WaitFor(t, [&] { return t.packets > 1000; }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto asked = Clock::now();
        th.Terminate();
        while (!ended && Clock::now() - asked < std::chrono::seconds(5)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        th.WaitFor();
        stopSending = true;
        shutdown(server.fd, SHUT_RDWR);  // an accept still waiting returns
        if (source.joinable()) source.join();
        if (sink.joinable()) sink.join();
        std::printf("stop on a %s link: %.1f ms\n", busy ? "busy" : "quiet", ms);
        EXPECT_TRUE(ended);
        EXPECT_LT(ms, 2000.0);
        EXPECT_EQ(th.errorText, "");
    }
}

// A stop request made while the capture lags behind (here: held on the tracker's lock) still
// reads what the kernel holds: every connection made before the request is seen to its close.
TEST_F(LiveCapture, AStopReadsWhatTheKernelAlreadyHolds) {
    ENTER_OWN_NETWORK(true);
    test::RecordingTracker t;
    t.SetPortFilter("");
    std::atomic<bool> ended{false};
    TCaptureThread th(t, "", "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    constexpr int Connections = 12;  // more frames than one turn of reading takes
    {
        TcpTracker::Hold held(t);
        for (int i = 0; i < Connections; ++i) Exchange("ping " + std::to_string(i), "pong");
        th.Terminate();
    }
    th.WaitFor();
    EXPECT_EQ(th.errorText, "");
    std::size_t closes = 0;
    for (const auto& e : t.events) closes += e.kind == 'C';
    EXPECT_EQ(closes, static_cast<std::size_t>(Connections)) << t.Trace();
    EXPECT_EQ(th.packetsDropped, 0u);
}

// While the reader stalls, the kernel's ring keeps thousands of small frames (a ring of slots of
// the snapshot length would hold a few hundred and drop the rest).
TEST_F(LiveCapture, TheRingHoldsManySmallFramesWhileTheReaderStalls) {
    ENTER_OWN_NETWORK(true);
    test::RecordingTracker t;
    test::Listener server;
    t.SetPortFilter(std::to_string(server.port));
    std::atomic<bool> ended{false};
    TCaptureThread th(t, "", "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    constexpr int Connections = 400;  // each about ten small frames
    {
        TcpTracker::Hold stalled(t);
        std::thread sink([&] {
            for (int i = 0; i < Connections; ++i) {
                const int in = server.Accept();
                if (in < 0) return;
                test::ReadAll(in);
                close(in);
            }
        });
        for (int i = 0; i < Connections; ++i) {
            const int fd = test::ConnectLoopback(server.port);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(test::SendAll(fd, "x"));
            shutdown(fd, SHUT_WR);
            test::ReadAll(fd);  // one at a time: the listener's queue is short
            close(fd);
        }
        sink.join();
    }
    ASSERT_TRUE(WaitFor(t, [&] {
        std::size_t closes = 0;
        for (const auto& e : t.events) closes += e.kind == 'C';
        return closes == static_cast<std::size_t>(Connections);
    })) << th.packetsDropped << " dropped";
    th.Terminate();
    th.WaitFor();
    EXPECT_EQ(th.packetsDropped, 0u);
    EXPECT_GT(th.packetsReceived, static_cast<std::uint64_t>(Connections * 6));
}

// A captured interface that is deleted is named once, and opened again when it comes back with
// the same name and address; its traffic is then captured again.
TEST_F(LiveCapture, AnInterfaceThatComesBackIsCapturedAgain) {
    ENTER_OWN_NETWORK(true);
    // The peer end lives in a namespace of its own, so that traffic to it crosses the veth.
    const std::string peer = "lt-peer-" + std::to_string(getpid());
    struct PeerNamespace {
        std::string name;
        ~PeerNamespace() { std::system(("ip netns del " + name + " 2>/dev/null").c_str()); }
    } peerNamespace{peer};
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    if (!run("ip netns add " + peer)) GTEST_SKIP() << "ip netns add failed";
    auto makeLink = [&] {
        return run("ip link add lt-v0 type veth peer name lt-v1") && run("ip link set lt-v0 addrgenmode none") &&
               run("ip link set lt-v1 netns " + peer) &&
               run("ip addr add 10.77.0.1/24 dev lt-v0") && run("ip link set lt-v0 up") &&
               run("ip -n " + peer + " addr add 10.77.0.2/24 dev lt-v1") && run("ip -n " + peer + " link set lt-v1 up");
    };
    ASSERT_TRUE(makeLink());

    TcpTracker t;
    t.SetPortFilter("");
    std::atomic<bool> ended{false};
    TCaptureThread th(t, "", "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    EXPECT_EQ(th.interfacesText, "IPv4 10.77.0.1, 127.0.0.1 and IPv6 ::1");

    // A connection attempt to the peer: its SYN and the peer's reset cross the veth.
    auto knock = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        inet_pton(AF_INET, "10.77.0.2", &a.sin_addr);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
    };
    auto packets = [&] {
        TcpTracker::Hold guard(t);
        return t.packets;
    };
    auto waitNotice = [&](std::vector<std::string>& seen) {
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            for (std::string& n : th.TakeNotices()) seen.push_back(std::move(n));
            if (!seen.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    knock();
    ASSERT_TRUE(WaitFor(t, [&] { return t.packets >= 2; }));

    ASSERT_TRUE(run("ip link del lt-v0"));
    std::vector<std::string> lost;
    ASSERT_TRUE(waitNotice(lost));
    ASSERT_EQ(lost.size(), 1u);
    std::printf("%s\n", lost[0].c_str());
    EXPECT_EQ(lost[0].rfind("Lost interface lt-v0 (10.77.0.1): ", 0), 0u) << lost[0];
    EXPECT_NE(lost[0].find(". It is captured again when it comes back."), std::string::npos) << lost[0];

    ASSERT_TRUE(makeLink());
    std::vector<std::string> back;
    ASSERT_TRUE(waitNotice(back));
    EXPECT_EQ(back, (std::vector<std::string>{"Capturing on lt-v0 (10.77.0.1) again."}));
    const std::uint64_t before = packets();
    knock();
    EXPECT_TRUE(WaitFor(t, [&] { return t.packets >= before + 2; }));
    th.Terminate();
    th.WaitFor();
    EXPECT_EQ(th.errorText, "");
    EXPECT_TRUE(th.TakeNotices().empty());
}

// A field of /proc/thread-self/status ("CapEff", "NoNewPrivs"), as text.
std::string ThreadStatus(const std::string& field) {
    std::FILE* f = std::fopen("/proc/thread-self/status", "r");
    if (f == nullptr) return "";
    char line[256];
    std::string value;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const std::string text = line;
        if (text.rfind(field + ":", 0) == 0) {
            value = text.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\n") + 1);
        }
    }
    std::fclose(f);
    return value;
}

// The capture fields of the one child process of this test (the helper) that the status names.
std::map<std::string, std::string> HelperStatus() {
    std::map<std::string, std::string> fields;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);) {
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                const std::size_t start = line.find_first_not_of(" \t", colon + 1);
                fields[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
            }
        }
    }
    return fields;
}

// The capture thread, where captured traffic is decoded, holds no capability and may gain no
// privileges once it started the helper, even when started by root; the thread that started it
// keeps its own. The helper holds CAP_NET_RAW alone. The recording is written as before.
TEST_F(LiveCapture, DecodingRunsWithoutRootsCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "not root";
    ENTER_OWN_NETWORK(true);
    struct Watching : test::RecordingTracker {
        std::map<std::string, std::string> seen;
        void OnOpen(TcpConn& c) override {
            for (const char* field : {"CapEff", "CapPrm", "CapBnd", "CapAmb", "NoNewPrivs"}) seen[field] = ThreadStatus(field);
            RecordingTracker::OnOpen(c);
        }
    } t;
    t.SetPortFilter("");
    const fs::path recording = TempFile("dropped.pcap");
    fs::remove(recording);
    const std::string before = ThreadStatus("CapEff");
    std::atomic<bool> ended{false};
    TCaptureThread th(t, recording.string(), "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    Exchange("ping", "pong");
    ASSERT_TRUE(WaitFor(t, [&] { return !t.events.empty() && t.events.back().kind == 'C'; }));
    const std::map<std::string, std::string> helper = HelperStatus();
    EXPECT_EQ(helper.at("CapEff"), "0000000000002000");
    EXPECT_EQ(helper.at("CapPrm"), "0000000000002000");
    EXPECT_EQ(helper.at("CapBnd"), "0000000000002000");
    EXPECT_EQ(helper.at("NoNewPrivs"), "1");
    th.Terminate();
    th.WaitFor();
    for (const char* field : {"CapEff", "CapPrm", "CapBnd", "CapAmb"}) EXPECT_EQ(t.seen[field], "0000000000000000") << field;
    EXPECT_EQ(t.seen["NoNewPrivs"], "1");
    EXPECT_EQ(ThreadStatus("CapEff"), before);
    EXPECT_GT(th.recordedBytes.load(), 24u);
    EXPECT_EQ(fs::file_size(recording), th.recordedBytes.load());
}

// An exception while a frame is handled is carried past libpcap and ends the capture with its
// text; the recording is closed and the lock released.
TEST_F(LiveCapture, ExceptionInAFrameEndsTheCaptureWithItsText) {
    ENTER_OWN_NETWORK(true);
    struct Throwing : test::RecordingTracker {
        void OnData(TcpConn&, int, const std::uint8_t*, std::uint32_t, double) override {
            throw std::runtime_error("decoder failed");
        }
    } t;
    t.SetPortFilter("");
    const fs::path recording = TempFile("thrown.pcap");
    fs::remove(recording);
    std::atomic<bool> ended{false};
    TCaptureThread th(t, recording.string(), "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    ASSERT_TRUE(WaitCapturing(th, ended)) << th.errorText;
    Exchange("boom", "");
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    th.WaitFor();
    EXPECT_EQ(th.errorText, "decoder failed");
    EXPECT_TRUE(t.LockFree());
    EXPECT_EQ(fs::file_size(recording), th.recordedBytes.load());
}

TEST_F(LiveCapture, NoInterfaceToCaptureOnNamesEachAddress) {
    ENTER_OWN_NETWORK(false);  // loopback left down: nothing can be opened
    test::RecordingTracker t;
    const fs::path recording = TempFile("never.pcap");
    fs::remove(recording);
    std::atomic<bool> ended{false};
    TCaptureThread th(t, recording.string(), "");
    th.onTerminate = [&] { ended = true; };
    th.Start();
    th.WaitFor();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(th.capturing);
    const std::string prefix = "Could not capture on any interface. 127.0.0.1: error ";
    EXPECT_EQ(th.errorText.substr(0, prefix.size()), prefix) << th.errorText;
    EXPECT_GT(th.errorText.size(), prefix.size() + 2);
    EXPECT_EQ(th.errorText.substr(th.errorText.size() - 2), ". ");
    EXPECT_FALSE(fs::exists(recording));
}

TEST(FirewallRule, SucceedsWithoutRunningAnything) {
    std::string error = "left over";
    EXPECT_TRUE(AddFirewallRule(error));
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace lt
