// The decoder's tracker events: per-connection state, data, gaps, open and close.
#include "decoder/DicomDecoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/Contained.h"
#include "decoder/TlsConn.h"
#include "tcp/ConnectionText.h"

namespace lt {

DicomDecoder::ConnDec::ConnDec() = default;
DicomDecoder::ConnDec::~ConnDec() = default;

DicomDecoder::DicomDecoder() = default;
DicomDecoder::~DicomDecoder() = default;

void DicomDecoder::HandOverRows(std::vector<std::unique_ptr<MsgRow>>& out, HandOver& how) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (how.noAnswerCheck) how.more = NoAnswerCheck(how.noAnswerAt, how.maxRows);
    how.packets = packets;
    how.associations = assocCount;
    rowsWaiting_.store(0, std::memory_order_relaxed);
    rowBytesWaiting_.store(0, std::memory_order_relaxed);
    if (out.empty()) {
        out.swap(newRows);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(newRows.begin()), std::make_move_iterator(newRows.end()));
    newRows.clear();
}

void DicomDecoder::Reset() {
    ForgetLastConnDec();
    connDecs.clear();
    std::unordered_map<const TcpConn*, bool>().swap(synOnly);
    std::vector<QueuedRequest>().swap(noAnswerQueue);
    newRows.clear();
    subOperations.Reset();
    rowsWaiting_.store(0, std::memory_order_relaxed);
    rowBytesWaiting_.store(0, std::memory_order_relaxed);
    assocCount = 0;
    TcpTracker::Reset();
}

DicomDecoder::ConnDec& DicomDecoder::GetConnDec(TcpConn& c) {
    // The segments of a connection come in runs: the one found last is tried first.
    if (&c == lastConnKey_) return *lastConnDec_;
    auto it = connDecs.find(&c);
    if (it != connDecs.end()) {
        lastConnKey_ = &c;
        lastConnDec_ = it->second.get();
        return *it->second;
    }
    auto d = std::make_unique<ConnDec>();
    const FrameState start = c.synSeen ? FrameState::AwaitHeader : FrameState::Hunting;
    ResetDir(d->dirs[0], start);
    ResetDir(d->dirs[1], start);
    const auto quiet = synOnly.find(&c);
    if (quiet != synOnly.end()) d->noAnswerReported = quiet->second;
    ConnDec& made = *connDecs.emplace(&c, std::move(d)).first->second;
    if (quiet != synOnly.end()) synOnly.erase(quiet);
    lastConnKey_ = &c;
    lastConnDec_ = &made;
    return made;
}

bool DicomDecoder::LeavesOutUnframed(const TcpConn* c) const {
    const auto it = connDecs.find(c);
    if (it == connDecs.end()) return false;
    const ConnDec& d = *it->second;
    // With a port filter the hunt's bytes are left out too (MarkHunted): the same for unframed ones.
    return !d.tlsMode && !d.stopped && (d.isDicom || !ports.empty()) && !d.rjSeen && (d.acSeen || !d.rqSeen);
}

void DicomDecoder::AddMarked(std::uint32_t payloadSeq, std::uint32_t from, std::uint32_t to, PayloadRanges& out) const {
    const LeaveOutMarks& lo = leaveOutMarks;
    if (lo.packet != packets || from >= to || lo.count == 0) return;
    const std::uint32_t seqFrom = payloadSeq + from;
    std::size_t k = 0;
    if (lo.ordered) {
        // The first mark that ends after seqFrom.
        std::size_t hi = lo.count;
        while (k < hi) {
            const std::size_t mid = k + (hi - k) / 2;
            const LeaveOutMarks::Mark& m = lo.marks[mid];
            if (static_cast<std::int32_t>(m.seq + m.length - seqFrom) > 0)
                hi = mid;
            else
                k = mid + 1;
        }
    }
    // Out of order (never seen in practice), one range from the first to the last byte marked.
    std::int64_t spanFrom = -1;
    std::int64_t spanTo = -1;
    for (; k < lo.count; ++k) {
        const LeaveOutMarks::Mark& m = lo.marks[k];
        const std::int64_t begin = static_cast<std::int32_t>(m.seq - payloadSeq);
        if (lo.ordered && begin >= to) break;
        const std::int64_t cut = std::max<std::int64_t>(begin, from);
        const std::int64_t end = std::min<std::int64_t>(begin + m.length, to);
        if (cut >= end) continue;
        if (lo.ordered) {
            out.Add(static_cast<std::uint32_t>(cut), static_cast<std::uint32_t>(end));
        } else {
            if (spanFrom < 0 || cut < spanFrom) spanFrom = cut;
            if (end > spanTo) spanTo = end;
        }
    }
    if (spanFrom >= 0) out.Add(static_cast<std::uint32_t>(spanFrom), static_cast<std::uint32_t>(spanTo));
}

