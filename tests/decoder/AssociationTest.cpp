// Association tracking: the rows of A-ASSOCIATE, -RJ, A-RELEASE and A-ABORT and the summary.
#include <algorithm>

#include <gtest/gtest.h>

#include "packet/Packet.h"
#include "decoder/Builders.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"

namespace lt::test {
namespace {

struct Association : ::testing::Test {
    DicomDecoder decoder;
    Wire wire{decoder};
    void SetUp() override {
        decoder.SetPortFilter("104");
        wire.Handshake();
    }
    void Rq(const std::vector<Pc>& pcs, const Bytes& user = {}) {
        wire.Send(0, AssociateRq("ARCHIVE", "MODALITY", pcs, 16384, user));
    }
};

// Contexts 1 and 5 are answered with result 0 and context 3 with result 3. A partly accepted
// association still counts as Info, and the SOP class column names just the accepted classes.
TEST_F(Association, AcceptedWithOneRejectedContext) {
    Rq({{1, CtImage, {ExplicitLE, ImplicitLE}}, {3, MrImage, {ImplicitLE}}, {5, Verification, {ExplicitLE}}});
    // The clock moves by hand between request and answer, and this step is the duration the row
    // must show.
    wire.time += 0.25;
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ExplicitLE}, {3, 3, ImplicitLE}, {5, 0, ExplicitLE}}, 32768));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    const MsgRow& r = *rows[0];
    EXPECT_EQ(r.kind, RowKind::Info);
    EXPECT_EQ(r.cols[ColCommand], "A-ASSOCIATE");
    EXPECT_EQ(r.cols[ColStatus], "Accepted, 2 of 3 contexts");
    EXPECT_EQ(r.cols[ColSopClass], "CT Image Storage, Verification");
    EXPECT_EQ(r.cols[ColDuration], DurationText(0.25));
    EXPECT_EQ(r.cols[ColSource], "MODALITY (10.0.0.1)");
    EXPECT_EQ(r.cols[ColDest], "ARCHIVE (10.0.0.2)");
    // The texts line up by fixed widths: the 24 blanks before "Requestor" are the indent of 2 plus
    // the label column of 22, and the requestor's column takes 36. The refused context shows "-"
    // as its transfer syntax although the answer carried one for it.
    const std::string expected =
        "Association #1   10.0.0.1:50000  ->  10.0.0.2:104\r\n"
        "Outcome: Accepted, 2 of 3 contexts\r\n"
        "\r\n" +
        std::string(24, ' ') + Pad("Requestor (A-ASSOCIATE-RQ)", 36) + "Acceptor (A-ASSOCIATE-AC)\r\n" +
        "  " + Pad("AE title", 22) + Pad("MODALITY", 36) + "ARCHIVE\r\n" +
        "  " + Pad("Max PDU length", 22) + Pad(CountText(16384), 36) + CountText(32768) + "\r\n" +
        "  " + Pad("Implementation UID", 22) + Pad("1.2.3.4.5", 36) + "1.2.3.4.6\r\n" +
        "  " + Pad("Implementation name", 22) + Pad("TESTSCU", 36) + "TESTSCP\r\n" +
        "  " + Pad("Application context", 22) + "DICOM Application Context\r\n" +
        "\r\nPresentation contexts: 3 proposed, 2 accepted\r\n"
        "   ID  " + Pad("Abstract syntax", 46) + Pad("Result", 44) + "Transfer syntax\r\n" +
        "    1  " + Pad("CT Image Storage", 46) + Pad(PcResultText(0), 44) + "Explicit VR Little Endian\r\n" +
        "        proposed: Explicit VR Little Endian, Implicit VR Little Endian\r\n"
        "    3  " + Pad("MR Image Storage", 46) + Pad(PcResultText(3), 44) + "-\r\n" +
        "        proposed: Implicit VR Little Endian\r\n"
        "    5  " + Pad("Verification", 46) + Pad(PcResultText(0), 44) + "Explicit VR Little Endian\r\n";
    EXPECT_EQ(r.detailText, expected);
}

// The acceptor does answer with an A-ASSOCIATE-AC here, but its one context has result 4. With no
// usable context the row becomes an error and names no SOP class.
TEST_F(Association, NothingAcceptedIsAnError) {
    Rq({{1, CtImage, {ExplicitLE}}});
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 4, ExplicitLE}}));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColStatus], "Accepted, 0 of 1 contexts");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    EXPECT_EQ(rows[0]->cols[ColSopClass], "");
}

