#include "tcp/TcpTracker.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/Text.h"

namespace lt {

namespace {

// Out-of-order data held back per direction before the stream is forced past its first hole.
constexpr std::uint64_t MaxPendingBytes = 8u * 1024u * 1024u;

// Each held-back segment also costs a map node and a vector: tiny segments would otherwise hold
// about a hundred times their size under the byte limit. Real reordering of full-size segments
// reaches the byte limit with a few thousand entries, so the count (MaxPendingEntries) only stops
// tiny ones. Past MaxPendingTotal the direction holding the most is forced past its first hole.
constexpr std::uint64_t PendingEntryCost = 96;

// Connection requests waiting for their first answer. A port scan or SYN flood would otherwise
// keep a record per request: past this many the oldest is given up (closed unanswered, its record
// dropped). Real traffic never has anywhere near this many requests in flight.
constexpr std::size_t MaxWaitingRequests = 65536;

// Records of closed connections that never carried data (refused or abandoned requests) kept in
// `conns`; past this many the oldest are dropped, so that a scan of closed ports stays bounded.
constexpr std::size_t MaxQuietRecords = 65536;

// Dropped records leave `conns` in one pass once they are this many and half of it.
constexpr std::size_t CompactAfter = 4096;

// How far from where a connection ended by a reset a segment of its endpoints may start and still
// be taken for one of its own (the peer's data in flight, a late copy): about the largest receive
// window of a loopback or LAN connection. A new connection seen without its SYN falls this close
// with odds of about 1 in 500; one seen from its SYN is always a new one.
constexpr std::int64_t AfterResetSpan = 4 * 1024 * 1024;

// Sequence distance a - b, wrap-around safe.
std::int32_t SeqDistance(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b);
}

// A port list entry as an integer, 0 when it is not one. Values far out of range stay out of range.
std::int64_t EntryToInt(std::string_view s) {
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::int64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        if (value < 1'000'000) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The key of a connection's endpoints.
TcpTracker::Key KeyOf(const TcpConn& c) {
    TcpSegment probe;
    probe.srcIp = c.clientIp;
    probe.srcPort = c.clientPort;
    probe.dstIp = c.serverIp;
    probe.dstPort = c.serverPort;
    return TcpTracker::Key::Of(probe);
}

}  // namespace

TcpTracker::TcpTracker() = default;

TcpConn* TcpTracker::Lookup(const TcpSegment& s) const {
    for (TcpConn* c : recentConns) {
        if (c == nullptr) continue;
        // The ports first: they tell apart the connections between two hosts.
        if (s.srcPort == c->clientPort && s.dstPort == c->serverPort && s.srcIp == c->clientIp && s.dstIp == c->serverIp)
            return c;
        if (s.srcPort == c->serverPort && s.dstPort == c->clientPort && s.srcIp == c->serverIp && s.dstIp == c->clientIp)
            return c;
    }
    const auto it = live.find(Key::Of(s));
    if (it == live.end()) return nullptr;
    recentConns[nextRecent] = it->second;
    nextRecent = (nextRecent + 1) % RecentConns;
    return it->second;
}
TcpTracker::~TcpTracker() = default;

void TcpTracker::Reset() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    live.clear();
    ForgetRecent(nullptr);
    requests.clear();
    quietClosed.clear();
    resetEnded.clear();
    lateAfterReset = 0;
    waiting = 0;
    dropped = 0;
    conns.clear();
    pendingTotal = 0;
    packets = 0;
    lastTime = 0;
    nextId = 1;
    lastSegment.conn = nullptr;
    ++generation;
    ++otherChanges;
    otherPorts.Clear();
}

void TcpTracker::PayloadToRecord(const TcpSegment&, PayloadRanges&, HeldBytes&) {}

TcpTracker::HeldUse TcpTracker::HeldToRecord(const HeldBytes& held, PayloadRanges& leaveOut) {
    const HeldUse use = HeldState(held);
    if (use == HeldUse::Lost && held.leaveOutIfLost) leaveOut.Add(held.at, held.at + held.length);
    return use;
}

void TcpTracker::PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut) {
    HeldBytes held;
    PayloadToRecord(s, leaveOut, held);
    if (held.length > 0 && held.leaveOutIfLost) leaveOut.Add(held.at, held.at + held.length);
}

