// Real captures replayed through the recorder with images left out, then read back: the same
// rows and details, and no pixel value in the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capture/Builders.h"
#include "capture/CaptureThread.h"
#include "frames/FrameReader.h"
#include "decoder/Details.h"
#include "decoder/DicomDecoder.h"
#include "export/ObjectExporter.h"
#include "tcp/RecordingTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every row as its columns and details, one string each.
std::vector<std::string> Rows(DicomDecoder& decoder) {
    std::vector<std::string> out;
    std::vector<std::unique_ptr<MsgRow>> rows;
    {
        TcpTracker::Hold guard(decoder);
        decoder.NoAnswerCheck(decoder.lastTime + 60);
        decoder.TakeRows(rows);
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string text;
        for (const std::string& col : row->cols) text += col + "\t";
        DetailLines(*row, lines);
        for (const std::string& line : lines) text += "\n" + line;
        out.push_back(text);
    }
    return out;
}

struct Frame {
    std::uint32_t link = 0;
    Bytes bytes;
    std::uint32_t wire = 0;
    double time = 0;
};

std::vector<Frame> ReadFrames(const std::string& source) {
    std::vector<Frame> frames;
    CaptureFileReader reader;
    const std::string error = reader.Read(
        source,
        [&frames](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t wire, double time) {
            frames.push_back({link, Bytes(f, f + cap), wire, time});
        },
        [] { return false; });
    EXPECT_EQ(error, "") << source;
    return frames;
}

// Frames through a capture thread recording to `recording` without images; the rows.
std::vector<std::string> ReplayFrames(const std::vector<Frame>& frames, const std::string& recording) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104, 11112");
    {
        TCaptureThread th(decoder, recording, "");
        th.recordImages = false;
        if (!recording.empty()) th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        FrameReader reader(th);
        for (const Frame& f : frames)
            reader.ProcessFrame(f.link, f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()), f.wire, f.time);
        EXPECT_FALSE(th.recordFailed);
    }
    return Rows(decoder);
}

// Reads `source` through a capture thread (recording to `recording` when not empty) and returns
// the rows.
std::vector<std::string> Replay(const std::string& source, const std::string& recording) {
    return ReplayFrames(ReadFrames(source), recording);
}

