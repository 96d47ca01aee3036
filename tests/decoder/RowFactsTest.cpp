// The facts rows carry besides their texts: event kinds, DIMSE fields, status classes and the
// link from a response to its request.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "decoder/Builders.h"

namespace lt::test {
namespace {

// Joins the kinds' identifiers with single spaces in row order, so a whole capture compares as one
// string. The separator is left out while the text is still empty, and no rows at all give an
// empty string.
std::string Events(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    std::string text;
    for (const auto& row : rows) text += (text.empty() ? "" : " ") + std::string(EventKindId(row->event));
    return text;
}

TEST(RowFacts, EveryEventKindHasAnIdentifierOfItsOwn) {
    std::set<std::string> seen;
    // Walks the enum by number up to TlsClosed, so it relies on the values running on without gaps
    // and on TlsClosed being the last. A kind placed after it would not be checked here.
    for (int k = 0; k <= static_cast<int>(EventKind::TlsClosed); ++k) {
        const std::string id(EventKindId(static_cast<EventKind>(k)));
        // insert() reports false in second when the identifier was already there, which is how two
        // kinds sharing one are caught.
        EXPECT_TRUE(seen.insert(id).second) << id;
        // islower() is undefined for negative values, and char may be signed, hence the cast.
        for (char ch : id) EXPECT_TRUE(std::islower(static_cast<unsigned char>(ch)) || ch == '-') << id;
    }
}

TEST(RowFacts, EndpointTextsOfManyEndpointsAndChangingTitles) {
    // More endpoints than the texts kept for the next rows, named in turns, and an endpoint
    // whose AE title becomes known and then changes.
    for (int round = 0; round < 3; ++round) {
        for (int k = 1; k <= 20; ++k) {
            RowEndpoint e{IpAddress::FromV4(127, 0, 0, static_cast<std::uint8_t>(k)), static_cast<std::uint16_t>(4000 + k),
                          k % 2 == 0 ? "AE" + std::to_string(k) : ""};
            const std::string ip = "127.0.0." + std::to_string(k);
            EXPECT_EQ(DecoderProbe::EndpointText(e), k % 2 == 0 ? e.ae + " (" + ip + ")" : ip + ":" + std::to_string(e.port));
        }
    }
    // From here one object is changed step by step, so a text kept from an earlier call would show
    // up as a wrong result.
    RowEndpoint e{IpAddress::FromV4(10, 1, 2, 3), 104, ""};
    EXPECT_EQ(DecoderProbe::EndpointText(e), "10.1.2.3:104");
    e.ae = "STORESCP";
    EXPECT_EQ(DecoderProbe::EndpointText(e), "STORESCP (10.1.2.3)");
    e.ae = "OTHER";
    EXPECT_EQ(DecoderProbe::EndpointText(e), "OTHER (10.1.2.3)");
    // The port is not part of the text once there is a title, so this change must leave it as it
    // was, while the new address below must appear.
    e.port = 105;
    EXPECT_EQ(DecoderProbe::EndpointText(e), "OTHER (10.1.2.3)");
    e.ip = IpAddress::FromV4(10, 1, 2, 4);
    EXPECT_EQ(DecoderProbe::EndpointText(e), "OTHER (10.1.2.4)");
}

// Real captures: each row's kind, in the order the rows are made.
TEST(RowFacts, EventKindsOfRealCaptures) {
    // Each pair holds a capture and the exact text Events() makes of its rows, so an extra,
    // missing or swapped row fails the case.
    const std::pair<const char*, const char*> cases[] = {
        {"assoc-abort-during.pcap", "association-accepted dimse-request association-aborted"},
        {"assoc-late-answer.pcap",
         "association-accepted dimse-request dimse-response association-released association-accepted "
         "association-cut"},
        {"assoc-no-answer.pcap",
         "association-accepted dimse-request dimse-response release-unanswered association-unanswered"},
        {"assoc-rejected.pcap", "association-rejected"},
        {"store-stalled.pcap",
         "association-accepted zero-window dimse-request dimse-response association-released"},
        {"refused.pcap", "connection-refused"},
        {"tls-client-plain-server.pcap", "tls-no-server-hello"},
        {"tls-no-client-cert.pcap", "tls-negotiated tls-refused-after-handshake"},
        {"tls-reset-client-hello.pcap", "tls-cut"},
        {"tls-untrusted.pcap", "tls-negotiated tls-alert"},
        {"tls-store.pcap", "tls-negotiated tls-closed"},
    };
    for (const auto& [file, events] : cases) EXPECT_EQ(Events(ReadFixture(file)), events) << file;
}

// Opens an association with two contexts: 3 for queries in explicit VR, 5 for echoes in implicit
// VR. Side 0 is the requestor, side 1 the acceptor. The wire holds on to the decoder, so the
// decoder has to be declared first.
struct DimseFacts : ::testing::Test {
    DicomDecoder decoder;
    Wire wire{decoder};
    void SetUp() override {
        decoder.SetPortFilter("104");
        wire.Handshake();
        wire.Send(0, AssociateRq("SCP", "SCU", {{3, StudyFind, {ExplicitLE}}, {5, Verification, {ImplicitLE}}}));
        wire.time += 0.002;
        wire.Send(1, AssociateAc("SCP", "SCU", {{3, 0, ExplicitLE}, {5, 0, ImplicitLE}}));
    }
};

// A query answered by a pending and a final response, taken in three batches.
TEST_F(DimseFacts, RequestAndResponsesKeepTheirFieldsAndLink) {
    // TakeRows hands over the rows made so far, so each later call returns just the new ones. The
    // accepted row is taken here to keep the request's batch to a single row.
    const auto opening = TakeRows(decoder);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0]->event, EventKind::AssociationAccepted);
    EXPECT_EQ(opening[0]->source.ae, "SCU");
    EXPECT_EQ(opening[0]->destination.ae, "SCP");
    EXPECT_EQ(opening[0]->destination.port, 104);

