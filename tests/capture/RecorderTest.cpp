/*
 * Drives a capture thread with hand-built TCP datagrams and checks the recording it writes, both
 * as raw pcap bytes and by replaying it. A datagram goes from Segment through Feed and a
 * FrameReader to the thread, which writes the record and also hands the segment to a tracker that
 * gathers the stream. For reading back, a second thread is built with an empty recording path and
 * the file as its source, then started and waited for. Many tests scope the recording thread in a
 * block so that the file is finished before it is measured or replayed. The last part covers the
 * folder that recordings go to.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/PlantedFiles.h"
#include "capture/Builders.h"
#include "capture/CaptureThread.h"
#include "frames/FrameReader.h"
#include "capture/PrivateFolder.h"
#include "tcp/RecordingTracker.h"

namespace lt {
namespace {

using test::Bytes;

namespace fs = std::filesystem;

// One folder per process, shared by the tests and left in place. Each test therefore uses file
// names of its own, and a test that needs a name to be free removes it first.
fs::path TempDir() {
    const fs::path dir = fs::temp_directory_path() / ("lt-recorder-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened gives an empty result, so callers check the size before they index
// into it.
Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The caller must make sure that at + 3 is inside the buffer. The top byte is widened to unsigned
// before the shift, because a byte of 0x80 or more shifted by 24 as an int would run into the sign
// bit.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// Leaves out every payload longer than 100 bytes, as the decoder does for pixel data.
class ImageTracker : public test::RecordingTracker {
public:
    // Offsets count from the start of the payload and the end is exclusive. A payload of exactly
    // 100 bytes is still kept.
    void PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut, HeldBytes&) override {
        if (s.payloadLen > 100) leaveOut.Add(0, static_cast<std::uint32_t>(s.payloadLen));
    }
};

// Addresses and ports stay at the builder's defaults, so all segments belong to one direction of
// one connection. The caller advances seq by the payload length: "hello" at 1 is followed by 6.
// The default flags are PSH and ACK, and the headers take 40 bytes.
Bytes Segment(std::uint32_t seq, std::string payload, std::uint8_t flags = 0x18) {
    test::DatagramFields fields;
    fields.seq = seq;
    fields.flags = flags;
    fields.payload = std::move(payload);
    return test::Datagram(fields);
}

// Link type 101 is raw IP, so the datagram starts at the first byte with no Ethernet header.
// Captured and wire length are equal, as for a frame captured whole.
void Feed(TCaptureThread& th, const Bytes& d, double time) {
    FrameReader frames(th);
    frames.ProcessFrame(101, d.data(), static_cast<std::uint32_t>(d.size()), static_cast<std::uint32_t>(d.size()), time);
}

TEST(Recorder, FreshRecordingHeaderRecordsAndRights) {
    const fs::path path = TempDir() / "fresh.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    // A pcap file header is 24 bytes and is counted as soon as the recording opens.
    EXPECT_EQ(th.recordedBytes, 24u);
    const Bytes d = Segment(1, "hello");
    Feed(th, d, 1700000000.25);
    Feed(th, Segment(6, "x"), 1700000000.9999996);  // rounds up to the next whole second
    // Each record adds a 16-byte header. The second datagram is 40 bytes of IP and TCP headers and
    // one byte of payload.
    EXPECT_EQ(th.recordedBytes, 24u + 16 + d.size() + 16 + 41);
    th.CloseRecording();

    const Bytes f = FileBytes(path);
    ASSERT_EQ(f.size(), th.recordedBytes.load());
    // Little-endian magic for microsecond time stamps, version 2.4, zero time zone and accuracy, a
    // snap length of 0x40000 (262144) and link type 101.
    const Bytes header = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 101, 0, 0, 0};
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 24), header);
    // A record header holds seconds, microseconds, stored length and wire length, four bytes each.
    // The first one starts at 24, so its data starts at 40.
    EXPECT_EQ(Le32(f, 24), 1700000000u);
    EXPECT_EQ(Le32(f, 28), 250000u);
    EXPECT_EQ(Le32(f, 32), d.size());
    EXPECT_EQ(Le32(f, 36), d.size());
    EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 40 + static_cast<std::ptrdiff_t>(d.size())), d);
    const std::size_t second = 40 + d.size();
    // The fraction rounds to 1000000 microseconds, which has to carry into the seconds; a
    // microsecond field of a whole million would not be valid.
    EXPECT_EQ(Le32(f, second), 1700000001u);
    EXPECT_EQ(Le32(f, second + 4), 0u);
    // Compared for equality, so any right for the group or others fails the test as well.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(t.stream[0], "hellox");  // the tracker saw both after the recorder
}

TEST(Recorder, TimeStampRounding) {
    // The seconds field has 32 bits: 4294967296.25 is 2^32 + 0.25 and wraps to 0 seconds with
    // 250000 microseconds kept. Negative, NaN and huge times have no valid conversion to an
    // integer in C++, so they must come out as zero instead of being cast.
    struct Case {
        double time;
        std::uint32_t seconds;
        std::uint32_t micro;
    } cases[] = {
        {1.5, 1, 500000},           {0.9999996, 1, 0},       {2.0000004, 2, 0},
        {1700000000.123456, 1700000000, 123456},             {4294967296.25, 0, 250000},
        {-1.0, 0, 0},               {std::nan(""), 0, 0},    {1e300, 0, 0},
    };
    const fs::path path = TempDir() / "rounding.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    const std::uint8_t b[4] = {1, 2, 3, 4};
    // Calls the writer directly, so the four bytes need not be a datagram. Each record takes 16 +
    // 4 = 20 bytes, which gives the stride used below.
    for (const Case& k : cases) th.WriteRecord(b, 4, 4, k.time);
    th.CloseRecording();
    const Bytes f = FileBytes(path);
    ASSERT_EQ(f.size(), 24u + std::size(cases) * 20);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Le32(f, 24 + i * 20), cases[i].seconds) << cases[i].time;
        EXPECT_EQ(Le32(f, 28 + i * 20), cases[i].micro) << cases[i].time;
    }
}

TEST(Recorder, ContinueAppendsWithoutASecondHeader) {
    const fs::path path = TempDir() / "continue.pcap";
    test::RecordingTracker t;
    {
        TCaptureThread first(t, path.string(), "");
        first.OpenRecording(TCaptureThread::RecordMode::Continue);  // no file yet: created
        Feed(first, Segment(1, "one"), 1);
    }
    const std::size_t afterFirst = fs::file_size(path);
    {
        TCaptureThread second(t, path.string(), "");
        second.OpenRecording(TCaptureThread::RecordMode::Continue);
        // The count takes up the bytes already in the file, so limits based on it hold for the
        // whole file and not just for this session.
        EXPECT_EQ(second.recordedBytes, afterFirst);
        Feed(second, Segment(4, "two"), 2);
        EXPECT_EQ(second.recordedBytes, fs::file_size(path));
    }
    // A second file header between the two records would be read as a record header and spoil the
    // replay, so "onetwo" without an error shows that there is none.
    test::RecordingTracker back;
    TCaptureThread reader(back, "", path.string());
    reader.Start();
    reader.WaitFor();
    EXPECT_EQ(reader.errorText, "");
    EXPECT_EQ(back.stream[0], "onetwo");

    // A file shorter than a header is replaced.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "short";
    // Five bytes cannot hold the 24-byte header. Continue starts the file over, which gives 24
    // bytes and not 29.
    TCaptureThread third(t, path.string(), "");
    third.OpenRecording(TCaptureThread::RecordMode::Continue);
    EXPECT_EQ(third.recordedBytes, 24u);
    third.CloseRecording();
    EXPECT_EQ(fs::file_size(path), 24u);
}

TEST(Recorder, RestartEmptiesAndReopeningClosesTheOldFile) {
    const fs::path path = TempDir() / "restart.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    Feed(th, Segment(1, "abc"), 1);
    th.RestartRecording();
    EXPECT_EQ(th.recordedBytes, 24u);
    EXPECT_EQ(fs::file_size(path), 24u);
    // The thread still has this file open. A file that is being recorded to is refused to a second
    // recorder, so the old one has to be let go before the new opening.
    th.OpenRecording(TCaptureThread::RecordMode::Continue);
    Feed(th, Segment(4, "def"), 1);
    EXPECT_EQ(fs::file_size(path), th.recordedBytes.load());
}

TEST(Recorder, NothingIsRecordedInFileModeOrForFilteredSegments) {
    test::RecordingTracker t;
    // With no recording path and a capture file as source there is nothing to record to, and
    // opening a recording leaves the count at zero.
    TCaptureThread fileMode(t, "", "x.pcap");
    fileMode.OpenRecording(TCaptureThread::RecordMode::Fresh);
    EXPECT_EQ(fileMode.recordedBytes, 0u);

    const fs::path path = TempDir() / "filtered.pcap";
    t.SetPortFilter("11112");
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    Feed(th, Segment(1, "abc"), 1);  // port 104: filtered out
    EXPECT_EQ(th.recordedBytes, 24u);
    // A null pointer and a length of zero or less are dropped whole; not even a record header is
    // written.
    th.WriteRecord(nullptr, 10, 10, 0);
    const std::uint8_t b[1] = {0};
    th.WriteRecord(b, 0, 10, 0);
    th.WriteRecord(b, -5, 10, 0);
    EXPECT_EQ(th.recordedBytes, 24u);
}

TEST(Recorder, TheSizeCapStopsRecordingWithANotice) {
    const fs::path path = TempDir() / "cap.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    const std::uint8_t b[8] = {};
    // The cap is judged by this counter and not by the size on disk, so the test need not write 2
    // GiB.
    th.recordedBytes = 2147483648ull - 24;  // as if the file had grown that far
    th.WriteRecord(b, 8, 8, 0);              // 16 + 8 reaches the cap exactly
    EXPECT_EQ(th.recordedBytes, 2147483648ull);
    EXPECT_FALSE(th.recordFailed);
    th.WriteRecord(b, 1, 1, 0);  // one byte more would pass it: recording stops, and says so
    EXPECT_TRUE(th.recordFailed);
    EXPECT_EQ(th.recordFailureText, "Recording stopped: the file reached its limit of 2 GiB.");
    // Cleared by hand so that a second notice would show up as the flag being set again.
    th.recordFailed = false;
    th.WriteRecord(b, 1, 1, 0);  // nothing more is written, and nothing more is said
    EXPECT_FALSE(th.recordFailed);
    // The file really holds its header and the one 8-byte record; the refused bytes never reached
    // it.
    EXPECT_EQ(fs::file_size(path), 24u + 16 + 8);
}

TEST(Recorder, RotationGoesOnInNumberedFilesThatReadBackWhole) {
    // Number 0 is the name itself. Other numbers go before the extension; a dot in a folder name
    // or at the start of the file name does not begin an extension.
    EXPECT_EQ(NumberedRecordingName("/d/rec.pcap", 0), "/d/rec.pcap");
    EXPECT_EQ(NumberedRecordingName("/d/rec.pcap", 2), "/d/rec.2.pcap");
    EXPECT_EQ(NumberedRecordingName("/d.x/rec", 1), "/d.x/rec.1");
    EXPECT_EQ(NumberedRecordingName("/d/.hidden", 1), "/d/.hidden.1");

    const fs::path dir = TempDir() / "rotate";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "rec.pcap";
    test::RecordingTracker t;
    {
        TCaptureThread th(t, path.string(), "");
        // Two records bring a file to 24 + 2 * 57 = 138 bytes and a third would make 195, so five
        // records are spread over three files as two, two and one.
        th.recordRotateBytes = 150;  // a header and two records of 16 + 41 bytes
        th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        for (std::uint32_t i = 0; i < 5; ++i) Feed(th, Segment(1 + i, std::string(1, char('a' + i))), 1 + i);
        EXPECT_FALSE(th.recordFailed);
    }
    const std::vector<std::string> names = {"rec.pcap", "rec.1.pcap", "rec.2.pcap"};
    std::string all;
    for (const std::string& name : names) {
        const fs::path file = dir / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        EXPECT_LE(fs::file_size(file), 150u) << name;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // A new tracker for each file: the later files start in the middle of the connection, yet
        // each has its own header and must replay alone. The parts "ab", "cd" and "e" are joined
        // here.
        test::RecordingTracker back;
        TCaptureThread reader(back, "", file.string());
        reader.Start();
        reader.WaitFor();
        EXPECT_EQ(reader.errorText, "") << name;
        all += back.stream[0];
    }
    EXPECT_FALSE(fs::exists(dir / "rec.3.pcap"));
    EXPECT_EQ(all, "abcde");
}

TEST(Recorder, ASecondRecorderOfTheSameFileIsRefusedAndChangesNothing) {
    const fs::path path = TempDir() / "shared.pcap";
    test::RecordingTracker t;
    TCaptureThread first(t, path.string(), "");
    first.OpenRecording(TCaptureThread::RecordMode::Fresh);
    Feed(first, Segment(1, "abc"), 1);
    const Bytes before = FileBytes(path);
    TCaptureThread second(t, path.string(), "");
    // Fresh would empty the file, so the refusal has to come before anything is truncated. The
    // comparison with the earlier bytes checks that.
    second.OpenRecording(TCaptureThread::RecordMode::Fresh);
    EXPECT_TRUE(second.recordFailed);
    EXPECT_EQ(second.recordFailureText,
              "Recording stopped: cannot open " + path.string() + ": another copy of the program is recording to it.");
    EXPECT_EQ(FileBytes(path), before);
    Feed(first, Segment(4, "def"), 2);  // the first goes on
    EXPECT_EQ(fs::file_size(path), first.recordedBytes.load());
    first.CloseRecording();
    // Closing gives up the first recorder's hold on the file. The thread that was refused can open
    // it again and counts from its present size.
    second.OpenRecording(TCaptureThread::RecordMode::Continue);  // free again
    EXPECT_EQ(second.recordedBytes, fs::file_size(path));
}

TEST(Recorder, AFailedHeaderStopsRecordingWithTheReason) {
    const fs::path path = TempDir() / "full.pcap";
    fs::remove(path);
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with "File too large" instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    none.rlim_cur = 0;  // as a full disk would
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    // Restored before the checks, because the limit holds for the whole process, including test
    // output that goes to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(th.recordFailed);
    EXPECT_EQ(th.recordFailureText,
              "Recording stopped: cannot write the header of " + path.string() + ": File too large.");
    EXPECT_EQ(th.recordedBytes, 0u);
    // The file was created but holds no part of a header.
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(Recorder, PlantedFilesAreNotRecordedInto) {
    test::PlantedFiles dir;
    // Three kinds of file must be refused: one owned by another user, a symbolic link, and a file
    // with a second hard link. The first can be set up by root only.
    if (!dir.Foreign("foreign.pcap", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    dir.Link("link.pcap", "mine");
    test::PlantedFiles::Write(dir / "linked.pcap", "mine too");  // a second name for a file of ours
    ASSERT_EQ(::link((dir / "linked.pcap").c_str(), (dir / "other-name").c_str()), 0);
    test::RecordingTracker t;
    for (const char* name : {"foreign.pcap", "link.pcap", "linked.pcap"}) {
        TCaptureThread th(t, dir / name, "");
        th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        EXPECT_TRUE(th.recordFailed) << name;
        // rfind with position 0 tests for a prefix. The reason after the colon is left open, since
        // it differs between the three files.
        EXPECT_EQ(th.recordFailureText.rfind("Recording stopped: cannot open " + (dir / name) + ": ", 0), 0u)
            << th.recordFailureText;
        // Packets that arrive after the refusal must not reach the file either; the contents are
        // compared after the loop.
        Feed(th, Segment(1, "abc"), 1);
    }
    EXPECT_EQ(test::PlantedFiles::Read(dir / "foreign.pcap"), "theirs");
    EXPECT_EQ(test::PlantedFiles::Read(dir / "link.pcap.target"), "mine");
    EXPECT_EQ(test::PlantedFiles::Read(dir / "other-name"), "mine too");
}

TEST(Recorder, ImagesLeftOutAreRestoredAsZerosWithoutGaps) {
    const fs::path path = TempDir() / "noimages.pcap";
    ImageTracker live;
    const std::string image(1000, 'P');
    {
        TCaptureThread th(live, path.string(), "");
        th.recordImages = false;
        th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        // The SYN takes up sequence number 0, so data starts at 1. The 4 bytes of "head" lead to 5
        // and the 1000 of the image to 1005.
        Feed(th, Segment(0, "", 0x02), 1);
        Feed(th, Segment(1, "head"), 2);
        Feed(th, Segment(5, image), 3);
        Feed(th, Segment(1005, "tail"), 4);
    }
    EXPECT_EQ(live.stream[0], "head" + image + "tail");
    // The four datagrams without the image take 24 + 4 * 16 + 40 + 44 + 40 + 44 = 256 bytes, below
    // the bound of 360. With the image the file would have 1256.
    EXPECT_LT(fs::file_size(path), 24u + 4 * 16 + 3 * 44 + 40 + 100);

    test::RecordingTracker back;
    TCaptureThread reader(back, "", path.string());
    reader.Start();
    reader.WaitFor();
    EXPECT_EQ(back.stream[0], "head" + std::string(1000, '\0') + "tail");
    ASSERT_EQ(back.conns.size(), 1u);
    // The restored zeros count as stream data, so the left-out image is not taken for lost
    // segments and "tail" follows at once.
    EXPECT_EQ(back.conns[0]->dir[0].gaps, 0);
}

// Leaves out the payload ranges it is given, of every segment.
class RangeTracker : public test::RecordingTracker {
public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // Ranges are passed on unclipped, so a case may name an end beyond the payload.
    void PayloadToRecord(const TcpSegment&, PayloadRanges& leaveOut, HeldBytes&) override {
        for (const auto& [b, e] : ranges) leaveOut.Add(b, e);
    }
};

// A range that reaches the end of the payload shortens the record; one before it is overwritten
// with zeros so that later bytes keep their offsets. With {2, 5} and {7, 10}, bytes 2 to 4 become
// zeros and the record stops after byte 6, storing 40 + 7 bytes. The end 99 counts as 10.
TEST(Recorder, LeftOutBytesAreZeroedInPlaceOrCutAtTheEnd) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        std::string stored;  // the payload as recorded
    };
    const std::string zeros(3, '\0');
    const std::vector<Case> cases = {
        {{}, "0123456789"},
        {{{2, 5}}, "01" + zeros + "56789"},
        {{{2, 5}, {7, 10}}, "01" + zeros + "56"},
        {{{0, 10}}, ""},
        {{{0, 3}, {8, 99}}, zeros + "34567"},
    };
    for (const Case& k : cases) {
        const fs::path path = TempDir() / "ranges.pcap";
        RangeTracker live;
        live.ranges = k.ranges;
        const Bytes d = Segment(1, "0123456789");
        {
            TCaptureThread th(live, path.string(), "");
            th.recordImages = false;
            th.OpenRecording(TCaptureThread::RecordMode::Fresh);
            Feed(th, d, 1);
        }
        const Bytes f = FileBytes(path);
        ASSERT_GE(f.size(), 24u + 16 + 40);
        EXPECT_EQ(Le32(f, 32), 40 + k.stored.size());
        // The wire length stays at the full 50 bytes, which leaves the cut visible in the record.
        EXPECT_EQ(Le32(f, 36), d.size());
        // Payload starts after the file header, the record header and the datagram's headers: 24 +
        // 16 + 40 = 80.
        EXPECT_EQ(std::string(f.begin() + 80, f.end()), k.stored);
        EXPECT_EQ(live.stream[0], "0123456789");  // the tracker saw the whole segment

        test::RecordingTracker back;
        TCaptureThread reader(back, "", path.string());
        reader.Start();
        reader.WaitFor();
        // Zeroed and cut bytes look the same after the replay: the cut end is filled up with zeros
        // to the original 10 bytes.
        EXPECT_EQ(back.stream[0], k.stored + std::string(10 - k.stored.size(), '\0'));
    }
}

TEST(Recorder, ShortWriteCutsBackToTheLastWholeRecord) {
    const fs::path path = TempDir() / "short.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    const Bytes d = Segment(1, std::string(100, 'a'));
    Feed(th, d, 1);
    const std::uint64_t whole = th.recordedBytes;

    // A file size limit makes the next write stop part-way, as a full disk does.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // The file has 24 + 16 + 140 = 180 bytes here and may grow to 230. The next record needs 156,
    // so at most its first 50 bytes fit and the write ends inside the datagram.
    limited.rlim_cur = whole + 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Feed(th, Segment(101, std::string(100, 'b')), 2);
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_TRUE(th.recordFailed);
    EXPECT_NE(th.recordFailureText.find("Recording stopped: "), std::string::npos);
    // The partial record is cut off again, on disk and in the count, so the file still ends at a
    // record boundary and stays readable.
    EXPECT_EQ(fs::file_size(path), whole);
    EXPECT_EQ(th.recordedBytes, whole);
    Feed(th, Segment(201, "c"), 3);  // recording has stopped; the capture goes on
    EXPECT_EQ(fs::file_size(path), whole);
    EXPECT_EQ(t.stream[0], std::string(100, 'a') + std::string(100, 'b') + "c");
}

TEST(Recorder, RefusesLinksAndOtherFiles) {
    const fs::path dir = TempDir();
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    const fs::path link = dir / "link.pcap";
    // The folder may still hold the name, and creating a symbolic link over an existing one
    // throws.
    fs::remove(link);
    fs::create_symlink(target, link);
    test::RecordingTracker t;
    TCaptureThread th(t, link.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    EXPECT_EQ(th.recordedBytes, 0u);
    EXPECT_EQ(fs::file_size(target), 4u);
    const fs::path fifo = dir / "fifo.pcap";
    fs::remove(fifo);
    // Opening a pipe for writing normally waits for a reader. There is none here, so a plain open
    // would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TCaptureThread th2(t, fifo.string(), "");
    th2.OpenRecording(TCaptureThread::RecordMode::Fresh);  // must neither block nor write
    EXPECT_EQ(th2.recordedBytes, 0u);
}

TEST(PrivateFolder, RuntimeFolderOrPrivateTmpFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer only
    // tells whether the variable was set at all.
    const std::string keep = saved ? saved : "";
    const fs::path dir = TempDir() / "runtime";
    fs::create_directories(dir);
    std::string error;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(PrivateFolder(error), dir.string());
    EXPECT_EQ(error, "");
    const fs::path link = TempDir() / "runtime-link";
    fs::remove(link);
    fs::create_directory_symlink(dir, link);
    setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
    // A runtime folder reached through a symbolic link gives an error and an empty name; there is
    // no silent change to the folder under /tmp.
    EXPECT_EQ(PrivateFolder(error), "");
    EXPECT_NE(error, "");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string expected = "/tmp/linnavo-trace-" + std::to_string(geteuid());
    // The folder may be left from an earlier run. Opening it to others first makes the later check
    // show that PrivateFolder narrows the rights of an existing folder to its owner.
    if (fs::is_directory(expected)) fs::permissions(expected, fs::perms(0755));  // closed again
    const std::string tmp = PrivateFolder(error);
    EXPECT_EQ(tmp, "/tmp/linnavo-trace-" + std::to_string(geteuid())) << error;
    EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(RecordingFileName("/x"), "/x/LinnavoTrace-" + std::to_string(getpid()) + ".pcap");
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(Recorder, CaptureToolsReadTheRecording) {
    if (std::system("command -v capinfos >/dev/null 2>&1") != 0) GTEST_SKIP() << "capinfos not installed";
    const fs::path path = TempDir() / "tools.pcap";
    test::RecordingTracker t;
    TCaptureThread th(t, path.string(), "");
    th.OpenRecording(TCaptureThread::RecordMode::Fresh);
    Feed(th, Segment(1, "abc"), 1700000000.5);
    test::DatagramFields big;
    big.seq = 4;
    // The IPv4 total length field has 16 bits and cannot hold 40 + 70000 bytes, so it is left at
    // zero. The record's own 32-bit lengths carry the size, which is below the snap length in the
    // header.
    big.totalLength = 0;  // an offloaded datagram above 64 KiB
    big.payload = std::string(70000, 'z');
    Feed(th, test::Datagram(big), 1700000001);
    th.CloseRecording();
    const std::string out = (TempDir() / "capinfos.txt").string();
    // The count is searched as text, so -M is given to have capinfos print plain numbers.
    ASSERT_EQ(std::system(("capinfos -c -M '" + path.string() + "' >'" + out + "' 2>&1").c_str()), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Number of packets:   2"), std::string::npos) << text;
}

}  // namespace
}  // namespace lt
