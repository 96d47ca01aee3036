#include "FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"
#include "decoder/Details.h"
#include "decoder/DicomDecoder.h"
#include "report/AssociationReport.h"

namespace lt::fuzz {

namespace {

// The reader takes a path; an in-memory file keeps the disk out of every execution.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = memfd_create("lt-fuzz-capture", 0);
        if (fd_ < 0) Fail("memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }

    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) Fail("ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) Fail("pwrite failed");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Takes the decoder's new rows into `kept` and builds the details of each.
void TakeRows(DicomDecoder& decoder, std::vector<std::unique_ptr<MsgRow>>& kept, std::vector<std::string>& lines) {
    std::vector<std::unique_ptr<MsgRow>> rows;
    {
        TcpTracker::Hold guard(decoder);
        decoder.TakeRows(rows);
    }
    for (auto& row : rows) {
        DetailLines(*row, lines);
        kept.push_back(std::move(row));
    }
}

// The association report of the first few connections, with and without patient data.
void BuildReports(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    constexpr std::size_t MaxReports = 4;
    const std::vector<const MsgRow*> views = RowViews(rows);
    std::vector<std::string> done;
    for (const MsgRow* row : views) {
        const std::string& number = row->cols[ColNum];
        if (done.size() == MaxReports) break;
        if (std::find(done.begin(), done.end(), number) != done.end()) continue;
        done.push_back(number);
        BuildAssociationReport(views, number, "Seen on fuzz", done.size() % 2 == 0, 1700000000);
        if (done.size() == 1) BuildAssociationReport(views, number, "Seen on fuzz", true, 1700000000);
    }
}

}  // namespace

void FuzzCaptureFile(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::string& path = file.Write(data, size);

    DicomDecoder decoder;
    std::vector<std::unique_ptr<MsgRow>> rows;
    std::vector<std::string> lines;
    // The segments into this call's decoder, its rows taken now and then.
    struct Into final : SegmentSink {
        DicomDecoder* decoder = nullptr;
        std::vector<std::unique_ptr<MsgRow>>* rows = nullptr;
        std::vector<std::string>* lines = nullptr;
        std::size_t segments = 0;
        void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) override {
            TrackerFeed(*decoder).Segment(datagram, length, seg);
            if (++segments % 64 == 0) TakeRows(*decoder, *rows, *lines);
        }
    };
    static Into into;
    static FrameReader reader(into);  // keeps its buffers between files, as the capture thread's does
    into = Into{};
    into.decoder = &decoder;
    into.rows = &rows;
    into.lines = &lines;
    reader.ReadFile(path, [] { return false; });
    into.decoder = nullptr;
    TakeRows(decoder, rows, lines);
    // The end-of-file check in batches, as the command line takes it: every call that says more
    // rows are due must make progress.
    for (const double now : {decoder.lastTime, decoder.lastTime + 3600}) {
        for (std::size_t calls = 0;; ++calls) {
            if (calls > decoder.conns.size()) Fail("the no-answer check keeps saying more rows are due");
            bool more = false;
            {
                TcpTracker::Hold guard(decoder);
                more = decoder.NoAnswerCheck(now, 2);
            }
            TakeRows(decoder, rows, lines);
            if (!more) break;
        }
    }
    BuildReports(rows);
}

}  // namespace lt::fuzz
