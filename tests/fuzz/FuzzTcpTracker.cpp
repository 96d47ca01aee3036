#include "FuzzTargets.h"

#include <cstring>
#include <map>
#include <vector>

#include "FuzzInput.h"
#include "packet/Packet.h"
#include "tcp/TcpTracker.h"

namespace lt::fuzz {

namespace {

// Out-of-order bytes the tracker holds per direction before it skips a hole, plus one segment.
constexpr std::uint64_t PendingBound = 8u * 1024u * 1024u + 65536u;

// What a built segment of endpoint pair `pair` carries from sequence number `seq` on: delivered
// bytes can be checked against the sequence numbers they were delivered at. Both senders use the
// same pattern, since the pair that talks to itself has one direction only. The pattern repeats
// every 4096 sequence numbers, so a run of it is a view into one table.
const std::uint8_t* PatternAt(std::uint32_t seq, int pair) {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(4096 + 65536);
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            t[i] = static_cast<std::uint8_t>(x);
        }
        for (std::size_t i = 4096; i < t.size(); ++i) t[i] = t[i - 4096];
        return t;
    }();
    return table.data() + ((seq + static_cast<std::uint32_t>(pair) * 977u) & 4095u);
}

struct Endpoints {
    std::uint8_t ip[2][4];
    std::uint16_t port[2];
};

// Four endpoint pairs; the last one talks to itself (both endpoints equal).
constexpr Endpoints Pairs[4] = {
    {{{10, 0, 0, 1}, {10, 0, 0, 2}}, {40001, 104}},
    {{{10, 0, 0, 1}, {10, 0, 0, 2}}, {40002, 104}},
    {{{192, 168, 1, 9}, {10, 0, 0, 2}}, {11112, 50000}},
    {{{10, 0, 0, 3}, {10, 0, 0, 3}}, {5000, 5000}},
};

// A tracker that checks every event against what it was fed.
class CheckingTracker : public TcpTracker {
public:
    bool checkContent = false;
    int currentPair = 0;  // the endpoint pair of the segment being processed

    void OnOpen(TcpConn& c) override {
        const auto [it, inserted] = states.try_emplace(&c);
        if (!inserted) Fail("OnOpen twice for one connection");
        it->second.pair = currentPair;
    }
    void OnData(TcpConn& c, int dir, const std::uint8_t* data, std::uint32_t len, double) override {
        State& s = Known(c, "OnData");
        if (dir != 0 && dir != 1) Fail("OnData direction out of range");
        if (data == nullptr || len == 0) Fail("OnData without bytes");
        s.delivered[dir] += len;
        if (s.delivered[dir] != c.dir[dir].bytes) Fail("delivered bytes differ from the direction's count");
        // Every byte is read, so a view past its buffer shows; built segments are checked
        // in runs of at most one table length.
        scratch.resize(len);
        std::memcpy(scratch.data(), data, len);
        if (checkContent) {
            std::uint32_t seq = c.dir[dir].nextSeq;
            for (std::uint32_t at = 0; at < len; at += 65536) {
                const std::uint32_t n = len - at < 65536 ? len - at : 65536;
                if (std::memcmp(data + at, PatternAt(seq + at, s.pair), n) != 0) {
                    Fail("OnData bytes are not the bytes sent at their sequence numbers");
                }
            }
        }
    }
    void OnGap(TcpConn& c, int dir) override {
        Known(c, "OnGap");
        if (dir != 0 && dir != 1) Fail("OnGap direction out of range");
    }
    void OnClose(TcpConn& c, double) override {
        State& s = Known(c, "OnClose");
        s.closed = true;
        for (const TcpDir& d : c.dir) {
            if (!d.pending.empty() || d.pendingBytes != 0) Fail("connection closed with bytes pending");
        }
    }

    // After each segment: the pending bytes of the segment's connection are counted right and bounded.
    void CheckConn(const TcpSegment& s) {
        int dir = 0;
        const TcpConn* c = FindConn(s, dir);
        if (c == nullptr) return;
        for (const TcpDir& d : c->dir) {
            std::uint64_t held = 0;
            for (const auto& [seq, bytes] : d.pending) held += bytes.size();
            if (held != d.pendingBytes) Fail("pendingBytes differs from the pending segments");
            if (held > PendingBound) Fail("pending bytes past their bound");
        }
    }

private:
    std::vector<std::uint8_t> scratch;

    struct State {
        std::uint64_t delivered[2] = {0, 0};
        bool closed = false;
        int pair = 0;
    };
    State& Known(TcpConn& c, const char* event) {
        auto it = states.find(&c);
        if (it == states.end()) Fail(event);
        if (it->second.closed) Fail("event after OnClose");
        return it->second;
    }
    std::map<const TcpConn*, State> states;
};