TcpTracker::HeldUse TcpTracker::HeldState(const HeldBytes& held) const {
    if (held.generation != generation || held.dir < 0 || held.dir > 1) return HeldUse::Lost;
    const TcpConn* c = nullptr;
    const bool handled = lastSegment.conn != nullptr && lastSegment.packet == packets &&
                         lastSegment.conn->id == held.connId && lastSegment.dir == held.dir;
    if (handled) {
        c = lastSegment.conn;
    } else {
        const auto it = live.find(held.key);
        if (it == live.end() || it->second->id != held.connId) return HeldUse::Lost;
        c = it->second;
    }
    const TcpDir& D = c->dir[held.dir];
    if (SeqDistance(D.nextSeq, held.seq + held.length) < 0) return c->closed ? HeldUse::Lost : HeldUse::Waiting;
    if (!handled || SeqDistance(held.seq, lastSegment.fromSeq) < 0) return HeldUse::Lost;
    return HeldUse::Delivered;
}
void TcpTracker::OnData(TcpConn&, int, const std::uint8_t*, std::uint32_t, double) {}
void TcpTracker::OnGap(TcpConn&, int) {}
void TcpTracker::OnClose(TcpConn&, double) {}
void TcpTracker::OnOpen(TcpConn&) {}
void TcpTracker::OnDiffer(TcpConn&, int, std::uint64_t, std::uint64_t) {}

bool TcpTracker::Accepts(const TcpSegment& s) const {
    if (!ports.empty() && ports.count(s.srcPort) == 0 && ports.count(s.dstPort) == 0) return false;
    if (!ips.empty() && ips.count(s.srcIp) == 0 && ips.count(s.dstIp) == 0) return false;
    return true;
}

TcpConn* TcpTracker::FindConn(const TcpSegment& s, int& dir) const {
    TcpConn* c = Lookup(s);
    if (c == nullptr) return nullptr;
    dir = (s.srcIp == c->clientIp && s.srcPort == c->clientPort) ? 0 : 1;
    return c;
}

void TcpTracker::ProcessSegment(const TcpSegment& s) {
    if (!Accepts(s)) {
        if (s.payloadLen > 0 && !ports.empty() && (ips.empty() || ips.count(s.srcIp) != 0 || ips.count(s.dstIp) != 0)) {
            otherPorts.Note(s);
        }
        return;
    }
    ++packets;
    lastTime = s.time;
    lastSegment.conn = nullptr;
    lastSegment.differs = false;
    lastSegment.delivered.Clear();
    if (dropped >= CompactAfter && dropped * 2 >= conns.size()) CompactConns();

    const bool syn = (s.flags & TcpSyn) != 0;
    const bool ack = (s.flags & TcpAck) != 0;
    const bool fin = (s.flags & TcpFin) != 0;
    const bool rst = (s.flags & TcpRst) != 0;

    TcpConn* c = Lookup(s);

    // A fresh SYN on a pair that has carried data starts a new connection; a repeated SYN of a
    // handshake that has not carried data yet belongs to the same one.
    if (c != nullptr && syn && !ack && (c->dir[0].bytes != 0 || c->dir[1].bytes != 0)) {
        c->reused = true;
        CloseConn(*c, s.time);
        c = nullptr;
    }
    if (c == nullptr) {
        if (!syn && !(s.payloadLen > 0 && !fin && !rst)) return;
        if (!syn && !resetEnded.empty() && CountAfterReset(s)) return;
        c = &CreateConn(s);
        if (syn && !ack) {
            c->awaitingAnswer = true;
            requests.push_back(c);
            ++waiting;
            while (waiting > MaxWaitingRequests) AbandonOldestRequest(s.time);
        }
    }

    const int d = (s.srcIp == c->clientIp && s.srcPort == c->clientPort) ? 0 : 1;
    if (c->awaitingAnswer && !(syn && !ack && d == 0)) StopWaiting(*c);
    TcpDir& D = c->dir[d];
    c->lastTime = s.time;

    if (syn) {
        c->synSeen = true;
        if (D.bytes == 0) {
            D.seqKnown = true;
            D.nextSeq = s.seq + 1;
        }
        return;
    }
    if (rst) {
        c->reset = true;
        CloseConn(*c, s.time);
        return;
    }
    if (!fin) {
        if (s.window == 0 && !D.zeroWindow) {
            D.zeroWindow = true;
            D.zeroWindowSince = s.time;
            ++D.zeroWindowCount;
        } else if (s.window != 0 && D.zeroWindow) {
            D.zeroWindow = false;
            if (s.time > D.zeroWindowSince) D.zeroWindowTime += s.time - D.zeroWindowSince;
        }
    }
    if (s.payloadLen > 0 && s.payload != nullptr) AddData(*c, d, s);
    if (fin) {
        D.finSeen = true;
        if (c->dir[0].finSeen && c->dir[1].finSeen) CloseConn(*c, s.time);
    }
}

