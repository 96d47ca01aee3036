// The decoder over a whole capture file held in memory, on one thread: what decoding costs
// without file reading and without the hand-off of rows between threads. Comparing it with the
// command line's time on the same file shows what the front end adds.
//
//   bench_replay [benchmark flags] [FILE...]      (default: bench/out/many.pcap and echo.pcap)
//
// BM_ReadFile measures the file reading alone on each file: read(2) in 1 MiB blocks (what cat
// does), the capture file reader with frames dropped, with every frame decoded to a segment,
// and, for comparison, the records of a classic pcap walked in an mmap of the file (no copy).
//
// The file's segments come from the frame reader (BM_ReadFile walks Ethernet frames only); the file is loaded once,
// at most 2 GiB of it. Variants ("mode"):
//   0  rows taken and freed every 256 segments on the decoding thread
//   1  the same, and written as the command line's lines
//   2  decoding on a second thread; this thread takes the rows every 100 ms, writes and frees
//      them, as the command line does
//   3  as 2, taking the rows every millisecond
//   4  as 2, but the written rows go back to the decoding thread, which frees them: shows
//      what freeing on the other thread (another malloc arena) costs
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames/CaptureFile.h"
#include "frames/FrameReader.h"
#include "packet/Packet.h"
#include "decoder/DicomDecoder.h"
#include "ui/LogFormat.h"

namespace {

constexpr std::uint64_t MaxLoad = 2048ull << 20;

struct Capture {
    std::vector<lt::TcpSegment> segs;
    std::vector<std::uint8_t> payload;  // every payload, back to back
    std::string error;
};

// Strips Ethernet and 802.1Q headers; nullptr for anything else than IPv4.
const std::uint8_t* Ipv4Of(const std::uint8_t* f, std::uint32_t& len) {
    std::uint32_t at = 12;
    while (at + 2 <= len && f[at] == 0x81 && f[at + 1] == 0x00) at += 4;
    if (at + 2 > len || f[at] != 0x08 || f[at + 1] != 0x00) return nullptr;
    len -= at + 2;
    return f + at + 2;
}

std::unique_ptr<Capture> Load(const std::string& path) {
    auto cap = std::make_unique<Capture>();
    // Every segment with a copy of its payload, as the frame reader hands them on.
    struct Keep final : lt::SegmentSink {
        Capture& cap;
        std::vector<std::size_t> offsets;
        explicit Keep(Capture& c) : cap(c) {}
        void Segment(const std::uint8_t*, std::uint32_t, const lt::TcpSegment& s) override {
            offsets.push_back(cap.payload.size());
            if (s.payloadLen > 0) cap.payload.insert(cap.payload.end(), s.payload, s.payload + s.payloadLen);
            cap.segs.push_back(s);
        }
    } keep(*cap);
    lt::FrameReader frames(keep);
    cap->error = frames.ReadFile(path, [&] { return cap->payload.size() > MaxLoad; });
    if (cap->payload.size() > MaxLoad) cap->error = "larger than 2 GiB";
    for (std::size_t i = 0; i < cap->segs.size(); ++i) cap->segs[i].payload = cap->payload.data() + keep.offsets[i];
    return cap;
}

void BM_Replay(benchmark::State& state, const Capture* cap) {
    const int mode = static_cast<int>(state.range(0));
    const bool format = mode != 0;
    const bool threaded = mode >= 2;
    const auto interval = std::chrono::milliseconds(mode == 3 ? 1 : 100);
    const bool giveBack = mode == 4;
    std::size_t rows = 0;
    std::string text;
    for (auto _ : state) {
        lt::DicomDecoder dec;
        dec.SetPortFilter("104,11112");
        std::vector<std::unique_ptr<lt::MsgRow>> taken;
        std::vector<std::unique_ptr<lt::MsgRow>> spent;  // mode 4: written rows for the decoding thread to free
        auto take = [&] {
            {
                lt::TcpTracker::Hold guard(dec);
                dec.TakeRows(taken);
            }
            rows += taken.size();
            if (format) {
                text.clear();
                for (const auto& row : taken) {
                    lt::AppendLogLine(text, *row);
                    text += '\n';
                }
                benchmark::DoNotOptimize(text.data());
            }
            if (giveBack) {
                lt::TcpTracker::Hold guard(dec);
                for (auto& row : taken) spent.push_back(std::move(row));
            }
            taken.clear();
        };
        auto decode = [&] {
            std::size_t n = 0;
            for (const lt::TcpSegment& s : cap->segs) {
                {
                    lt::TcpTracker::Hold guard(dec);
                    dec.ProcessSegment(s);
                }
                if (!threaded && ++n % 256 == 0) take();
                if (giveBack && n++ % 256 == 0) {
                    lt::TcpTracker::Hold guard(dec);
                    spent.clear();
                }
            }
            lt::TcpTracker::Hold guard(dec);
            dec.NoAnswerCheck(dec.lastTime);
        };
        if (threaded) {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                decode();
                done.store(true);
            });
            while (!done.load()) {
                std::this_thread::sleep_for(interval);
                take();
            }
            worker.join();
            spent.clear();
        } else {
            decode();
        }
        take();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cap->payload.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(rows));  // rows per second
    state.counters["rows"] = state.iterations() ? double(rows) / double(state.iterations()) : 0;
    state.counters["segments"] = static_cast<double>(cap->segs.size());
}