void DicomDecoder::PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut, HeldBytes& held) {
    try {
        const SegmentUse& use = lastSegment;
        if (s.payloadLen > 0 && lateAfterReset == packets) {
            // Bytes of a connection that had ended by a reset: never decoded, so never told.
            leaveOut.Add(0, static_cast<std::uint32_t>(s.payloadLen));
            return;
        }
        if (s.payloadLen < 1 || use.conn == nullptr || use.packet != packets) return;
        const auto len = static_cast<std::uint32_t>(s.payloadLen);
        // Bytes of this copy delivered before cannot be told apart from pixel values: in a
        // connection that carries DICOM messages they are left out (readers of the recording drop
        // them the same way). Those delivered during this call, from this copy or from held-back
        // copies it repeats, are framed now and their marks tell what to leave out; where this
        // copy differed from the held one that was used, only its own delivered bytes are known.
        // The held-back rest is told later (HeldToRecord).
        const bool unframed = LeavesOutUnframed(use.conn);
        const std::uint32_t nextSeq = use.conn->dir[use.dir].nextSeq;
        auto offset = [&s, len](std::uint32_t seq) {
            const std::int64_t at = static_cast<std::int32_t>(seq - s.seq);
            return static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, len));
        };
        const std::uint32_t now = offset(use.fromSeq);
        const std::uint32_t after = std::max(now, offset(nextSeq));
        if (unframed) leaveOut.Add(0, now);
        if (use.differs && unframed) {
            std::uint32_t pos = now;
            for (std::size_t i = 0; i < use.delivered.count; ++i) {
                const std::uint32_t begin = std::clamp(use.delivered.ranges[i].begin, now, after);
                const std::uint32_t end = std::clamp(use.delivered.ranges[i].end, begin, after);
                if (begin >= end) continue;
                leaveOut.Add(pos, begin);
                AddMarked(s.seq, begin, end, leaveOut);
                pos = end;
            }
            leaveOut.Add(pos, after);
        } else {
            AddMarked(s.seq, now, after, leaveOut);
        }
        if (after < len) {
            held.key = Key::Of(s);
            held.generation = generation;
            held.connId = use.conn->id;
            held.dir = use.dir;
            held.at = after;
            held.seq = s.seq + after;
            held.length = len - after;
            held.differs = use.differs;
            held.leaveOutIfLost = unframed;
        }
    } catch (...) {
        NoteContained("PayloadToRecord");
        leaveOut.Clear();
        leaveOut.Add(0, static_cast<std::uint32_t>(s.payloadLen));
        held = HeldBytes{};
    }
}

DicomDecoder::HeldUse DicomDecoder::HeldToRecord(const HeldBytes& held, PayloadRanges& leaveOut) {
    const HeldUse use = HeldState(held);
    if (use == HeldUse::Waiting) return use;
    const std::uint32_t end = held.at + held.length;
    if (use == HeldUse::Delivered && !held.differs) {
        AddMarked(held.seq - held.at, held.at, end, leaveOut);
        return use;
    }
    // Delivered without marks, never to be, or from another copy than this one.
    if (held.leaveOutIfLost || (use == HeldUse::Delivered && LeavesOutUnframed(lastSegment.conn)))
        leaveOut.Add(held.at, end);
    return use;
}

