// TCP connection tracking: segments in, connections with two ordered byte streams out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "packet/Packet.h"
#include "tcp/OtherPorts.h"

namespace lt {

// State of one direction of a connection; the direction of a segment is the index of its sender.
struct TcpDir {
    bool seqKnown = false;
    bool finSeen = false;
    std::uint32_t nextSeq = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> pending;  // out-of-order data by raw sequence number
    std::uint64_t pendingBytes = 0;
    std::uint64_t bytes = 0;             // delivered in order through OnData
    std::uint64_t segments = 0;          // segments with payload (SYN and RST excluded)
    std::uint64_t retransmissions = 0;
    std::int32_t gaps = 0;
    bool zeroWindow = false;             // the last window this side advertised was 0
    double zeroWindowSince = 0;
    std::int32_t zeroWindowCount = 0;
    double zeroWindowTime = 0;           // seconds of finished zero-window episodes
    std::uint64_t skipped = 0;           // bytes jumped over at gaps; bytes + skipped is nextSeq's stream offset
    // Bytes of later copies that differed from the first copy still held (the first copy is used),
    // and the stream offset of the first of them (0 = the first byte of the stream seen).
    std::uint64_t differBytes = 0;
    std::uint64_t differOffset = 0;
    // Stream ranges [begin, end) by sequence number that the frame reader restored as zeros (see
    // TcpSegment::restoredLen) and that are not yet delivered past, in arrival order. Past
    // MaxRestoredRanges the last one grows over the new ones: a byte is rather counted restored
    // than captured.
    struct SeqRange {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };
    static constexpr std::size_t MaxRestoredRanges = 1024;
    std::vector<SeqRange> restored;
    // Whether any of the bytes [seq, seq + n) was restored as zeros; asked for bytes being delivered.
    bool Restored(std::uint32_t seq, std::uint32_t n) const {
        for (const SeqRange& r : restored) {
            if (static_cast<std::int32_t>(r.end - seq) > 0 && static_cast<std::int32_t>(seq + n - r.begin) > 0) return true;
        }
        return false;
    }
};

// Byte ranges of one segment's payload, as offsets from its first payload byte, added in
// increasing order. A range that touches or overlaps the last one joins it; when all places are
// taken, the last range grows over the next one, so that no byte of a range is ever lost.
struct PayloadRanges {
    static constexpr std::size_t MaxRanges = 128;
    struct Range {
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::array<Range, MaxRanges> ranges;  // only the first `count` are set (not cleared per segment)
    std::size_t count = 0;
    void Clear() { count = 0; }
    void Add(std::uint32_t begin, std::uint32_t end) {
        if (begin >= end) return;
        if (count > 0 && begin <= ranges[count - 1].end) {
            if (end > ranges[count - 1].end) ranges[count - 1].end = end;
            return;
        }
        if (count == MaxRanges) {
            ranges[count - 1].end = end;
            return;
        }
        ranges[count++] = Range{begin, end};
    }
};

// One connection. Side 0 is the client, side 1 the server.
struct TcpConn {
    std::int32_t id = 0;
    IpAddress clientIp;
    IpAddress serverIp;
    std::uint16_t clientPort = 0;
    std::uint16_t serverPort = 0;
    TcpDir dir[2];
    double firstTime = 0;
    double lastTime = 0;
    bool reset = false;
    bool closed = false;
    bool reused = false;
    bool synSeen = false;
    // The tracker gave up this connection request unanswered because too many were waiting: it
    // is closed without an answer and its record leaves `conns` (set before OnClose is called).
    bool abandoned = false;
    bool awaitingAnswer = false;  // a client SYN and nothing else so far (the tracker's own bookkeeping)
    bool dropRecord = false;      // leaves `conns` at the tracker's next compaction
};

class TcpTracker {
public:
    // The unordered endpoint pair of a segment, the same in both directions.
    struct Key {
        IpAddress ipA;
        IpAddress ipB;
        std::uint16_t portA = 0;
        std::uint16_t portB = 0;
        static Key Of(const TcpSegment& s) {
            Key k;
            const auto order = s.srcIp <=> s.dstIp;
            if (order < 0 || (order == 0 && s.srcPort < s.dstPort)) {
                k.ipA = s.srcIp;
                k.portA = s.srcPort;
                k.ipB = s.dstIp;
                k.portB = s.dstPort;
            } else {
                k.ipA = s.dstIp;
                k.portA = s.dstPort;
                k.ipB = s.srcIp;
                k.portB = s.srcPort;
            }
            return k;
        }
        // By the ports first, which differ between the connections of one pair of hosts, then
        // by the addresses.
        bool operator<(const Key& o) const {
            const std::uint32_t ports = std::uint32_t{portA} << 16 | portB;
            const std::uint32_t otherPorts = std::uint32_t{o.portA} << 16 | o.portB;
            if (ports != otherPorts) return ports < otherPorts;
            if (const auto c = ipA <=> o.ipA; c != 0) return c < 0;
            return ipB < o.ipB;
        }
        bool operator==(const Key& o) const = default;
    };
    struct KeyHash {
        // Multiply-xor over the four address words and the ports: cheap, and the table reduces it
        // modulo a prime, so every bit counts.
        std::size_t operator()(const Key& k) const {  // not noexcept: the table then keeps each hash
            std::uint64_t w[4];
            std::memcpy(&w[0], k.ipA.Data(), 8);
            std::memcpy(&w[1], k.ipA.Data() + 8, 8);
            std::memcpy(&w[2], k.ipB.Data(), 8);
            std::memcpy(&w[3], k.ipB.Data() + 8, 8);
            std::uint64_t h = std::uint64_t{k.portA} << 48 | std::uint64_t{k.portB} << 32 |
                              static_cast<std::uint64_t>(k.ipA.GetFamily()) << 8 |
                              static_cast<std::uint64_t>(k.ipB.GetFamily());
            h ^= w[0] * 0x9E3779B97F4A7C15ull;
            h ^= w[1] * 0xC2B2AE3D27D4EB4Full;
            h ^= w[2] * 0x165667B19E3779F9ull;
            h ^= w[3] * 0xD6E8FEB86659FD93ull;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };

