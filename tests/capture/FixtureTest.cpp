// The committed real captures (dcmtk over loopback, recorded by tcpdump) read end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "frames/CaptureFile.h"
#include "capture/CaptureThread.h"
#include "frames/FrameReader.h"
#include "tcp/ConnectionText.h"
#include "tcp/RecordingTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt {
namespace {

using test::RecordingTracker;

std::string Fixture(const std::string& name) { return std::string(LT_FIXTURE_DIR) + "/" + name; }

// Runs a whole capture file through t on a capture thread with no recording path, and returns the
// error text, which is empty on success. WaitFor must come before errorText is read, because the
// thread may still be running until then. The text is returned by value, since th is gone when the
// function returns. What was read stays in t for the caller to inspect.
std::string Read(RecordingTracker& t, const std::string& path) {
    TCaptureThread th(t, "", path);
    th.Start();
    th.WaitFor();
    return th.errorText;
}

std::vector<std::string> Lines(const RecordingTracker& t) {
    std::vector<std::string> lines;
    for (const auto& c : t.conns) lines.push_back(ConnectionLine(*c));
    return lines;
}

TEST(Fixtures, TheSameAssociationInEveryFileFormat) {
    const std::string reference = Fixture("echo.pcap");
    if (!std::filesystem::exists(reference)) GTEST_SKIP() << "no echo fixture";
    RecordingTracker ref;
    // An ASSERT rather than an EXPECT: each later comparison takes ref as the truth, and conns[0]
    // below needs the single connection to exist.
    ASSERT_EQ(Read(ref, reference), "");
    ASSERT_EQ(ref.conns.size(), 1u);
    // The closing state is the last tab-separated column of the line, so the text after the last
    // tab is compared.
    EXPECT_EQ(ConnectionLine(*ref.conns[0]).substr(ConnectionLine(*ref.conns[0]).rfind('\t') + 1), "closed (FIN)");
    // Without these two checks, variants that delivered nothing would still match a reference that
    // delivered nothing.
    EXPECT_GT(ref.stream[0].size(), 0u);
    EXPECT_GT(ref.stream[1].size(), 0u);

    struct Variant {
        const char* name;
        bool sameClock;  // recorded by the same tcpdump run as the reference
    } variants[] = {
        {"echo.pcapng", true},       {"echo-nsec.pcap", true},    {"echo-bigendian.pcap", true},
        {"echo-cooked.pcap", false}, {"echo-cooked-v2.pcap", false},
    };
    // Each variant is held against ref in its connection lines, both streams, packet count and
    // event sequence. Once the reference exists, a missing variant is a failure and not a skip,
    // and the loop goes on to the next one.
    for (const Variant& v : variants) {
        const std::string path = Fixture(v.name);
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing fixture " << v.name;
            continue;
        }
        RecordingTracker t;
        ASSERT_EQ(Read(t, path), "") << v.name;
        EXPECT_EQ(Lines(t), Lines(ref)) << v.name;
        EXPECT_EQ(t.stream[0], ref.stream[0]) << v.name;
        EXPECT_EQ(t.stream[1], ref.stream[1]) << v.name;
        EXPECT_EQ(t.packets, ref.packets) << v.name;
        // The sizes are asserted first because the loop below indexes both event lists with the
        // same i.
        ASSERT_EQ(t.events.size(), ref.events.size()) << v.name;
        for (std::size_t i = 0; i < t.events.size(); ++i) {
            EXPECT_EQ(t.events[i].kind, ref.events[i].kind) << v.name;
            // Nanosecond stamps survive a double of today's time only to about 0.25 us.
            const double tolerance = v.sameClock ? 0.5e-6 : 1e-3;
            EXPECT_NEAR(t.events[i].time, ref.events[i].time, tolerance) << v.name << " event " << i;
        }
    }
}

