// The live mode: option checks, and real stores between dcmtk peers captured on loopback inside
// the test's own network namespace (root only; skipped otherwise).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "capture/Builders.h"
#include "capture/CaptureThread.h"
#include "frames/FrameReader.h"
#include "capture/LiveNet.h"
#include "cli/CliRun.h"
#include "cli/CommandLine.h"
#include "cli/LiveRun.h"
#include "cli/Output.h"
#include "cli/RowPrinter.h"
#include "decoder/DicomDecoder.h"
#include "ui/DailyLog.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

bool Parse(std::vector<const char*> args, CliOptions& o, std::string& error) {
    args.insert(args.begin(), "linnavo-trace-cli");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(LiveOptions, ParsedAndChecked) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--live", "--duration", "2.5", "--record", "r.pcap", "--record-images", "--ports", "4242"}, o, error))
        << error;
    EXPECT_TRUE(o.live);
    EXPECT_DOUBLE_EQ(o.duration, 2.5);
    EXPECT_EQ(o.record, "r.pcap");
    EXPECT_TRUE(o.recordImages);
    EXPECT_EQ(o.file, "");

    for (const auto& [size, bytes] : std::vector<std::pair<const char*, std::uint64_t>>{
             {"1048576", 1048576}, {"1024k", 1048576}, {"100M", 100ull << 20}, {"2g", 2ull << 30}}) {
        CliOptions rotated;
        ASSERT_TRUE(Parse({"--live", "--record", "r.pcap", "--record-rotate", size}, rotated, error)) << error;
        EXPECT_EQ(rotated.recordRotate, bytes) << size;
    }

    CliOptions plain;
    ASSERT_TRUE(Parse({"--live", "--errors-only"}, plain, error));
    EXPECT_EQ(plain.duration, 0);
    EXPECT_EQ(plain.record, "");
    EXPECT_FALSE(plain.recordImages);

    const std::vector<std::pair<std::vector<const char*>, std::string>> errors = {
        {{"--duration", "5", "a.pcap"}, "--duration needs --live"},
        {{"--record", "r.pcap", "a.pcap"}, "--record needs --live"},
        {{"--record-images", "a.pcap"}, "--record-images needs --live"},
        {{"--live", "--connections"}, "--connections cannot be used with --live"},
        {{"--live", "--duration", "0"}, "--duration needs a positive number of seconds (got 0)"},
        {{"--live", "--duration=-3"}, "--duration needs a positive number of seconds (got -3)"},
        {{"--live", "--duration", "5s"}, "--duration needs a positive number of seconds (got 5s)"},
        {{"--live", "--duration", "nan"}, "--duration needs a positive number of seconds (got nan)"},
        {{"--live", "--duration", "1e300"}, "--duration needs a positive number of seconds (got 1e300)"},
        {{"--live", "--record-rotate", "1G"}, "--record-rotate needs --record"},
        {{"--live", "--record", "r", "--record-rotate", "1023K"}, "--record-rotate needs a size from 1M to 2G (got 1023K)"},
        {{"--live", "--record", "r", "--record-rotate", "3G"}, "--record-rotate needs a size from 1M to 2G (got 3G)"},
        {{"--live", "--record", "r", "--record-rotate", "1.5G"}, "--record-rotate needs a size from 1M to 2G (got 1.5G)"},
        {{"--live", "--record", "r", "--record-rotate", "99999999999M"},
         "--record-rotate needs a size from 1M to 2G (got 99999999999M)"},
    };
    for (const auto& [args, message] : errors) {
        CliOptions bad;
        EXPECT_FALSE(Parse(args, bad, error)) << message;
        EXPECT_EQ(error, message);
    }
}

