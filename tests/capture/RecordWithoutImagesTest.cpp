// Real captures replayed through the recorder with images left out, then read back: the same
// rows and details, and no pixel value in the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/Details.h"
#include "decoder/DicomDecoder.h"

namespace lt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every row as its columns and details, one string each.
std::vector<std::string> Rows(DicomDecoder& decoder) {
    std::vector<std::string> out;
    std::vector<std::unique_ptr<MsgRow>> rows;
    {
        std::lock_guard<std::recursive_mutex> guard(decoder.lock);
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

// Reads `source` through a capture thread (recording to `recording` when not empty) and returns
// the rows.
std::vector<std::string> Replay(const std::string& source, const std::string& recording) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104, 11112");
    {
        TCaptureThread th(decoder, recording, "");
        th.recordImages = false;
        if (!recording.empty()) th.OpenRecording(TCaptureThread::RecordMode::Fresh);
        CaptureFileReader reader;
        const std::string error = reader.Read(
            source,
            [&th](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t wire, double time) {
                th.ProcessFrame(link, f, cap, wire, time);
            },
            [] { return false; });
        EXPECT_EQ(error, "") << source;
    }
    return Rows(decoder);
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

}  // namespace
}  // namespace lt
