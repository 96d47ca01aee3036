// The decoder's tracker events: per-connection state, data, gaps, open and close.
#include "decoder/DicomDecoder.h"

#include "decoder/TlsConn.h"

namespace lt {

DicomDecoder::ConnDec::ConnDec() = default;
DicomDecoder::ConnDec::~ConnDec() = default;

DicomDecoder::DicomDecoder() = default;
DicomDecoder::~DicomDecoder() = default;

void DicomDecoder::Reset() {
    connDecs.clear();
    newRows.clear();
    assocCount = 0;
    TcpTracker::Reset();
}

DicomDecoder::ConnDec& DicomDecoder::GetConnDec(TcpConn& c) {
    auto it = connDecs.find(&c);
    if (it != connDecs.end()) return *it->second;
    auto d = std::make_unique<ConnDec>();
    const FrameState start = c.synSeen ? FrameState::AwaitHeader : FrameState::Hunting;
    ResetDir(d->dirs[0], start);
    ResetDir(d->dirs[1], start);
    return *connDecs.emplace(&c, std::move(d)).first->second;
}

bool DicomDecoder::PayloadToRecord(const TcpSegment& s) {
    try {
        if (s.payloadLen < 1) return false;
        int side = 0;
        const TcpConn* c = FindConn(s, side);
        if (!c) return false;
        const auto it = connDecs.find(c);
        if (it == connDecs.end()) return false;
        const ConnDec& d = *it->second;
        if (d.tlsMode || d.stopped) return false;
        const DirDec& r = d.dirs[side];
        if (!r.pixelRangeSet) return false;
        const std::uint32_t end = s.seq + static_cast<std::uint32_t>(s.payloadLen);
        return static_cast<std::int32_t>(s.seq - r.pixelStart) >= 0 &&
               static_cast<std::int32_t>(end - r.pixelEnd) <= 0;
    } catch (...) {
        return false;
    }
}

void DicomDecoder::OnData(TcpConn& c, int s, const std::uint8_t* data, std::uint32_t n, double t) {
    if (n == 0 || (s != 0 && s != 1)) return;
    ConnDec* dp = nullptr;
    try {
        dp = &GetConnDec(c);
    } catch (...) {
        return;
    }
    ConnDec& d = *dp;
    if (d.stopped) return;
    try {
        DirDec& r = d.dirs[s];
        r.streamEnd = c.dir[s].nextSeq + n;
        if (!d.tlsMode && !ports.empty()) {
            if (!d.isDicom && r.hdrCount == 0 && r.huntTotal == 0 && n > 2 && LooksLikeTls(data)) {
                d.tlsMode = true;
                StartTls(c, d);
            } else if (s == 1 && d.rqSeen && !d.acSeen && !d.rjSeen && !d.abortSeen && c.dir[1].bytes == n &&
                       n > 2 && LooksLikeTls(data)) {
                d.stopped = true;
                AddRow(NewRow(c, d, 1, t, "TLS", "Server expects TLS", RowKind::Error,
                              AssociationSummary(
                                  c, d,
                                  "The client sent a plain A-ASSOCIATE-RQ and the server answered with a TLS "
                                  "record.\r\nHint: this server port is configured for TLS and the client is not "
                                  "using it. Turn TLS on in the client, or use the server's plain port.")));
                return;
            }
        }
        if (d.tlsMode) {
            TlsData(c, d, s, data, n, t);
        } else {
            StallCheck(c, d, t);
            FeedDirection(c, d, s, data, n, t);
        }
    } catch (...) {
        ResetDir(d.dirs[s], FrameState::Hunting);
    }
}

void DicomDecoder::OnGap(TcpConn& c, int s) {
    if (s != 0 && s != 1) return;
    ConnDec* dp = nullptr;
    try {
        const auto it = connDecs.find(&c);
        if (it == connDecs.end()) {
            // The first bytes of this side were never captured: its next bytes cannot be the
            // start of the connection, so it hunts for a boundary instead of failing the
            // first-PDU test.
            dp = &GetConnDec(c);
            dp->startLost = true;
            ResetDir(dp->dirs[s], FrameState::Hunting);
            return;
        }
        dp = it->second.get();
        ConnDec& d = *dp;
        if (d.stopped) return;
        if (d.tlsMode) {
            MarkTlsGap(d, s);
            return;
        }
        if (!d.isDicom) d.startLost = true;
        DirDec& r = d.dirs[s];
        ResetDir(r, FrameState::Hunting);
        if (r.gapReported) return;
        r.gapReported = true;
        AddRow(NewRow(c, d, s, c.lastTime, "Capture loss", "Packets missed by the capture; the stream was resynchronized",
                      RowKind::Info,
                      "The capture missed some packets of this connection (the network card or Windows dropped "
                      "them, not the network). The message in progress was discarded and decoding resumed at the "
                      "next PDU.\r\nThis is reported once per connection and direction."));
    } catch (...) {
        if (dp) ResetDir(dp->dirs[s], FrameState::Hunting);
    }
}

void DicomDecoder::OnClose(TcpConn& c, double t) {
    const auto it = connDecs.find(&c);
    if (it == connDecs.end()) return;
    const std::unique_ptr<ConnDec> d = std::move(it->second);
    connDecs.erase(it);
    try {
        if (d->tlsMode)
            TlsClose(c, *d, t);
        else if (!d->stopped)
            CloseDiagnosis(c, *d, t);
    } catch (...) {
        // The connection's state goes either way; what was reported stays reported.
    }
}

void DicomDecoder::OnOpen(TcpConn& c) {
    try {
        if (c.synSeen && !ports.empty()) GetConnDec(c);
    } catch (...) {
        connDecs.erase(&c);
    }
}

}  // namespace lt