TcpConn& TcpTracker::CreateConn(const TcpSegment& s) {
    const bool syn = (s.flags & TcpSyn) != 0;
    const bool ack = (s.flags & TcpAck) != 0;
    const bool srcListed = ports.count(s.srcPort) != 0;
    const bool dstListed = ports.count(s.dstPort) != 0;
    bool senderIsClient;
    if (syn && !ack) {
        senderIsClient = true;
    } else if (syn) {
        senderIsClient = false;
    } else if (dstListed && !srcListed) {
        senderIsClient = true;
    } else if (srcListed && !dstListed) {
        senderIsClient = false;
    } else {
        senderIsClient = s.srcPort > s.dstPort;  // the lower port is the server's
    }

    auto owned = std::make_unique<TcpConn>();
    TcpConn& c = *owned;
    c.id = nextId++;
    if (senderIsClient) {
        c.clientIp = s.srcIp;
        c.clientPort = s.srcPort;
        c.serverIp = s.dstIp;
        c.serverPort = s.dstPort;
    } else {
        c.clientIp = s.dstIp;
        c.clientPort = s.dstPort;
        c.serverIp = s.srcIp;
        c.serverPort = s.srcPort;
    }
    c.firstTime = c.lastTime = s.time;
    c.synSeen = syn;
    if (!resetEnded.empty()) resetEnded.erase(Key::Of(s));
    conns.push_back(std::move(owned));
    OnOpen(c);
    live[Key::Of(s)] = &c;
    ForgetRecent(nullptr);  // the entry may have replaced another connection's
    return c;
}

void TcpTracker::Deliver(TcpConn& c, int d, const std::uint8_t* data, std::uint32_t len, double time) {
    if (&c != lastSegment.conn || d != lastSegment.dir) ++otherChanges;
    TcpDir& D = c.dir[d];
    D.bytes += len;
    if (!D.restored.empty()) [[unlikely]] PruneRestored(D);
    OnData(c, d, data, len, time);
}

void TcpTracker::PruneRestored(TcpDir& D) {
    // Only bytes from nextSeq on are delivered from now: the ranges before it are done.
    std::erase_if(D.restored, [&D](const TcpDir::SeqRange& r) { return SeqDistance(r.end, D.nextSeq) <= 0; });
}

void TcpTracker::NoteRestored(TcpDir& D, const TcpSegment& s) {
    const std::uint32_t end = s.seq + static_cast<std::uint32_t>(s.payloadLen);
    const std::uint32_t begin = end - static_cast<std::uint32_t>(s.restoredLen);
    if (SeqDistance(end, D.nextSeq) <= 0) return;  // a copy of bytes already delivered
    if (!D.restored.empty()) {
        TcpDir::SeqRange& last = D.restored.back();
        if (last.end == begin) {
            last.end = end;
            return;
        }
        if (D.restored.size() >= TcpDir::MaxRestoredRanges) {
            if (SeqDistance(begin, last.begin) < 0) last.begin = begin;
            if (SeqDistance(end, last.end) > 0) last.end = end;
            return;
        }
    }
    D.restored.push_back({begin, end});
}

void TcpTracker::AddData(TcpConn& c, int d, const TcpSegment& s) {
    TcpDir& D = c.dir[d];
    ++D.segments;
    if (!D.seqKnown) {
        D.seqKnown = true;
        D.nextSeq = s.seq;
    }
    lastSegment.packet = packets;
    lastSegment.conn = &c;
    lastSegment.dir = d;
    lastSegment.fromSeq = D.nextSeq;
    if (s.restoredLen > 0) [[unlikely]] NoteRestored(D, s);
    const auto len = static_cast<std::uint32_t>(s.payloadLen);
    // 64-bit, so that the negation of the most negative 32-bit distance is defined.
    const std::int64_t offset = SeqDistance(s.seq, D.nextSeq);
    if (offset > 0) {
        HoldBack(c, d, s);
        return;
    }
    const std::uint64_t old = static_cast<std::uint64_t>(-offset);
    if (old >= len) {
        ++D.retransmissions;
        return;
    }
    DeliverInOrder(c, d, s, static_cast<std::uint32_t>(old));
}

