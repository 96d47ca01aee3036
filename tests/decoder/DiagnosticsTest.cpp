// Connection diagnostics: unanswered and refused connections, cut associations and releases,
// requests without final response, zero-window stalls, timing and traffic summary texts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "decoder/Builders.h"
#include "vocabulary/TextFormat.h"

namespace lt::test {
namespace {

// Tests on this fixture play both ends of simulated TCP connections through a Wire that feeds the
// decoder, then compare the rows that come out. Side 0 is the client that asks for the
// association, side 1 the server. TakeRows empties what the decoder has gathered, so a later call
// shows what was added since, and a bare call throws away rows a test does not care about. Time is
// simulated: tests move wire.time forward and hand the check a time on the same scale. The Timing
// tests and some Waiting tests skip the traffic and fill the decoder's records directly through
// DecoderProbe.
struct Diagnostics : ::testing::Test {
    DicomDecoder decoder;
    Wire wire{decoder};
    void SetUp() override { decoder.SetPortFilter("104"); }
    // Looks for unanswered connections as if the clock stood at t. This is an absolute time on the
    // scale of wire.time, not a waiting time, so callers add the wait to the time of the SYN.
    void Check(double t) {
        TcpTracker::Hold g(decoder);
        decoder.NoAnswerCheck(t);
    }
    void Associate() {
        wire.Handshake();
        // Context 1 carries CT storage and context 3 the echo, both accepted with result 0. The
        // tests pass these numbers to Message, so they must change together.
        wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ImplicitLE}}, {3, Verification, {ImplicitLE}}}));
        wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}, {3, 0, ImplicitLE}}));
    }
};

TEST_F(Diagnostics, SynWithoutAnswer) {
    // Taken before the SYN, because the row must show the time of the request and not the time of
    // the check that found it unanswered.
    const double t0 = wire.time;
    wire.Syn();
    // The limit of five seconds is inclusive: 4.9 s after the SYN gives no row, exactly 5.0 s
    // gives one.
    Check(t0 + 4.9);
    EXPECT_TRUE(TakeRows(decoder).empty());
    Check(t0 + 5.0);
    auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "Connection failed");
    EXPECT_EQ(rows[0]->cols[ColStatus], "No answer to the connection request");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(t0));
    EXPECT_EQ(rows[0]->cols[ColDuration], DurationText(5.0));
    EXPECT_EQ(rows[0]->detailText,
              "The connection request (SYN) to 10.0.0.2:104 got no reply in " + DurationText(5.0) +
                  ".\r\nUsual causes: wrong IP address or port, the server is off or unreachable, or a firewall drops "
                  "the packets without answering.");
    Check(t0 + 9);
    EXPECT_TRUE(TakeRows(decoder).empty());
    // Reported once: the reset that follows makes no "Connection refused" row.
    wire.Rst(1);
    EXPECT_TRUE(TakeRows(decoder).empty());

    // Without a port filter even a wait of 60 s gives no row.
    DicomDecoder unfiltered;
    Wire w(unfiltered);
    w.Syn();
    unfiltered.NoAnswerCheck(w.time + 60);
    EXPECT_TRUE(TakeRows(unfiltered).empty());
}

TEST_F(Diagnostics, UnansweredConnectionsAreReportedInTheirOrder) {
    std::vector<std::unique_ptr<Wire>> wires;
    // The ports run down from 50010 to 50001, so rows sorted by port would come out in the reverse
    // of the order in which the connections were opened.
    for (std::uint16_t port = 50010; port > 50000; --port) {
        wires.push_back(std::make_unique<Wire>(decoder, 104, port));
        wires.back()->Syn();
    }
    // Taken in batches of at most three rows, as a front end may take a flood's: the same rows.
    std::vector<std::unique_ptr<MsgRow>> rows;
    // Ten rows in batches of three take four calls: three return true with three rows, the last
    // returns false with one. The assertion on the call count keeps a check that goes on returning
    // true from looping forever.
    for (int call = 1;; ++call) {
        ASSERT_LE(call, 4);
        const bool more = decoder.NoAnswerCheck(wire.time + 6, 3);
        auto batch = TakeRows(decoder);
        EXPECT_EQ(batch.size(), more ? 3u : 1u);
        for (auto& row : batch) rows.push_back(std::move(row));
        if (!more) break;
    }
    ASSERT_EQ(rows.size(), 10u);
    // ColNum numbers the connections as they were opened, so 1 to 10 without a gap shows that the
    // batches neither reordered, lost nor repeated a row.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->cols[ColNum], std::to_string(i + 1));
    EXPECT_FALSE(decoder.NoAnswerCheck(wire.time + 6, 3));
    EXPECT_TRUE(TakeRows(decoder).empty());
}