    // Context 3 was accepted with explicit VR, so the data set is encoded that way, unlike the
    // command set, which DICOM always sends in implicit VR.
    const Bytes keys = ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH*"));
    wire.time += 1;
    const double asked = wire.time;
    wire.Send(0, Message(3, FindRq(7, StudyFind), &keys));
    const auto request = TakeRows(decoder);
    ASSERT_EQ(request.size(), 1u);
    const MsgRow& rq = *request[0];
    EXPECT_EQ(rq.event, EventKind::DimseRequest);
    // Numbering runs on across batches: taking the rows does not restart it.
    EXPECT_EQ(rq.seq, opening[0]->seq + 1);
    EXPECT_EQ(rq.connection, 1);
    EXPECT_EQ(rq.time, asked);
    EXPECT_EQ(rq.side, 0);
    EXPECT_EQ(rq.commandField, 0x0020);
    EXPECT_EQ(rq.messageId, std::optional<std::uint16_t>(7));
    EXPECT_FALSE(rq.respondedId);
    EXPECT_EQ(rq.sopClassUid, StudyFind);
    EXPECT_EQ(rq.dataSetLength, keys.size());
    EXPECT_FALSE(rq.hasStatus);
    EXPECT_EQ(rq.statusClass, DimseStatusClass::None);
    EXPECT_FALSE(rq.duration);

    const Bytes match = ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH^A"));
    wire.time += 0.25;
    // 0xFF00 is a pending status, so this response carries a match and leaves the request open for
    // the one that follows.
    wire.Send(1, Message(3, FindRsp(7, 0xFF00, true), &match));
    wire.time += 0.25;
    wire.Send(1, Message(3, FindRsp(7, 0x0000, false)));
    const auto responses = TakeRows(decoder);
    ASSERT_EQ(responses.size(), 2u);
    const MsgRow& pending = *responses[0];
    const MsgRow& last = *responses[1];
    for (const MsgRow* rsp : {&pending, &last}) {
        EXPECT_EQ(rsp->event, EventKind::DimseResponse);
        EXPECT_EQ(rsp->side, 1);
        EXPECT_EQ(rsp->commandField, 0x8020);
        EXPECT_EQ(rsp->respondedId, std::optional<std::uint16_t>(7));
        // The request's row was taken in an earlier batch, so the link and the SOP class below
        // have to come from what the decoder itself remembers of the request.
        EXPECT_EQ(rsp->requestSeq, rq.seq);
        EXPECT_TRUE(rsp->hasStatus);
        EXPECT_EQ(rsp->sopClassUid, StudyFind);  // the request's, as the responses leave it out
    }
    EXPECT_EQ(pending.status, 0xFF00);
    EXPECT_EQ(pending.statusClass, DimseStatusClass::Pending);
    EXPECT_FALSE(pending.finalResponse);
    EXPECT_EQ(pending.dataSetLength, match.size());
    EXPECT_EQ(last.statusClass, DimseStatusClass::Success);
    EXPECT_TRUE(last.finalResponse);
    // The duration runs from the request to the final response: 0.25 s to the pending one and 0.25
    // s more make 0.5. It is optional, so it is asserted before it is read, and compared with a
    // tolerance because it comes from subtracting times.
    ASSERT_TRUE(last.duration);
    EXPECT_NEAR(*last.duration, 0.5, 1e-9);
}