// Checks that a delivered stream is a run of whole upper-layer PDUs (type, reserved, 32-bit length).
::testing::AssertionResult WholePdus(const std::string& s) {
    // Walks from header to header, so an error in one length shows up as a wrong type or a cut at
    // the next position. An empty stream passes with 0 PDUs.
    std::size_t at = 0;
    int count = 0;
    while (at < s.size()) {
        if (s.size() - at < 6) return ::testing::AssertionFailure() << "cut PDU header at " << at;
        const auto type = static_cast<unsigned char>(s[at]);
        if (type < 1 || type > 7) return ::testing::AssertionFailure() << "PDU type " << int(type) << " at " << at;
        std::uint64_t len = 0;
        // The length is big-endian and starts at offset 2: bytes 00 00 00 CD give 205, so the next
        // PDU starts 6 + 205 = 211 bytes further on. The cast keeps bytes from 0x80 up from being
        // sign-extended where char is signed.
        for (int i = 2; i < 6; ++i) len = (len << 8) | static_cast<unsigned char>(s[at + i]);
        // Compares what is left with len instead of adding len to at. The subtraction cannot wrap,
        // since the check above has made sure that at least 6 bytes remain.
        if (s.size() - at - 6 < len) return ::testing::AssertionFailure() << "cut PDU at " << at;
        at += 6 + len;
        ++count;
    }
    return ::testing::AssertionSuccess() << count << " PDUs";
}

TEST(Fixtures, DicomConnectionsDeliverWholePdus) {
    const char* names[] = {"echo.pcap",           "store-three-images.pcap", "store-large.pcap",
                           "store-implicit.pcap", "assoc-rejected.pcap",     "assoc-rejected-called-ae.pcap",
                           "pc-rejected.pcap",    "assoc-abort.pcap"};
    // Counts the fixtures that were present. Missing ones are passed over, and the check after the
    // loop fails if none was read.
    int read = 0;
    for (const char* name : names) {
        const std::string path = Fixture(name);
        if (!std::filesystem::exists(path)) continue;
        ++read;
        RecordingTracker t;
        ASSERT_EQ(Read(t, path), "") << name;
        ASSERT_FALSE(t.conns.empty()) << name;
        for (const auto& c : t.conns) {
            EXPECT_EQ(c->serverPort == 104 || c->serverPort == 11112, true) << name;
            EXPECT_EQ(c->dir[0].gaps + c->dir[1].gaps, 0) << name;
            EXPECT_TRUE(c->closed) << name;
        }
        // One connection per fixture: the streams of all connections together are its streams.
        if (t.conns.size() == 1) {
            EXPECT_TRUE(WholePdus(t.stream[0])) << name << " client";
            EXPECT_TRUE(WholePdus(t.stream[1])) << name << " server";
            // This also catches an empty client stream, which WholePdus accepts: index 0 of an
            // empty string reads as '\0', not as 1.
            EXPECT_EQ(t.stream[0][0], '\x01') << name;  // A-ASSOCIATE-RQ first
        }
    }
    EXPECT_GT(read, 0);
}


// tshark as an independent reader: per connection and direction, the span of sequence numbers
// that carried payload (retransmissions and zero-window probes counted once) must equal the bytes
// the tracker delivered. Holds for captures without gaps, which all fixtures are. One test per
// capture file, so that ctest runs the tshark readings side by side.
std::vector<std::string> FixtureCaptures() {
    // The error_code form gives an empty list for an unreadable directory instead of throwing
    // while the tests are being registered. Only the last extension counts, so a name ending in
    // .pcap.gz is not taken.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LT_FIXTURE_DIR, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".pcap" || ext == ".pcapng") names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting keeps the order of the generated tests stable
    // between runs and machines.
    std::sort(names.begin(), names.end());
    return names;
}

class DeliveredBytes : public ::testing::TestWithParam<std::string> {};

