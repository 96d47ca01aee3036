// The decoder's hot paths: framing P-DATA-TF into messages (large and small stores, echoes),
// whole associations from SYN to FIN, and row creation. Every benchmark takes the rows the way
// the front ends do (taking them through TakeRows) and frees them, and reports how many it got.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "decoder/DecoderProbe.h"
#include "decoder/DicomDecoder.h"
#include "micro/Traffic.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace {

using lt::bench::Bytes;
using lt::bench::Conversation;

struct Decoder : lt::DicomDecoder {
    Decoder() { SetPortFilter("104,11112"); }

    void Feed(const std::vector<lt::TcpSegment>& segs) {
        for (const lt::TcpSegment& s : segs) {
            std::lock_guard<std::recursive_mutex> guard(lock);  // as the capture thread holds it
            ProcessSegment(s);
        }
    }
    // Takes and frees the rows made so far, as a front end does after printing them.
    std::size_t TakeRows() {
        std::vector<std::unique_ptr<lt::MsgRow>> taken;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            DicomDecoder::TakeRows(taken);
        }
        return taken.size();
    }
};

// A decoder with one association open between BENCHSCU and BENCHSCP.
void Associate(Decoder& dec, Conversation& conv, const std::vector<std::string>& abstracts, std::uint32_t mss) {
    const Bytes rq = lt::bench::AssociateRq("BENCHSCU", "BENCHSCP", abstracts);
    const Bytes ac = lt::bench::AssociateAc("BENCHSCU", "BENCHSCP", abstracts.size());
    conv.Handshake(1.0);
    conv.Send(0, rq, mss, 1.0);
    conv.Send(1, ac, mss, 1.0);
    dec.Feed(conv.TakeSegments());
    dec.TakeRows();
}

// Replays one request and its response per iteration on the open association.
void Messages(benchmark::State& state, Decoder& dec, Conversation& conv, const Bytes& client, const Bytes& server,
              std::uint32_t mss, int messagesPerRound) {
    conv.Send(0, client, mss, 1.5);
    conv.Send(1, server, mss, 1.5);
    std::vector<lt::TcpSegment> round = conv.TakeSegments();
    const std::uint32_t length[2] = {static_cast<std::uint32_t>(client.size()), static_cast<std::uint32_t>(server.size())};

    std::size_t rows = 0;
    for (auto _ : state) {
        dec.Feed(round);
        rows += dec.TakeRows();
        lt::bench::Advance(round, length, 0.001);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (client.size() + server.size())));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messagesPerRound));
    state.counters["rows/round"] = state.iterations() ? double(rows) / double(state.iterations()) : 0;
    state.counters["segments"] = static_cast<double>(round.size());
}

// An event sink that only counts what it is given: the cost of raising the events.
struct CountingEvents : lt::DecoderEvents {
    void DataSetBytes(const lt::TcpConn&, int, const lt::DataSetFragment& f) override {
        sum += f.bytes.size();
    }
    void MessageStarted(const lt::TcpConn&, int, double, const lt::MessageFacts&) override { ++messages; }
    std::uint64_t sum = 0;
    std::uint64_t messages = 0;
};

// Arguments: segment size, pixel data bytes, and 1 for an event sink. One C-STORE-RQ with its
// data set and the C-STORE-RSP.
void BM_DecoderStore(benchmark::State& state) {
    const auto mss = static_cast<std::uint32_t>(state.range(0));
    const auto pixels = static_cast<std::size_t>(state.range(1));
    Decoder dec;
    CountingEvents events;
    if (state.range(2) != 0) dec.SetEvents(&events);
    Conversation conv;
    Associate(dec, conv, {lt::bench::CtImageStorage}, mss);

    const std::string uid = "2.25.3141592653589793238462643383.9.3.1";
    Bytes client;
    lt::bench::AppendPData(client, 1, true, lt::bench::StoreRq(1, uid));
    lt::bench::AppendPData(client, 1, false, lt::bench::CtDataSet(uid, pixels));
    Bytes server;
    lt::bench::AppendPData(server, 1, true, lt::bench::StoreRsp(1, uid));
    Messages(state, dec, conv, client, server, mss, 2);
}
BENCHMARK(BM_DecoderStore)
    ->ArgNames({"mss", "pixels", "sink"})
    ->Args({1448, 5 << 20, 0})
    ->Args({1448, 5 << 20, 1})
    ->Args({65483, 5 << 20, 0})
    ->Args({65483, 5 << 20, 1})
    ->Args({1448, 512, 0})
    ->Args({1448, 512, 1})
    ->Args({65483, 512, 0});

