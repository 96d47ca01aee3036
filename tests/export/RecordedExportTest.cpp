// The export of a live recording made without images: the stores whose pixel values it left out
// are incomplete, not written unless asked, and then hold zeros where the pixel values were and
// every other byte as sent. A deflated data set, whose elements the recorder cannot see, is left
// out whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"
#include "export/ObjectExporter.h"
#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes after a DICOM file's meta information.
std::string DataSetOf(const std::string& file) {
    if (file.size() < 144) return {};
    const auto u = [&file](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
    const std::size_t group = u(140) | u(141) << 8 | u(142) << 16 | u(143) << 24;
    return 144 + group <= file.size() ? file.substr(144 + group) : std::string();
}

// The capture replayed through a capture thread that records it to `recording` without images.
void RecordWithoutImages(const std::string& source, const std::string& recording) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    TCaptureThread thread(decoder, recording, "");
    thread.recordImages = false;
    {
        TcpTracker::Hold guard(decoder);
        thread.OpenRecording(TCaptureThread::RecordMode::Fresh);
    }
    FrameReader frames(thread);
    CaptureFileReader reader;
    const std::string error = reader.Read(
        source,
        [&frames](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t wire, double time) {
            frames.ProcessFrame(link, f, cap, wire, time);
        },
        [] { return false; });
    ASSERT_EQ(error, "");
    TcpTracker::Hold guard(decoder);
    thread.CloseRecording();
    EXPECT_FALSE(thread.recordFailed) << thread.recordFailureText;
}

struct Export {
    std::uint64_t written = 0, writtenIncomplete = 0, skipped = 0;
    std::set<std::string> names;
};

Export ExportFrom(const std::string& capture, const std::string& dir, bool incomplete) {
    ObjectExporter exporter({dir, incomplete, false});
    std::string error;
    EXPECT_TRUE(exporter.Open(error)) << error;
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    decoder.SetEvents(&exporter);
    TrackerFeed feed(decoder);
    FrameReader frames(feed);
    EXPECT_EQ(frames.ReadFile(capture, [] { return false; }), "");
    TcpTracker::Hold guard(decoder);
    exporter.Finish();
    decoder.SetEvents(nullptr);
    Export out{exporter.written(), exporter.writtenIncomplete(), exporter.skippedIncomplete(), {}};
    for (const auto& e : fs::directory_iterator(dir)) out.names.insert(e.path().filename().string());
    return out;
}

TEST(RecordedExport, PixelValuesLeftOutMakeAStoreIncompleteAndNothingElseMoves) {
    const fs::path dir = fs::temp_directory_path() / ("lt-recorded-export-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string fixtures = LT_FIXTURE_DIR;
    const std::string recording = (dir / "recording.pcap").string();
    ASSERT_NO_FATAL_FAILURE(RecordWithoutImages(fixtures + "/store-syntaxes.pcap", recording));

    const std::string uid = "1.2.826.0.1.3680043.9.7431.9.3.";
    // The name each store gets and the file that was sent.
    const std::map<std::string, std::string> sent = {
        {"1-1-" + uid + "1.1.2", "ct-doe-2-big-endian.dcm"}, {"1-2-" + uid + "5.1.1", "mr-svensson-big-endian.dcm"},
        {"2-1-" + uid + "1.1.3", "ct-doe-3.dcm"},            {"2-2-" + uid + "3.1.1", "sc-rossi.dcm"},
        {"3-1-" + uid + "6.1.1", "sc-berg-jpeg-baseline.dcm"},
        {"4-1-" + uid + "1.1.1", "ct-doe-deflated.dcm"},     {"4-2-" + uid + "2.1.1", "mr-mustermann-deflated.dcm"},
    };
    const Export plain = ExportFrom(recording, (dir / "plain").string(), false);
    EXPECT_TRUE(plain.names.empty());
    EXPECT_EQ(plain.skipped, sent.size());

    const Export all = ExportFrom(recording, (dir / "all").string(), true);
    EXPECT_EQ(all.written, sent.size());
    EXPECT_EQ(all.writtenIncomplete, sent.size());
    for (const auto& [base, file] : sent) {
        SCOPED_TRACE(base);
        const std::string name = base + ".incomplete.dcm";
        ASSERT_EQ(all.names.count(name), 1u);
        const std::string ours = DataSetOf(ReadAll((dir / "all" / name).string()));
        const std::string theirs = DataSetOf(ReadAll(fixtures + "/store-syntaxes/" + file));
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t zeroed = 0, other = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == theirs[i]) continue;
            ++(ours[i] == '\0' ? zeroed : other);
        }
        EXPECT_EQ(other, 0u);  // every byte the recording kept is the sent one
        EXPECT_GT(zeroed, ours.size() / 3);  // most of an image is its pixel values
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lt