// With a writer, a reader who does not read holds neither the writes nor the end: once the pipe
// is full the oldest waiting texts make room and their rows are counted, and the end comes at its
// deadline. A reader who reads gets every byte in order.
TEST(LiveOutput, AReaderWhoDoesNotReadHoldsNothing) {
    for (const bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "read" : "not read");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        std::FILE* file = fdopen(fds[1], "w");
        std::string got;
        std::thread reader;
        if (reading) {
            reader = std::thread([&] {
                char buf[4096];
                for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            });
        }
        std::string all;
        {
            Output output(file);
            output.StartWriter(reading ? 1u << 20 : 1000);
            for (int i = 0; i < 60; ++i) {
                // One row with its details, as the details output has them.
                const std::string text = "row " + std::to_string(i) + "\n    " + std::string(280, 'd') + "\n\n";
                EXPECT_TRUE(output.Write(text));
                all += text;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(output.FinishWriter(reading ? 10.0 : 0.2), reading);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            if (reading) {
                EXPECT_EQ(output.RowsLeftOut(), 0u);
            } else {
                EXPECT_GT(output.RowsLeftOut(), 40u);  // the pipe holds about a dozen, the queue three
            }
            EXPECT_FALSE(output.Failed());
        }
        std::fclose(file);
        if (reader.joinable()) reader.join();
        if (!reading) {
            char buf[65536];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            got.assign(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            // The pipe holds whole rows in their order (the last perhaps cut).
            EXPECT_GT(got.size(), 3000u);
            int last = -1;
            for (std::size_t at = 0; at < got.size();) {
                ASSERT_EQ(got.compare(at, 4, "row "), 0) << at;
                const int n = std::stoi(got.substr(at + 4, 3));
                EXPECT_GT(n, last);
                last = n;
                const std::string text = "row " + std::to_string(n) + "\n    " + std::string(280, 'd') + "\n\n";
                EXPECT_EQ(got.compare(at, text.size(), text, 0, std::min(text.size(), got.size() - at)), 0) << at;
                at += text.size();
            }
        } else {
            EXPECT_EQ(got, all);
        }
        close(fds[0]);
    }
}

const std::string& Program() {
    static const std::string path = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli";
    return path;
}

// The capture helper, found next to the program.
const std::string& Helper() {
    static const std::string path = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-capture";
    return path;
}

// The made-up images of the fixture captures, written once per test program.
const std::vector<std::string>& Images() {
    static const std::vector<std::string> files = [] {
        const std::string dir = test::TempDir();
        const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) +
                                    "/tools/fixtures/make_datasets.py " + dir + " >/dev/null";
        std::vector<std::string> list;
        if (std::system(command.c_str()) != 0) return list;
        for (const char* name : {"ct-doe", "mr-mustermann", "sc-rossi", "ct-large-nakamura"}) {
            list.push_back(dir + "/" + name + ".dcm");
        }
        return list;
    }();
    return files;
}

class LiveCli : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"storescp", "storescu", "tcpdump"}) {
            if (!test::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
        }
        std::string why;
        if (!test::EnterOwnNetwork(true, why)) GTEST_SKIP() << why;
        dir = test::TempDir();
        port = std::to_string(test::FreePort());
    }
    void TearDown() override {
        if (scp > 0) test::Stop(scp, SIGTERM);
        test::StopAll();
    }

    // Loopback like an Ethernet link: MTU 1500 and no segmentation offload, so a store travels
    // in segments of 1448 bytes, most of them inside the pixel data of one PDV.
    void EthernetLikeLoopback() {
        if (!test::HaveProgram("ethtool") || !test::HaveProgram("ip")) GTEST_SKIP() << "ip or ethtool is missing";
        ASSERT_EQ(test::WaitExit(test::Spawn({"ip", "link", "set", "lo", "mtu", "1500"}, "/dev/null", "/dev/null"), 10), 0);
        ASSERT_EQ(test::WaitExit(test::Spawn({"ethtool", "-K", "lo", "tso", "off", "gso", "off", "gro", "off"},
                                             "/dev/null", "/dev/null"),
                                 10),
                  0);
    }

    // Asserts in the caller: ASSERT_NO_FATAL_FAILURE(StartArchive()).
    void StartArchive() {
        fs::create_directories(dir + "/received");
        scp = test::Spawn({"storescp", "-aet", "LT_ARCHIVE", "-od", dir + "/received", port}, dir + "/scp.out",
                          dir + "/scp.err");
        ASSERT_TRUE(test::WaitListening(static_cast<unsigned>(std::stoul(port))));
    }

    // Sends the images in one association and waits for the client's end.
    void Store() {
        ASSERT_EQ(Images().size(), 4u) << "the images could not be made";
        std::vector<std::string> args = {"storescu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", "127.0.0.1", port};
        args.insert(args.end(), Images().begin(), Images().end());
        ASSERT_EQ(test::WaitExit(test::Spawn(args, dir + "/scu.out", dir + "/scu.err"), 60), 0)
            << test::ReadText(dir + "/scu.err");
    }

    pid_t StartCli(const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = {Program(), "--live", "--ports", port};
        args.insert(args.end(), options.begin(), options.end());
        const pid_t pid = test::Spawn(args, dir + "/" + name + ".out", dir + "/" + name + ".err");
        EXPECT_TRUE(test::WaitForText(dir + "/" + name + ".err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n"))
            << test::ReadText(dir + "/" + name + ".err");
        return pid;
    }

    std::string dir;
    std::string port;
    pid_t scp = -1;
};