// A flood of unanswered SYNs must not cost a decoder state per request: the connections get
// their rows from what the tracker keeps, and one that is answered later decodes as usual.
TEST_F(Diagnostics, ConnectionRequestsWithoutDataKeepNoDecoderState) {
    std::vector<std::unique_ptr<Wire>> wires;
    for (std::uint16_t port = 40000; port < 40200; ++port) {
        wires.push_back(std::make_unique<Wire>(decoder, 104, port));
        wires.back()->Syn();
    }
    EXPECT_TRUE(DecoderProbe::ConnDecs(decoder).empty());
    // After one second no request is due, so all 200 must still be queued. The check at six
    // seconds then reports them together and leaves the queue empty.
    Check(wire.time + 1);
    EXPECT_EQ(DecoderProbe::NoAnswerQueue(decoder).size(), 200u);
    Check(wire.time + 6);
    EXPECT_EQ(TakeRows(decoder).size(), 200u);
    EXPECT_TRUE(DecoderProbe::NoAnswerQueue(decoder).empty());  // reported: not looked at again
    EXPECT_TRUE(DecoderProbe::ConnDecs(decoder).empty());

    // The first one is answered after all: its association is decoded on the same connection,
    // and neither the check nor the close reports it again.
    Wire& late = *wires.front();
    // The answer comes at seven seconds, after the check at six has already reported this
    // connection as failed.
    late.time += 7;
    late.SynAck();
    late.Send(0, AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}}));
    late.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}));
    late.Send(0, ReleaseRq());
    late.Send(1, ReleaseRp());
    late.Close();
    Check(late.time + 10);
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    // The connection keeps the number it had in its failure row, so the late association can be
    // matched to it.
    EXPECT_EQ(rows[0]->cols[ColNum], "1");
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-ASSOCIATE");
    EXPECT_EQ(rows[1]->cols[ColCommand], "A-RELEASE");
    // The others close by reset: reported already, so no "Connection refused" either.
    for (std::size_t i = 1; i < wires.size(); ++i) wires[i]->Rst(1);
    EXPECT_TRUE(TakeRows(decoder).empty());
    // The first connection was answered and closed and the other 199 were reset, so no connection
    // is left that has shown nothing but a SYN.
    EXPECT_TRUE(DecoderProbe::SynOnly(decoder).empty());
}

// A flood of more requests than the tracker keeps waiting: the ones it gives up are reported
// when they are given up, the rest by the check, every one once and in connection order.
TEST_F(Diagnostics, AFloodOfRequestsLosesNoRow) {
    constexpr int Flood = 70000;
    const double t0 = wire.time;
    for (int i = 0; i < Flood; ++i) {
        Wire w(decoder, 104, static_cast<std::uint16_t>(1024 + i % 60000));
        w.ip[0] = IpAddress::FromV4(10, static_cast<std::uint8_t>(i / 60000 + 1), 0, 1);
        // The requests are 0.1 ms apart, which spreads the flood over about seven seconds.
        w.time = t0 + i * 1e-4;
        w.Syn();
    }
    // No check has run yet, so these rows come from requests given up for lack of room. They are
    // kept in front of the rows of the check, and the joined list must be numbered from 1 to
    // 70000.
    auto rows = TakeRows(decoder);
    const std::size_t early = rows.size();
    EXPECT_GT(early, 0u);
    EXPECT_LE(DecoderProbe::SynOnly(decoder).size(), 65536u);
    Check(t0 + 60);
    for (auto& row : TakeRows(decoder)) rows.push_back(std::move(row));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(Flood));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i]->cols[ColNum], std::to_string(i + 1));
        ASSERT_EQ(rows[i]->cols[ColCommand], "Connection failed");
    }
    // A given-up request says how long it had waited when it was given up.
    EXPECT_EQ(rows[0]->cols[ColDuration], DurationText(65536 * 1e-4));
    // The last request was sent 6.9999 s after t0 and is reported by the check at 60 s, so it has
    // waited 53.0001 s.
    EXPECT_EQ(rows.back()->cols[ColDuration], DurationText(60 - (Flood - 1) * 1e-4));
    EXPECT_LE(DecoderProbe::SynOnly(decoder).size(), 65536u);
}