// One C-ECHO-RQ and its C-ECHO-RSP.
void BM_DecoderEcho(benchmark::State& state) {
    Decoder dec;
    Conversation conv;
    Associate(dec, conv, {lt::bench::Verification}, 1448);
    Bytes client;
    lt::bench::AppendPData(client, 1, true, lt::bench::EchoRq(1));
    Bytes server;
    lt::bench::AppendPData(server, 1, true, lt::bench::EchoRsp(1));
    Messages(state, dec, conv, client, server, 1448, 2);
}
BENCHMARK(BM_DecoderEcho);

// A whole connection: handshake, association, one echo, release, FIN; a new client port each time.
void BM_DecoderAssociation(benchmark::State& state) {
    const Bytes rq = lt::bench::AssociateRq("BENCHSCU", "BENCHSCP", {lt::bench::Verification, lt::bench::CtImageStorage});
    const Bytes ac = lt::bench::AssociateAc("BENCHSCU", "BENCHSCP", 2);
    Bytes echoRq, echoRsp;
    lt::bench::AppendPData(echoRq, 1, true, lt::bench::EchoRq(1));
    lt::bench::AppendPData(echoRsp, 1, true, lt::bench::EchoRsp(1));
    const Bytes releaseRq = lt::bench::ReleaseRq();
    const Bytes releaseRp = lt::bench::ReleaseRp();

    auto dec = std::make_unique<Decoder>();
    std::size_t rows = 0;
    std::uint16_t port = 1024;
    for (auto _ : state) {
        Conversation conv(port);
        port = static_cast<std::uint16_t>(port == 65535 ? 1024 : port + 1);
        conv.Handshake(1.0);
        conv.Send(0, rq, 1448, 1.0);
        conv.Send(1, ac, 1448, 1.001);
        conv.Send(0, echoRq, 1448, 1.002);
        conv.Send(1, echoRsp, 1448, 1.003);
        conv.Send(0, releaseRq, 1448, 1.004);
        conv.Send(1, releaseRp, 1448, 1.005);
        conv.Close(1.006);
        dec->Feed(conv.TakeSegments());
        rows += dec->TakeRows();
        // The tracker keeps every connection until a reset; a long capture is cleared now and then.
        if (dec->conns.size() >= 4096) {
            lt::TcpTracker::Hold guard(*dec);
            dec->Reset();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["rows/assoc"] = state.iterations() ? double(rows) / double(state.iterations()) : 0;
}
BENCHMARK(BM_DecoderAssociation);

// NewRow and AddRow with the columns a C-STORE-RQ fills, taken in batches as the front ends do.
void BM_RowCreation(benchmark::State& state) {
    Decoder dec;
    lt::TcpConn conn;
    conn.id = 7;
    conn.clientIp = lt::bench::ClientIp;
    conn.serverIp = lt::bench::ServerIp;
    conn.clientPort = 50000;
    conn.serverPort = 11112;
    lt::DecoderProbe::ConnDec d;
    d.callingAe = "BENCHSCU";
    d.calledAe = "BENCHSCP";
    double t = 1'800'000'000.0;
    std::int64_t made = 0;
    for (auto _ : state) {
        auto row = lt::DecoderProbe::NewRow(dec, lt::EventKind::DimseRequest, conn, d, 0, t, "C-STORE-RQ", "", lt::RowKind::Normal, "");
        row->cols[lt::ColSopClass] = "CT Image Storage";
        row->cols[lt::ColPatient] = "Bench^Patient";
        row->cols[lt::ColStudy] = "A1000042";
        row->cols[lt::ColSize] = "5,243,040";
        lt::DecoderProbe::AddRow(dec, std::move(row));
        t += 0.0005;
        if (++made % 1024 == 0) dec.TakeRows();
    }
    dec.TakeRows();
    state.SetItemsProcessed(made);
}
BENCHMARK(BM_RowCreation);

// The steps every message row pays for, one by one, so that a change to one shows by itself.
void BM_ParseCommand(benchmark::State& state) {
    lt::DecoderProbe::DirDec r;
    const Bytes rq = lt::bench::StoreRq(1, "2.25.3141592653589793238462643383.9.3.1");
    r.buffers.cmdBuf.assign(rq.begin(), rq.end());
    for (auto _ : state) {
        lt::DecoderProbe::ParseCommand(r);
        benchmark::DoNotOptimize(r.message.cmd.commandField);
    }
    if (r.message.cmd.commandField != 0x0001) state.SkipWithError("the command field was not read");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseCommand);

// For comparison with BM_ParseCommand: the same fields read in one pass over the implicit VR
// little endian elements, without building a data set. What a command parse can cost.
void BM_CommandScanReference(benchmark::State& state) {
    const Bytes rq = lt::bench::StoreRq(1, "2.25.3141592653589793238462643383.9.3.1");
    lt::DecoderProbe::CmdInfo cmd;
    for (auto _ : state) {
        cmd = lt::DecoderProbe::CmdInfo{};
        for (std::size_t at = 0; at + 8 <= rq.size();) {
            const std::uint16_t element = static_cast<std::uint16_t>(rq[at + 2] | rq[at + 3] << 8);
            const std::uint32_t len = rq[at + 4] | rq[at + 5] << 8 | rq[at + 6] << 16 | std::uint32_t{rq[at + 7]} << 24;
            const std::uint8_t* v = rq.data() + at + 8;
            if (len > rq.size() - at - 8) break;
            const auto us = [&] { return len == 2 ? static_cast<std::uint16_t>(v[0] | v[1] << 8) : std::uint16_t{0}; };
            switch (element) {
                case 0x0002: cmd.sopClassUid.assign(reinterpret_cast<const char*>(v), len); break;
                case 0x0100: cmd.commandField = us(); break;
                case 0x0110: cmd.messageId = us(); break;
                case 0x0120: cmd.respondedId = us(); break;
                case 0x0800: cmd.dataSetType = us(); break;
                case 0x0900: cmd.hasStatus = true; cmd.status = us(); break;
                default: break;
            }
            at += 8 + len;
        }
        benchmark::DoNotOptimize(cmd.commandField);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandScanReference);

void BM_TimeText(benchmark::State& state) {
    double t = 1'800'000'000.123;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lt::TimeText(t));
        t += 0.0005;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeText);

void BM_DurationText(benchmark::State& state) {
    double d = 0.000412;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lt::DurationText(d));
        d += 0.000001;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DurationText);

void BM_EndpointText(benchmark::State& state) {
    lt::TcpConn conn;
    conn.clientIp = lt::bench::ClientIp;
    conn.serverIp = lt::bench::ServerIp;
    lt::DecoderProbe::ConnDec d;
    d.callingAe = "BENCHSCU";
    d.calledAe = "BENCHSCP";
    for (auto _ : state) benchmark::DoNotOptimize(lt::DecoderProbe::EndpointText(conn, d, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EndpointText);

void BM_UidName(benchmark::State& state) {
    const std::string uid = lt::bench::CtImageStorage;
    for (auto _ : state) benchmark::DoNotOptimize(lt::UidName(uid));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UidName);

}  // namespace

BENCHMARK_MAIN();