// Writes an IPv4 + TCP datagram with the given fields into `out`.
void BuildDatagram(const Endpoints& e, int from, std::uint32_t seq, std::uint8_t flags, std::uint16_t window,
                   std::uint8_t ipOptionWords, std::uint8_t tcpOptionWords, std::uint32_t payloadLen,
                   std::uint32_t firstSeq, int pair, std::vector<std::uint8_t>& out) {
    const std::uint32_t ipHeader = 20 + 4u * ipOptionWords;
    const std::uint32_t tcpHeader = 20 + 4u * tcpOptionWords;
    const std::uint32_t total = ipHeader + tcpHeader + payloadLen;
    out.assign(total, 0);
    std::uint8_t* ip = out.data();
    ip[0] = static_cast<std::uint8_t>(0x40 | (ipHeader / 4));
    ip[2] = static_cast<std::uint8_t>(total >> 8);
    ip[3] = static_cast<std::uint8_t>(total);
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;
    ip[9] = 6;
    std::memcpy(ip + 12, e.ip[from], 4);
    std::memcpy(ip + 16, e.ip[1 - from], 4);
    std::uint8_t* tcp = ip + ipHeader;
    tcp[0] = static_cast<std::uint8_t>(e.port[from] >> 8);
    tcp[1] = static_cast<std::uint8_t>(e.port[from]);
    tcp[2] = static_cast<std::uint8_t>(e.port[1 - from] >> 8);
    tcp[3] = static_cast<std::uint8_t>(e.port[1 - from]);
    for (int i = 0; i < 4; ++i) tcp[4 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
    tcp[12] = static_cast<std::uint8_t>((tcpHeader / 4) << 4);
    tcp[13] = flags;
    tcp[14] = static_cast<std::uint8_t>(window >> 8);
    tcp[15] = static_cast<std::uint8_t>(window);
    if (payloadLen > 0) std::memcpy(tcp + tcpHeader, PatternAt(firstSeq, pair), payloadLen);
}

}  // namespace

// Input: a configuration byte, then records. A record whose tag has bit 7 set (and the
// configuration allows raw datagrams) is a 16-bit length and that many bytes given to
// ParseIpv4Tcp as they are. Any other record builds one segment: the tag holds the sender (bit 0),
// the endpoint pair (bits 1-2) and the IP and TCP option words (bits 3-4, 5-6); then flags,
// a 32-bit offset from the sender's initial sequence number, the window, a 16-bit payload
// length (see below), and a signed time step in hundredths of a second.
void FuzzTcpTracker(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t config = in.U8();
    const bool rawAllowed = (config & 0x80) != 0;

    CheckingTracker tracker;
    tracker.checkContent = !rawAllowed;
    static constexpr const char* PortLists[4] = {"", "104,11112", "104", "5000;\"11112\""};
    tracker.SetPortFilter(PortLists[config & 3]);
    std::string error;
    if ((config & 4) != 0) tracker.SetIpFilter("10.0.0.2", error);

    // Initial sequence numbers near the wrap-around for some pairs.
    const std::uint32_t isn[4][2] = {
        {0xFFFFFF00u, 1000u}, {0x7FFFFFF0u, 0x80000010u}, {0u, 0xFFFFFFFFu}, {0x12345678u, 0x12345678u}};

    std::vector<std::uint8_t> datagram;
    double time = 1.0e9;
    std::size_t records = 0;
    TcpTracker::Hold guard(tracker);
    while (!in.Empty() && ++records <= 4096) {
        const std::uint8_t tag = in.U8();
        TcpSegment seg;
        if (rawAllowed && (tag & 0x80) != 0) {
            const auto bytes = in.Bytes(in.U16());
            if (!ParseIpv4Tcp(bytes.data(), static_cast<std::uint32_t>(bytes.size()), time, seg)) continue;
            if (seg.payloadLen < 0 || seg.payload < bytes.data() ||
                seg.payload + seg.payloadLen > bytes.data() + bytes.size()) {
                Fail("ParseIpv4Tcp payload outside the datagram");
            }
        } else {
            const int from = tag & 1;
            const int pair = (tag >> 1) & 3;
            const std::uint8_t flags = in.U8();
            const std::uint32_t seq = isn[pair][from] + in.U32();
            const std::uint16_t window = in.U16();
            const std::uint8_t ipWords = (tag >> 3) & 3;
            const std::uint8_t tcpWords = (tag >> 5) & 3;
            // Mostly short payloads (fast to check); a top nibble of 15 asks for a long one. The
            // IPv4 total length field has 16 bits.
            const std::uint16_t lengthField = in.U16();
            std::uint32_t payloadLen = (lengthField >> 12) == 15 ? (lengthField & 0x0FFFu) * 16u : lengthField & 0x0FFFu;
            const std::uint32_t room = 65535u - 40u - 4u * (ipWords + tcpWords);
            if (payloadLen > room) payloadLen = room;
            time += static_cast<std::int8_t>(in.U8()) * 0.01;
            BuildDatagram(Pairs[pair], from, seq, flags, window, ipWords, tcpWords, payloadLen, seq, pair, datagram);
            if (!ParseIpv4Tcp(datagram.data(), static_cast<std::uint32_t>(datagram.size()), time, seg)) {
                Fail("ParseIpv4Tcp refused a well-formed datagram");
            }
            if (seg.seq != seq || seg.flags != flags || seg.window != window || seg.payloadLen != static_cast<std::int32_t>(payloadLen)) {
                Fail("ParseIpv4Tcp read other fields than were written");
            }
        }
        tracker.currentPair = (tag >> 1) & 3;
        tracker.ProcessSegment(seg);
        tracker.CheckConn(seg);
    }
    tracker.Reset();
}

}  // namespace lt::fuzz