// Without a check until the end of a file, connections that were answered must not pile up in
// the queue of those waiting for an answer.
TEST_F(Diagnostics, AnsweredConnectionsLeaveTheWaitingQueue) {
    // Each of the 3000 connections is answered and then reset, and no check runs that could clear
    // the queue along the way.
    for (int i = 0; i < 3000; ++i) {
        Wire w(decoder, 104, static_cast<std::uint16_t>(20000 + i));
        w.Handshake();
        w.Send(0, AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}}));
        w.Rst(1);
    }
    EXPECT_TRUE(DecoderProbe::SynOnly(decoder).empty());
    // The queue need not be empty: entries of answered connections may stay for a while, but their
    // number must remain bounded instead of growing to 3000.
    EXPECT_LE(DecoderProbe::NoAnswerQueue(decoder).size(), 1024u);
}

TEST_F(Diagnostics, Refused) {
    const double t0 = wire.time;
    wire.Syn();
    // The reset comes one millisecond after the SYN, yet the row must carry the time of the SYN.
    wire.time += 0.001;
    wire.Rst(1);
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "Connection refused");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Refused: nothing is listening on port 104");
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(t0));
    EXPECT_EQ(rows[0]->detailText, "The connection request to 10.0.0.2:104 was answered with a reset (RST).\r\nUsual "
                                   "causes: the program is not running or listens on another port, or a firewall "
                                   "rejects the connection.");
}

TEST_F(Diagnostics, RequestWithoutAnswer) {
    wire.Handshake();
    // The row is timed from the association request: it shows this moment as its time and the two
    // seconds until the close as its duration.
    const double rq = wire.time;
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}}));
    wire.time += 2;
    wire.Close();
    auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-ASSOCIATE");
    EXPECT_EQ(rows[0]->cols[ColStatus], "No response: connection closed (is the server using TLS?)");
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(rq));
    EXPECT_EQ(rows[0]->cols[ColDuration], DurationText(2));
    EXPECT_NE(rows[0]->detailText.find("Outcome: No response: the connection was closed before an A-ASSOCIATE-AC or "
                                       "-RJ arrived.\r\nHint: the server did not send a single byte."),
              std::string::npos);

    // The server sent bytes that were no answer: no suffix, no hint.
    DicomDecoder d;
    d.SetPortFilter("104");
    Wire w(d);
    w.Handshake();
    w.Send(0, AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}}));
    w.Send(1, Bytes(20, 'x'));
    // A reset in place of an orderly close changes the wording from "connection closed" to
    // "connection reset". Here the client itself sends it.
    w.Rst(0);
    rows = TakeRows(d);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColStatus], "No response: connection reset");
    EXPECT_EQ(rows[0]->detailText.find("Hint"), std::string::npos);
}

TEST_F(Diagnostics, AcceptedAssociationCutByReset) {
    Associate();
    wire.Send(0, Message(3, EchoRq(1)));
    wire.Send(1, Message(3, EchoRsp(1, 0)));
    // Drops the association and echo rows, so that the single row expected below can only come
    // from the reset.
    TakeRows(decoder);
    wire.Rst(1);
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "Connection reset");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Association ended without A-RELEASE");
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    // The traffic figures that follow are left open.
    EXPECT_EQ(rows[0]->detailText.rfind("The TCP connection was reset while the association was open, without "
                                        "A-RELEASE or A-ABORT. Usually one of the two programs stopped, crashed or "
                                        "timed out.\r\n\r\nTraffic summary\r\n",
                                        0),
              0u);
    EXPECT_NE(rows[0]->detailText.find("  TCP acceptor->requestor  "), std::string::npos);
}