TEST_P(DeliveredBytes, MatchTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    // Per connection: the lower port, the higher port, the bytes sent from each.
    using Conn = std::tuple<int, int, std::uint64_t, std::uint64_t>;
    // Puts both readers' results in one form. tshark's side A is whoever sent the first packet
    // seen, the tracker's first side is the client, and the two need not agree. Byte counts move
    // with their ports: (50000, 104, 300, 20) becomes (104, 50000, 20, 300).
    auto normal = [](int portA, int portB, std::uint64_t fromA, std::uint64_t fromB) {
        return portA <= portB ? Conn{portA, portB, fromA, fromB} : Conn{portB, portA, fromB, fromA};
    };
    // The range of sequence numbers covered in one direction. The start values make the first
    // segment set both ends, and a direction without payload gives 0. Segments 1+100, 101+50 and a
    // repeated 1+100 leave low 1 and high 151, so 150 bytes with the repeat counted once.
    struct Span {
        std::uint64_t low = UINT64_MAX;
        std::uint64_t high = 0;
        std::uint64_t Bytes() const { return high > low ? high - low : 0; }
    };
    const std::string path = Fixture(GetParam());
    const std::string command = "tshark -r '" + path +
                                "' -T fields -e tcp.stream -e tcp.srcport -e tcp.dstport -e tcp.seq -e tcp.len"
                                " -e tcp.flags.syn -e tcp.flags.reset 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    struct Stream {
        int portA = 0, portB = 0;
        Span fromA, fromB;
    };
    std::map<int, Stream> streams;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        int stream = 0, src = 0, dst = 0, syn = 0, rst = 0;
        std::uint64_t seq = 0, len = 0;
        // A frame without TCP fields prints only separators, so the extraction fails and the line
        // is passed over.
        if (!(in >> stream >> src >> dst >> seq >> len >> syn >> rst)) continue;
        // The first packet of a stream fixes which port is side A; later packets are assigned to a
        // side by their source port.
        auto [it, created] = streams.try_emplace(stream);
        Stream& st = it->second;
        if (created) {
            st.portA = src;
            st.portB = dst;
        }
        // Stands after the entry is made, so that a connection without payload, such as a refused
        // one, is still expected with 0 bytes each way. SYN and RST segments are kept out of the
        // span.
        if (len == 0 || syn != 0 || rst != 0) continue;
        Span& span = src == st.portA ? st.fromA : st.fromB;
        span.low = std::min(span.low, seq);
        span.high = std::max(span.high, seq + len);
    }
    pclose(pipe);
    std::vector<Conn> expected;
    for (const auto& [id, st] : streams) expected.push_back(normal(st.portA, st.portB, st.fromA.Bytes(), st.fromB.Bytes()));

    RecordingTracker t;
    ASSERT_EQ(Read(t, path), "") << path;
    std::vector<Conn> got;
    for (const auto& c : t.conns) got.push_back(normal(c->clientPort, c->serverPort, c->dir[0].bytes, c->dir[1].bytes));
    // The two readers may list connections in different orders, so both lists are sorted. Equal
    // entries stay in the vectors, so a connection reported twice or lost still shows.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << path;
}

std::string CaptureTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeliveredBytes, ::testing::ValuesIn(FixtureCaptures()), CaptureTestName);


// A real capture replayed through the recorder, then read back: the same connections and bytes;
// with large payloads left out, the same sizes as zeros and no gaps.
class LeaveOutLarge : public RecordingTracker {
public:
    void PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut, HeldBytes&) override {
        // Takes out the whole payload, from offset 0, of segments above 1000 bytes. One of exactly
        // 1000 bytes is still recorded in full, so small messages survive in the recording without
        // images.
        if (s.payloadLen > 1000) leaveOut.Add(0, static_cast<std::uint32_t>(s.payloadLen));
    }
};

TEST(Fixtures, RecordingReadsBackAsTheOriginal) {
    const std::string source = Fixture("store-large.pcap");
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no store-large fixture";
    // The process id keeps test processes that run side by side from writing the same recording
    // files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lt-fixture-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const bool images : {true, false}) {
        const std::string recording = (dir / (images ? "with.pcap" : "without.pcap")).string();
        LeaveOutLarge live;
        {
            // The frames go straight from the FrameReader into th, so the source is read on the
            // test's own thread and Start is not called. The enclosing block destroys th before
            // the recording is read back.
            TCaptureThread th(live, recording, "");
            th.recordImages = images;
            th.OpenRecording(TCaptureThread::RecordMode::Fresh);
            FrameReader frames(th);
            ASSERT_EQ(frames.ReadFile(source, [] { return false; }), "");
            EXPECT_FALSE(th.recordFailed);
        }
        RecordingTracker back;
        ASSERT_EQ(Read(back, recording), "");
        EXPECT_EQ(Lines(back), Lines(live)) << images;
        // Only the size is compared for both recordings, because without images the client stream
        // comes back with zeros in place of the large payloads. The server stream must match byte
        // for byte either way.
        EXPECT_EQ(back.stream[0].size(), live.stream[0].size());
        EXPECT_EQ(back.stream[1], live.stream[1]);
        if (images) {
            EXPECT_EQ(back.stream[0], live.stream[0]);
        } else {
            // The sizes above match although the file is under a quarter of the source, so the
            // left-out payload was not written to it as zeros.
            EXPECT_LT(std::filesystem::file_size(recording), std::filesystem::file_size(source) / 4);
        }
        ASSERT_EQ(back.events.size(), live.events.size());
        for (std::size_t i = 0; i < back.events.size(); ++i) {
            EXPECT_NEAR(back.events[i].time, live.events[i].time, 0.5e-6);
        }
    }
}


