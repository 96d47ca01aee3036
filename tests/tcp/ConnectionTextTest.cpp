/*
 * Feeds a TcpTracker hand-made segments and compares the tab-separated text that ConnectionHeader
 * and ConnectionLine produce, one row for each of five endings. The segments must go in the listed
 * order, since connection numbers follow it, and the rows are read only after the last segment.
 */
#include "tcp/ConnectionText.h"

#include <gtest/gtest.h>

namespace lt {
namespace {

TcpSegment Seg(std::uint16_t from, std::uint16_t to, std::uint32_t seq, std::uint8_t flags, std::string_view data = {}) {
    TcpSegment s;
    s.srcIp = IpAddress::FromV4(10, 0, 0, from == 104 ? 2 : 1);
    s.dstIp = IpAddress::FromV4(10, 0, 0, to == 104 ? 2 : 1);
    s.srcPort = from;
    s.dstPort = to;
    s.seq = seq;
    s.flags = flags;
    s.window = 100;
    s.payload = reinterpret_cast<const std::uint8_t*>(data.data());
    s.payloadLen = static_cast<std::int32_t>(data.size());
    return s;
}

TEST(ConnectionText, HeaderAndOneLinePerEnding) {
    EXPECT_EQ(ConnectionHeader(),
              "#\tClient\tServer\tC>S bytes\tC>S segments\tS>C bytes\tS>C segments\tRetransmissions\tGaps\tEnd");
    TcpTracker t;
    // 1: closed by FIN, with a retransmission and a gap.
    t.ProcessSegment(Seg(50000, 104, 0, TcpSyn));
    t.ProcessSegment(Seg(50000, 104, 1, TcpAck, "abcd"));
    t.ProcessSegment(Seg(50000, 104, 1, TcpAck, "abcd"));
    // Sequence numbers 5 to 8 never arrive, so these bytes count after one gap: 4 + 2 = 6 bytes in
    // 3 segments, the repeat included.
    t.ProcessSegment(Seg(50000, 104, 9, TcpAck, "ij"));
    t.ProcessSegment(Seg(104, 50000, 7, TcpAck, "ok"));
    t.ProcessSegment(Seg(50000, 104, 11, TcpFin | TcpAck));
    t.ProcessSegment(Seg(104, 50000, 9, TcpFin | TcpAck));
    // 2: reset; 3: half-closed; 4: open; then 2's pair reused by 5.
    t.ProcessSegment(Seg(50001, 104, 1, TcpAck, "x"));
    t.ProcessSegment(Seg(104, 50001, 1, TcpRst));
    t.ProcessSegment(Seg(50002, 104, 1, TcpAck, "x"));
    t.ProcessSegment(Seg(104, 50002, 1, TcpFin | TcpAck));
    t.ProcessSegment(Seg(50003, 104, 1, TcpAck, "x"));
    // A SYN after data ends connection 4 as reused and opens connection 5, which gets no bytes.
    t.ProcessSegment(Seg(50003, 104, 99, TcpSyn));
    ASSERT_EQ(t.conns.size(), 5u);
    EXPECT_EQ(ConnectionLine(*t.conns[0]), "1\t10.0.0.1:50000\t10.0.0.2:104\t6\t3\t2\t1\t1/0\t1/0\tclosed (FIN)");
    EXPECT_EQ(ConnectionLine(*t.conns[1]), "2\t10.0.0.1:50001\t10.0.0.2:104\t1\t1\t0\t0\t0/0\t0/0\treset");
    EXPECT_EQ(ConnectionLine(*t.conns[2]),
              "3\t10.0.0.1:50002\t10.0.0.2:104\t1\t1\t0\t0\t0/0\t0/0\thalf-closed (FIN from server)");
    EXPECT_EQ(ConnectionLine(*t.conns[3]), "4\t10.0.0.1:50003\t10.0.0.2:104\t1\t1\t0\t0\t0/0\t0/0\treused");
    EXPECT_EQ(ConnectionLine(*t.conns[4]), "5\t10.0.0.1:50003\t10.0.0.2:104\t0\t0\t0\t0\t0/0\t0/0\topen at end of capture");
}

}  // namespace
}  // namespace lt
