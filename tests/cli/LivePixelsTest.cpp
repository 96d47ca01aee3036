// A live recording made without images holds no byte of the stored images' pixel values and reads
// back to the live rows: real stores between dcmtk peers over loopback with its large offloaded
// segments, with 128 KiB PDUs, and over a veth pair with MTU 1500 into a namespace of the test's
// own (root only; skipped otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/LiveNet.h"
#include "cli/CliRun.h"
#include "cli/LiveRun.h"

namespace lt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string& Program() {
    static const std::string path = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli";
    return path;
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The made-up images of the fixture captures (8 KiB of pixels each, and one of 512 KiB).
const std::vector<std::string>& Images() {
    static const std::vector<std::string> files = [] {
        const std::string dir = test::TempDir();
        const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) +
                                    "/tools/fixtures/make_datasets.py " + dir + " >/dev/null";
        std::vector<std::string> list;
        if (std::system(command.c_str()) != 0) return list;
        for (const char* name : {"ct-doe", "mr-mustermann", "sc-rossi", "ct-large-nakamura"})
            list.push_back(dir + "/" + name + ".dcm");
        return list;
    }();
    return files;
}

// 32-byte pieces spread over the Pixel Data value of a DICOM file (explicit or implicit VR,
// little endian): what a recording that holds pixel values would show.
std::vector<Bytes> PixelPieces(const std::string& file) {
    const Bytes b = FileBytes(file);
    const Bytes tag = {0xE0, 0x7F, 0x10, 0x00};
    const auto at = std::find_end(b.begin(), b.end(), tag.begin(), tag.end());
    std::vector<Bytes> pieces;
    if (at == b.end() || b.end() - at < 12) return pieces;
    const std::size_t p = static_cast<std::size_t>(at - b.begin());
    const bool explicitVr = b[p + 4] == 'O';
    const std::size_t value = p + (explicitVr ? 12 : 8);
    const std::size_t length = b.size() - value;
    constexpr std::size_t Piece = 32, Count = 24;
    for (std::size_t i = 0; i < Count && length >= Piece; ++i) {
        const std::size_t from = value + (length - Piece) * i / (Count - 1);
        pieces.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(from),
                            b.begin() + static_cast<std::ptrdiff_t>(from + Piece));
    }
    return pieces;
}