void DicomDecoder::MarkDataBytes(const TcpConn& c, const ConnDec& d, int s, std::uint32_t seq, std::size_t n) {
    const DirDec& r = d.dirs[s];
    if (r.assembly.pdvIsCommand || n == 0) return;
    // Only the bytes of the segment being handled matter: the recorder asks right after it.
    if (lastSegment.conn != &c || lastSegment.dir != s || lastSegment.packet != packets) return;
    if (r.assembly.pdvSkip || !r.assembly.msgOpen) {
        MarkLeaveOut(seq, n);  // not assembled: nothing reads these bytes
        return;
    }
    // Without a transfer syntax (a context the captured negotiation did not accept) or with a
    // deflated one, the pixel data cannot be found and nothing of the data set goes into the
    // rows: all of it is left out.
    const auto pc = d.pcs.find(r.message.pcId);
    const bool known = pc != d.pcs.end() && pc->second.result == 0 && !pc->second.acceptedTs.empty();
    if ((!known && !GuessesSyntax(d, r.message.pcId)) || (known && pc->second.acceptedTs == DeflatedUid)) {
        MarkLeaveOut(seq, n);
        return;
    }
    if (!known && !r.message.pixelFound) {
        // A negotiation that was not captured: the rows guess the syntax from the kept first
        // bytes, which stay for a reader of the recording to guess the same; the rest goes.
        constexpr std::uint64_t KeptBytes = 1'048'576;
        const std::uint64_t end = r.message.dataLength;
        const std::uint64_t start = end - std::min<std::uint64_t>(n, end);
        if (end > KeptBytes) {
            const std::uint64_t from = std::max(start, KeptBytes);
            MarkLeaveOut(seq + static_cast<std::uint32_t>(from - start), end - from);
        }
        return;
    }
    if (!r.message.pixelFound) return;
    const std::uint64_t chunkEnd = r.message.dataLength;
    const std::uint64_t chunkStart = chunkEnd - std::min<std::uint64_t>(n, chunkEnd);
    const std::uint64_t from = std::max<std::uint64_t>(chunkStart, r.message.pixelOffset);
    std::uint64_t to = chunkEnd;
    if (r.message.pixelLength != 0xFFFFFFFFu) to = std::min<std::uint64_t>(to, std::uint64_t{r.message.pixelOffset} + r.message.pixelLength);
    if (from < to) MarkLeaveOut(seq + static_cast<std::uint32_t>(from - chunkStart), to - from);
}

void DicomDecoder::MarkHunted(const TcpConn& c, const ConnDec& d, int s, std::uint32_t seq, std::size_t n) {
    // Bytes between PDU boundaries are not decoded, and may be the pixel values of a message whose
    // start was missed. Zeros cannot start a boundary, so the hunt of a reader finds the same one.
    if (n == 0 || d.tlsMode || (!d.isDicom && ports.empty())) return;
    if (lastSegment.conn != &c || lastSegment.dir != s || lastSegment.packet != packets) return;
    MarkLeaveOut(seq, n);
}

void DicomDecoder::MarkLeaveOut(std::uint32_t seq, std::uint64_t n) {
    LeaveOutMarks& lo = leaveOutMarks;
    if (lo.packet != packets) {
        lo.packet = packets;
        lo.count = 0;
        lo.ordered = true;
    }
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0x7FFFFFFFu));
    if (length == 0) return;
    const bool full = lo.count == LeaveOutMarks::MaxMarks;
    if (lo.count > 0) {
        LeaveOutMarks::Mark& last = lo.marks[lo.count - 1];
        const std::uint32_t lastEnd = last.seq + last.length;
        const std::int32_t after = static_cast<std::int32_t>(seq - lastEnd);
        if (after < 0) lo.ordered = false;
        if (after == 0 || full) {
            // Joined to the last one; when all places are taken, the bytes between are covered too.
            std::uint32_t begin = last.seq;
            std::uint32_t end = lastEnd;
            if (static_cast<std::int32_t>(seq - begin) < 0) begin = seq;
            if (static_cast<std::int32_t>(seq + length - end) > 0) end = seq + length;
            last.seq = begin;
            last.length = end - begin;
            return;
        }
    }
    if (lo.count == lo.marks.size())
        lo.marks.resize(std::min(LeaveOutMarks::MaxMarks, std::max<std::size_t>(PayloadRanges::MaxRanges, lo.marks.size() * 2)));
    lo.marks[lo.count++] = LeaveOutMarks::Mark{seq, length};
}

void DicomDecoder::OnDiffer(TcpConn& c, int s, std::uint64_t offset, std::uint64_t count) {
    if (s != 0 && s != 1) return;
    const auto it = connDecs.find(&c);
    if (it == connDecs.end()) return;
    DirDec& r = it->second->dirs[s];
    if (r.differBytes == 0) r.differOffset = offset;
    r.differBytes += count;
}