// Whole rows: the live times are the recording's microseconds, so even times and durations match.
// Another capture tool stamps the same frames a few microseconds apart, so with `ownStamps` the
// time, the duration and a rate are left out.
void ExpectSameRows(const test::Rows& a, const test::Rows& b, const std::string& what, bool ownStamps = false) {
    ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        test::Row x = a.rows[i], y = b.rows[i];
        if (ownStamps) {
            for (test::Row* r : {&x, &y}) {
                r->erase("Time");
                r->erase("Duration");
                if ((*r)["Size"].find("/s") != std::string::npos) r->erase("Size");
            }
        }
        EXPECT_EQ(x, y) << what << ", row " << i;
    }
}

TEST_F(LiveCli, StoresCapturedLiveMatchTheirRecordingAndTcpdump) {
    EthernetLikeLoopback();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    std::uintmax_t sizes[2] = {0, 0};
    for (const bool images : {false, true}) {
        SCOPED_TRACE(images ? "with images" : "images left out");
        const std::string name = images ? "with-images" : "without-images";
        const std::string recording = dir + "/" + name + ".pcap";
        const std::string dumped = dir + "/" + name + "-tcpdump.pcap";
        const pid_t dump =
            test::Spawn({"tcpdump", "-i", "lo", "-Z", "root", "-s", "262144", "-B", "65536", "--immediate-mode", "-U", "-w", dumped,
                         "tcp", "port", port},
                        dir + "/tcpdump.out", dir + "/tcpdump.err");
        ASSERT_TRUE(test::WaitForText(dir + "/tcpdump.err", "listening on"));
        std::vector<std::string> options = {"--record", recording};
        if (images) options.push_back("--record-images");
        const pid_t cli = StartCli(options, name);
        ASSERT_NO_FATAL_FAILURE(Store());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last acknowledgements
        // SIGINT and SIGTERM both stop the capture cleanly.
        EXPECT_EQ(test::Stop(cli, images ? SIGTERM : SIGINT), 0);
        test::Stop(dump, SIGINT);
        const std::string err = test::ReadText(dir + "/" + name + ".err");
        EXPECT_NE(err.find(" dropped by the kernel.\n"), std::string::npos) << err;
        EXPECT_NE(err.find(", 0 dropped by the kernel.\n"), std::string::npos) << err;
        EXPECT_NE(test::ReadText(dir + "/tcpdump.err").find("\n0 packets dropped by kernel"), std::string::npos);

        // The rows of the live capture.
        const test::Rows live = test::ParseRows(test::ReadText(dir + "/" + name + ".out"));
        const std::vector<std::string> commands = test::Column(live, "Command");
        const std::vector<std::string> expected = {"A-ASSOCIATE", "C-STORE-RQ", "C-STORE-RSP", "C-STORE-RQ",
                                                   "C-STORE-RSP", "C-STORE-RQ", "C-STORE-RSP", "C-STORE-RQ",
                                                   "C-STORE-RSP", "A-RELEASE"};
        EXPECT_EQ(commands, expected);
        EXPECT_EQ(test::Column(live, "Patient"),
                  (std::vector<std::string>{"", "DOE^JANE", "", "MUSTERMANN^MAX", "", "ROSSI^MARIO", "",
                                            "NAKAMURA^YUKI", "", ""}));
        for (const test::Row& row : live.rows) EXPECT_EQ(row.at("Level"), "info") << row.at("Command") << " " << row.at("Status");
        EXPECT_EQ(live.rows.front().at("Source"), "LT_CT_SCANNER (127.0.0.1)");

        // The recording read back as a file, and tcpdump's capture of the same traffic, give the
        // same rows (with images left out, the zeros put back leave no gap).
        const test::CliResult replay = test::RunCli({"--ports", port, recording});
        EXPECT_EQ(replay.status, 0) << replay.err;
        ExpectSameRows(live, test::ParseRows(replay.out), "recording");
        const test::CliResult other = test::RunCli({"--ports", port, dumped});
        ExpectSameRows(live, test::ParseRows(other.out), "tcpdump", true);

        // Nothing lost: the same segments in both.
        const test::PcapCount ours = test::CountPcap(recording), theirs = test::CountPcap(dumped);
        EXPECT_GT(ours.records, 20);
        EXPECT_EQ(ours.records, theirs.records);
        struct stat st {};
        ASSERT_EQ(stat(recording.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), fs::file_size(recording));
        sizes[images] = fs::file_size(recording);
        if (images) {
            EXPECT_GT(sizes[1], fs::file_size(dumped) * 8 / 10);
        }
    }
    // Without images the recording is far smaller (the large CT alone holds 512 KiB of pixels).
    EXPECT_LT(sizes[0] * 4, sizes[1]) << sizes[0] << " " << sizes[1];
}