// Walks the records of a little-endian classic pcap in an mmap of the file, decoding every
// Ethernet frame; returns the frames seen.
std::uint64_t WalkMapped(const std::string& path, std::uint64_t& bytes, std::uint64_t& segments) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 0;
    madvise(map, size, MADV_SEQUENTIAL);
    const auto* p = static_cast<const std::uint8_t*>(map);
    auto le32 = [](const std::uint8_t* b) {
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    };
    std::uint64_t frames = 0;
    for (std::size_t at = 24; at + 16 <= size;) {
        const std::uint32_t capLen = le32(p + at + 8);
        if (at + 16 + capLen > size) break;
        std::uint32_t len = capLen;
        lt::TcpSegment s;
        const std::uint8_t* ip = Ipv4Of(p + at + 16, len);
        if (ip && lt::ParseIpv4Tcp(ip, len, le32(p + at) + le32(p + at + 4) * 1e-6, s)) ++segments;
        bytes += capLen;
        ++frames;
        at += 16 + capLen;
    }
    munmap(map, size);
    return frames;
}

// Arguments: 0 read(2) into one 1 MiB buffer, 1 the capture file reader, 2 the reader and
// ParseIpv4Tcp of every Ethernet frame, 3 the mmap walk with ParseIpv4Tcp.
void BM_ReadFile(benchmark::State& state, const std::string& path) {
    const int how = static_cast<int>(state.range(0));
    std::uint64_t bytes = 0, frames = 0, segments = 0;
    std::vector<char> buf(1 << 20);
    lt::CaptureFileReader reader;
    for (auto _ : state) {
        if (how == 0) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                state.SkipWithError("cannot open the file");
                return;
            }
            for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
            close(fd);
            continue;
        }
        if (how == 3) {
            frames += WalkMapped(path, bytes, segments);
            continue;
        }
        const std::string error = reader.Read(
            path,
            [&](std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, std::uint32_t, double time) {
                ++frames;
                bytes += capLen;
                if (how != 2 || linkType != 1) return;
                std::uint32_t len = capLen;
                lt::TcpSegment s;
                const std::uint8_t* ip = Ipv4Of(frame, len);
                if (ip && lt::ParseIpv4Tcp(ip, len, time, s)) ++segments;
            },
            [] { return false; });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (frames) state.counters["per_frame"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(segments);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) files = {LT_BENCH_OUT "/many.pcap", LT_BENCH_OUT "/echo.pcap"};
    std::vector<std::unique_ptr<Capture>> caps;
    for (const std::string& f : files) {
        const std::string base = f.substr(f.find_last_of('/') + 1);
        benchmark::RegisterBenchmark(("BM_ReadFile/" + base).c_str(), BM_ReadFile, f)
            ->ArgName("how")
            ->DenseRange(0, 3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        auto cap = Load(f);
        if (cap->error == "larger than 2 GiB") continue;  // read, but not replayed
        if (!cap->error.empty() || cap->segs.empty()) {
            std::fprintf(stderr, "bench_replay: %s: %s\n", f.c_str(),
                         cap->error.empty() ? "no TCP segments in Ethernet frames" : cap->error.c_str());
            return 1;
        }
        const std::string name = "BM_Replay/" + base;
        benchmark::RegisterBenchmark(name.c_str(), BM_Replay, cap.get())->ArgName("mode")->DenseRange(0, 4)->UseRealTime()->Unit(
            benchmark::kMillisecond);
        caps.push_back(std::move(cap));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