void TcpTracker::DeliverInOrder(TcpConn& c, int d, const TcpSegment& s, std::uint32_t from) {
    TcpDir& D = c.dir[d];
    const std::uint8_t* data = s.payload;
    const auto len = static_cast<std::uint32_t>(s.payloadLen);
    std::uint32_t pos = from;  // payload offset of nextSeq
    for (;;) {
        // Held-back bytes inside the rest of this copy came first: they are delivered, not these.
        std::uint32_t end = len;
        auto held = D.pending.end();
        if (!D.pending.empty()) {
            held = D.pending.lower_bound(D.nextSeq + 1);
            if (held == D.pending.end()) held = D.pending.begin();
            const std::int64_t ahead = SeqDistance(held->first, D.nextSeq);
            if (ahead > 0 && ahead < static_cast<std::int64_t>(len - pos))
                end = pos + static_cast<std::uint32_t>(ahead);
            else
                held = D.pending.end();
        }
        if (end > pos) {
            Deliver(c, d, data + pos, end - pos, s.time);
            lastSegment.delivered.Add(pos, end);
            D.nextSeq += end - pos;
        }
        if (held == D.pending.end()) {
            if (!D.pending.empty()) Drain(c, d, s.time);
            return;
        }
        for (auto h = held; h != D.pending.end(); ++h) {
            const std::int64_t at = SeqDistance(h->first, s.seq);
            if (at < static_cast<std::int64_t>(end) || at >= static_cast<std::int64_t>(len)) break;
            const auto from = static_cast<std::uint32_t>(at);
            const std::size_t n = std::min<std::size_t>(h->second.size(), len - from);
            CompareCopies(c, d, h->first, h->second.data(), data + from, n);
        }
        Drain(c, d, s.time);
        const std::int64_t next = SeqDistance(D.nextSeq, s.seq);
        if (next <= static_cast<std::int64_t>(end) || next >= static_cast<std::int64_t>(len)) return;
        pos = static_cast<std::uint32_t>(next);
    }
}

void TcpTracker::HoldBack(TcpConn& c, int d, const TcpSegment& s) {
    TcpDir& D = c.dir[d];
    const std::uint8_t* data = s.payload;
    const auto len = static_cast<std::uint32_t>(s.payloadLen);
    auto& pending = D.pending;
    // Held-back copies this one overlaps: the entry before it that reaches into it, and the
    // entries that start inside it.
    auto it = pending.lower_bound(s.seq);
    if (it != pending.begin()) {
        const auto before = std::prev(it);
        const std::int64_t into = SeqDistance(before->first + static_cast<std::uint32_t>(before->second.size()), s.seq);
        const std::int64_t back = SeqDistance(s.seq, before->first);
        if (back > 0 && into > 0) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(into), len);
            CompareCopies(c, d, s.seq, before->second.data() + back, data, n);
        }
    }
    for (auto next = it; next != pending.end(); ++next) {
        const std::int64_t at = SeqDistance(next->first, s.seq);
        if (at < 0 || at >= static_cast<std::int64_t>(len)) break;
        const std::size_t n = std::min<std::size_t>(next->second.size(), len - static_cast<std::uint32_t>(at));
        CompareCopies(c, d, next->first, next->second.data(), data + at, n);
    }

    auto [entry, inserted] = pending.try_emplace(s.seq);
    std::vector<std::uint8_t>& bytes = entry->second;
    if (!inserted && bytes.size() >= len) {
        ++D.retransmissions;
        return;
    }
    // A longer copy of held-back bytes adds its tail; the bytes held first stay.
    const std::uint64_t grown = len - bytes.size();
    D.pendingBytes += grown;
    pendingTotal += grown + (inserted ? PendingEntryCost : 0);
    bytes.insert(bytes.end(), data + bytes.size(), data + len);
    if (D.pendingBytes > MaxPendingBytes || pending.size() > MaxPendingEntries) SkipGap(c, d, s.time);
    while (pendingTotal > MaxPendingTotal && SkipLargestGap(s.time)) {
    }
}