// capinfos and tshark read the file to its end without a complaint, `records` packets of which
// the largest holds `largest` bytes.
void ExpectToolsRead(const std::string& file, long records, unsigned long largest) {
    const std::string out = file + ".tool.out", err = file + ".tool.err";
    EXPECT_EQ(test::WaitExit(test::Spawn({"capinfos", "-c", file}, out, err), 60), 0);
    EXPECT_EQ(test::ReadText(err), "");
    EXPECT_NE(test::ReadText(out).find("Number of packets:   " + std::to_string(records) + "\n"), std::string::npos)
        << test::ReadText(out);
    EXPECT_EQ(test::WaitExit(test::Spawn({"tshark", "-n", "-r", file, "-T", "fields", "-e", "frame.cap_len"}, out, err), 120),
              0);
    std::string complaints = test::ReadText(err);
    const std::string rootNotice = "Running as user \"root\" and group \"root\". This could be dangerous.\n";
    if (complaints.rfind(rootNotice, 0) == 0) complaints.erase(0, rootNotice.size());
    EXPECT_EQ(complaints, "");
    std::istringstream lengths(test::ReadText(out));
    long frames = 0;
    unsigned long most = 0;
    for (unsigned long length; lengths >> length; ++frames) most = std::max(most, length);
    EXPECT_EQ(frames, records);
    EXPECT_EQ(most, largest);
}