TEST_F(Diagnostics, ReleaseRequestWithoutReply) {
    Associate();
    TakeRows(decoder);
    const double t = wire.time;
    // The server asks for the release here, so the row must name SCP as its source although SCU
    // opened the association.
    wire.Send(1, ReleaseRq());
    wire.time += 1;
    wire.Close();
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-RELEASE");
    EXPECT_EQ(rows[0]->cols[ColStatus], "No A-RELEASE-RP: connection closed");
    // A missing release reply is shown as information and not as an error.
    EXPECT_EQ(rows[0]->kind, RowKind::Info);
    EXPECT_EQ(rows[0]->cols[ColSource], "SCP (10.0.0.2)");
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(t));
    EXPECT_EQ(rows[0]->detailText, "An A-RELEASE-RQ was sent but the connection was closed before the A-RELEASE-RP.");
}

TEST_F(Diagnostics, RequestsLeftWithoutFinalResponse) {
    Associate();
    const Bytes ds(300, 0);
    wire.Send(0, Message(1, StoreRq(11, CtImage, "1.2.1"), &ds));
    // The context was negotiated for CT, but the command names MR. The row must show the class
    // from the command itself.
    wire.Send(0, Message(1, StoreRq(12, MrImage, "1.2.2"), &ds));
    TakeRows(decoder);
    wire.time += 3;
    wire.Send(0, ReleaseRq());
    wire.Close();
    const auto rows = TakeRows(decoder);
    // On the close, the waiting requests get their rows first, in the order of their message IDs,
    // and the row for the unanswered release comes last.
    ASSERT_EQ(rows.size(), 3u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColStatus], "No final response: the connection was closed");
    EXPECT_EQ(rows[0]->cols[ColCommand], "C-STORE-RQ");
    EXPECT_EQ(rows[0]->cols[ColSopClass], "CT Image Storage");
    EXPECT_EQ(rows[0]->detailText, "The C-STORE-RQ (message ID 11) sent by SCU (10.0.0.1) never got its final "
                                   "response: the connection was closed after " + DurationText(3) + ".");
    EXPECT_EQ(rows[1]->cols[ColSopClass], "MR Image Storage");
    EXPECT_NE(rows[1]->detailText.find("(message ID 12)"), std::string::npos);
    EXPECT_EQ(rows[2]->cols[ColStatus], "No A-RELEASE-RP: connection closed");
}

TEST_F(Diagnostics, ZeroWindowIsReportedOncePerSide) {
    Associate();
    TakeRows(decoder);
    // The server closes its window for 0.6 s. That alone is too short for a row, so the next
    // TakeRows finds just the echo.
    wire.Window(1, 0);
    wire.time += 0.6;
    wire.Window(1, 65535);
    wire.Send(0, Message(3, EchoRq(1)));
    EXPECT_TRUE(TakeRows(decoder).size() == 1u);  // the echo only
    wire.Window(1, 0);
    wire.time += 0.5;
    // The window is still closed when this request arrives. The 0.5 s so far are added to the
    // earlier 0.6 s, and the sum of 1.1 s is enough for the row, which comes before that of the
    // echo.
    wire.Send(0, Message(3, EchoRq(2)));  // the episode in progress counts
    auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColCommand], "TCP zero window");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Receiver not keeping up: it stopped the sender for " + DurationText(1.1));
    EXPECT_EQ(rows[0]->cols[ColSource], "SCP (10.0.0.2)");
    EXPECT_EQ(rows[0]->kind, RowKind::Info);
    EXPECT_EQ(rows[0]->detailText.rfind("SCP (10.0.0.2) closed its TCP receive window: it told SCU (10.0.0.1) to stop "
                                        "sending, because it was not reading the data it had already received.\r\n",
                                        0),
              0u);
    // The second closure grows to 5.5 s, for a total of 6.1 s. The side was already reported, so
    // no second zero-window row appears, but the summary in the release row gives both closures
    // and the full time.
    wire.time += 5;
    wire.Window(1, 65535);
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 3u) << Summary(rows);  // the two unanswered echoes, then the release
    const MsgRow& release = *rows[2];
    EXPECT_NE(release.detailText.find("  TCP requestor->acceptor  "), std::string::npos);
    EXPECT_NE(release.detailText.find(", receiver closed its window 2 times ("), std::string::npos);
    EXPECT_NE(release.detailText.find("Hint: SCP (10.0.0.2) kept its TCP window closed for " + DurationText(6.1)),
              std::string::npos);
}