// How many of the images' pixel pieces occur in the file.
int PiecesFound(const std::string& recording) {
    const Bytes r = FileBytes(recording);
    int found = 0;
    for (const std::string& image : Images()) {
        for (const Bytes& piece : PixelPieces(image)) {
            const std::boyer_moore_horspool_searcher search(piece.begin(), piece.end());
            if (std::search(r.begin(), r.end(), search) != r.end()) ++found;
        }
    }
    return found;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class LivePixels : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"storescp", "storescu", "ip", "ethtool"}) {
            if (!test::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
        }
        std::string why;
        if (!test::EnterOwnNetwork(true, why)) GTEST_SKIP() << why;
        ASSERT_EQ(Images().size(), 4u) << "the images could not be made";
        for (const std::string& image : Images()) ASSERT_EQ(PixelPieces(image).size(), 24u) << image;
        dir = test::TempDir();
        port = std::to_string(test::FreePort());
    }

    void TearDown() override {
        if (scp > 0) test::Stop(scp, SIGTERM);
        test::StopAll();
        if (!peerNetwork.empty()) Shell("ip netns del " + peerNetwork);
    }

    // The archive listens in a namespace of its own, reached over a veth pair with MTU 1500 and
    // no segmentation offload on the captured end, so that segments are of Ethernet size.
    void PeerOverVeth() {
        peerNetwork = "lt-pixels-" + std::to_string(getpid());
        for (const std::string& command :
             {"ip netns add " + peerNetwork, std::string("ip link add lt-px0 type veth peer name lt-px1"),
              "ip link set lt-px1 netns " + peerNetwork, std::string("ip addr add 10.201.0.1/24 dev lt-px0"),
              std::string("ip link set lt-px0 mtu 1500 up"),
              std::string("ethtool -K lt-px0 tso off gso off gro off"),
              "ip -n " + peerNetwork + " addr add 10.201.0.2/24 dev lt-px1",
              "ip -n " + peerNetwork + " link set lt-px1 mtu 1500 up", "ip -n " + peerNetwork + " link set lo up",
              "ip netns exec " + peerNetwork + " ethtool -K lt-px1 tso off gso off gro off"}) {
            ASSERT_TRUE(Shell(command)) << command;
        }
        archive = "10.201.0.2";
    }

    void StartArchive(const std::vector<std::string>& extra) {
        fs::create_directories(dir + "/received");
        std::vector<std::string> args;
        if (!peerNetwork.empty()) args = {"ip", "netns", "exec", peerNetwork};
        for (const std::string& a : {std::string("storescp"), std::string("-aet"), std::string("LT_ARCHIVE"),
                                     std::string("-od"), dir + "/received"})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(port);
        scp = test::Spawn(args, dir + "/scp.out", dir + "/scp.err");
        // The archive answers an echo once it listens, wherever it runs.
        for (int i = 0; i < 100; ++i) {
            if (test::WaitExit(test::Spawn({"echoscu", archive, port}, "/dev/null", "/dev/null"), 10) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the archive does not answer: " << test::ReadText(dir + "/scp.err");
    }

    // Captures one association storing the four images, recording without images (or with them),
    // and checks the recording: its rows are the live rows, and the pixel pieces found in it.
    int CaptureStores(const std::string& name, bool images) {
        const std::string recording = dir + "/" + name + ".pcap";
        std::vector<std::string> args = {Program(), "--live", "--ports", port, "--record", recording};
        if (images) args.push_back("--record-images");
        const pid_t cli = test::Spawn(args, dir + "/" + name + ".out", dir + "/" + name + ".err");
        EXPECT_TRUE(test::WaitForText(dir + "/" + name + ".err", "Capturing on "));
        std::vector<std::string> store = {"storescu", "-aet", "LT_CT_SCANNER", "-aec", "LT_ARCHIVE", archive, port};
        store.insert(store.end(), Images().begin(), Images().end());
        EXPECT_EQ(test::WaitExit(test::Spawn(store, dir + "/scu.out", dir + "/scu.err"), 60), 0)
            << test::ReadText(dir + "/scu.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last acknowledgements
        EXPECT_EQ(test::Stop(cli, SIGTERM), 0);

        const test::Rows live = test::ParseRows(test::ReadText(dir + "/" + name + ".out"));
        const std::vector<std::string> commands = test::Column(live, "Command");
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "C-STORE-RSP"), 4) << test::ReadText(dir + "/" + name + ".out");
        EXPECT_EQ(commands.back(), "A-RELEASE");
        const test::CliResult replay = test::RunCli({"--ports", port, recording});
        EXPECT_EQ(replay.status, 0) << replay.err;
        const test::Rows back = test::ParseRows(replay.out);
        EXPECT_EQ(back.rows.size(), live.rows.size());
        for (std::size_t i = 0; i < std::min(back.rows.size(), live.rows.size()); ++i)
            EXPECT_EQ(back.rows[i], live.rows[i]) << "row " << i;
        return PiecesFound(recording);
    }

    std::string dir;
    std::string port;
    std::string archive = "127.0.0.1";
    std::string peerNetwork;
    pid_t scp = -1;
};

TEST_F(LivePixels, LoopbackWithLargeSegments) {
    ASSERT_NO_FATAL_FAILURE(StartArchive({}));
    EXPECT_EQ(CaptureStores("without", false), 0);
    EXPECT_GT(CaptureStores("with", true), 40);  // the search finds the pieces that are there
}

TEST_F(LivePixels, LoopbackWith128KiBPdus) {
    ASSERT_NO_FATAL_FAILURE(StartArchive({"--max-pdu", "131072"}));
    EXPECT_EQ(CaptureStores("without", false), 0);
}

TEST_F(LivePixels, VethWithMtu1500) {
    ASSERT_NO_FATAL_FAILURE(PeerOverVeth());
    ASSERT_NO_FATAL_FAILURE(StartArchive({}));
    EXPECT_EQ(CaptureStores("without", false), 0);
}

}  // namespace
}  // namespace lt