// Status classes as the row colours see them, and a request the release leaves unanswered.
TEST_F(DimseFacts, StatusClassesAndARequestLeftWithoutAnswer) {
    const struct {
        std::uint16_t status;
        DimseStatusClass statusClass;
    } cases[] = {
        {0x0000, DimseStatusClass::Success}, {0x0107, DimseStatusClass::Warning},
        {0xB000, DimseStatusClass::Warning}, {0xA700, DimseStatusClass::Failure},
        {0xC001, DimseStatusClass::Failure}, {0xFE00, DimseStatusClass::Cancel},
        {0xFF01, DimseStatusClass::Pending},
    };
    // The seven cases use Message IDs 1 to 7. The increment sits in the response, after the
    // request has used the same value, which leaves 8 for the unreadable status below.
    std::uint16_t id = 1;
    for (const auto& c : cases) {
        wire.Send(0, Message(5, EchoRq(id)));
        wire.Send(1, Message(5, EchoRsp(id++, c.status)));
    }
    // A status that is not 2 bytes long counts as a failure.
    wire.Send(0, Message(5, EchoRq(id)));
    // The command is built by hand because the status has to be four bytes, written as UL. Its
    // value is 0, so reading just the first two bytes would wrongly give Success.
    wire.Send(1, Message(5, Command(Cat({ElemImplicit(0, 0x0100, US(0x8030)), ElemImplicit(0, 0x0120, US(id)),
                                         ElemImplicit(0, 0x0800, US(0x0101)), ElemImplicit(0, 0x0900, UL(0))}))));
    wire.Send(0, Message(5, EchoRq(99)));
    const double asked = wire.time;
    // The three seconds before the release become the duration of the row for the unanswered
    // request.
    wire.time += 3;
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    // With seven cases there are 21 rows: the accepted one at 0, eight request and response pairs
    // at 1 to 16, request 99 at 17, two unanswered rows at 18 and 19, and the release at 20.
    const auto rows = TakeRows(decoder);
    // The pending response leaves its request waiting too.
    ASSERT_EQ(rows.size(), 1 + 2 * (std::size(cases) + 1) + 4) << Summary(rows);
    // Case i has its request at 1 + 2i and its response at 2 + 2i, so case 3 (0xA700) is read from
    // rows 7 and 8.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const MsgRow& rsp = *rows[2 + 2 * i];
        EXPECT_EQ(rsp.status, cases[i].status);
        EXPECT_EQ(rsp.statusClass, cases[i].statusClass) << std::hex << cases[i].status;
        EXPECT_EQ(rsp.requestSeq, rows[1 + 2 * i]->seq);
    }
    const MsgRow& unreadable = *rows[2 + 2 * std::size(cases)];
    EXPECT_TRUE(unreadable.hasStatus);
    EXPECT_EQ(unreadable.statusClass, DimseStatusClass::Failure);

    // Counted from the end, these are rows 17 and 19. Row 18 between them belongs to the echo that
    // got just a pending answer.
    const MsgRow& request = *rows[rows.size() - 4];
    const MsgRow& left = *rows[rows.size() - 2];
    EXPECT_EQ(left.event, EventKind::NoFinalResponse);
    EXPECT_EQ(left.commandField, 0x0030);
    EXPECT_EQ(left.messageId, std::optional<std::uint16_t>(99));
    EXPECT_EQ(left.sopClassUid, Verification);
    EXPECT_EQ(left.requestSeq, request.seq);
    // The row is made at the release but dated with the request, and its duration tells how long
    // the request had waited by then.
    EXPECT_EQ(left.time, asked);
    ASSERT_TRUE(left.duration);
    EXPECT_NEAR(*left.duration, 3.0, 1e-9);
    EXPECT_EQ(rows.back()->event, EventKind::AssociationReleased);
}