// The real segments of a large store, reordered within small windows and partly duplicated (data
// segments only; handshake and close stay where they were): the same streams come out.
TEST(Fixtures, ReorderedAndDuplicatedRealSegments) {
    const std::string source = Fixture("store-large.pcap");
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no store-large fixture";
    struct Frame {
        std::uint32_t link;
        std::vector<std::uint8_t> bytes;
        std::uint32_t wire;
        double time;
        bool data;  // payload without SYN, FIN or RST
    };
    std::vector<Frame> frames;
    CaptureFileReader reader;
    ASSERT_EQ(reader.Read(
                  source,
                  [&frames](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t wire, double time) {
                      TcpSegment seg;
                      // Only Ethernet frames (link type 1) with bytes after the 14-byte header are
                      // parsed. What does not parse as IPv4 TCP counts as not data and so keeps
                      // its place in the replay.
                      const bool tcp = link == 1 && cap > 14 && ParseIpv4Tcp(f + 14, cap - 14, time, seg);
                      const bool data = tcp && seg.payloadLen > 0 && (seg.flags & (TcpSyn | TcpFin | TcpRst)) == 0;
                      frames.push_back({link, std::vector<std::uint8_t>(f, f + cap), wire, time, data});
                  },
                  [] { return false; }),
              "");
    // Each replay gets its own TrackerFeed and FrameReader, so no state carries over from one
    // order to the next. The captured length is the size of the copy, while the original wire
    // length and time are passed on unchanged.
    auto feed = [](RecordingTracker& t, const std::vector<Frame>& list) {
        TrackerFeed into(t);
        FrameReader frames(into);
        for (const Frame& f : list) {
            frames.ProcessFrame(f.link, f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()), f.wire, f.time);
        }
    };
    RecordingTracker ref;
    feed(ref, frames);
    // Makes sure there is a large transfer to disturb; with few data segments the shuffles below
    // would prove little.
    ASSERT_GT(ref.stream[0].size(), 500000u);

    // Fixed seeds make a failure repeatable, and the seed is named in the stream messages.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Frame> mixed;
        for (std::size_t i = 0; i < frames.size();) {
            // A frame that is not data ends the current run and is copied in place, so data does
            // not move across a handshake, a close or a bare acknowledgement.
            if (!frames[i].data) {
                mixed.push_back(frames[i++]);
                continue;
            }
            // Takes up to 8 consecutive data frames. frames[i] is data here, so the run has at
            // least one frame: the modulo below has a nonzero divisor and i moves forward. Twenty
            // data frames starting at 5 split into 5-12, 13-20 and 21-24.
            std::size_t end = i;
            while (end < frames.size() && frames[end].data && end - i < 8) ++end;
            std::vector<Frame> run(frames.begin() + static_cast<std::ptrdiff_t>(i), frames.begin() + static_cast<std::ptrdiff_t>(end));
            // About one run in three gets a copy of one of its frames. It is added before the
            // shuffle, so the copy may arrive before or after the original. Frames keep their own
            // stamps, so time can also step backwards within a run.
            if (rng() % 3 == 0) run.push_back(run[rng() % run.size()]);
            std::shuffle(run.begin(), run.end(), rng);
            mixed.insert(mixed.end(), run.begin(), run.end());
            i = end;
        }
        RecordingTracker t;
        feed(t, mixed);
        EXPECT_EQ(t.stream[0], ref.stream[0]) << "seed " << seed;
        EXPECT_EQ(t.stream[1], ref.stream[1]) << "seed " << seed;
        ASSERT_EQ(t.conns.size(), 1u);
        EXPECT_EQ(t.conns[0]->dir[0].gaps + t.conns[0]->dir[1].gaps, 0);
        EXPECT_TRUE(t.conns[0]->closed);
    }
}