std::vector<std::string> Captures() {
    std::vector<std::string> out;
    for (const fs::path& dir : {fs::path(LT_FIXTURE_DIR), fs::path(LT_SOURCE_DIR) / "samples"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".pcap" || ext == ".pcapng") out.push_back(entry.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RecordWithoutImages, EveryCaptureReadsBackToTheSameRowsAndDetails) {
    const fs::path dir = fs::temp_directory_path() / ("lt-without-images-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int compared = 0;
    for (const std::string& source : Captures()) {
        SCOPED_TRACE(source);
        const std::string recording = (dir / "recording.pcap").string();
        const std::vector<std::string> live = Replay(source, recording);
        const std::vector<std::string> back = Replay(recording, "");
        EXPECT_EQ(live, back);
        ++compared;
    }
    EXPECT_GT(compared, 20);
    fs::remove_all(dir);
}

// The objects of `capture` through the exporter (complete ones only), and the data set bytes the
// decoder told as captured and as restored.
struct ExportedRead {
    std::uint64_t written = 0;
    std::uint64_t skippedIncomplete = 0;
    std::uint64_t capturedBytes = 0;
    std::uint64_t restoredBytes = 0;
};

ExportedRead ExportFrom(const std::string& capture, const std::string& dir) {
    struct Tee final : DecoderEvents {
        ObjectExporter& exporter;
        ExportedRead& out;
        Tee(ObjectExporter& e, ExportedRead& o) : exporter(e), out(o) {}
        void AssociationEstablished(const TcpConn& c, double t, const AssociationFacts& f) override {
            exporter.AssociationEstablished(c, t, f);
        }
        void MessageStarted(const TcpConn& c, int side, double t, const MessageFacts& f) override {
            exporter.MessageStarted(c, side, t, f);
        }
        void DataSetBytes(const TcpConn& c, int side, const DataSetFragment& f) override {
            (f.restored ? out.restoredBytes : out.capturedBytes) += f.bytes.size();
            exporter.DataSetBytes(c, side, f);
        }
        void MessageEnded(const TcpConn& c, int side, MessageOutcome o, std::string_view reason) override {
            exporter.MessageEnded(c, side, o, reason);
        }
        void AssociationEnded(const TcpConn& c, double t, AssociationOutcome o) override {
            exporter.AssociationEnded(c, t, o);
        }
    };
    ExportedRead out;
    ObjectExporter exporter({dir, false, false});
    std::string error;
    EXPECT_TRUE(exporter.Open(error)) << error;
    Tee tee(exporter, out);
    DicomDecoder decoder;
    decoder.SetPortFilter("104, 11112");
    decoder.SetEvents(&tee);
    TrackerFeed feed(decoder);
    FrameReader frames(feed);
    EXPECT_EQ(frames.ReadFile(capture, [] { return false; }), "");
    TcpTracker::Hold guard(decoder);
    exporter.Finish();
    decoder.SetEvents(nullptr);
    out.written = exporter.written();
    out.skippedIncomplete = exporter.skippedIncomplete();
    return out;
}

// The pixel values a recording without images leaves out come back as zeros marked restored, so
// the exporter keeps none of its images as complete.
TEST(RecordWithoutImages, RestoredPixelDataMakesTheExportedObjectsIncomplete) {
    const fs::path dir = fs::temp_directory_path() / ("lt-without-images-export-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string source = std::string(LT_FIXTURE_DIR) + "/store-three-images.pcap";
    const std::string recording = (dir / "recording.pcap").string();
    Replay(source, recording);

    const ExportedRead original = ExportFrom(source, (dir / "original").string());
    EXPECT_EQ(original.written, 3u);
    EXPECT_EQ(original.restoredBytes, 0u);
    const ExportedRead back = ExportFrom(recording, (dir / "back").string());
    EXPECT_EQ(back.written, 0u);
    EXPECT_EQ(back.skippedIncomplete, 3u);
    EXPECT_EQ(back.capturedBytes + back.restoredBytes, original.capturedBytes);
    // Most of each data set is its pixel values.
    EXPECT_GT(back.restoredBytes, original.capturedBytes / 2);
    fs::remove_all(dir);
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The Pixel Data values of the data sets a client stream of whole PDUs carries, in 32-byte
// pieces spread over each (pieces of one repeated byte left out: zeroed bytes would match them).
std::vector<Bytes> PixelPieces(const std::string& stream) {
    std::vector<Bytes> pieces;
    Bytes dataSet;
    for (std::size_t at = 0; at + 6 <= stream.size();) {
        const auto u = [&stream](std::size_t i) { return static_cast<std::uint8_t>(stream[i]); };
        const std::size_t pduEnd = at + 6 + (std::size_t{u(at + 2)} << 24 | u(at + 3) << 16 | u(at + 4) << 8 | u(at + 5));
        if (u(at) == 4) {
            for (std::size_t item = at + 6; item + 6 <= pduEnd;) {
                const std::size_t len = std::size_t{u(item)} << 24 | u(item + 1) << 16 | u(item + 2) << 8 | u(item + 3);
                const std::uint8_t control = u(item + 5);
                if ((control & 1) == 0) dataSet.insert(dataSet.end(), stream.begin() + item + 6, stream.begin() + item + 4 + len);
                if ((control & 3) == 2) {
                    const Bytes tag = {0xE0, 0x7F, 0x10, 0x00};
                    const auto p = std::find_end(dataSet.begin(), dataSet.end(), tag.begin(), tag.end());
                    const std::size_t value = static_cast<std::size_t>(p - dataSet.begin()) + (p[4] == 'O' ? 12 : 8);
                    for (std::size_t from = value; p != dataSet.end() && from + 32 <= dataSet.size(); from += 512) {
                        Bytes piece(dataSet.begin() + from, dataSet.begin() + from + 32);
                        if (std::count(piece.begin(), piece.end(), piece[0]) < 32) pieces.push_back(piece);
                    }
                    dataSet.clear();
                }
                item += 4 + len;
            }
        }
        at = pduEnd;
    }
    return pieces;
}

std::size_t PiecesFound(const Bytes& file, const std::vector<Bytes>& pieces) {
    std::size_t found = 0;
    for (const Bytes& piece : pieces) {
        const std::boyer_moore_horspool_searcher search(piece.begin(), piece.end());
        if (std::search(file.begin(), file.end(), search) != file.end()) ++found;
    }
    return found;
}

// Frame positions of the client's data segments (payload, no SYN, FIN or RST) of an Ethernet
// capture, in runs that the server answers only after their end (an entry of ~0 ends a run).
constexpr std::size_t RunEnd = ~std::size_t{0};
std::vector<std::size_t> ClientData(const std::vector<Frame>& frames) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        TcpSegment seg;
        if (f.link != 1 || f.bytes.size() <= 14 ||
            !ParseIpv4Tcp(f.bytes.data() + 14, static_cast<std::uint32_t>(f.bytes.size() - 14), f.time, seg))
            continue;
        if (seg.payloadLen > 0 && (seg.flags & (TcpSyn | TcpFin | TcpRst)) == 0 && seg.dstPort == 11112)
            out.push_back(i);
        else if (seg.payloadLen > 0 && !out.empty() && out.back() != RunEnd)
            out.push_back(RunEnd);
    }
    return out;
}

// Whether d[j] .. d[j + n] lie in one run.
bool InOneRun(const std::vector<std::size_t>& d, std::size_t j, std::size_t n) {
    if (j + n >= d.size()) return false;
    for (std::size_t k = j; k <= j + n; ++k)
        if (d[k] == RunEnd) return false;
    return true;
}

std::size_t PayloadOffset(const Frame& f) {
    TcpSegment seg;
    if (!ParseIpv4Tcp(f.bytes.data() + 14, static_cast<std::uint32_t>(f.bytes.size() - 14), f.time, seg)) return 0;
    return static_cast<std::size_t>(seg.payload - f.bytes.data());
}

// Captures of stores whose client segments came out of order, were lost and sent again (also as a
// longer copy that covers the next segment), or were repeated while held back, replayed through
// the recorder without images: the recording reads back to the live rows and details, holds every
// segment, and no pixel value.
TEST(RecordWithoutImages, ReorderedAndResentSegmentsReadBackToTheSameRows) {
    using Rewrite = std::function<void(std::vector<Frame>&, const std::vector<std::size_t>&)>;
    const std::vector<std::pair<std::string, Rewrite>> variants = {
        {"pairs swapped",
         [](std::vector<Frame>& f, const std::vector<std::size_t>& d) {
             for (std::size_t j = 1; j + 1 < d.size(); j += 4)
                 if (InOneRun(d, j, 1)) std::swap(f[d[j]].bytes, f[d[j + 1]].bytes);
         }},
        {"lost, sent again three later, a held one repeated",
         [](std::vector<Frame>& f, const std::vector<std::size_t>& d) {
             std::vector<Frame> out;
             std::vector<bool> moved(f.size(), false);
             std::vector<std::vector<Frame>> after(f.size());
             for (std::size_t j = 1; j + 3 < d.size(); j += 6) {
                 if (!InOneRun(d, j, 3)) continue;
                 moved[d[j]] = true;
                 after[d[j + 3]].push_back(f[d[j]]);
                 after[d[j + 1]].push_back(f[d[j + 1]]);
             }
             for (std::size_t i = 0; i < f.size(); ++i) {
                 if (!moved[i]) out.push_back(f[i]);
                 for (Frame& extra : after[i]) out.push_back(extra);
             }
             f = out;
         }},
        {"lost, the next one first, then one copy of both",
         [](std::vector<Frame>& f, const std::vector<std::size_t>& d) {
             for (std::size_t j = 1; j + 1 < d.size(); j += 5) {
                 if (!InOneRun(d, j, 1)) continue;
                 Frame& first = f[d[j]];
                 const Frame& next = f[d[j + 1]];
                 const std::size_t from = PayloadOffset(next);
                 if (from == 0) continue;
                 Bytes merged = first.bytes;
                 merged.insert(merged.end(), next.bytes.begin() + static_cast<std::ptrdiff_t>(from), next.bytes.end());
                 const std::size_t total = merged.size() - 14;
                 if (total > 0xFFFF) continue;
                 merged[16] = static_cast<std::uint8_t>(total >> 8);
                 merged[17] = static_cast<std::uint8_t>(total);
                 first.bytes = next.bytes;  // the next segment comes first
                 f[d[j + 1]].bytes = merged;
             }
             for (Frame& frame : f) frame.wire = static_cast<std::uint32_t>(frame.bytes.size());
         }},
    };
    const fs::path dir = fs::temp_directory_path() / ("lt-reordered-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* name : {"store-three-images.pcap", "store-large.pcap"}) {
        const std::string source = std::string(LT_FIXTURE_DIR) + "/" + name;
        const std::vector<Frame> original = ReadFrames(source);
        test::RecordingTracker streams;
        {
            TrackerFeed feed(streams);
            FrameReader reader(feed);
            for (const Frame& f : original)
                reader.ProcessFrame(f.link, f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()), f.wire, f.time);
        }
        const std::vector<Bytes> pieces = PixelPieces(streams.stream[0]);
        ASSERT_GT(pieces.size(), 15u) << name;
        ASSERT_EQ(PiecesFound(FileBytes(source), pieces), pieces.size()) << name;
        const std::vector<std::string> originalRows = ReplayFrames(original, "");
        // The association's request stays first.
        const std::vector<std::size_t> data = ClientData(original);
        ASSERT_GT(data.size(), 20u) << name;
        for (const auto& [what, rewrite] : variants) {
            SCOPED_TRACE(std::string(name) + ", " + what);
            std::vector<Frame> frames = original;
            rewrite(frames, data);
            std::size_t moved = 0;
            for (std::size_t i = 0; i < std::min(frames.size(), original.size()); ++i) moved += frames[i].bytes != original[i].bytes;
            EXPECT_GE(moved, 4u);
            // Times stay in capture order: a frame takes the time of the place it came to.
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i].time = original[std::min(i, original.size() - 1)].time + (i >= original.size() ? 1e-6 * (i - original.size() + 1) : 0);
            const std::string recording = (dir / "recording.pcap").string();
            const std::vector<std::string> live = ReplayFrames(frames, recording);
            const std::vector<std::string> back = Replay(recording, "");
            EXPECT_EQ(back, live);
            EXPECT_EQ(live.size(), originalRows.size());
            for (const std::string& row : live) EXPECT_EQ(row.find("Capture loss"), std::string::npos) << row;
            const Bytes file = FileBytes(recording);
            EXPECT_EQ(PiecesFound(file, pieces), 0u);
            std::size_t records = 0;
            for (std::size_t at = 24; at + 16 <= file.size(); ++records)
                at += 16 + (file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | std::size_t{file[at + 11]} << 24);
            EXPECT_EQ(records, frames.size());
        }
    }
    fs::remove_all(dir);
}

// A connection to port 104 joined after its start, whose client sends 300 P-DATA-TF PDUs of one
// 100-byte data PDV each, no command before them: every data byte is left out, every header kept.
class ManyPdvs : public ::testing::Test {
protected:
    static constexpr std::size_t Pdus = 300;
    const std::string pixels = "PIXELVALUE";

    void SetUp() override {
        for (std::size_t i = 0; i < Pdus; ++i) {
            stream += std::string("\x04\x00\x00\x00\x00\x6A\x00\x00\x00\x66\x01", 11) + std::string(1, '\0');
            for (int k = 0; k < 10; ++k) stream += pixels;
        }
        path = (fs::temp_directory_path() / ("lt-many-pdvs-" + std::to_string(getpid()) + ".pcap")).string();
    }
    void TearDown() override { fs::remove(path); }

    Bytes Datagram(bool fromClient, std::uint32_t seq, std::uint8_t flags, std::string payload = "") const {
        test::DatagramFields f;
        if (!fromClient) {
            std::swap(f.src, f.dst);
            std::swap(f.srcPort, f.dstPort);
        }
        f.seq = seq;
        f.flags = flags;
        f.payload = std::move(payload);
        return test::Datagram(f);
    }
    // The client's data in segments of `cut` bytes, in the order `order` gives (indexes), the last
    // one sent `repeats` times.
    void Record(std::size_t cut, const std::vector<std::size_t>& order, std::size_t repeats = 1) {
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        TCaptureThread th(decoder, path, "");
        th.recordImages = false;
        th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        double time = 1000;
        FrameReader reader(th);
        auto feed = [&reader, &time](const Bytes& d) {
            reader.ProcessFrame(101, d.data(), static_cast<std::uint32_t>(d.size()), static_cast<std::uint32_t>(d.size()), time);
            time += 0.001;
        };
        for (std::size_t j = 0; j < order.size(); ++j) {
            const std::size_t i = order[j];
            for (std::size_t k = 0; k < (j + 1 == order.size() ? repeats : 1); ++k)
                feed(Datagram(true, 1 + static_cast<std::uint32_t>(i * cut), 0x18, stream.substr(i * cut, cut)));
        }
        recordedWhileOpen = th.recordedBytes;
    }
    std::size_t Count(const std::string& what) const {
        const Bytes f = FileBytes(path);
        std::size_t n = 0;
        for (auto at = f.begin(); (at = std::search(at, f.end(), what.begin(), what.end())) != f.end(); ++at) ++n;
        return n;
    }
    std::string stream;
    std::string path;
    std::uint64_t recordedWhileOpen = 0;
};

TEST_F(ManyPdvs, ADrainOfHundredsOfPdvsKeepsEveryHeader) {
    // The second segment comes last: the drain frames 290 PDVs in one call.
    const std::size_t cut = 1000;
    const std::size_t segments = (stream.size() + cut - 1) / cut;
    std::vector<std::size_t> order = {0};
    for (std::size_t i = 2; i < segments; ++i) order.push_back(i);
    order.push_back(1);
    Record(cut, order);
    // Headers that no segment boundary cuts appear whole in the file.
    std::size_t whole = 0;
    for (std::size_t at = 0; at < stream.size(); at += 112) whole += at / cut == (at + 10) / cut;
    EXPECT_EQ(Count(std::string("\x04\x00\x00\x00\x00\x6A\x00\x00\x00\x66\x01", 11)), whole);
    EXPECT_EQ(Count(pixels), 0u);
}

TEST_F(ManyPdvs, CopiesNeverLetThroughAreWrittenWithoutTheirHeldBytes) {
    // The second segment never comes; the held ones are written when the recording closes.
    Record(1000, {0, 2, 3, 4});
    EXPECT_EQ(Count(pixels), 0u);
    EXPECT_EQ(Count("PIXEL"), 0u);
    std::size_t records = 0;
    const Bytes f = FileBytes(path);
    for (std::size_t at = 24; at + 16 <= f.size(); ++records)
        at += 16 + (f[at + 8] | f[at + 9] << 8 | f[at + 10] << 16 | std::size_t{f[at + 11]} << 24);
    EXPECT_EQ(records, 4u);
}

TEST_F(ManyPdvs, RepeatsOfAHeldCopyAreKeptWithinBounds) {
    // 70,000 copies of a held segment: past the bound the oldest are written at once.
    Record(100, {0, 2}, 70000);
    const std::uint64_t givenUp = 70000 - TcpTracker::MaxPendingEntries;
    EXPECT_GE(recordedWhileOpen, 24u + (16 + 40) * givenUp);
    EXPECT_LT(recordedWhileOpen, 24u + (16 + 40 + 100) * (givenUp + 2));
    EXPECT_EQ(Count(pixels), 0u);
}

}  // namespace
}  // namespace lt