// Diagnoses made from the decoder's own checks rather than from a PDU.
TEST(RowFacts, DiagnosisKinds) {
    {
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        Wire wire(decoder);
        wire.Syn();
        // No packet follows the SYN, so nothing on the wire could bring out this row. The check is
        // given a time six seconds later instead.
        decoder.NoAnswerCheck(wire.time + 6);
        EXPECT_EQ(Events(TakeRows(decoder)), "no-answer");
    }
    {
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        Wire wire(decoder);
        wire.Handshake();
        wire.Send(0, AssociateRq("SCP", "SCU", {{5, Verification, {ImplicitLE}}}));
        wire.Send(1, AssociateAc("SCP", "SCU", {{5, 0, ImplicitLE}}));
        // 100 bytes of side 0 go missing before the echo. The request after the gap must still be
        // decoded, and closing without a release then leaves it unanswered and the association
        // cut.
        wire.Lose(0, 100);
        wire.Send(0, Message(5, EchoRq(1)));
        wire.Close();
        EXPECT_EQ(Events(TakeRows(decoder)), "association-accepted capture-loss dimse-request no-final-response association-cut");
    }
    {
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        Wire wire(decoder);
        wire.Handshake();
        const std::string http = "GET / HTTP/1.1\r\n\r\n";
        wire.Send(0, Bytes(http.begin(), http.end()));
        EXPECT_EQ(Events(TakeRows(decoder)), "not-dicom");
    }
}

// The rows that end an association carry the connection's retransmissions and zero-window time,
// both directions added, however it ends; a window still closed counts up to the row.
TEST(RowFacts, AssociationEndsCarryTheConnectionsTcpTotals) {
    enum End { Release, AbortPdu, Cut, AbortWhileStalled };
    // Both directions are added: 1.5 s from the server and 0.25 s from the client make 1.75. In
    // the last case the client's window stays closed for 0.25 + 0.01 + 0.49 = 0.75 s.
    const struct {
        End end;
        EventKind event;
        double stall;
    } cases[] = {
        {Release, EventKind::AssociationReleased, 1.75},
        {AbortPdu, EventKind::AssociationAborted, 1.75},
        {Cut, EventKind::AssociationCut, 1.75},
        {AbortWhileStalled, EventKind::AssociationAborted, 1.5 + 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        DicomDecoder dec;
        dec.SetPortFilter("104");
        Wire w{dec};
        w.Handshake();
        w.Send(0, AssociateRq("SCP", "SCU", {{5, Verification, {ImplicitLE}}}));
        w.time += 0.002;
        w.Send(1, AssociateAc("SCP", "SCU", {{5, 0, ImplicitLE}}));
        // Moves the side's sequence number back by the length of the bytes, so that Send puts them
        // on the wire a second time at the same place in the stream.
        auto resend = [&w](int side, const Bytes& bytes) {
            w.seq[side] -= static_cast<std::uint32_t>(bytes.size());
            w.Send(side, bytes);
        };
        const Bytes rq = Message(5, EchoRq(1));
        const Bytes rsp = Message(5, EchoRsp(1, 0));
        w.time += 0.1;
        w.Send(0, rq);
        // Two repeats from the client here and one from the server further down make the 3
        // retransmissions expected.
        resend(0, rq);
        resend(0, rq);
        w.Window(1, 0);  // the server stops the client for 1.5 s
        w.time += 1.5;
        w.Window(1, 65535);
        w.Send(1, rsp);
        resend(1, rsp);
        w.Window(0, 0);  // and the client the server for 0.25 s
        w.time += 0.25;
        if (c.end != AbortWhileStalled) w.Window(0, 65535);
        // Passes after the window has opened again, so it must not count, except in the case where
        // the window was left closed.
        w.time += 0.01;
        if (c.end == Release) {
            w.Send(0, ReleaseRq());
            w.Send(1, ReleaseRp());
            w.Close();
        } else if (c.end == Cut) {
            w.Rst(1);
        } else {
            w.time += c.end == AbortWhileStalled ? 0.49 : 0;
            // The client can still send: the zero window it announced holds back the server alone.
            w.Send(0, Abort(0, 0));
            w.Close();
        }
        const auto rows = TakeRows(dec);
        int ends = 0;
        for (const auto& row : rows) {
            if (row->event != c.event) {
                // The totals belong to the ending row alone, so a row of another kind must carry
                // neither of them.
                EXPECT_FALSE(row->retransmissions || row->stallSeconds) << EventKindId(row->event);
                continue;
            }
            ++ends;
            EXPECT_EQ(row->retransmissions, 3u);
            ASSERT_TRUE(row->stallSeconds);
            EXPECT_NEAR(*row->stallSeconds, c.stall, 1e-6);
        }
        // Without this count the loop would also pass if no ending row had been made.
        EXPECT_EQ(ends, 1) << Summary(rows);
    }
}

}  // namespace
}  // namespace lt::test