TEST_F(LiveCli, CaptureToolsReadTheRecording) {
    for (const char* program : {"capinfos", "tshark"}) {
        if (!test::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string recording = dir + "/tools.pcap";
    const pid_t cli = StartCli({"--record", recording, "--record-images"}, "tools");
    ASSERT_NO_FATAL_FAILURE(Store());
    EXPECT_EQ(test::Stop(cli, SIGINT), 0);
    const test::PcapCount count = test::CountPcap(recording);
    EXPECT_GT(count.largest, 1500u);  // loopback's offload hands over datagrams of up to 64 KiB

    ExpectToolsRead(recording, count.records, count.largest);

    // Offload on other links (and big TCP on loopback) hands over datagrams above 64 KiB, with
    // an IPv4 total length of 0; the recorder keeps them whole and the tools read them.
    const std::string big = dir + "/big.pcap";
    {
        DicomDecoder decoder;
        TCaptureThread recorder(decoder, big, "");
        test::DatagramFields fields;
        fields.payload = std::string(100000, 'x');
        fields.totalLength = 0;
        const test::Bytes d = test::Datagram(fields);
        TcpTracker::Hold guard(decoder);
        recorder.OpenRecording(TCaptureThread::RecordMode::Fresh);
        FrameReader(recorder).ProcessFrame(101, d.data(), static_cast<std::uint32_t>(d.size()),
                                           static_cast<std::uint32_t>(d.size()), 1e9);
        recorder.CloseRecording();
    }
    EXPECT_EQ(test::CountPcap(big).largest, 100040u);
    ExpectToolsRead(big, 1, 100040);
}

TEST_F(LiveCli, ShortWriteOfTheRecordingIsReportedAndTheCaptureGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string recording = dir + "/short.pcap";
    // 100 blocks of 512 bytes at most; the write that passes the limit fails instead of killing.
    const std::string command = "ulimit -f 100; trap '' XFSZ; exec \"$0\" --live --ports " + port + " --record " +
                                recording + " --record-images";
    const pid_t cli = test::Spawn({"/bin/sh", "-c", command, Program()}, dir + "/short.out", dir + "/short.err");
    ASSERT_TRUE(test::WaitForText(dir + "/short.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n"));
    ASSERT_NO_FATAL_FAILURE(Store());
    EXPECT_EQ(test::Stop(cli, SIGINT), 1);  // the recording stopped early
    const std::string err = test::ReadText(dir + "/short.err");
    EXPECT_NE(err.find("Recording stopped: "), std::string::npos) << err;
    // The file ends with its last whole record, and the rows are all there.
    const test::PcapCount count = test::CountPcap(recording);
    EXPECT_GT(count.records, 0);
    EXPECT_LE(fs::file_size(recording), 51200u);
    const test::CliResult replay = test::RunCli({"--ports", port, recording});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(test::Column(test::ParseRows(test::ReadText(dir + "/short.out")), "Command").size(), 10u);
}

TEST_F(LiveCli, ASecondCopyOrAFullDiskIsRefusedAtTheStart) {
    const std::string recording = dir + "/shared.pcap";
    const pid_t first = StartCli({"--record", recording}, "first");
    const test::CliResult second = test::RunCli({"--live", "--duration", "0.2", "--record", recording});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Cannot open " + recording + ": another copy of the program is recording to it\n");
    EXPECT_EQ(test::Stop(first, SIGINT), 0);
    const test::CliResult replay = test::RunCli({recording});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(fs::file_size(recording), 24u);

    // No room for even the file header (as on a full disk): said at once, exit 1. The limit is the
    // program's alone (its output goes through a pipe), and its status comes back as the output.
    const std::string full = dir + "/full.pcap";
    const std::string command = "{ (ulimit -f 0; trap '' XFSZ; exec \"$0\" --live --duration 0.2 --record " + full +
                                ") 2>&1; echo \"status $?\"; } | cat";
    const pid_t cli = test::Spawn({"/bin/sh", "-c", command, Program()}, dir + "/full.out", "/dev/null");
    EXPECT_EQ(test::WaitExit(cli, 20), 0);
    EXPECT_EQ(test::ReadText(dir + "/full.out"), "Cannot write the header of " + full + ": File too large\nstatus 1\n");
    EXPECT_EQ(fs::file_size(full), 0u);
}

TEST_F(LiveCli, RotationGoesOnInNumberedFiles) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string recording = dir + "/rotated.pcap";
    const pid_t cli = StartCli({"--record", recording, "--record-images", "--record-rotate", "1M"}, "rotated");
    ASSERT_NO_FATAL_FAILURE(Store());  // the images twice: more than 1 MiB
    ASSERT_NO_FATAL_FAILURE(Store());
    EXPECT_EQ(test::Stop(cli, SIGINT), 0);
    const std::vector<std::string> rows = test::Column(test::ParseRows(test::ReadText(dir + "/rotated.out")), "Command");
    std::size_t replayed = 0;
    for (const std::string& file : {recording, dir + "/rotated.1.pcap"}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LE(fs::file_size(file), 1048576u) << file;
        EXPECT_GT(test::CountPcap(file).records, 0) << file;
        const test::CliResult replay = test::RunCli({"--ports", port, file});
        EXPECT_EQ(replay.status, 0) << replay.err;
        replayed += test::Column(test::ParseRows(replay.out), "Command").size();
    }
    EXPECT_FALSE(fs::exists(dir + "/rotated.2.pcap"));
    EXPECT_GE(replayed, rows.size() / 2);  // the second file starts inside an association
}

// A stop at once after the store: what the kernel held at the stop is still read, so the store
// ends with its release row. A closed terminal (SIGHUP) stops the capture as SIGTERM does.
TEST_F(LiveCli, AStopRightAfterAStoreKeepsItsLastRows) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        const pid_t cli = StartCli({}, "at-once");
        ASSERT_NO_FATAL_FAILURE(Store());
        EXPECT_EQ(test::Stop(cli, signal), 0);
        const std::vector<std::string> commands =
            test::Column(test::ParseRows(test::ReadText(dir + "/at-once.out")), "Command");
        ASSERT_EQ(commands.size(), 10u) << test::ReadText(dir + "/at-once.out");
        EXPECT_EQ(commands.back(), "A-RELEASE");
        EXPECT_NE(test::ReadText(dir + "/at-once.err").find(" dropped by the kernel.\n"), std::string::npos);
    }
}