std::string DicomDecoder::TakeDifferText(const TcpConn& c, DirDec& r, int s) {
    // A difference belongs to this message once the framing has passed its offset.
    const TcpDir& dir = c.dir[s];
    if (r.differBytes == 0 || r.differOffset >= dir.bytes + dir.skipped) return {};
    std::string text = RetransmissionDifferText(r.differBytes, r.differOffset);
    r.differBytes = 0;
    r.differOffset = 0;
    return text;
}

void DicomDecoder::OnData(TcpConn& c, int s, const std::uint8_t* data, std::uint32_t n, double t) {
    if (n == 0 || (s != 0 && s != 1)) return;
    ConnDec* dp = nullptr;
    try {
        dp = &GetConnDec(c);
    } catch (...) {
        NoteContained("OnData");
        return;
    }
    ConnDec& d = *dp;
    if (d.stopped) return;
    try {
        DirDec& r = d.dirs[s];
        r.streamEnd = c.dir[s].nextSeq + n;
        const std::uint8_t* bytes = data;
        std::uint32_t count = n;
        std::vector<std::uint8_t> joined;
        bool leadComplete = false;
        if (!r.leadDone) {
            // The TLS tests below look at the first three bytes of the stream: a sender that
            // writes a record header apart, or a middlebox that cuts the stream, must not change
            // what they see. Fewer bytes are held back (they cannot complete a header anyway).
            const std::uint32_t held = r.leadCount;
            const std::uint32_t take = std::min<std::uint32_t>(3 - held, n);
            std::memcpy(r.lead + held, data, take);
            r.leadCount = static_cast<std::uint8_t>(held + take);
            if (r.leadCount < 3 && !d.tlsMode && !ports.empty()) return;
            r.leadDone = true;
            leadComplete = r.leadCount == 3;
            if (held > 0) {
                joined.assign(r.lead, r.lead + held);
                joined.insert(joined.end(), data, data + n);
                bytes = joined.data();
                count = static_cast<std::uint32_t>(joined.size());
            }
        }
        if (leadComplete && !d.tlsMode && !ports.empty()) {
            if (!d.isDicom && r.frame.hdrCount == 0 && r.huntTotal == 0 && LooksLikeTls(r.lead)) {
                d.tlsMode = true;
                StartTls(c, d);
            } else if (s == 1 && d.rqSeen && !d.acSeen && !d.rjSeen && !d.abortSeen && c.dir[1].bytes == count &&
                       LooksLikeTls(r.lead)) {
                d.stopped = true;
                AddRow(NewRow(EventKind::TlsExpected, c, d, 1, t, "TLS", "Server expects TLS", RowKind::Error,
                              AssociationSummary(
                                  c, d,
                                  "The client sent a plain A-ASSOCIATE-RQ and the server answered with a TLS "
                                  "record.\r\nHint: this server port is configured for TLS and the client is not "
                                  "using it. Turn TLS on in the client, or use the server's plain port.")));
                return;
            }
        }
        if (d.tlsMode) {
            TlsData(c, d, s, bytes, count, t);
        } else {
            StallCheck(c, d, t);
            FeedDirection(c, d, s, bytes, count, t);
        }
    } catch (...) {
        NoteContained("OnData");
        LoseStream(c, d, s, "a decoding error");
    }
}

void DicomDecoder::FlushLead(TcpConn& c, ConnDec& d, int s) {
    DirDec& r = d.dirs[s];
    if (r.leadDone) return;
    if (r.leadCount == 0) return;  // nothing delivered yet: the stream starts after the gap
    r.leadDone = true;
    if (d.tlsMode)
        TlsData(c, d, s, r.lead, r.leadCount, c.lastTime);
    else
        FeedDirection(c, d, s, r.lead, r.leadCount, c.lastTime);
}