// The acceptor of store-stalled.pcap closes its window three times while the data set arrives.
TEST(Fixtures, ZeroWindowStallsOfARealReceiver) {
    const std::string source = Fixture("store-stalled.pcap");
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no store-stalled fixture";
    RecordingTracker t;
    ASSERT_EQ(Read(t, source), "");
    ASSERT_EQ(t.conns.size(), 1u);
    const TcpConn& c = *t.conns[0];
    EXPECT_EQ(c.serverPort, 104);
    EXPECT_EQ(c.dir[1].zeroWindowCount, 3);
    // The time is the sum over the three stalls. The bounds are wide because it is measured from
    // real traffic.
    EXPECT_GT(c.dir[1].zeroWindowTime, 2.0);
    EXPECT_LT(c.dir[1].zeroWindowTime, 3.5);
    // The last stall must have ended: the window is open again at the end of the capture.
    EXPECT_FALSE(c.dir[1].zeroWindow);
    EXPECT_EQ(c.dir[0].zeroWindowCount, 0);
    EXPECT_GT(c.dir[0].retransmissions, 0u);  // the sender's window probes repeat bytes
    EXPECT_EQ(c.dir[0].gaps, 0);
    EXPECT_TRUE(WholePdus(t.stream[0]));
}


// A copy of a real capture cut at a byte offset, optionally gzip-compressed after the cut.
std::string CutCopy(const std::string& fixture, std::size_t size, bool gzip) {
    std::ifstream in(Fixture(fixture), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A size at or beyond the end leaves the copy whole, which is how the largest size_t stands
    // for an uncut file.
    if (size < bytes.size()) bytes.resize(size);
    const std::string path = ::testing::TempDir() + "cut-" + std::to_string(size) + "-" + fixture;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before gzip reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    if (!gzip) return path;
    // gzip replaces the file with one that has .gz added, and -f lets it overwrite the result of
    // an earlier run. The compressed stream itself is complete; only the capture inside it is cut.
    EXPECT_EQ(std::system(("gzip -f '" + path + "'").c_str()), 0);
    return path + ".gz";
}

// The reader says whether the file ended inside a record: not for a whole file or one cut
// between records, yes for one cut inside a record's header or body, in every format.
TEST(Fixtures, ACutCopySaysItEndsInsideARecord) {
    const std::uintmax_t pcapSize = std::filesystem::file_size(Fixture("echo.pcap"));
    const std::uintmax_t pcapngSize = std::filesystem::file_size(Fixture("echo.pcapng"));
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    // The first record of echo.pcap starts after the 24-byte file header; its captured length is
    // read from the file so the cut between records is exact.
    std::ifstream in(Fixture("echo.pcap"), std::ios::binary);
    unsigned char head[40];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A record header has 16 bytes, so the first body starts at 24 + 16 = 40, and the captured
    // length sits 8 bytes into the header, at 32 to 35, little-endian. A length of 74 gives 114.
    // The top byte is widened before the shift, because from 128 up it would not fit an int.
    const std::size_t firstEnd = 40 + (head[32] | head[33] << 8 | head[34] << 16 | std::size_t{head[35]} << 24);
    // The offsets aim at different parts of a file: firstEnd + 9 lies inside the second record's
    // 16-byte header, 24 + 8 halfway through the first one, and one byte off the end cuts the last
    // record.
    struct Case {
        const char* fixture;
        std::size_t size;
        bool cut;
    } cases[] = {
        {"echo.pcap", all, false},          {"echo.pcap", firstEnd, false},
        {"echo.pcap", firstEnd + 9, true}, {"echo.pcap", 24 + 8, true},
        {"echo.pcap", pcapSize - 1, true},  {"echo.pcapng", all, false},
        {"echo.pcapng", pcapngSize - 1, true}, {"echo.pcapng", pcapngSize / 2, true},
    };
    for (const Case& c : cases) {
        for (const bool gzip : {false, true}) {
            SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.size) + (gzip ? " gzip" : ""));
            const std::string path = CutCopy(c.fixture, c.size, gzip);
            RecordingTracker t;
            TCaptureThread th(t, "", path);
            th.Start();
            th.WaitFor();
            // A cut is reported through the flag alone; the records before it are still read and
            // no error is raised.
            EXPECT_EQ(th.errorText, "");
            EXPECT_EQ(th.fileEndedInsideRecord, c.cut);
            // A cut exactly after the first record must deliver that record and nothing else.
            if (c.size == firstEnd) {
                EXPECT_EQ(t.packets, 1u);
            }
        }
    }
}
}  // namespace
}  // namespace lt