// "CT Image Storage" is also the tail of "Enhanced CT Image Storage", so looking for a name inside
// the joined text would wrongly drop it. Context 5 repeats the class of context 3 and must not
// list it twice.
TEST_F(Association, ClassesCompareWholeNames) {
    Rq({{1, "1.2.840.10008.5.1.4.1.1.2.1", {ExplicitLE}}, {3, CtImage, {ExplicitLE}}, {5, CtImage, {ImplicitLE}}});
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ExplicitLE}, {3, 0, ExplicitLE}, {5, 0, ImplicitLE}}));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColSopClass], "Enhanced CT Image Storage, CT Image Storage");
}

TEST_F(Association, Rejected) {
    Rq({{1, CtImage, {ExplicitLE}}});
    wire.time += 0.01;
    wire.Send(1, AssociateRj(1, 1, 7));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-ASSOCIATE-RJ");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Rejected (permanent): called AE title not recognized");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    EXPECT_EQ(rows[0]->cols[ColDuration], DurationText(0.01));
    EXPECT_NE(rows[0]->detailText.find("Outcome: Rejected (permanent): called AE title not recognized  (result 1, "
                                       "source 1, reason 7)\r\n\r\n"),
              std::string::npos);
    // The line ends right after "Acceptor": there was no A-ASSOCIATE-AC to name in the heading.
    EXPECT_NE(rows[0]->detailText.find("Acceptor\r\n"), std::string::npos);
}

TEST_F(Association, ReleasedByTheRequestor) {
    Rq({{1, Verification, {ImplicitLE}}});
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}}));
    // Takes away the A-ASSOCIATE row, so that the release is the only row left to check.
    TakeRows(decoder);
    // Request and reply share one row, whose time is that of the request; the reply 2 ms later
    // gives the duration.
    const double rqTime = wire.time;
    wire.Send(0, ReleaseRq());
    wire.time += 0.002;
    wire.Send(1, ReleaseRp());
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-RELEASE");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Released");
    EXPECT_EQ(rows[0]->kind, RowKind::Info);
    EXPECT_EQ(rows[0]->cols[ColSource], "MODALITY (10.0.0.1)");
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(rqTime));
    EXPECT_EQ(rows[0]->cols[ColDuration], DurationText(0.002));
    EXPECT_EQ(rows[0]->detailText, "A-RELEASE-RQ from MODALITY (10.0.0.1), A-RELEASE-RP from ARCHIVE (10.0.0.2).");
}

// A release request sent twice makes one "Released" row with one traffic summary; one sent after
// the release was answered is a protocol error.
TEST_F(Association, ReleaseRequestSentTwice) {
    struct Step {
        int side;
        bool request;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool protocolError;
    };
    // Side 0 is the client. In the last two cases the second request comes before any answer, so
    // it belongs to the same release, and so does the second reply.
    const Case cases[] = {
        {"again after the answer", {{0, true}, {1, false}, {0, true}, {1, false}}, true},
        {"again after the answer, not answered", {{0, true}, {1, false}, {0, true}}, true},
        {"twice before the answer", {{0, true}, {0, true}, {1, false}, {1, false}}, false},
        {"both sides at once", {{0, true}, {1, true}, {1, false}, {0, false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A decoder of its own keeps the connection and rows of one case out of the next.
        DicomDecoder dec;
        dec.SetPortFilter("104");
        Wire w(dec);
        w.Handshake();
        w.Send(0, AssociateRq("ARCHIVE", "MODALITY", {{1, Verification, {ImplicitLE}}}));
        w.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}}));
        // One echo and its response give the traffic summary something to count; their rows are
        // taken away below.
        w.Send(0, Message(1, EchoRq(1)));
        w.Send(1, Message(1, EchoRsp(1, 0)));
        TakeRows(dec);
        const double first = w.time;
        for (const Step& step : c.steps) {
            w.Send(step.side, step.request ? ReleaseRq() : ReleaseRp());
            // The clock moves with each step, so a row made from a later request would miss the
            // time kept in first.
            w.time += 0.001;
        }
        // Closing must add no further row and no second summary, even where the late request was
        // never answered.
        w.Close();
        const auto rows = TakeRows(dec);
        ASSERT_EQ(rows.size(), c.protocolError ? 2u : 1u) << Summary(rows);
        EXPECT_EQ(rows[0]->cols[ColStatus], "Released");
        EXPECT_EQ(rows[0]->cols[ColTime], TimeText(first));
        EXPECT_NE(rows[0]->detailText.find("Traffic summary"), std::string::npos);
        if (!c.protocolError) continue;
        const MsgRow& late = *rows[1];
        EXPECT_EQ(late.kind, RowKind::Error);
        EXPECT_EQ(late.cols[ColCommand], "A-RELEASE-RQ");
        EXPECT_EQ(late.cols[ColStatus], "A-RELEASE-RQ after the association was released");
        EXPECT_EQ(late.cols[ColSource], "MODALITY (10.0.0.1)");
        EXPECT_EQ(late.detailText.find("Traffic summary"), std::string::npos);
    }
}

