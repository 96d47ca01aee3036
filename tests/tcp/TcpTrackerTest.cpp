/*
 * Drives a TcpTracker with hand-built segments and checks what comes out: the callbacks for open,
 * data, gap and close, the per-direction counters, the filters and the limits on memory. Seg turns
 * endpoint texts into a segment, ProcessSegment takes it, and RecordingTracker turns the callbacks
 * into a trace to compare. Later parts check reports of differing copies, the payload ranges of
 * the last segment and the counting of DICOM requests on unlisted ports. Order matters throughout,
 * because the state left by one segment decides what the next one means. The randomised tests use
 * fixed seeds and name them on failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tcp/RecordingTracker.h"
#include "tcp/TcpTracker.h"

namespace lt {
namespace {

using test::RecordingTracker;

// A text that does not parse fails the running test but does not stop it, so the caller still gets
// an address back.
IpAddress Ip(const char* text) {
    IpAddress ip;
    EXPECT_TRUE(IpAddress::Parse(text, ip)) << text;
    return ip;
}

// A segment from "address:port" to "address:port" (the port after the last colon); the payload
// must outlive the segment's use.
TcpSegment Seg(std::string from, std::string to, std::uint32_t seq, std::uint8_t flags,
               std::string_view payload = {}, double time = 0, std::uint16_t window = 8192) {
    TcpSegment s;
    // Searching from the right keeps IPv6 endpoints whole: "2001:db8::9:104" splits into
    // 2001:db8::9 and port 104.
    const auto f = from.rfind(':');
    const auto t = to.rfind(':');
    s.srcIp = Ip(from.substr(0, f).c_str());
    s.srcPort = static_cast<std::uint16_t>(std::stoi(from.substr(f + 1)));
    s.dstIp = Ip(to.substr(0, t).c_str());
    s.dstPort = static_cast<std::uint16_t>(std::stoi(to.substr(t + 1)));
    s.seq = seq;
    s.flags = flags;
    s.window = window;
    s.time = time;
    s.payload = reinterpret_cast<const std::uint8_t*>(payload.data());
    s.payloadLen = static_cast<std::int32_t>(payload.size());
    return s;
}

// Port 104 is the lower of the two, so S counts as the server even when no handshake is seen, and
// direction 0 runs from C to S.
constexpr const char* C = "10.0.0.1:50000";
constexpr const char* S = "10.0.0.2:104";
constexpr std::uint8_t A = TcpAck;

TEST(TcpTracker, HandshakeDataAndCloseMakeOneConnection) {
    RecordingTracker t;
    // A SYN takes one sequence number, so the client's data starts at 1001 and its FIN comes at
    // 1001 + 5 = 1006. In the same way the server goes from 5001 to 5007.
    t.ProcessSegment(Seg(C, S, 1000, TcpSyn, {}, 1.0));
    t.ProcessSegment(Seg(S, C, 5000, TcpSyn | A, {}, 1.1));
    t.ProcessSegment(Seg(C, S, 1001, A, {}, 1.2));
    t.ProcessSegment(Seg(C, S, 1001, A, "hello", 1.3));
    t.ProcessSegment(Seg(S, C, 5001, A, "world!", 1.4));
    t.ProcessSegment(Seg(C, S, 1006, TcpFin | A, {}, 1.5));
    t.ProcessSegment(Seg(S, C, 5007, TcpFin | A, {}, 1.6));
    t.ProcessSegment(Seg(C, S, 1007, A, {}, 1.7));  // final ACK: finds nothing, creates nothing

    EXPECT_EQ(t.Trace(), "O1 D1:0:hello D1:1:world! C1");
    ASSERT_EQ(t.conns.size(), 1u);
    const TcpConn& c = *t.conns[0];
    EXPECT_EQ(c.clientIp.Text(), "10.0.0.1");
    EXPECT_EQ(c.clientPort, 50000);
    EXPECT_EQ(c.serverPort, 104);
    EXPECT_TRUE(c.closed && c.synSeen);
    EXPECT_FALSE(c.reset || c.reused);
    EXPECT_EQ(c.dir[0].bytes, 5u);
    EXPECT_EQ(c.dir[1].bytes, 6u);
    // The handshake ACK and the FIN carry no payload and are left out of this count.
    EXPECT_EQ(c.dir[0].segments, 1u);
    EXPECT_DOUBLE_EQ(c.firstTime, 1.0);
    EXPECT_DOUBLE_EQ(c.lastTime, 1.6);
    EXPECT_DOUBLE_EQ(t.events.back().time, 1.6);
    EXPECT_EQ(t.packets, 8u);
    // The final ACK still counts as a packet and moves the tracker's own time, while the closed
    // connection keeps 1.6.
    EXPECT_DOUBLE_EQ(t.lastTime, 1.7);
}

// Without a handshake, a port that alone is in the port list marks the server. With none or both
// listed the lower port does, and with equal ports the sender does. A SYN marks its sender as the
// client whatever the ports are, and a SYN with ACK marks its sender as the server.
TEST(TcpTracker, ServerSideOfAConnectionSeenWithoutHandshake) {
    struct Case {
        const char* ports;
        const char* from;
        const char* to;
        std::uint8_t flags;
        const char* client;  // expected "ip:port" of the client
    } cases[] = {
        {"104", "10.0.0.2:104", "10.0.0.1:50000", A, "10.0.0.1:50000"},
        {"", "10.0.0.2:104", "10.0.0.1:50000", A, "10.0.0.1:50000"},
        {"", "10.0.0.1:50000", "10.0.0.2:50001", A, "10.0.0.2:50001"},
        {"50001", "10.0.0.1:50000", "10.0.0.2:50001", A, "10.0.0.1:50000"},
        {"50000", "10.0.0.1:50000", "10.0.0.2:50001", A, "10.0.0.2:50001"},
        {"50000,50001", "10.0.0.1:50000", "10.0.0.2:50001", A, "10.0.0.2:50001"},
        {"", "10.0.0.1:7000", "10.0.0.2:7000", A, "10.0.0.2:7000"},  // equal ports: sender is server
        {"", "10.0.0.1:104", "10.0.0.2:50000", TcpSyn, "10.0.0.1:104"},
        {"", "10.0.0.1:50000", "10.0.0.2:104", TcpSyn | A, "10.0.0.2:104"},
    };
    for (const Case& k : cases) {
        RecordingTracker t;
        t.SetPortFilter(k.ports);
        // The cases without SYN need a payload byte, since a bare ACK would create no connection
        // to look at.
        t.ProcessSegment(Seg(k.from, k.to, 1, k.flags, (k.flags & TcpSyn) ? "" : "x"));
        ASSERT_EQ(t.conns.size(), 1u) << k.ports << " " << k.from;
        const TcpConn& c = *t.conns[0];
        EXPECT_EQ(c.clientIp.TextWithPort(c.clientPort), k.client) << k.ports << " " << k.from;
    }
}

// Starting from an empty tracker, a bare ACK, and a FIN or RST even with payload, must not open a
// connection, or the tail of an old conversation would show up as a new one. The segments are
// still counted as packets.
TEST(TcpTracker, OnlySynOrPlainDataCreatesConnections) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 1, A));
    t.ProcessSegment(Seg(C, S, 1, TcpFin | A, "x"));
    t.ProcessSegment(Seg(C, S, 1, TcpRst, "x"));
    t.ProcessSegment(Seg(C, S, 1, TcpFin | A));
    EXPECT_TRUE(t.conns.empty());
    EXPECT_EQ(t.packets, 4u);
}

TEST(TcpTracker, OutOfOrderDataIsHeldAndDrainedInOneGo) {
    RecordingTracker t;
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    t.ProcessSegment(Seg(C, S, 1, A, a, 1));
    // Bytes 101 to 200 are missing at this point, so the 100 bytes from 201 wait in pending.
    t.ProcessSegment(Seg(C, S, 201, A, c, 2));
    EXPECT_EQ(t.conns[0]->dir[0].pendingBytes, 100u);
    t.ProcessSegment(Seg(C, S, 101, A, b, 3));
    EXPECT_EQ(t.Trace(), "O1 D1:0:" + a + " D1:0:" + b + " D1:0:" + c);
    // The drained bytes carry the time of the segment that filled the hole, 3, and not their own
    // arrival time, 2.
    EXPECT_DOUBLE_EQ(t.events.back().time, 3);
    const TcpDir& d = t.conns[0]->dir[0];
    EXPECT_EQ(d.gaps, 0);
    EXPECT_EQ(d.pendingBytes, 0u);
    EXPECT_TRUE(d.pending.empty());
    EXPECT_EQ(d.nextSeq, 301u);
}

TEST(TcpTracker, RetransmissionsAndOverlaps) {
    RecordingTracker t;
    std::string data(200, ' ');
    for (int i = 0; i < 200; ++i) data[i] = static_cast<char>('A' + i % 26);
    t.ProcessSegment(Seg(C, S, 1, A, std::string_view(data).substr(0, 100)));
    t.ProcessSegment(Seg(C, S, 1, A, std::string_view(data).substr(0, 100)));   // repeat
    t.ProcessSegment(Seg(C, S, 51, A, std::string_view(data).substr(50, 100)));  // 51-150
    // The next byte expected is 151, so this and the two copies after it are held at 171. They
    // differ only in length.
    t.ProcessSegment(Seg(C, S, 171, A, std::string_view(data).substr(170, 10)));
    t.ProcessSegment(Seg(C, S, 171, A, std::string_view(data).substr(170, 5)));   // shorter copy held
    t.ProcessSegment(Seg(C, S, 171, A, std::string_view(data).substr(170, 20)));  // longer copy wins
    const TcpDir& d = t.conns[0]->dir[0];
    EXPECT_EQ(d.retransmissions, 2u);
    EXPECT_EQ(d.segments, 6u);
    // Only the 20-byte copy is counted. Adding up the three copies would give 35.
    EXPECT_EQ(d.pendingBytes, 20u);
    // Fills 151 to 170, which lets the held bytes up to 190 follow at once.
    t.ProcessSegment(Seg(C, S, 151, A, std::string_view(data).substr(150, 20)));
    EXPECT_EQ(t.stream[0], data.substr(0, 190));
    EXPECT_EQ(d.pendingBytes, 0u);
}

// The four bytes from 0x10 leave 0x14 as the next expected number. A distance of -2^31 has no
// positive counterpart in 32 bits, so it is the edge of the signed comparison. It must fall on the
// old side, or the segment would be held as future data.
TEST(TcpTracker, MostNegativeSequenceDistanceIsAnOldSegment) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 0x10, A, "abcd"));
    // 0x80000014 - 0x14 is exactly -2^31 as a signed 32-bit distance.
    t.ProcessSegment(Seg(C, S, 0x80000014u, A, "zz"));
    EXPECT_EQ(t.conns[0]->dir[0].retransmissions, 1u);
    // Shows that the odd segment left the expected sequence number where it was.
    t.ProcessSegment(Seg(C, S, 0x14, A, "ef"));
    EXPECT_EQ(t.stream[0], "abcdef");
}

// Stream mutators: one payload split into segments that arrive reordered, duplicated, overlapped
// or dropped, across a sequence-number wrap.
struct Piece {
    std::uint32_t offset;
    std::uint32_t len;
};

// Cuts 0 to total into adjoining pieces of 1 to maxLen bytes, in order and without empty ones. The
// last piece is shortened to end exactly at total.
std::vector<Piece> Split(std::mt19937& rng, std::uint32_t total, std::uint32_t maxLen) {
    std::vector<Piece> pieces;
    for (std::uint32_t at = 0; at < total;) {
        const std::uint32_t len = std::min<std::uint32_t>(total - at, 1 + rng() % maxLen);
        pieces.push_back({at, len});
        at += len;
    }
    return pieces;
}

// Shuffles within consecutive blocks of window pieces, so a piece moves at most window - 1 places.
// With 20 pieces and a window of 6 the blocks are 0-5, 6-11, 12-17 and 18-19. A single piece left
// at the end is not touched.
void LocalShuffle(std::mt19937& rng, std::vector<Piece>& pieces, std::size_t window) {
    for (std::size_t i = 0; i + 1 < pieces.size(); i += window) {
        const auto end = pieces.begin() + static_cast<std::ptrdiff_t>(std::min(pieces.size(), i + window));
        std::shuffle(pieces.begin() + static_cast<std::ptrdiff_t>(i), end, rng);
    }
}

std::string RandomText(std::mt19937& rng, std::size_t n) {
    std::string s(n, ' ');
    for (char& ch : s) ch = static_cast<char>('a' + rng() % 26);
    return s;
}

TEST(TcpTracker, MutatedStreamsAreDeliveredInOrder) {
    // Here isn is the number of the first payload byte, and the SYN sits one before it. The first
    // value has no wrap, the second passes 2^32 after 256 bytes, and the third crosses into the
    // upper half of the number range after 16 bytes.
    for (const std::uint32_t isn : {1000u, 0xFFFFFF00u, 0x7FFFFFF0u}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            // The generator gives the same numbers everywhere, but how std::shuffle uses them is
            // up to the standard library, so a failing seed may behave differently with another
            // one.
            std::mt19937 rng(seed);
            const std::string data = RandomText(rng, 3000);
            std::vector<Piece> pieces = Split(rng, 3000, 120);
            // Duplicates and overlapping resends of neighbouring pieces.
            const std::size_t n = pieces.size();
            for (std::size_t k = 0; k < n / 4; ++k) {
                const std::size_t i = rng() % n;
                // Copies go to the end of the list and the shuffle is local, so nearly all of them
                // arrive after their originals.
                pieces.push_back(pieces[i]);
                // Starts in the middle of piece i and runs into the next one, so part of it
                // repeats each of them. The last piece has no neighbour and is left out.
                if (i + 1 < n) pieces.push_back({pieces[i].offset + pieces[i].len / 2, pieces[i].len});
            }
            // An overlapping resend near the end could run past the 3000 bytes. It still keeps at
            // least one byte, which the segment count below relies on.
            for (Piece& p : pieces) p.len = std::min<std::uint32_t>(p.len, 3000 - p.offset);
            LocalShuffle(rng, pieces, 6);

            RecordingTracker t;
            t.ProcessSegment(Seg(C, S, isn - 1, TcpSyn));
            for (const Piece& p : pieces) {
                t.ProcessSegment(Seg(C, S, isn + p.offset, A, std::string_view(data).substr(p.offset, p.len)));
            }
            t.ProcessSegment(Seg(C, S, isn + 3000, TcpFin | A));
            // The second FIN closes the connection. The server sent no data before it, so its
            // sequence number is arbitrary.
            t.ProcessSegment(Seg(S, C, 7, TcpFin | A));
            ASSERT_EQ(t.stream[0], data) << "isn " << isn << " seed " << seed;
            const TcpDir& d = t.conns[0]->dir[0];
            EXPECT_EQ(d.gaps, 0);
            EXPECT_EQ(d.bytes, 3000u);
            // The sum wraps like the sequence numbers do, and the FIN is not included in nextSeq.
            EXPECT_EQ(d.nextSeq, isn + 3000);
            EXPECT_EQ(d.segments, pieces.size());
        }
    }
}

TEST(TcpTracker, DroppedPiecesBecomeGapsAtClose) {
    for (const std::uint32_t isn : {1u, 0xFFFFFFF0u}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            const std::string data = RandomText(rng, 2000);
            std::vector<Piece> pieces = Split(rng, 2000, 100);
            std::vector<bool> dropped(pieces.size());
            for (std::size_t i = 0; i < pieces.size(); ++i) dropped[i] = rng() % 5 == 0;
            // A lost tail would leave no later bytes to reveal it, so the last piece always
            // arrives and every hole has data behind it.
            dropped.back() = false;
            std::string expected;
            int holes = 0;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (!dropped[i]) expected += data.substr(pieces[i].offset, pieces[i].len);
                // Adjoining dropped pieces form one hole, so only the first of a run counts: kept,
                // dropped, dropped, kept, dropped, kept makes 2.
                if (dropped[i] && (i == 0 || !dropped[i - 1])) ++holes;
            }
            std::vector<std::size_t> order(pieces.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            // Piece 0 keeps its place and the rest arrive in any order. Pieces of at most 100
            // bytes make at least 20 of them, so begin() + 1 is valid.
            std::shuffle(order.begin() + 1, order.end(), rng);

            RecordingTracker t;
            // The SYN fixes where the stream starts, so a dropped first piece is a hole like the
            // others.
            t.ProcessSegment(Seg(C, S, isn - 1, TcpSyn));
            for (const std::size_t i : order) {
                if (dropped[i]) continue;
                const Piece& p = pieces[i];
                t.ProcessSegment(Seg(C, S, isn + p.offset, A, std::string_view(data).substr(p.offset, p.len), 1));
            }
            // The reset ends the connection with holes still open, which makes the tracker give up
            // waiting and deliver what it holds, with a gap for each hole.
            t.ProcessSegment(Seg(C, S, isn + 2000, TcpRst, {}, 9));
            ASSERT_EQ(t.stream[0], expected) << "seed " << seed;
            const TcpDir& d = t.conns[0]->dir[0];
            EXPECT_EQ(d.gaps, holes) << "seed " << seed;
            EXPECT_TRUE(d.pending.empty());
            EXPECT_EQ(d.pendingBytes, 0u);
            // Each gap is announced just before the bytes after it.
            for (std::size_t e = 0; e + 1 < t.events.size(); ++e) {
                if (t.events[e].kind == 'G') {
                    EXPECT_EQ(t.events[e + 1].kind, 'D');
                }
            }
            // The close must come after the flushed data, so that a listener has the whole stream
            // by then.
            EXPECT_EQ(t.events.back().kind, 'C');
        }
    }
}

TEST(TcpTracker, HeldBackDataAbove8MiBForcesOneSkip) {
    RecordingTracker t;
    const std::string first(100, 'a');
    const std::string chunk(64 * 1024, 'z');
    t.ProcessSegment(Seg(C, S, 1, A, first));
    std::uint32_t seq = 201;  // 101-200 never arrives
    int sent = 0;
    while (t.conns[0]->dir[0].gaps == 0) {
        // Ends the test if no skip happens, where the loop would otherwise go on without end.
        ASSERT_LT(sent, 200);
        t.ProcessSegment(Seg(C, S, seq, A, chunk));
        seq += static_cast<std::uint32_t>(chunk.size());
        ++sent;
    }
    const TcpDir& d = t.conns[0]->dir[0];
    // 128 chunks make exactly 8,388,608 bytes, which is still allowed, so the limit itself does
    // not trigger the skip.
    EXPECT_EQ(sent, 129);  // 129 x 64 KiB is the first total above 8,388,608
    EXPECT_EQ(d.gaps, 1);
    // The skipped bytes 101 to 200 are not counted as delivered.
    EXPECT_EQ(d.bytes, 100u + 129u * chunk.size());
    EXPECT_EQ(d.nextSeq, seq);
    EXPECT_TRUE(d.pending.empty());
    ASSERT_GE(t.events.size(), 3u);
    // Events 0 and 1 are the open and the first 100 bytes, so the gap comes before the chunks that
    // were held.
    EXPECT_EQ(t.events[2].kind, 'G');
}

// Counts what a hostile stream costs without keeping the delivered bytes.
struct CountingTracker : TcpTracker {
    std::uint64_t delivered = 0;
    int gaps = 0;
    std::vector<int> gapConns;  // the connection of each gap, in order
    void OnData(TcpConn&, int, const std::uint8_t*, std::uint32_t len, double) override { delivered += len; }
    void OnGap(TcpConn& c, int) override {
        ++gaps;
        gapConns.push_back(c.id);
    }
};

TEST(TcpTracker, TinyHeldBackSegmentsAreCappedByCount) {
    // One-byte segments at every other sequence number stay far below 8 MiB of payload but
    // would cost a map node and a vector each.
    CountingTracker t;
    t.ProcessSegment(Seg(C, S, 1, A, "a"));
    // Byte 2 is missing and so is every second one after it: 3, 5, 7 and so on arrive, and none
    // adjoins another.
    for (std::uint32_t i = 0; i < 200000; ++i) t.ProcessSegment(Seg(C, S, 3 + 2 * i, A, "b"));
    const TcpDir& d = t.conns[0]->dir[0];
    EXPECT_LE(d.pending.size(), 65536u);
    EXPECT_GE(t.gaps, 1);
    // Each held segment has one byte, so the two numbers agree only if skipping keeps the byte
    // count in step with the map.
    EXPECT_EQ(d.pendingBytes, d.pending.size());
}

TEST(TcpTracker, HeldBackDataOfAllConnectionsHasOneBudget) {
    // 40 connections holding almost 8 MiB each: each direction stays under its own limit, but
    // together they pass the shared budget, and the tracker skips holes to stay under it.
    CountingTracker t;
    const std::string chunk(60000, 'z');
    for (int conn = 0; conn < 40; ++conn) {
        const std::string client = "10.0.0.1:" + std::to_string(40000 + conn);
        t.ProcessSegment(Seg(client, S, 1, A, "a"));
        // Byte 2 is the hole. Each client sends 133 chunks, or 7,980,000 bytes, which is below the
        // 8,388,608 allowed for one direction.
        for (std::uint32_t seq = 3; seq + chunk.size() < 8000000; seq += static_cast<std::uint32_t>(chunk.size()))
            t.ProcessSegment(Seg(client, S, seq, A, chunk));
        // Counts the payload plus 96 bytes for each held segment. That makes 7,992,768 for a full
        // connection, so 33 of them fit in 256 MiB and the 34th goes over.
        std::uint64_t held = 0;
        for (const auto& c : t.conns)
            for (const TcpDir& d : c->dir) held += d.pendingBytes + d.pending.size() * 96;
        ASSERT_LE(held, 256u * 1024u * 1024u) << "after connection " << conn;
    }
    EXPECT_GE(t.gaps, 1);
    // The full connections hold the same: of equal ones the lowest address pair goes first (here
    // the lowest client port), the same choice in every run whatever order the table keeps.
    std::vector<int> inOrder(t.gapConns.size());
    // Ids follow the client ports, which rise from 40000, so the expected order is 1, 2, 3 and so
    // on. How many connections have to give way is left open.
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(t.gapConns, inOrder);
}

// A reset ends the connection without delivering its own payload. What follows on the pair is told
// by its sequence numbers: the peer's data still in flight and late copies of old bytes are counted
// for the ended connection and start none; a SYN, or data far from where the connection ended,
// starts a new one.
TEST(TcpTracker, ResetEndsTheConnectionAndItsLateSegmentsStayWithIt) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 1000, TcpSyn, {}, 1));
    t.ProcessSegment(Seg(S, C, 5000, TcpSyn | A, {}, 1));
    t.ProcessSegment(Seg(C, S, 1001, A, "hello", 2));
    t.ProcessSegment(Seg(S, C, 5001, A, "world!", 3));
    // The three bytes that come with the reset are neither delivered nor counted as a segment.
    t.ProcessSegment(Seg(C, S, 1006, TcpRst | A, "bye", 4));
    EXPECT_EQ(t.Trace(), "O1 D1:0:hello D1:1:world! C1");
    EXPECT_TRUE(t.conns[0]->reset && t.conns[0]->closed);

    t.ProcessSegment(Seg(S, C, 5007, A, "late", 5));  // in flight when the client reset
    // lateAfterReset holds the packet number of the latest such segment, so it equals packets only
    // right after one was processed.
    EXPECT_EQ(t.lateAfterReset, t.packets);
    t.ProcessSegment(Seg(S, C, 5001, A, "world!", 6));  // a late copy
    t.ProcessSegment(Seg(C, S, 1003, A, "llo", 7));
    EXPECT_EQ(t.Trace(), "O1 D1:0:hello D1:1:world! C1");
    ASSERT_EQ(t.conns.size(), 1u);
    const TcpConn& ended = *t.conns[0];
    EXPECT_EQ(ended.dir[0].segments, 2u);
    EXPECT_EQ(ended.dir[0].retransmissions, 1u);
    // "world!", "late" and the second "world!" are counted, but the bytes stay at 6, because
    // nothing is delivered after the close.
    EXPECT_EQ(ended.dir[1].segments, 3u);
    EXPECT_EQ(ended.dir[1].retransmissions, 1u);
    EXPECT_EQ(ended.dir[1].bytes, 6u);
    // Late segments do not stretch the connection beyond the time of its reset.
    EXPECT_DOUBLE_EQ(ended.lastTime, 4);

    // A SYN on the pair is a new connection, even with a sequence number close to the old ones.
    t.ProcessSegment(Seg(C, S, 1006, TcpSyn, {}, 8));
    EXPECT_NE(t.lateAfterReset, t.packets);
    t.ProcessSegment(Seg(C, S, 1007, A, "again", 9));
    EXPECT_EQ(t.Trace(), "O1 D1:0:hello D1:1:world! C1 O2 D2:0:again");

    // Data far from where the connection ended starts one in mid-stream.
    RecordingTracker far;
    far.ProcessSegment(Seg(C, S, 1, A, "abc"));
    far.ProcessSegment(Seg(S, C, 1, TcpRst | A, {}, 2));
    // The client's next byte would be 4, so this one is exactly 64 MiB ahead, which already counts
    // as far.
    far.ProcessSegment(Seg(C, S, 4 + 64 * 1024 * 1024, A, "d"));
    EXPECT_EQ(far.Trace(), "O1 D1:0:abc C1 O2 D2:0:d");
    // So does data of a direction the ended connection never saw.
    RecordingTracker oneSided;
    oneSided.ProcessSegment(Seg(C, S, 1, A, "abc"));
    oneSided.ProcessSegment(Seg(C, S, 4, TcpRst | A, {}, 2));
    // No server segment came before the reset, so there is no sequence number to measure this one
    // against. It opens connection 2 as direction 1, since port 104 is the server's.
    oneSided.ProcessSegment(Seg(S, C, 100, A, "h"));
    EXPECT_EQ(oneSided.Trace(), "O1 D1:0:abc C1 O2 D2:1:h");
}

TEST(TcpTracker, NewSynAfterDataReusesThePortPair) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 100, TcpSyn));
    // No data has arrived yet, so the same SYN again is taken as a resend and not as reuse of the
    // pair.
    t.ProcessSegment(Seg(C, S, 100, TcpSyn));  // repeated SYN: same connection
    EXPECT_EQ(t.conns.size(), 1u);
    t.ProcessSegment(Seg(C, S, 101, A, "abc"));
    t.ProcessSegment(Seg(C, S, 9000, TcpSyn, {}, 5));
    ASSERT_EQ(t.conns.size(), 2u);
    EXPECT_TRUE(t.conns[0]->reused && t.conns[0]->closed);
    EXPECT_FALSE(t.conns[1]->closed);
    EXPECT_EQ(t.conns[1]->id, 2);
    // The old connection closes before the new one opens, so a listener never sees two open
    // connections on one pair.
    EXPECT_EQ(t.Trace(), "O1 D1:0:abc C1 O2");
    t.ProcessSegment(Seg(C, S, 9001, A, "new"));
    EXPECT_EQ(t.conns[1]->dir[0].bytes, 3u);
}

TEST(TcpTracker, SegmentsOfSixInterleavedConnectionsReachTheirOwn) {
    // More connections at a time than the tracker tries before its table, one of them then
    // replaced by a new one on the same port pair.
    RecordingTracker t;
    std::vector<std::string> clients;
    for (int k = 0; k < 6; ++k) clients.push_back("10.0.0.1:" + std::to_string(50000 + k));
    for (int k = 0; k < 6; ++k) t.ProcessSegment(Seg(clients[k], S, 100, TcpSyn));
    const std::string byte = "x";
    // Going round all clients byte by byte makes the tracker switch connection with each segment.
    for (std::uint32_t round = 0; round < 3; ++round)
        for (int k = 0; k < 6; ++k) t.ProcessSegment(Seg(clients[k], S, 101 + round, A, byte));
    ASSERT_EQ(t.conns.size(), 6u);
    for (const auto& c : t.conns) EXPECT_EQ(c->dir[0].bytes, 3u) << c->id;
    t.ProcessSegment(Seg(clients[2], S, 9000, TcpSyn));
    ASSERT_EQ(t.conns.size(), 7u);
    t.ProcessSegment(Seg(clients[2], S, 9001, A, "yz"));
    // The neighbour goes on at 101 + 3 = 104, which shows that the replacement left other
    // connections alone.
    t.ProcessSegment(Seg(clients[3], S, 104, A, byte));
    EXPECT_EQ(t.conns[6]->dir[0].bytes, 2u);
    // The replaced connection keeps its record and its 3 bytes. The two new bytes must go to the
    // seventh connection.
    EXPECT_EQ(t.conns[2]->dir[0].bytes, 3u);
    EXPECT_EQ(t.conns[3]->dir[0].bytes, 4u);
}

// The client endpoint of request i of a flood: distinct for every i below 250 x 60000.
std::string FloodClient(int i) {
    return "10.1." + std::to_string(i / 60000) + ".1:" + std::to_string(1024 + i % 60000);
}

TEST(TcpTracker, AFloodOfUnansweredRequestsIsBounded) {
    RecordingTracker t;
    constexpr int Waiting = 65536;
    // Makes 136,072 requests, more than twice the number that may wait for an answer.
    constexpr int Flood = 2 * Waiting + 5000;
    t.ProcessSegment(Seg(FloodClient(0), S, 1, TcpSyn, {}, 1.0));
    t.ProcessSegment(Seg(FloodClient(1), S, 1, TcpSyn, {}, 1.0));
    t.ProcessSegment(Seg(S, FloodClient(1), 7, TcpSyn | A, {}, 1.1));  // answered: not given up
    for (int i = 2; i < Flood; ++i) t.ProcessSegment(Seg(FloodClient(i), S, 1, TcpSyn, {}, 2.0 + i * 1e-4));

    // The oldest unanswered requests were closed, in their order, and only they.
    std::vector<int> closed;
    for (const auto& e : t.events)
        if (e.kind == 'C') closed.push_back(e.conn);
    // One request was answered and 65,536 may go on waiting, which leaves 136,072 - 1 - 65,536 =
    // 70,535 to be closed.
    ASSERT_EQ(closed.size(), static_cast<std::size_t>(Flood - 1 - Waiting));
    EXPECT_EQ(closed[0], 1);
    // Id 2 is missing from the closed ones because it was answered.
    EXPECT_EQ(closed[1], 3);
    EXPECT_TRUE(std::is_sorted(closed.begin(), closed.end()));
    int dir = 0;
    EXPECT_EQ(t.FindConn(Seg(FloodClient(0), S, 1, TcpSyn), dir), nullptr);
    ASSERT_NE(t.FindConn(Seg(FloodClient(1), S, 2, A), dir), nullptr);
    ASSERT_NE(t.FindConn(Seg(FloodClient(Flood - 1), S, 2, A), dir), nullptr);
    // Their records leave `conns` (the answered one stays); a new SYN on a given-up pair is a new
    // connection.
    EXPECT_LT(t.conns.size(), static_cast<std::size_t>(Waiting + 5000));
    // Record 1 is gone, so the answered connection is now the oldest. From here on a position in
    // conns no longer tells the id.
    EXPECT_EQ(t.conns.front()->id, 2);
    t.ProcessSegment(Seg(FloodClient(0), S, 1, TcpSyn, {}, 20.0));
    // Ids go on counting over removed records, so none is given twice.
    EXPECT_EQ(t.conns.back()->id, Flood + 1);

    // Closed requests (a scan of closed ports) keep a bounded number of records, the newest.
    RecordingTracker scan;
    scan.ProcessSegment(Seg(C, S, 1, A, "kept"));
    for (int i = 0; i < 300000; ++i) {
        scan.ProcessSegment(Seg(FloodClient(i), S, 1, TcpSyn));
        scan.ProcessSegment(Seg(S, FloodClient(i), 0, TcpRst | A));
    }
    // Room for twice 65,536 request records and the one connection that carried data. That one
    // must survive although it is the oldest.
    EXPECT_LE(scan.conns.size(), 2u * 65536u + 1u);
    EXPECT_EQ(scan.conns.front()->dir[0].bytes, 4u);
    EXPECT_EQ(scan.conns.back()->id, 300001);
    EXPECT_TRUE(scan.conns.back()->reset);
}

// Without keepClosedRecords (a live capture) the records of closed connections are freed, those
// that carried data too, while open connections keep theirs.
TEST(TcpTracker, ClosedRecordsAreFreedWhenNotKept) {
    RecordingTracker t;
    t.keepClosedRecords = false;
    t.ProcessSegment(Seg(C, S, 1, A, "open"));
    for (int i = 0; i < 30000; ++i) {
        t.ProcessSegment(Seg(FloodClient(i), S, 1, TcpSyn));
        t.ProcessSegment(Seg(S, FloodClient(i), 7, TcpSyn | A));
        t.ProcessSegment(Seg(FloodClient(i), S, 2, A, "data"));
        // The SYN takes number 1 and the data 2 to 5, so the reset comes at 6, in sequence. These
        // connections have carried data, unlike the ones in the scan above.
        t.ProcessSegment(Seg(FloodClient(i), S, 6, TcpRst | A));
    }
    // Up to twice 4096 closed records may remain beside the open connection.
    EXPECT_LE(t.conns.size(), 2u * 4096u + 1u);
    EXPECT_EQ(t.conns.front()->id, 1);
    EXPECT_FALSE(t.conns.front()->closed);
    std::size_t closes = 0;
    for (const auto& e : t.events) closes += e.kind == 'C';
    // Freeing a record must not swallow its close event, so each of the 30,000 connections still
    // reports one.
    EXPECT_EQ(closes, 30000u);
}

TEST(TcpTracker, ZeroWindowEpisodes) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 1, A, "x", 10.0));
    // The window belongs to the sender of the segment, so this starts an episode in direction 1,
    // the server's.
    t.ProcessSegment(Seg(S, C, 1, A, {}, 10.0, 0));
    t.ProcessSegment(Seg(S, C, 1, A, {}, 10.5, 0));  // still closed: same episode
    t.ProcessSegment(Seg(S, C, 1, A, {}, 12.0, 100));
    t.ProcessSegment(Seg(S, C, 1, A, {}, 13.0, 0));
    t.ProcessSegment(Seg(S, C, 1, TcpFin | A, {}, 13.5, 100));  // FIN leaves the state alone
    const TcpDir& d = t.conns[0]->dir[1];
    EXPECT_TRUE(d.zeroWindow);
    EXPECT_EQ(d.zeroWindowCount, 2);
    // Only the finished episode is included, 12.0 - 10.0. The one begun at 13.0 is still running.
    EXPECT_DOUBLE_EQ(d.zeroWindowTime, 2.0);
    t.ProcessSegment(Seg(C, S, 2, TcpRst, {}, 16.0));  // the open episode runs to the close
    EXPECT_FALSE(d.zeroWindow);
    // The close adds 16.0 - 13.0 = 3 seconds to the 2 counted before.
    EXPECT_DOUBLE_EQ(d.zeroWindowTime, 5.0);
    EXPECT_EQ(t.conns[0]->dir[0].zeroWindowCount, 0);
}

TEST(TcpTracker, FindConnGivesTheSegmentsDirection) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 1, TcpSyn));
    // FindConn reports the direction through this argument: 0 from the client, 1 from the server.
    int dir = -1;
    EXPECT_EQ(t.FindConn(Seg(S, C, 1, A), dir), t.conns[0].get());
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(t.FindConn(Seg(C, S, 1, A), dir), t.conns[0].get());
    EXPECT_EQ(dir, 0);
    EXPECT_EQ(t.FindConn(Seg("10.0.0.1:50001", S, 1, A), dir), nullptr);
}

TEST(TcpTracker, KeyIsTheSameBothWays) {
    const TcpSegment ab = Seg(C, S, 1, A);
    const TcpSegment ba = Seg(S, C, 1, A);
    const TcpTracker::Key k1 = TcpTracker::Key::Of(ab), k2 = TcpTracker::Key::Of(ba);
    // Neither key sorts before the other, which is how an ordered container tells that two keys
    // are equal. Both directions therefore find the same connection.
    EXPECT_FALSE(k1 < k2);
    EXPECT_FALSE(k2 < k1);
    const TcpTracker::Key k3 = TcpTracker::Key::Of(Seg("10.0.0.1:50001", S, 1, A));
    EXPECT_TRUE(k1 < k3 || k3 < k1);
}

TEST(TcpTracker, ResetKeepsFiltersAndRestartsIds) {
    RecordingTracker t;
    t.SetPortFilter("104");
    t.ProcessSegment(Seg(C, S, 1, A, "x", 4));
    t.ProcessSegment(Seg("10.0.0.1:50001", S, 1, A, "x", 5));
    t.Reset();
    EXPECT_TRUE(t.conns.empty());
    EXPECT_EQ(t.packets, 0u);
    EXPECT_EQ(t.lastTime, 0);
    // The port list survives a reset, while connections, packet count, times and ids start afresh.
    EXPECT_EQ(t.ports, (std::set<std::uint16_t>{104}));
    t.ProcessSegment(Seg(C, S, 2, A, "y", 6));
    EXPECT_EQ(t.conns[0]->id, 1);
}

TEST(TcpTracker, FilterDropsSegmentsBeforeCounting) {
    RecordingTracker t;
    t.SetPortFilter("104");
    std::string error;
    ASSERT_TRUE(t.SetIpFilter("10.0.0.7", error));
    // One end has the listed address and the other the listed port, which is enough. The second
    // segment fails on the address and the third on the port, so both lists must match.
    t.ProcessSegment(Seg("10.0.0.9:104", "10.0.0.7:50000", 1, A, "x"));
    t.ProcessSegment(Seg("10.0.0.9:104", "10.0.0.8:50000", 1, A, "x"));
    t.ProcessSegment(Seg("10.0.0.9:105", "10.0.0.7:50000", 1, A, "x"));
    EXPECT_EQ(t.packets, 1u);
    EXPECT_EQ(t.conns.size(), 1u);
}

TEST(TcpTracker, PortAndAddressLists) {
    struct PortCase {
        const char* text;
        std::set<std::uint16_t> ports;
    } portCases[] = {
        {"104; 11112, abc, 0, 70000", {104, 11112}},
        {"", {}},
        {"104,11112", {104, 11112}},
        {"\" 104 \" 4242 4242 -5 65535 65536 99999999999", {104, 4242, 65535}},
        {"+7,1x", {7}},
    };
    for (const PortCase& k : portCases) {
        TcpTracker t;
        // Starts from other ports to show that the new list replaces the old one and is not added
        // to it. Entries that are no number from 1 to 65535 are skipped without an error, so "1x"
        // and 70000 vanish while "+7" gives 7.
        t.ports = {1, 2, 3};
        t.SetPortFilter(k.text);
        EXPECT_EQ(t.ports, k.ports) << k.text;
    }

    TcpTracker t;
    std::string error;
    ASSERT_TRUE(t.SetIpFilter("10.0.0.7;10.0.0.8", error));
    EXPECT_EQ(t.ips, (std::set<IpAddress>{Ip("10.0.0.7"), Ip("10.0.0.8")}));
    // One bad entry rejects the whole list: the message names it, and the two addresses set before
    // stay in force.
    EXPECT_FALSE(t.SetIpFilter("10.0.0.7, server", error));
    EXPECT_EQ(error, "\"server\" is not an IPv4 or IPv6 address. Use addresses like 10.0.0.7 or 2001:db8::7, separated by commas.");
    EXPECT_EQ(t.ips.size(), 2u);
    EXPECT_FALSE(t.SetIpFilter("\" 1.2.3\"", error));
    EXPECT_EQ(error, "\" 1.2.3\" is not an IPv4 or IPv6 address. Use addresses like 10.0.0.7 or 2001:db8::7, separated by commas.");
    // Blank entries and empty quotes are skipped, and 010 is read as decimal 10, not as octal.
    ASSERT_TRUE(t.SetIpFilter(" , ;\"\" 010.0.0.7", error));
    EXPECT_EQ(t.ips, (std::set<IpAddress>{Ip("10.0.0.7")}));
    ASSERT_TRUE(t.SetIpFilter("", error));
    EXPECT_TRUE(t.ips.empty());

    // IPv6 entries in their usual forms; a zone is left out; an IPv4-mapped entry stands for
    // its IPv4 address too.
    ASSERT_TRUE(t.SetIpFilter("2001:DB8:0:0:0:0:0:7; fe80::1%eth0, ::ffff:10.0.0.9 10.0.0.7", error));
    EXPECT_EQ(t.ips, (std::set<IpAddress>{Ip("2001:db8::7"), Ip("fe80::1"), Ip("::ffff:10.0.0.9"), Ip("10.0.0.9"),
                                          Ip("10.0.0.7")}));
    // The valid ::1 before the bad entry is not taken over either, so the five addresses from
    // above remain.
    EXPECT_FALSE(t.SetIpFilter("::1, 2001:db8::7::1", error));
    EXPECT_EQ(error, "\"2001:db8::7::1\" is not an IPv4 or IPv6 address. Use addresses like 10.0.0.7 or 2001:db8::7, "
                     "separated by commas.");
    EXPECT_EQ(t.ips.size(), 5u);

    // The filter applies to both families alike.
    ASSERT_TRUE(t.SetIpFilter("2001:db8::7", error));
    t.ports = {104};
    // Neither end has to match both lists: the source has port 104 and the destination the listed
    // address.
    EXPECT_TRUE(t.Accepts(Seg("2001:db8::9:104", "2001:db8::7:50000", 1, TcpSyn)));
    EXPECT_FALSE(t.Accepts(Seg("2001:db8::9:104", "2001:db8::8:50000", 1, TcpSyn)));
    EXPECT_FALSE(t.Accepts(Seg("2001:db8::9:105", "2001:db8::7:50000", 1, TcpSyn)));
}

}  // namespace
}  // namespace lt

namespace lt {
namespace {

class DifferTracker : public RecordingTracker {
public:
    // An entry is direction@offset+count, such as "0@11+2 " for two differing bytes in direction
    // 0, the first at stream offset 11.
    std::string differs;  // "offset+count " per event
    void OnDiffer(TcpConn&, int dir, std::uint64_t offset, std::uint64_t count) override {
        differs += std::to_string(dir) + "@" + std::to_string(offset) + "+" + std::to_string(count) + " ";
    }
};

TEST(TcpTracker, DifferingCopiesOfHeldBytesAreToldAndTheFirstCopyIsUsed) {
    // After "abcde" (stream offsets 0-4) the bytes of stream offsets 10-13 arrive before 5-9.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::string>> copies;  // after the held "WXYZ" at 1010
        std::string stream;
        std::string differs;
    };
    // The count is of the bytes that differ, not of the span they cover: "WxYz" against "WXYZ"
    // differs at offsets 11 and 13 and gives 2. Bytes past the end of the held copy are new and
    // not compared.
    const std::vector<Case> cases = {
        {"same place, two bytes other", {{1010, "WxYz"}}, "abcdefghijWXYZ", "0@11+2 "},
        {"same copy again", {{1010, "WXYZ"}}, "abcdefghijWXYZ", ""},
        {"a longer copy adds only its tail", {{1010, "WyYZQ"}}, "abcdefghijWXYZQ", "0@11+1 "},
        {"a copy that starts inside the held one", {{1011, "xYZQ"}}, "abcdefghijWXYZQ", "0@11+1 "},
        {"in order over the held bytes", {{1005, "fghijWxYZ"}}, "abcdefghijWXYZ", "0@11+1 "},
        {"delivered bytes are not held: not compared", {{1000, "aBcde"}}, "abcdefghijWXYZ", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DifferTracker t;
        // The SYN at 999 makes sequence number 1000 stream offset 0.
        t.ProcessSegment(Seg(C, S, 999, TcpSyn));
        t.ProcessSegment(Seg(C, S, 1000, A, "abcde"));
        t.ProcessSegment(Seg(C, S, 1010, A, "WXYZ"));
        for (const auto& [seq, bytes] : k.copies) t.ProcessSegment(Seg(C, S, seq, A, bytes));
        // Fills offsets 5 to 9 so that the held bytes are delivered. In the case that already sent
        // them it repeats old data and changes nothing.
        t.ProcessSegment(Seg(C, S, 1005, A, "fghij"));
        EXPECT_EQ(t.stream[0], k.stream);
        EXPECT_EQ(t.differs, k.differs);
        const TcpDir& dir = t.conns[0]->dir[0];
        // Reads the number after the plus sign. That equals the whole total because no case here
        // reports more than one event.
        EXPECT_EQ(dir.differBytes, k.differs.empty() ? 0u : std::stoul(k.differs.substr(k.differs.find('+') + 1)));
        if (!k.differs.empty()) {
            EXPECT_EQ(dir.differOffset, 11u);
        }
    }
}

TEST(TcpTracker, LastSegmentNamesTheBytesDeliveredFromIt) {
    RecordingTracker t;
    t.ProcessSegment(Seg(C, S, 999, TcpSyn));
    t.ProcessSegment(Seg(C, S, 1000, A, "abcde"));
    // Reads lastSegment at the time of each call, so the text describes the segment processed just
    // before. The ranges are payload offsets with the end excluded.
    auto delivered = [&t] {
        std::string text;
        for (std::size_t i = 0; i < t.lastSegment.delivered.count; ++i)
            text += std::to_string(t.lastSegment.delivered.ranges[i].begin) + "-" +
                    std::to_string(t.lastSegment.delivered.ranges[i].end) + " ";
        return text;
    };
    EXPECT_EQ(delivered(), "0-5 ");
    t.ProcessSegment(Seg(C, S, 1008, A, "ij"));  // held back
    EXPECT_EQ(t.lastSegment.conn, t.conns[0].get());
    EXPECT_EQ(delivered(), "");
    t.ProcessSegment(Seg(C, S, 1003, A, "defghijkl"));  // 3 old bytes, the held copy, then new bytes
    // The next byte due is 1005, so "de" is old. "fgh" at payload offsets 2 to 4 is used, "ij" at
    // 5 and 6 comes from the held copy, and "kl" at 7 and 8 is used again from this segment.
    EXPECT_EQ(delivered(), "2-5 7-9 ");
    EXPECT_EQ(t.stream[0], "abcdefghijkl");
    t.ProcessSegment(Seg(C, S, 1012, A));  // no payload
    // A segment without payload clears the connection, so the ranges of an earlier one are not
    // mistaken for its own.
    EXPECT_EQ(t.lastSegment.conn, nullptr);
}

TEST(PayloadRanges, JoinsNeighboursAndNeverLosesARangeWhenFull) {
    PayloadRanges r;
    r.Add(0, 4);
    // Touching and overlapping ranges both merge: 0-4, 4-6 and 5-8 become 0-8, and the empty range
    // adds no place.
    r.Add(4, 6);
    r.Add(5, 8);
    r.Add(9, 9);  // empty
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.ranges[0].end, 8u);
    // These ranges are 8 bytes apart and cannot merge, so they use up the places. After that the
    // last range grows, and it then also covers the bytes between the ranges.
    for (std::uint32_t i = 1; i <= 200; ++i) r.Add(i * 10, i * 10 + 2);
    EXPECT_EQ(r.count, PayloadRanges::MaxRanges);
    EXPECT_EQ(r.ranges[r.count - 1].end, 2002u);  // the last place covers everything after it
}


// An A-ASSOCIATE-RQ's first 75 bytes (fixed fields and the Application Context item's type).
std::string AssociateRequestStart() {
    std::string p(75, '\0');
    p[0] = 0x01;
    p[5] = static_cast<char>(200);  // PDU length
    p[7] = 0x01;                    // protocol version
    // Two names of 16 characters each, padded with spaces. They replace 32 bytes by 32, so the
    // fields after them stay in place.
    p.replace(10, 32, "STORESCP        STORESCU        ");
    p[74] = 0x10;
    return p;
}

// Requests on left-out ports are counted once per connection and per server port, within the
// bounds; segments that only resemble a request, or that the IPs list leaves out, are not.
TEST(OtherPorts, RequestsOnLeftOutPortsAreCountedOncePerConnection) {
    const std::string rq = AssociateRequestStart();
    EXPECT_TRUE(LooksLikeAssociateRequest(reinterpret_cast<const std::uint8_t*>(rq.data()), rq.size()));
    struct Change {
        std::size_t at;
        char to;
    };
    // Each change spoils one field of a valid start: the PDU type, the zero byte after it, the
    // version, a control character in a name, the item type, and a length of more than two
    // thousand million.
    for (const Change c : {Change{0, 0x02}, Change{1, 0x01}, Change{7, 0x02}, Change{12, 0x07}, Change{74, 0x20},
                           Change{2, 0x7F}}) {
        std::string bad = rq;
        bad[c.at] = c.to;
        EXPECT_FALSE(LooksLikeAssociateRequest(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size())) << c.at;
    }
    // The item type is the last byte, at index 74, so with 74 bytes it is out of reach.
    EXPECT_FALSE(LooksLikeAssociateRequest(reinterpret_cast<const std::uint8_t*>(rq.data()), 74));

    RecordingTracker t;
    t.SetPortFilter("104");
    t.ProcessSegment(Seg("10.0.0.1:50000", "10.0.0.2:4242", 1, A, rq));
    t.ProcessSegment(Seg("10.0.0.1:50000", "10.0.0.2:4242", 1, A, rq));  // retransmitted
    t.ProcessSegment(Seg("10.0.0.1:50001", "10.0.0.2:4242", 1, A, rq));
    // Only the first byte differs from a request. The joined string is a temporary that lives
    // until the call returns, long enough for the segment that points into it.
    t.ProcessSegment(Seg("10.0.0.2:4242", "10.0.0.1:50002", 1, A, "\x02" + rq.substr(1)));  // an answer
    t.ProcessSegment(Seg("10.0.0.1:50003", "10.0.0.2:11112", 1, A, rq));
    t.ProcessSegment(Seg("10.0.0.1:50004", "10.0.0.2:104", 1, A, rq));  // listed: shown, not counted
    // Offers many more ports than there is room for. The two counted before keep their places.
    for (int port = 20000; port < 20100; ++port) {
        t.ProcessSegment(Seg("10.0.0.1:50005", "10.0.0.2:" + std::to_string(port), 1, A, rq));
    }
    const auto counts = t.otherPorts.Counts();
    ASSERT_EQ(counts.size(), OtherPortCounter::MaxPorts);
    EXPECT_EQ(counts[0].port, 4242);  // in increasing order
    EXPECT_EQ(counts[0].connections, 2u);
    EXPECT_EQ(counts[1].port, 11112);
    EXPECT_EQ(counts[1].connections, 1u);
    // Ports 4242 and 11112 take two places, so MaxPorts - 2 ports from 20000 on fit, and the last
    // of them is 20000 + MaxPorts - 3.
    EXPECT_EQ(counts.back().port, 20000 + OtherPortCounter::MaxPorts - 3);
    EXPECT_EQ(OtherPortsNotice({counts[0], counts[1]}, " "),
              "DICOM was also seen on port 4242 (2 connections), not shown: add it to Ports. "
              "DICOM was also seen on port 11112 (1 connection), not shown: add it to Ports.");
    t.Reset();
    EXPECT_TRUE(t.otherPorts.Counts().empty());

    std::string error;
    ASSERT_TRUE(t.SetIpFilter("10.9.9.9", error));
    // Port 4242 is still left out, because Reset keeps the port list. What stops the count now is
    // that neither address is in the IP list.
    t.ProcessSegment(Seg("10.0.0.1:50000", "10.0.0.2:4242", 1, A, rq));
    EXPECT_TRUE(t.otherPorts.Counts().empty());
}
}  // namespace
}  // namespace lt