    // Payload bytes of one recorded copy that the tracker held back when the copy was handled. A
    // recording without images keeps such a copy aside until the bytes are delivered (then what
    // they hold is known) or given up.
    struct HeldBytes {
        Key key;
        std::uint64_t generation = 0;  // the tracker's `generation` when the copy was handled
        std::int32_t connId = 0;
        int dir = 0;
        std::uint32_t at = 0;          // payload offset of the first held byte; the rest of the payload is held
        std::uint32_t seq = 0;         // its sequence number
        std::uint32_t length = 0;      // 0: nothing held
        bool differs = false;          // the copy differed from held bytes delivered in its place
        bool leaveOutIfLost = false;   // left out should they never be delivered with their marks
    };
    enum class HeldUse {
        Waiting,    // not all delivered yet
        Delivered,  // delivered during the last ProcessSegment call, on the connection it handled
        Lost,       // delivered otherwise, or never to be (closed, reset, tracker reset)
    };

    // Held-back memory of all live connections together (payload plus an estimate of the
    // per-entry cost), and held-back entries per direction, past which a stream is forced on.
    static constexpr std::uint64_t MaxPendingTotal = 256u * 1024u * 1024u;
    static constexpr std::size_t MaxPendingEntries = 65536;

    TcpTracker();
    TcpTracker(const TcpTracker&) = delete;
    TcpTracker& operator=(const TcpTracker&) = delete;

    // Virtual operations, in slot order. Events run on the thread that called ProcessSegment,
    // with the lock held (see Hold). The OnData bytes are valid only during the call.
    virtual ~TcpTracker();
    virtual void Reset();
    // Called after ProcessSegment(s) for a segment that passed the filter, while a recording is
    // open without images: `leaveOut` (empty on entry) receives the payload bytes that must not be
    // recorded now, and `held` (empty on entry) the end of the payload that was held back and
    // cannot be told yet. The base leaves nothing out and holds nothing.
    virtual void PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut, HeldBytes& held);
    // For a copy kept aside, after a later ProcessSegment call: unless still Waiting, `leaveOut`
    // receives the held bytes (payload offsets) that must not be recorded.
    virtual HeldUse HeldToRecord(const HeldBytes& held, PayloadRanges& leaveOut);
    virtual void OnData(TcpConn& c, int dir, const std::uint8_t* data, std::uint32_t len, double time);
    virtual void OnGap(TcpConn& c, int dir);
    virtual void OnClose(TcpConn& c, double time);
    virtual void OnOpen(TcpConn& c);
    // A later copy of held-back bytes differed from the first copy: `count` bytes, the first at
    // stream offset `offset` of the direction. The first copy is the one delivered.
    virtual void OnDiffer(TcpConn& c, int dir, std::uint64_t offset, std::uint64_t count);

    // Per-segment entry point; the caller holds the lock.
    void ProcessSegment(const TcpSegment& s);
    // PayloadToRecord with the held bytes left out too, when they would be if never delivered.
    void PayloadToRecord(const TcpSegment& s, PayloadRanges& leaveOut);
    // Where the held bytes stand (see HeldUse).
    HeldUse HeldState(const HeldBytes& held) const;
    // The capture filter test; the caller holds the lock.
    bool Accepts(const TcpSegment& s) const;
    // The live connection of the segment's endpoints (or nullptr) and the segment's direction in it.
    TcpConn* FindConn(const TcpSegment& s, int& dir) const;

    // Replaces `ports` from the "Ports:" list text, under the lock. Cannot fail.
    void SetPortFilter(std::string_view text);
    // Replaces `ips` from the "IPs:" list text, under the lock. On an invalid entry the set stays
    // as it was, `error` receives the message to show, and the result is false.
    bool SetIpFilter(std::string_view text, std::string& error);