// Standard output to a pipe nobody reads: neither a stop request nor the duration waits for it.
TEST_F(LiveCli, AnOutputNobodyReadsHoldsNeitherTheStopNorTheDuration) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string fifo = dir + "/rows.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // open, never read
    ASSERT_GE(held, 0);
    fcntl(held, F_SETPIPE_SZ, 4096);
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "--duration" : "SIGTERM");
        std::vector<std::string> args = {Program(), "--live", "--ports", port, "--details"};
        if (timed) args.insert(args.end(), {"--duration", "3"});
        const auto start = std::chrono::steady_clock::now();
        const pid_t cli = test::Spawn(args, fifo, dir + "/stuck.err");
        ASSERT_TRUE(test::WaitForText(dir + "/stuck.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n"));
        ASSERT_NO_FATAL_FAILURE(Store());  // far more than the pipe holds
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        const int status = timed ? test::WaitExit(cli, 20) : test::Stop(cli, SIGTERM);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                             (timed ? start : asked)).count();
        std::printf("%s: ended after %.2f s\n", timed ? "--duration 3" : "SIGTERM", seconds);
        EXPECT_EQ(status, 0) << test::ReadText(dir + "/stuck.err");
        EXPECT_LT(seconds, timed ? 6.0 : 3.0);  // a second in the program's own promise; margin for load
        EXPECT_NE(test::ReadText(dir + "/stuck.err").find(" dropped by the kernel.\n"), std::string::npos);
    }
    close(held);
}

// Each thread of the process: its id, effective capabilities and no-new-privileges flag.
std::vector<std::string> ThreadPrivileges(pid_t pid) {
    std::vector<std::string> threads;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::istringstream status(test::ReadText(task.path().string() + "/status"));
        std::string caps, nnp;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("CapEff:", 0) == 0) caps = line.substr(line.find_first_not_of(" \t", 7));
            if (line.rfind("NoNewPrivs:", 0) == 0) nnp = line.substr(line.find_first_not_of(" \t", 11));
        }
        const bool main = task.path().filename() == std::to_string(pid);
        threads.push_back(std::string(main ? "main" : "other") + " " + caps + " " + nnp);
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// The processes the given one started.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::istringstream list(test::ReadText(task.path().string() + "/children"));
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