TEST(Timing, LargeTransferLines) {
    // Filled in by hand: the request starts at 100 s, its last byte is sent at 102 s and the
    // response comes at 102.5 s. The 5,242,880 bytes are 5 MB of 1,048,576 bytes, so the rates are
    // 5 / 2 = 2.5 MB/s for the transfer and 5 / 2.5 = 2.0 MB/s overall.
    DecoderProbe::PendingRq q;
    q.commandText = "C-STORE-RQ";
    q.start = 100;
    q.end = 102;
    q.dataLength = 5'242'880;
    q.hasDataSet = true;
    q.segments = 3600;
    q.retransmissions = 2;
    q.stalls = 1;
    q.stallTime = 0.25;
    EXPECT_EQ(DecoderProbe::TimingText(q, 102.5),
              "Timing of C-STORE-RQ\r\n"
              "  Transfer          " + DurationText(2) + "  (" + SizeText(5'242'880) + ", " + RateText(2.5) + " MB/s)\r\n" +
              "  Server wait       " + DurationText(0.5) + "  (last byte of the data set to the response)\r\n" +
              "  Total             " + DurationText(2.5) + "  (" + RateText(2.0) + " MB/s)\r\n" +
              "  Retransmissions   " + CountText(2) + " of " + CountText(3600) + " segments while the data set was sent\r\n" +
              "  Receiver stalls   once, " + DurationText(0.25) + " with its TCP window closed (it was not reading fast enough)");
    q.retransmissions = 0;
    q.stalls = 0;
    // A thousand bytes are too few for a meaningful rate, so no line may show one.
    q.dataLength = 1000;
    const std::string t = DecoderProbe::TimingText(q, 102.5);
    EXPECT_NE(t.find("  Retransmissions   none in " + CountText(3600) + " segments"), std::string::npos);
    EXPECT_EQ(t.find("MB/s"), std::string::npos);
    // A response that starts before the request ended: request to response only.
    EXPECT_EQ(DecoderProbe::TimingText(q, 101), "Timing of C-STORE-RQ\r\n  Total             " + DurationText(1) +
                                                    "  (request to response)");
}

TEST(Timing, TrafficSummaryOfAnEchoOnlyAssociation) {
    TcpConn c;
    c.dir[0].segments = 4;
    c.dir[1].segments = 3;
    DecoderProbe::ConnDec d;
    // Segments alone make no summary: as long as no request was counted, the text is empty and the
    // caller can append it unconditionally.
    EXPECT_EQ(DecoderProbe::TrafficSummary(c, d), "");
    // The key is the command field of the request, 0x0030 for C-ECHO-RQ. The active span runs from
    // 10 to 12 s, and the 0.5 s of waiting leave 2 - 0.5 = 1.5 s idle.
    d.cmdCounts[0x0030] = 2;
    d.failedCount = 1;
    d.firstRequestTime = 10;
    d.lastAnswerTime = 12;
    d.waitTime = 0.5;
    EXPECT_EQ(DecoderProbe::TrafficSummary(c, d),
              "\r\n\r\nTraffic summary\r\n"
              "  Requests          C-ECHO-RQ x 2; 1 failed\r\n"
              "  Active span       " + DurationText(2) + "  (first request to last response)\r\n" +
              "  Waiting response  " + DurationText(0.5) + ", idle " + DurationText(1.5) + "\r\n" +
              "  TCP requestor->acceptor  4 segments, 0 retransmitted\r\n"
              "  TCP acceptor->requestor  3 segments, 0 retransmitted");
}