void TcpTracker::CompareCopies(TcpConn& c, int d, std::uint32_t seq, const std::uint8_t* first,
                               const std::uint8_t* later, std::size_t n) {
    if (n == 0 || std::memcmp(first, later, n) == 0) return;
    std::size_t firstAt = n;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] == later[i]) continue;
        if (firstAt == n) firstAt = i;
        ++count;
    }
    TcpDir& D = c.dir[d];
    lastSegment.differs = true;
    const std::uint64_t offset =
        D.bytes + D.skipped + SeqDistance(seq + static_cast<std::uint32_t>(firstAt), D.nextSeq);
    if (D.differBytes == 0) D.differOffset = offset;
    D.differBytes += count;
    OnDiffer(c, d, offset, count);
}

bool TcpTracker::SkipLargestGap(double time) {
    // The direction holding the most; of equal ones the first by Key, then client before server.
    TcpConn* most = nullptr;
    const Key* mostKey = nullptr;
    int mostDir = 0;
    std::uint64_t mostBytes = 0;
    for (const auto& [key, conn] : live) {
        for (int d = 0; d < 2; ++d) {
            const TcpDir& D = conn->dir[d];
            const std::uint64_t held = D.pendingBytes + D.pending.size() * PendingEntryCost;
            if (D.pending.empty()) continue;
            if (held > mostBytes || (held == mostBytes && most != nullptr && conn != most && key < *mostKey)) {
                most = conn;
                mostKey = &key;
                mostDir = d;
                mostBytes = held;
            }
        }
    }
    if (!most) return false;
    SkipGap(*most, mostDir, time);
    return true;
}

void TcpTracker::Drain(TcpConn& c, int d, double time) {
    TcpDir& D = c.dir[d];
    auto& pending = D.pending;
    while (!pending.empty()) {
        // The entries at or before nextSeq are the keys from nextSeq - 2^31 up to nextSeq, taken
        // circularly; the first of them in raw key order is the one to use.
        const std::uint32_t hi = D.nextSeq;
        const std::uint32_t lo = hi + 0x80000000u;
        auto it = pending.end();
        if (lo <= hi) {
            it = pending.lower_bound(lo);
            if (it != pending.end() && it->first > hi) it = pending.end();
        } else if (pending.begin()->first <= hi) {
            it = pending.begin();
        } else {
            it = pending.lower_bound(lo);
        }
        if (it == pending.end()) return;

        const std::uint32_t key = it->first;
        const std::vector<std::uint8_t>& bytes = it->second;
        const std::uint64_t n = bytes.size();
        const std::uint64_t behind = static_cast<std::uint64_t>(-static_cast<std::int64_t>(SeqDistance(key, hi)));
        if (behind < n) {
            Deliver(c, d, bytes.data() + behind, static_cast<std::uint32_t>(n - behind), time);
            D.nextSeq = key + static_cast<std::uint32_t>(n);
        }
        D.pendingBytes -= n;
        pendingTotal -= n + PendingEntryCost;
        pending.erase(it);
    }
}

void TcpTracker::SkipGap(TcpConn& c, int d, double time) {
    TcpDir& D = c.dir[d];
    if (D.pending.empty()) return;
    // The smallest signed distance from nextSeq belongs to the first key at or after
    // nextSeq - 2^31, circularly.
    auto it = D.pending.lower_bound(D.nextSeq + 0x80000000u);
    if (it == D.pending.end()) it = D.pending.begin();
    ++D.gaps;
    OnGap(c, d);
    D.skipped += static_cast<std::uint32_t>(it->first - D.nextSeq);
    D.nextSeq = it->first;
    Drain(c, d, time);
}

bool TcpTracker::CountAfterReset(const TcpSegment& s) {
    // Segments still in flight when one side reset the connection, or late copies of its bytes,
    // would otherwise start a connection in mid-stream.
    const auto it = resetEnded.find(Key::Of(s));
    if (it == resetEnded.end()) return false;
    TcpConn& c = *it->second;
    TcpDir& D = c.dir[(s.srcIp == c.clientIp && s.srcPort == c.clientPort) ? 0 : 1];
    const std::int64_t offset = SeqDistance(s.seq, D.nextSeq);
    if (!D.seqKnown || offset < -AfterResetSpan || offset > AfterResetSpan) return false;
    ++D.segments;
    if (offset + s.payloadLen <= 0) ++D.retransmissions;
    lateAfterReset = packets;
    return true;
}