// As root, once capturing: no thread of the program holds a capability, none may gain
// privileges; the capture helper it started holds CAP_NET_RAW alone. The recording is written as
// before.
TEST_F(LiveCli, AsRootOnlyTheHelperKeepsTheRightToCapture) {
    if (geteuid() != 0) GTEST_SKIP() << "not root";
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string recording = dir + "/root.pcap";
    const pid_t cli = StartCli({"--record", recording}, "root");
    const std::vector<std::string> expected = {"main 0000000000000000 1", "other 0000000000000000 1",
                                               "other 0000000000000000 1", "other 0000000000000000 1"};
    const std::vector<std::string> helperExpected = {"main 0000000000002000 1"};
    std::vector<std::string> seen, helperSeen;
    for (int i = 0; i < 100 && (seen != expected || helperSeen != helperExpected); ++i) {
        seen = ThreadPrivileges(cli);
        const std::vector<pid_t> children = Children(cli);
        helperSeen = children.size() == 1 ? ThreadPrivileges(children[0]) : std::vector<std::string>{};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(helperSeen, helperExpected);
    ASSERT_NO_FATAL_FAILURE(Store());
    EXPECT_EQ(test::Stop(cli, SIGINT), 0);
    EXPECT_EQ(test::Column(test::ParseRows(test::ReadText(dir + "/root.out")), "Command").size(), 10u);
    EXPECT_GT(test::CountPcap(recording).records, 20);
}

TEST_F(LiveCli, WithoutTheRightToCaptureItSaysWhy) {
    if (!test::HaveProgram("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // A second interface with an address: each address is named, in the order of the interfaces.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "add", "lt-v0", "type", "veth", "peer", "name", "lt-v1"},
          {"ip", "addr", "add", "10.77.0.1/24", "dev", "lt-v0"}, {"ip", "link", "set", "lt-v0", "up"}}) {
        ASSERT_EQ(test::WaitExit(test::Spawn(command, "/dev/null", "/dev/null"), 10), 0) << command[1];
    }
    const std::string out = dir + "/noright.out", err = dir + "/noright.err";
    const pid_t cli = test::Spawn({"setpriv", "--inh-caps=-all", "--bounding-set=-net_raw,-net_admin", Program(),
                                   "--live", "--duration", "5"},
                                  out, err);
    EXPECT_EQ(test::WaitExit(cli, 20), 1);
    EXPECT_EQ(test::ReadText(out), "");
    EXPECT_EQ(test::ReadText(err),
              "Could not capture on any interface. 10.77.0.1: error socket: Operation not permitted. "
              "127.0.0.1: error socket: Operation not permitted. ::1: error socket: Operation not permitted. \n"
              "Capturing needs the CAP_NET_RAW capability, which only the capture helper holds. To grant it, run:\n"
              "    sudo setcap cap_net_raw+ep " + Helper() + "\n"
              "(again after every update; the README shows how to keep it to the members of one group).\n");
}

TEST_F(LiveCli, DurationEndsTheCaptureAndTheRecordingIsPrivate) {
    const std::string recording = dir + "/timed.pcap";
    const auto start = std::chrono::steady_clock::now();
    const test::CliResult timed = test::RunCli({"--live", "--duration", "0.5", "--record", recording});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(timed.status, 0) << timed.err;
    EXPECT_GE(seconds, 0.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(timed.out, "Level\t#\tTime\tSource\tDestination\tCommand\tStatus\tSOP Class\tPatient\t"
                         "Accession / Study\tSize\tDuration\n");
    EXPECT_EQ(timed.err, "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n0 packets captured, 0 dropped by the kernel.\n");
    struct stat st {};
    ASSERT_EQ(stat(recording.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 24);

    // A link in the recording's place is not followed.
    const std::string target = dir + "/target", link = dir + "/link.pcap";
    {
        std::FILE* f = std::fopen(target.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    fs::create_symlink(target, link);
    const test::CliResult refused = test::RunCli({"--live", "--duration", "0.2", "--record", link});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Cannot open " + link + ": the path is a symbolic link\n");
    EXPECT_EQ(test::ReadText(target), "keep");
}

// --log-dir live: the day's file holds every row the capture printed, as the window logs them.
TEST_F(LiveCli, TheDailyLogHoldsTheLiveRows) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string logs = dir + "/logs";
    const double before = NowSeconds();
    const pid_t cli = StartCli({"--log-dir", logs}, "logged");
    ASSERT_NO_FATAL_FAILURE(Store());
    ASSERT_TRUE(test::WaitForText(dir + "/logged.out", "A-RELEASE"));
    EXPECT_EQ(test::Stop(cli, SIGINT), 0) << test::ReadText(dir + "/logged.err");
    const std::string out = test::ReadText(dir + "/logged.out");
    std::string expected = "\xEF\xBB\xBF";
    for (char ch : out) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(test::Column(test::ParseRows(out), "Command").size(), 10u);
    if (DailyLogName(before) != DailyLogName(NowSeconds())) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(test::ReadText(logs + "/" + DailyLogName(before)), expected);
    struct stat st {};
    ASSERT_EQ(stat((logs + "/" + DailyLogName(before)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The rows of the helper's stream, decoded by the program, equal those of a capture in this process
// on the same traffic. Two capture handles stamp the same frame a few microseconds apart, so
// times, durations and rates are left out.
TEST_F(LiveCli, TheHelpersStreamGivesTheRowsOfACaptureInProcess) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    DicomDecoder decoder;
    decoder.SetPortFilter(port);
    std::atomic<bool> ended{false};
    TCaptureThread inProcess(decoder, "", "");
    inProcess.captureInProcess = true;
    inProcess.onTerminate = [&] { ended = true; };
    inProcess.Start();
    for (int i = 0; i < 1000 && !inProcess.capturing && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inProcess.capturing) << inProcess.errorText;
    const pid_t cli = StartCli({}, "helper");
    ASSERT_NO_FATAL_FAILURE(Store());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last acknowledgements
    EXPECT_EQ(test::Stop(cli, SIGINT), 0);
    inProcess.Terminate();
    inProcess.WaitFor();
    EXPECT_EQ(inProcess.errorText, "");

    std::vector<std::unique_ptr<MsgRow>> rows;
    decoder.TakeRows(rows);
    const std::string printed = dir + "/in-process.out";
    std::FILE* file = std::fopen(printed.c_str(), "w");
    ASSERT_NE(file, nullptr);
    {
        CliOptions options;
        Output output(file);
        RowPrinter printer(options, output);
        printer.Print(rows);
        printer.FinishHeader();
    }
    std::fclose(file);
    const test::Rows helper = test::ParseRows(test::ReadText(dir + "/helper.out"));
    EXPECT_EQ(test::Column(helper, "Command").size(), 10u);
    ExpectSameRows(helper, test::ParseRows(test::ReadText(printed)), "in process", true);
}

// A helper killed while capturing ends the capture at once with a clear error; the rows made
// and the recording are whole, and the recording reads back to the same rows.
TEST_F(LiveCli, AKilledHelperEndsTheCaptureWithItsReasonAndAWholeRecording) {
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const std::string recording = dir + "/killed.pcap";
    const pid_t cli = StartCli({"--record", recording}, "killed");
    ASSERT_NO_FATAL_FAILURE(Store());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<pid_t> children = Children(cli);
    ASSERT_EQ(children.size(), 1u);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(children[0], SIGKILL), 0);
    EXPECT_EQ(test::WaitExit(cli, 10), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(seconds, 1.0);  // the stream's end is seen at once
    const std::string err = test::ReadText(dir + "/killed.err");
    const std::string reason = "The capture helper ended unexpectedly (Killed); the capture stopped. The rows before "
                               "it are shown and the recording holds them.\n";
    EXPECT_GE(err.size(), reason.size());
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), reason.size())), reason) << err;
    const test::Rows live = test::ParseRows(test::ReadText(dir + "/killed.out"));
    EXPECT_EQ(test::Column(live, "Command").size(), 10u);
    const test::CliResult replay = test::RunCli({"--ports", port, recording});
    EXPECT_EQ(replay.status, 0) << replay.err;
    ExpectSameRows(live, test::ParseRows(replay.out), "recording");
}

// As the service runs it: an unprivileged user with the right to capture as an ambient
// capability hands it to the helper and keeps none itself.
TEST_F(LiveCli, AnAmbientRightGoesToTheHelperAlone) {
    if (geteuid() != 0 || !test::HaveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_NO_FATAL_FAILURE(StartArchive());
    const pid_t cli = test::Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+net_raw",
                                   "--ambient-caps=+net_raw", Program(), "--live", "--ports", port},
                                  dir + "/ambient.out", dir + "/ambient.err");
    ASSERT_TRUE(test::WaitForText(dir + "/ambient.err", "Capturing on IPv4 127.0.0.1 and IPv6 ::1\n")) << test::ReadText(dir + "/ambient.err");
    std::vector<std::string> seen, helperSeen;
    const std::vector<std::string> none(4, "0000000000000000 1");
    for (int i = 0; i < 100; ++i) {
        seen = ThreadPrivileges(cli);
        for (std::string& t : seen) t.erase(0, t.find(' ') + 1);
        const std::vector<pid_t> children = Children(cli);
        helperSeen = children.size() == 1 ? ThreadPrivileges(children[0]) : std::vector<std::string>{};
        if (seen == none && helperSeen == std::vector<std::string>{"main 0000000000002000 1"}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, none);
    EXPECT_EQ(helperSeen, std::vector<std::string>{"main 0000000000002000 1"});
    ASSERT_NO_FATAL_FAILURE(Store());
    EXPECT_EQ(test::Stop(cli, SIGTERM), 0);
    EXPECT_EQ(test::Column(test::ParseRows(test::ReadText(dir + "/ambient.out")), "Command").size(), 10u);
}

// A helper that is not there is named, with where it was looked for and the command that grants
// it the right once it is.
TEST_F(LiveCli, AMissingHelperIsNamedWithTheCommandThatGrantsItTheRight) {
    const std::string copy = dir + "/alone/linnavo-trace-cli";
    fs::create_directories(dir + "/alone");
    fs::copy_file(Program(), copy);
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    const pid_t alone = test::Spawn({copy, "--live", "--duration", "1"}, dir + "/alone.out", dir + "/alone.err");
    setenv("LT_CAPTURE_HELPER", (dir + "/nowhere/linnavo-trace-capture").c_str(), 1);
    const pid_t given = test::Spawn({Program(), "--live", "--duration", "1"}, dir + "/given.out", dir + "/given.err");
    unsetenv("LT_CAPTURE_HELPER");
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(test::WaitExit(alone, 10), 1);
    EXPECT_EQ(test::WaitExit(given, 10), 1);
    EXPECT_EQ(test::ReadText(dir + "/alone.out"), "");
    const std::string next = dir + "/alone/linnavo-trace-capture";
    EXPECT_EQ(test::ReadText(dir + "/alone.err"),
              "The capture helper linnavo-trace-capture was not found next to this program (" + next +
                  ") or on PATH. Install it there and grant it the right to capture:\n    sudo setcap cap_net_raw+ep " +
                  next + "\n");
    EXPECT_EQ(test::ReadText(dir + "/given.err"), "Cannot start the capture helper " + dir +
                                                      "/nowhere/linnavo-trace-capture: No such file or directory\n");
}

}  // namespace
}  // namespace lt