void DicomDecoder::OnGap(TcpConn& c, int s) {
    if (s != 0 && s != 1) return;
    ConnDec* dp = nullptr;
    try {
        const auto it = connDecs.find(&c);
        if (it != connDecs.end()) {
            dp = it->second.get();
        } else if (synOnly.count(&c) != 0) {
            // Seen from its SYN with the port filter set: as if its state had been there all along.
            dp = &GetConnDec(c);
        } else {
            // The first bytes of this side were never captured: its next bytes cannot be the
            // start of the connection, so it hunts for a boundary instead of failing the
            // first-PDU test.
            dp = &GetConnDec(c);
            dp->startLost = true;
            ResetDir(dp->dirs[s], FrameState::Hunting);
            return;
        }
        ConnDec& d = *dp;
        if (d.stopped) return;
        // First bytes held back before the hole are the stream's whole start: framed as they are.
        FlushLead(c, d, s);
        if (d.stopped) return;
        if (d.tlsMode) {
            MarkTlsGap(d, s);
            return;
        }
        if (!d.isDicom) d.startLost = true;
        DirDec& r = d.dirs[s];
        LoseStream(c, d, s, "packets missed by the capture");
        if (r.gapReported) return;
        r.gapReported = true;
        AddRow(NewRow(EventKind::CaptureLoss,
                      c, d, s, c.lastTime, "Capture loss", "Packets missed by the capture; the stream was resynchronized",
                      RowKind::Info,
                      "The capture missed some packets of this connection (the network card or the capture's "
                      "kernel buffer dropped them, not the network). The message in progress was discarded and "
                      "decoding resumed at the next PDU.\r\nThis is reported once per connection and direction."));
    } catch (...) {
        NoteContained("OnGap");
        if (dp) LoseStream(c, *dp, s, "a decoding error");
    }
}

void DicomDecoder::OnClose(TcpConn& c, double t) {
    if (c.abandoned) {
        AbandonRequest(c, t);
        return;
    }
    auto it = connDecs.find(&c);
    if (it == connDecs.end()) {
        // A connection request that never carried data: its close is diagnosed from the state
        // it would have had since its SYN (refused, or its receive window).
        if (synOnly.count(&c) == 0) return;
        try {
            GetConnDec(c);
        } catch (...) {
            NoteContained("OnClose");
            synOnly.erase(&c);
            return;
        }
        it = connDecs.find(&c);
    }
    ForgetLastConnDec();
    const std::unique_ptr<ConnDec> d = std::move(it->second);
    connDecs.erase(it);
    try {
        if (d->tlsMode)
            TlsClose(c, *d, t);
        else if (!d->stopped)
            CloseDiagnosis(c, *d, t);
    } catch (...) {
        NoteContained("OnClose");
        // The connection's state goes either way; what was reported stays reported.
    }
    RaiseAssociationEnded(c, *d, t, AssociationOutcome::Cut);
}

void DicomDecoder::AbandonRequest(TcpConn& c, double t) {
    // The tracker gave up waiting for an answer (a flood of requests): the request is reported
    // now, as the no-answer check would have later, so that no row is lost with its record.
    try {
        const auto quiet = synOnly.find(&c);
        if (quiet != synOnly.end()) {
            const bool reported = quiet->second;
            synOnly.erase(quiet);
            if (!reported && !ports.empty()) AddNoAnswerRow(c, ConnDec(), t);
        }
        const auto it = connDecs.find(&c);
        if (it != connDecs.end()) {
            ForgetLastConnDec();
            const std::unique_ptr<ConnDec> d = std::move(it->second);
            connDecs.erase(it);
            if (!d->stopped && !d->noAnswerReported && !ports.empty() && !d->tlsMode) AddNoAnswerRow(c, *d, t);
        }
    } catch (...) {
        NoteContained("AbandonRequest");
        synOnly.erase(&c);
        ForgetLastConnDec();
        connDecs.erase(&c);
    }
}

void DicomDecoder::OnOpen(TcpConn& c) {
    try {
        if (c.synSeen && !ports.empty()) {
            // Reading a file, the check runs only at its end: the entries of connections that
            // carried data or closed meanwhile are dropped here, so the queue stays within twice
            // the connections still waiting.
            if (noAnswerQueue.size() >= 2 * synOnly.size() + 1024) {
                std::erase_if(noAnswerQueue, [this](const QueuedRequest& q) {
                    const auto it = synOnly.find(q.conn);
                    return it == synOnly.end() || it->second || q.conn->id != q.id;
                });
            }
            synOnly.emplace(&c, false);
            noAnswerQueue.push_back({&c, c.id});
        }
    } catch (...) {
        NoteContained("OnOpen");
        synOnly.erase(&c);
    }
}

}  // namespace lt