void TcpTracker::RemoveFromLive(const TcpConn& c) {
    const auto it = live.find(KeyOf(c));
    if (it != live.end() && it->second == &c) {
        live.erase(it);
        ForgetRecent(&c);
    }
}

void TcpTracker::StopWaiting(TcpConn& c) {
    if (!c.awaitingAnswer) return;
    c.awaitingAnswer = false;
    --waiting;
    // Requests are mostly answered in the order they were made: the front empties as they are.
    while (!requests.empty() && !requests.front()->awaitingAnswer) requests.pop_front();
}

void TcpTracker::AbandonOldestRequest(double time) {
    while (!requests.empty() && !requests.front()->awaitingAnswer) requests.pop_front();
    if (requests.empty()) {
        waiting = 0;
        return;
    }
    TcpConn& c = *requests.front();
    StopWaiting(c);
    c.abandoned = true;
    c.closed = true;
    c.dropRecord = true;
    ++dropped;
    RemoveFromLive(c);
    OnClose(c, time);
}

void TcpTracker::NoteQuietClose(TcpConn& c) {
    if (c.dir[0].bytes != 0 || c.dir[1].bytes != 0) return;
    quietClosed.push_back(&c);
    if (quietClosed.size() <= MaxQuietRecords) return;
    quietClosed.front()->dropRecord = true;
    quietClosed.pop_front();
    ++dropped;
}

void TcpTracker::CompactConns() {
    // Entries for records about to go must not outlive them; only waiting requests are still needed.
    std::erase_if(requests, [](const TcpConn* r) { return !r->awaitingAnswer; });
    std::erase_if(resetEnded, [](const auto& entry) { return entry.second->dropRecord; });
    std::erase_if(conns, [](const std::unique_ptr<TcpConn>& r) { return r->dropRecord; });
    dropped = 0;
}

void TcpTracker::CloseConn(TcpConn& c, double time) {
    ++otherChanges;
    StopWaiting(c);
    c.closed = true;
    for (int d = 0; d < 2; ++d) {
        TcpDir& D = c.dir[d];
        if (D.zeroWindow && time > D.zeroWindowSince) D.zeroWindowTime += time - D.zeroWindowSince;
        D.zeroWindow = false;
        while (!D.pending.empty()) SkipGap(c, d, time);
    }
    RemoveFromLive(c);
    if (c.reset && (c.dir[0].bytes != 0 || c.dir[1].bytes != 0)) resetEnded[KeyOf(c)] = &c;
    OnClose(c, time);
    if (keepClosedRecords) {
        NoteQuietClose(c);
    } else if (!c.dropRecord) {
        c.dropRecord = true;
        ++dropped;
    }
}

void TcpTracker::SetPortFilter(std::string_view text) {
    std::string list(text);
    for (char& ch : list) {
        if (ch == ';') ch = ',';
    }
    std::set<std::uint16_t> next;
    for (const std::string& entry : SplitFilterList(list)) {
        const std::int64_t v = EntryToInt(entry);
        if (v >= 1 && v <= 65535) next.insert(static_cast<std::uint16_t>(v));
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    ports = std::move(next);
}

bool TcpTracker::SetIpFilter(std::string_view text, std::string& error) {
    std::string list(text);
    for (char& ch : list) {
        if (ch == ';') ch = ',';
    }
    std::set<IpAddress> next;
    for (const std::string& entry : SplitFilterList(list)) {
        if (TrimBlanks(entry).empty()) continue;
        IpAddress ip;
        if (!IpAddress::Parse(entry, ip)) {
            error = "\"" + entry + "\" is not an IPv4 or IPv6 address. Use addresses like 10.0.0.7 or 2001:db8::7, "
                    "separated by commas.";
            return false;
        }
        next.insert(ip);
        // ::ffff:10.0.0.7 is shown as 10.0.0.7, and so stands for it in the list too.
        if (ip.IsV4Mapped()) next.insert(IpAddress::FromV4(ip.Data() + 12));
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    ips = std::move(next);
    return true;
}

}  // namespace lt
