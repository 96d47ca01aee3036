// The decoder's inside, for tests and benchmarks that look at its state or call its parts.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "decoder/DicomDecoder.h"

namespace lt {

// Holds no state of its own: its functions forward to the decoder's members or hand out references
// to them.
struct DecoderProbe {
    using FrameState = DicomDecoder::FrameState;
    using CmdInfo = DicomDecoder::CmdInfo;
    using PendingRq = DicomDecoder::PendingRq;
    using DirDec = DicomDecoder::DirDec;
    using ConnDec = DicomDecoder::ConnDec;

    // A reference to the live container, so changes made through it reach the decoder. First needs
    // at least one entry in it.
    static auto& ConnDecs(DicomDecoder& d) { return d.connDecs; }
    static auto& SynOnly(DicomDecoder& d) { return d.synOnly; }
    static auto& NoAnswerQueue(DicomDecoder& d) { return d.noAnswerQueue; }
    // The state of the decoder's only (or first) connection.
    static ConnDec& First(DicomDecoder& d) { return *d.connDecs.begin()->second; }
    static ConnDec& GetConnDec(DicomDecoder& d, TcpConn& c) { return d.GetConnDec(c); }
    template <typename... A>
    static std::unique_ptr<MsgRow> NewRow(DicomDecoder& d, A&&... a) { return d.NewRow(std::forward<A>(a)...); }
    static void AddRow(DicomDecoder& d, std::unique_ptr<MsgRow> row) { d.AddRow(std::move(row)); }
    // A row as if the decoder had just made it.
    static void PushRow(DicomDecoder& d, std::unique_ptr<MsgRow> row) {
        // Bypasses AddRow, so the two counters must be brought in step by hand. The byte count
        // grows by sizeof(MsgRow) alone, without the text or bytes the row holds. It is a load
        // followed by a store, so no other thread may be changing it meanwhile.
        d.newRows.push_back(std::move(row));
        d.rowsWaiting_.store(d.newRows.size());
        d.rowBytesWaiting_.store(d.rowBytesWaiting_.load() + sizeof(MsgRow));
    }

    // Works in place: reads r.buffers.cmdBuf and leaves the fields in r.message.cmd.
    static void ParseCommand(DirDec& r) { DicomDecoder::ParseCommand(r); }
    static std::string TimingText(const PendingRq& q, double responseStart) {
        return DicomDecoder::TimingText(q, responseStart);
    }
    static std::string TrafficSummary(const TcpConn& c, const ConnDec& d) { return DicomDecoder::TrafficSummary(c, d); }
    static void AddWaitSpan(ConnDec& d, double start, double end) { DicomDecoder::AddWaitSpan(d, start, end); }
    static std::string EndpointText(const TcpConn& c, const ConnDec& d, int side) {
        return DicomDecoder::EndpointText(c, d, side);
    }
    // Formats from the endpoint stored in a row, with no need for the connection or its decoder
    // state.
    static std::string EndpointText(const RowEndpoint& e) { return DicomDecoder::EndpointText(e); }
};

}  // namespace lt