TEST(AssociationMidway, ReleaseReplyWithoutItsRequest) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    // A reply from the client means that the server asked for the release, so the server is the
    // row's source. It appears as address and port because no AE titles were seen, and without the
    // request there is no duration.
    wire.Send(0, Cat({ReleaseRp(), Bytes{0, 0}}));  // joined in the middle: the client answers a release
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColSource], "10.0.0.2:104");
    EXPECT_EQ(rows[0]->cols[ColDuration], "");
}

TEST(AssociationMidway, AcceptWithoutRequestSuppliesTheAeTitles) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    // All of this comes from the server: 30 bytes that start no PDU, a release request, then the
    // accept. A single row is expected, so the decoder has to find its place in the stream and
    // report just the association.
    wire.Send(1, Cat({Bytes(30, 0xAA), ReleaseRq(), AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}})}));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-ASSOCIATE");
    // The source is the requestor, although the bytes came from the other side; its title is read
    // from the accept, which repeats both AE titles.
    EXPECT_EQ(rows[0]->cols[ColSource], "MODALITY (10.0.0.1)");
    EXPECT_EQ(rows[0]->cols[ColTime], TimeText(wire.time));
    EXPECT_EQ(rows[0]->cols[ColDuration], "");
}

TEST_F(Association, AbortedByTheAcceptor) {
    Rq({{1, Verification, {ImplicitLE}}});
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}}));
    TakeRows(decoder);
    wire.Send(1, Abort(2, 6));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "A-ABORT");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Aborted by the service provider: invalid PDU parameter value");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    // An abort row takes its sender as the source, here the acceptor and not the side that opened
    // the association.
    EXPECT_EQ(rows[0]->cols[ColSource], "ARCHIVE (10.0.0.2)");
    EXPECT_EQ(rows[0]->detailText, "A-ABORT from ARCHIVE (10.0.0.2)\r\n  Aborted by the service provider: invalid PDU "
                                   "parameter value\r\n  Source 2, reason 6\r\n");
}

TEST_F(Association, UserIdentityNeverShowsThePasscode) {
    Rq({{1, Verification, {ImplicitLE}}}, UserIdentityItem(2, " alice ", "s3cret-pass"));
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}}));
    auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0]->detailText.find("  " + Pad("User identity", 22) + "type 2, user \"alice\"\r\n"),
              std::string::npos);
    EXPECT_EQ(rows[0]->detailText.find("s3cret"), std::string::npos);
    // The secret must be missing from the decoder's own state as well, not just from the text
    // shown.
    EXPECT_EQ(DecoderProbe::ConnDecs(decoder).begin()->second->userIdentity.find("s3cret"), std::string::npos);

    DicomDecoder other;
    other.SetPortFilter("104");
    Wire w(other);
    w.Handshake();
    // With type 3 the primary field is itself the credential, a ticket, so nothing but the type
    // may be kept.
    w.Send(0, AssociateRq("ARCHIVE", "MODALITY", {{1, Verification, {ImplicitLE}}}, 16384,
                          UserIdentityItem(3, "kerberos-ticket", "")));
    EXPECT_EQ(DecoderProbe::ConnDecs(other).begin()->second->userIdentity, "type 3");
}