TEST(Waiting, OverlappingWaitsCountOnce) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}));
    // The two requests wait from 0 to 3 s and from 1 to 4 s after t0. Added up that would be 6 s,
    // but the two seconds they share count once, which leaves 4 s.
    const double t0 = wire.time;
    wire.Send(0, Message(1, EchoRq(1)));
    wire.time = t0 + 1;
    wire.Send(0, Message(1, EchoRq(2)));
    wire.time = t0 + 3;
    wire.Send(1, Message(1, EchoRsp(1, 0)));
    wire.time = t0 + 4;
    wire.Send(1, Message(1, EchoRsp(2, 0)));
    const auto& d = *DecoderProbe::ConnDecs(decoder).begin()->second;
    EXPECT_DOUBLE_EQ(d.waitTime, 4.0);
    EXPECT_DOUBLE_EQ(d.lastAnswerTime, t0 + 4);
    EXPECT_DOUBLE_EQ(d.firstRequestTime, t0);
}

// The waiting time is the length of the union of the spans, in whatever order they end.
TEST(Waiting, UnionOfTheSpans) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> spans;  // in the order their responses arrive
        double expected;
    };
    // For the bridging case, the first two spans give 2 s. The span from 0.5 to 2.5 then adds just
    // the gap from 1 to 2, which makes 3. With the inner spans first, 1 + 1 s are counted and the
    // outer span adds the missing 4 of its 6.
    const Case cases[] = {
        {"one after the other", {{0, 1}, {2, 3}, {5, 6}}, 3},
        {"answered in request order, overlapping", {{0, 3}, {1, 4}}, 4},
        // A C-GET waits while its sub-operation stores are answered: the stores end first.
        {"inner spans end first", {{1, 2}, {3, 4}, {0, 6}}, 6},
        {"a late span bridges two earlier ones", {{0, 1}, {2, 3}, {0.5, 2.5}}, 3},
        {"touching spans", {{0, 1}, {1, 2}}, 2},
        {"out-of-order times", {{5, 6}, {0, 1}, {2, 3}}, 3},
        {"a span inside a counted one", {{0, 10}, {2, 3}}, 10},
        {"empty and reversed spans count nothing", {{1, 1}, {3, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The waiting time accumulates in the record, so each case needs a fresh one.
        DecoderProbe::ConnDec d;
        for (const auto& [start, end] : c.spans) DecoderProbe::AddWaitSpan(d, start, end);
        EXPECT_DOUBLE_EQ(d.waitTime, c.expected);
    }
}

TEST(Waiting, ManySpansStayBoundedAndCountOnce) {
    DecoderProbe::ConnDec d;
    // Spans of one second with a gap of one second after each, so none can be merged with its
    // neighbour and the list would grow to 5000 entries if old ones were not folded.
    for (int i = 0; i < 5000; ++i) DecoderProbe::AddWaitSpan(d, 2.0 * i, 2.0 * i + 1);
    EXPECT_LE(d.waitSpans.size(), 1025u);
    EXPECT_DOUBLE_EQ(d.waitTime, 5000.0);
    // A span over folded ones counts only what lies after them.
    DecoderProbe::AddWaitSpan(d, 0, 10'001);
    // The true union would be 10,001 s. The gaps between folded spans are no longer known and stay
    // uncounted, so the result is lower, but what was counted before must not shrink.
    EXPECT_LT(d.waitTime, 10'001.0);
    EXPECT_GE(d.waitTime, 5000.0);
    DecoderProbe::AddWaitSpan(d, 0, 10'001);
    // Read after the long span has been added twice. A span that lies wholly inside it must then
    // add nothing.
    const double once = d.waitTime;
    DecoderProbe::AddWaitSpan(d, 9000, 10'001);
    EXPECT_DOUBLE_EQ(d.waitTime, once);
}

}  // namespace
}  // namespace lt::test