    // Holds the tracker's lock while it lives, for a caller that reads or changes its state as
    // one step while another thread may feed it: the capture thread around a segment and its
    // recording, a front end around a reset or the connections list, tests. The rows leave the
    // decoder through DicomDecoder::HandOverRows, which locks for itself.
    class Hold {
    public:
        explicit Hold(const TcpTracker& t) : guard(t.lock) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> guard;
    };
    // Every connection since the last reset, in creation order, except the records dropped under
    // a flood of connection requests (see MaxWaitingRequests and MaxQuietRecords in the source).
    std::vector<std::unique_ptr<TcpConn>> conns;
    std::set<std::uint16_t> ports;                // empty: all ports
    std::set<IpAddress> ips;                      // empty: all addresses
    // Closed connections' records stay in `conns` (the --connections view lists them). A live
    // capture, which lists none, clears this: each record is then freed after its close, so that
    // memory stays flat however many connections come and go.
    bool keepClosedRecords = true;
    std::uint64_t packets = 0;                    // segments that passed the filter
    // Association requests on ports the "Ports:" list leaves out (from addresses the "IPs:" list
    // keeps), counted per server port since the last reset.
    OtherPortCounter otherPorts;
    double lastTime = 0;                          // time of the last segment that passed the filter

    // What became of the payload of the segment ProcessSegment handled last (`packets` counted
    // it): its connection and direction, and the payload ranges delivered in order from this
    // copy. The other bytes were delivered before, held back, or repeat bytes held back.
    // The direction's stream from fromSeq to its nextSeq was delivered during that call.
    struct SegmentUse {
        std::uint64_t packet = 0;  // `packets` when it was handled
        TcpConn* conn = nullptr;
        int dir = 0;
        std::uint32_t fromSeq = 0;  // the direction's nextSeq before the call
        bool differs = false;       // bytes of it differed from held-back bytes they repeat
        PayloadRanges delivered;
    };
    SegmentUse lastSegment;
    // `generation` changes at each Reset; `otherChanges` counts closes and deliveries to another
    // direction than lastSegment's, which may have settled bytes a recorder waits for.
    std::uint64_t generation = 0;
    std::uint64_t otherChanges = 0;

protected:
    // The lock the events run under; others take it through Hold.
    mutable std::recursive_mutex lock;

private:
    // Looked up for every segment; SkipLargestGap breaks its ties by Key order, not by this order.
    std::unordered_map<Key, TcpConn*, KeyHash> live;
    // The live connection of the segment's endpoints, or nullptr. The ones found last are tried
    // first, by their endpoints, before the table: the next segment is mostly of one of the few
    // connections busy at the time.
    TcpConn* Lookup(const TcpSegment& s) const;
    static constexpr std::size_t RecentConns = 4;
    // In `live` while set: an entry is cleared when its connection leaves it.
    mutable std::array<TcpConn*, RecentConns> recentConns{};
    mutable std::size_t nextRecent = 0;
    void ForgetRecent(const TcpConn* c) {
        for (TcpConn*& r : recentConns)
            if (c == nullptr || r == c) r = nullptr;
    }
    std::int32_t nextId = 1;
    std::uint64_t pendingTotal = 0;  // held-back memory of all live connections, entry costs included
    // Connection requests (a client SYN) that have had nothing else yet, oldest first; entries of
    // requests that have since been answered or closed are skipped when they come up.
    std::deque<TcpConn*> requests;
    std::size_t waiting = 0;   // entries of `requests` still waiting
    // Closed connections that never carried data, oldest first, and how many records are marked
    // to leave `conns` at its next compaction.
    std::deque<TcpConn*> quietClosed;
    std::size_t dropped = 0;
    void RemoveFromLive(const TcpConn& c);
    void StopWaiting(TcpConn& c);
    void AbandonOldestRequest(double time);
    void NoteQuietClose(TcpConn& c);
    void CompactConns();
    TcpConn& CreateConn(const TcpSegment& s);
    void AddData(TcpConn& c, int d, const TcpSegment& s);
    void DeliverInOrder(TcpConn& c, int d, const TcpSegment& s, std::uint32_t from);
    void HoldBack(TcpConn& c, int d, const TcpSegment& s);
    void CompareCopies(TcpConn& c, int d, std::uint32_t seq, const std::uint8_t* first, const std::uint8_t* later,
                       std::size_t n);
    void Deliver(TcpConn& c, int d, const std::uint8_t* data, std::uint32_t len, double time);
    // The restored stream ranges of a direction (TcpDir::restored), kept off the common path.
    [[gnu::noinline]] static void NoteRestored(TcpDir& D, const TcpSegment& s);
    [[gnu::noinline]] static void PruneRestored(TcpDir& D);
    void Drain(TcpConn& c, int d, double time);
    void SkipGap(TcpConn& c, int d, double time);
    bool SkipLargestGap(double time);
    void CloseConn(TcpConn& c, double time);
};

}  // namespace lt