TEST_F(Association, RequestWithoutMaximumLengthShowsZero) {
    // The request's user information without its maximum length sub-item (51 00 00 04 + value).
    Bytes rq = AssociateRq("ARCHIVE", "MODALITY", {{1, Verification, {ImplicitLE}}}, 0x12345678);
    const Bytes maxLength{0x51, 0, 0, 4, 0x12, 0x34, 0x56, 0x78};
    const auto sub = std::search(rq.begin(), rq.end(), maxLength.begin(), maxLength.end());
    ASSERT_NE(sub, rq.end());
    // The user information item has a 4-byte header and the maximum length is its first sub-item,
    // so the item starts 4 bytes earlier. An index is kept because the erase below invalidates
    // iterators from that point on.
    const std::size_t userInfo = static_cast<std::size_t>(sub - rq.begin()) - 4;
    ASSERT_EQ(rq[userInfo], 0x50);
    rq.erase(sub, sub + 8);
    // Two lengths enclose the removed bytes and both must shrink, or the PDU would no longer
    // parse: first the item's 16-bit big endian length, less 8.
    const unsigned itemLength = ((rq[userInfo + 2] << 8) | rq[userInfo + 3]) - 8u;
    rq[userInfo + 2] = static_cast<std::uint8_t>(itemLength >> 8);
    rq[userInfo + 3] = static_cast<std::uint8_t>(itemLength);
    Bytes pduLength;
    // The PDU length leaves out its own 6-byte header and is stored at offset 2, after the type
    // and a reserved byte.
    Put32(pduLength, static_cast<std::uint32_t>(rq.size() - 6), true);
    std::copy(pduLength.begin(), pduLength.end(), rq.begin() + 2);
    wire.Send(0, rq);
    wire.Send(1, AssociateAc("ARCHIVE", "MODALITY", {{1, 0, ImplicitLE}}, 32768));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0]->detailText.find("  " + Pad("Max PDU length", 22) + Pad("0", 36) + CountText(32768) + "\r\n"),
              std::string::npos)
        << rows[0]->detailText;
    // The sub-items behind the gap must still be read.
    EXPECT_NE(rows[0]->detailText.find("  " + Pad("Implementation name", 22) + Pad("TESTSCU", 36)), std::string::npos);
}

TEST_F(Association, RowColumnsAndSearchText) {
    // Before the AE titles are known the sides are address and port.
    TcpConn& c = *decoder.conns.front();
    DecoderProbe::ConnDec& d = DecoderProbe::GetConnDec(decoder, c);
    // Side 1 is the sender, so the server becomes the source.
    auto early = DecoderProbe::NewRow(decoder, EventKind::CaptureLoss, c, d, 1, 0.0, "Cmd", "Ünïcode OK", RowKind::Info, "x");
    EXPECT_EQ(early->cols[ColTime], "");  // time 0
    EXPECT_EQ(early->cols[ColSource], "10.0.0.2:104");
    EXPECT_EQ(early->cols[ColDest], "10.0.0.1:50000");
    // Set after NewRow but before AddRow, and expected in the search text, which therefore cannot
    // be finished by NewRow.
    early->cols[ColSize] = "12 MB/s";
    DecoderProbe::AddRow(decoder, std::move(early));
    Rq({{1, Verification, {ImplicitLE}}});
    DecoderProbe::AddRow(decoder, DecoderProbe::NewRow(decoder, EventKind::NotDicom, c, d, 0, wire.time, "Cmd", "", RowKind::Info, ""));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    // Only A to Z are lowered; every column, the empty ones too, ends with a tab.
    EXPECT_EQ(rows[0]->searchText, "1\t\t10.0.0.2:104\t10.0.0.1:50000\tcmd\tÜnïcode ok\t\t\t\t12 mb/s\t\t");
    EXPECT_EQ(rows[0]->cols[ColSource], "10.0.0.2:104");  // made before the request: unchanged
    EXPECT_EQ(rows[1]->cols[ColSource], "MODALITY (10.0.0.1)");
    EXPECT_EQ(rows[1]->cols[ColDest], "ARCHIVE (10.0.0.2)");
    // The facts behind the texts.
    EXPECT_EQ(rows[0]->source.ip.Text(), "10.0.0.2");
    EXPECT_EQ(rows[0]->source.port, 104);
    EXPECT_EQ(rows[0]->source.ae, "");
    EXPECT_EQ(rows[0]->destination.port, 50000);
    EXPECT_EQ(rows[0]->event, EventKind::CaptureLoss);
    EXPECT_EQ(rows[1]->source.ae, "MODALITY");
    EXPECT_EQ(rows[1]->destination.ae, "ARCHIVE");
    EXPECT_EQ(rows[1]->connection, 1);
    EXPECT_EQ(rows[1]->time, wire.time);
    // The unanswered request between the two rows made no row and used no number.
    EXPECT_EQ(rows[1]->seq, rows[0]->seq + 1);
}

TEST_F(Association, SecondRequestStartsOver) {
    Rq({{1, Verification, {ImplicitLE}}, {3, CtImage, {ImplicitLE}}});
    Rq({{5, MrImage, {ImplicitLE}}});
    // The second request came on the same connection: contexts 1 and 3 are gone, not merged with
    // 5, while the association count goes on.
    const auto* d = DecoderProbe::ConnDecs(decoder).begin()->second.get();
    ASSERT_EQ(d->pcs.size(), 1u);
    EXPECT_EQ(d->pcs.begin()->first, 5u);
    EXPECT_EQ(decoder.AssociationCount(), 2);
}

}  // namespace
}  // namespace lt::test
