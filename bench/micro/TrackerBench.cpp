// The tracker on in-order segments: what every captured segment costs before the decoder sees
// its bytes. Sizes: Ethernet MSS, a 16 KiB PDU per segment, loopback's 64 KiB segments.
#include <benchmark/benchmark.h>

#include <mutex>

#include "micro/Traffic.h"
#include "tcp/TcpTracker.h"

namespace {

using lt::bench::Bytes;

class CountingTracker : public lt::TcpTracker {
public:
    void OnData(lt::TcpConn&, int, const std::uint8_t* data, std::uint32_t len, double) override {
        bytes += len;
        // Reading the last byte touches the delivered data, and the XOR leaves a result for the
        // benchmark to keep. len must be at least 1 here.
        last ^= data[len - 1];
    }
    std::uint64_t bytes = 0;
    std::uint8_t last = 0;
};

// Arguments: segment size, connections whose segments alternate.
void BM_TrackerInOrder(benchmark::State& state) {
    const auto mss = static_cast<std::uint32_t>(state.range(0));
    const auto conns = static_cast<int>(state.range(1));
    const Bytes payload(256 * 1024, 0x5A);

    CountingTracker tracker;
    tracker.SetPortFilter("104,11112");
    std::vector<std::vector<lt::TcpSegment>> perConn;
    for (int i = 0; i < conns; ++i) {
        lt::bench::Conversation conv(static_cast<std::uint16_t>(50000 + i));
        conv.Handshake(1.0);
        // The handshake is fed before the timed loop, so the connections stay open through the
        // iterations; a client port of its own keeps each one apart.
        for (const lt::TcpSegment& s : conv.TakeSegments()) tracker.ProcessSegment(s);
        conv.Send(0, payload, mss, 1.0);
        perConn.push_back(conv.TakeSegments());
    }
    std::vector<lt::TcpSegment> round;
    // Takes the k-th segment of each connection in turn. The first one's count fits them all
    // because payload and mss are shared: 256 KiB at 1448 gives 182 data segments and 91 ACKs per
    // connection.
    for (std::size_t k = 0; k < perConn[0].size(); ++k)
        for (const auto& segs : perConn) round.push_back(segs[k]);

    const std::uint32_t length[2] = {static_cast<std::uint32_t>(payload.size()), 0};
    for (auto _ : state) {
        for (const lt::TcpSegment& s : round) {
            lt::TcpTracker::Hold guard(tracker);  // as the capture thread holds it
            tracker.ProcessSegment(s);
        }
        // Moves the client's sequence numbers on by 262144, so the next pass continues the stream
        // instead of repeating it as retransmissions.
        lt::bench::Advance(round, length, 0.001);
    }
    benchmark::DoNotOptimize(tracker.last);
    // bytes adds up over the whole run, so a single lost or repeated delivery shows here.
    if (tracker.bytes != std::uint64_t(state.iterations()) * payload.size() * conns)
        state.SkipWithError("the tracker did not deliver every byte in order");
    state.SetBytesProcessed(static_cast<std::int64_t>(tracker.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * round.size()));
    state.counters["segments"] = static_cast<double>(round.size());
}
BENCHMARK(BM_TrackerInOrder)
    ->ArgNames({"mss", "conns"})
    ->Args({1448, 1})
    ->Args({1448, 4})
    ->Args({16384, 1})
    ->Args({65483, 1})
    ->Args({65483, 4});

}  // namespace

BENCHMARK_MAIN();
