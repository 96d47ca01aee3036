// DIMSE messages: fragments, pairing, statuses, match counts, query keys, rates and caps.
#include <gtest/gtest.h>

#include "decoder/Builders.h"
#include "decoder/Details.h"
#include "decoder/Identifiers.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"

namespace lt::test {
namespace {

// Opens an association with three accepted contexts and drops its rows, so each test starts with
// an empty list: context 1 for CT storage and 3 for study queries, both in explicit VR, and 5 for
// echoes in implicit VR. Tests send whole messages with Message or single fragments with PData,
// then look at the rows and at the decoder's state for the connection. Requests wait there under
// their message ID until a final response arrives, and that pairing gives the response row its
// duration, timing text and match count.
struct Dimse : ::testing::Test {
    DicomDecoder decoder;
    Wire wire{decoder};
    void SetUp() override {
        decoder.SetPortFilter("104");
        wire.Handshake();
        wire.Send(0, AssociateRq("SCP", "SCU",
                                 {{1, CtImage, {ExplicitLE}}, {3, StudyFind, {ExplicitLE}}, {5, Verification, {ImplicitLE}}}));
        wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}, {3, 0, ExplicitLE}, {5, 0, ImplicitLE}}));
        TakeRows(decoder);
    }
    // The fixture opens a single connection, so the first entry is the right one. There must be
    // one, which SetUp sees to.
    DecoderProbe::ConnDec& Dec() { return *DecoderProbe::ConnDecs(decoder).begin()->second; }
};

TEST_F(Dimse, CommandInTwoFragments) {
    const Bytes rq = EchoRq(1);
    // The second argument is the control byte of the fragment: bit 0 marks a command, bit 1 the
    // last fragment. So 1 is a command with more to come, 3 the end of a command, 0 a data set
    // fragment and 2 the last of a data set.
    wire.Send(0, PData(5, 1, Bytes(rq.begin(), rq.begin() + 20)));
    EXPECT_TRUE(TakeRows(decoder).empty());
    wire.Send(0, PData(5, 3, Bytes(rq.begin() + 20, rq.end())));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_EQ(rows[0]->cmdBytes, rq);
}

TEST_F(Dimse, EchoPairAndPendingRemoval) {
    wire.Send(0, Message(5, EchoRq(1)));
    wire.time += 0.003;
    wire.Send(1, Message(5, EchoRsp(1, 0)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->cols[ColStatus], StatusText(0, 0x8030));
    EXPECT_EQ(rows[1]->cols[ColDuration], DurationText(0.003));
    EXPECT_EQ(rows[1]->timingText, "Timing of C-ECHO-RQ\r\n  Total             " + DurationText(0.003) +
                                       "  (request to response)");
    // The final response removes the waiting request, while the count for its command stays for
    // the traffic summary.
    EXPECT_TRUE(Dec().pendingRqs.empty());
    EXPECT_EQ(Dec().cmdCounts.at(0x0030), 1);
}

TEST_F(Dimse, StoreOverManyPdvsAndItsRate) {
    const Bytes head = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("DOE^JOHN")), ElemExplicit(0x0010, 0x0020, "LO", Str("ID7")),
                            ElemExplicit(0x0020, 0x000D, "UI", UidValue("1.2.3.4"))});
    // The pixel value is sized to bring the data set to exactly 2 MiB. The 12 bytes taken off are
    // the header of an explicit VR element with a 32-bit length: tag, VR, two reserved bytes and
    // length.
    const Bytes ds = Cat({head, ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(2'097'152 - head.size() - 12, 7))});
    ASSERT_EQ(ds.size(), 2'097'152u);
    wire.Send(0, PData(1, 3, StoreRq(9, CtImage, "1.2.3.9")));
    const double start = wire.time;
    // Pieces of 16000 bytes make 131 full fragments and a last one of 1152 bytes. The row may
    // appear only with that last one, which carries the control byte 2.
    for (std::size_t at = 0; at < ds.size(); at += 16000) {
        const std::size_t n = std::min<std::size_t>(16000, ds.size() - at);
        wire.Send(0, PData(1, at + n == ds.size() ? 2 : 0, Bytes(ds.begin() + at, ds.begin() + at + n)));
        EXPECT_EQ(TakeRows(decoder).size(), at + n == ds.size() ? 1u : 0u);
        wire.time += 0.0005;
    }
    // The response comes one second after the data set began, although the fragments took about
    // 0.07 s. The size column must show 2 MiB / 1 s = 2.0 MB/s, so its rate includes the wait for
    // the server.
    wire.time = start + 1.0;
    wire.Send(1, Message(1, StoreRsp(9, 0, CtImage)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->cols[ColSize], RateText(2.0) + " MB/s");
    EXPECT_EQ(Dec().dataSetBytes[0], 2'097'152u);
}

// Some peers leave the Affected SOP Class UID out of their responses: the request names it.
TEST_F(Dimse, ResponseWithoutSopClassTakesItsRequests) {
    // A complete C-STORE response to message ID 4 with status 0 and no data set, lacking just
    // element (0000,0002).
    const Bytes bare = Command(Cat({ElemImplicit(0, 0x0100, US(0x8001)), ElemImplicit(0, 0x0120, US(4)),
                                    ElemImplicit(0, 0x0800, US(0x0101)), ElemImplicit(0, 0x0900, US(0))}));
    const Bytes ds = ElemExplicit(0x0010, 0x0010, "PN", Str("DOE^JOHN"));
    wire.Send(0, Message(1, StoreRq(4, CtImage, "1.2.3.4"), &ds));
    wire.Send(1, Message(1, bare));
    // Unpaired, it stays empty.
    wire.Send(1, Message(1, bare));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 3u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColSopClass], "CT Image Storage");
    EXPECT_NE(rows[1]->searchText.find("ct image storage"), std::string::npos);
    EXPECT_EQ(rows[2]->cols[ColSopClass], "");
}

TEST_F(Dimse, StoreRowColumns) {
    // The accession number and the patient's name are present but empty. The patient column must
    // then fall back to the patient ID, and the study column shows the Study Instance UID.
    const Bytes ds = Cat({ElemExplicit(0x0008, 0x0050, "SH", Str("")), ElemExplicit(0x0010, 0x0010, "PN", Str("")),
                          ElemExplicit(0x0010, 0x0020, "LO", Str("ID7")), ElemExplicit(0x0020, 0x000D, "UI", UidValue("1.2.3.4")),
                          ElemExplicit(0x7FE0, 0x0010, "OB", Bytes(102'399 - 50, 0))});
    Bytes msg = Message(1, StoreRq(9, CtImage, "1.2.3.9"), &ds);
    wire.Send(0, msg);
    wire.time += 1.0;
    wire.Send(1, Message(1, StoreRsp(9, 0, CtImage)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->cols[ColSize], CountText(ds.size()));
    EXPECT_EQ(rows[0]->cols[ColPatient], "ID7");
    EXPECT_EQ(rows[0]->cols[ColStudy], "1.2.3.4");
    EXPECT_EQ(rows[0]->cols[ColSopClass], "CT Image Storage");
    EXPECT_EQ(rows[0]->transferSyntax, ExplicitLE);
    EXPECT_EQ(rows[0]->dataSetLength, ds.size());
    // A rate is shown from 102,400 bytes upwards. The data set lies close to that limit, so the
    // expectation is chosen by its real size.
    EXPECT_EQ(rows[1]->cols[ColSize], ds.size() >= 102'400 ? RateText(ds.size() / 1048576.0) + " MB/s" : "");
}

TEST_F(Dimse, FindQueryKeysAndMatchCounts) {
    // One key has a value and two are empty, which the status column turns into one condition and
    // "2 return keys".
    const Bytes keys = Cat({ElemExplicit(0x0008, 0x0020, "DA", {}), ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH*")),
                            ElemExplicit(0x0010, 0x0020, "LO", {})});
    wire.Send(0, Message(3, FindRq(2, StudyFind), &keys));
    const Bytes match = ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH^A"));
    // Each pending response (0xFF00) with its identifier is one match. They get rows of their own
    // but no timing text, since the request is not finished until the final status.
    for (int i = 0; i < 3; ++i) wire.Send(1, Message(3, FindRsp(2, 0xFF00, true), &match));
    wire.Send(1, Message(3, FindRsp(2, 0x0000, false)));
    // A success after no pending response counts 0 matches; a failure after none shows none.
    wire.Send(0, Message(3, FindRq(3, StudyFind), &keys));
    wire.Send(1, Message(3, FindRsp(3, 0x0000, false)));
    wire.Send(0, Message(3, FindRq(4, StudyFind), &keys));
    wire.Send(1, Message(3, FindRsp(4, 0xC000, false)));
    wire.Send(0, Message(3, FindRq(5, StudyFind), &keys));
    wire.Send(1, Message(3, FindRsp(5, 0xFF00, true), &match));
    wire.Send(1, Message(3, FindRsp(5, 0xFE00, false)));
    // Rows 0 to 4 belong to query 2, rows 5 and 6 to query 3, rows 7 and 8 to query 4, and rows 9
    // to 11 to query 5.
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 12u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColStatus], "Query: Patient's Name=SMITH*; 2 return keys");
    EXPECT_EQ(rows[1]->kind, RowKind::Pending);
    EXPECT_TRUE(rows[1]->timingText.empty());
    EXPECT_EQ(rows[4]->cols[ColStatus], StatusText(0, 0x8020) + " (3 matches)");
    EXPECT_FALSE(rows[4]->timingText.empty());
    EXPECT_EQ(rows[6]->cols[ColStatus], StatusText(0, 0x8020) + " (0 matches)");
    EXPECT_EQ(rows[8]->cols[ColStatus], StatusText(0xC000, 0x8020));
    EXPECT_EQ(rows[8]->kind, RowKind::Error);
    EXPECT_EQ(rows[11]->cols[ColStatus], StatusText(0xFE00, 0x8020) + " (1 match)");
    EXPECT_EQ(rows[11]->kind, RowKind::Error);
    // The failure 0xC000 and the cancel status 0xFE00 both count as failed.
    EXPECT_EQ(Dec().failedCount, 2);
    EXPECT_TRUE(Dec().pendingRqs.empty());
}

TEST_F(Dimse, MovePendingWithSubOperations) {
    // Element (0000,0600) is the move destination, which the row adds to the command name.
    Bytes rq = Command(Cat({ElemImplicit(0, 0x0002, Str("1.2.840.10008.5.1.4.1.2.2.2")), ElemImplicit(0, 0x0100, US(0x0021)),
                            ElemImplicit(0, 0x0110, US(7)), ElemImplicit(0, 0x0600, Str("VIEWER")),
                            ElemImplicit(0, 0x0800, US(0x0101))}));
    wire.Send(0, Message(3, rq));
    // Elements (0000,1020) to (0000,1023) hold the remaining, completed, failed and warning
    // sub-operations, and the status column lists them in that order.
    Bytes rsp = Command(Cat({ElemImplicit(0, 0x0100, US(0x8021)), ElemImplicit(0, 0x0120, US(7)),
                             ElemImplicit(0, 0x0800, US(0x0101)), ElemImplicit(0, 0x0900, US(0xFF00)),
                             ElemImplicit(0, 0x1020, US(2)), ElemImplicit(0, 0x1021, US(8)),
                             ElemImplicit(0, 0x1022, US(0)), ElemImplicit(0, 0x1023, US(0))}));
    wire.Send(1, Message(3, rsp));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->cols[ColCommand], "C-MOVE-RQ to VIEWER");
    EXPECT_EQ(rows[1]->cols[ColStatus], StatusText(0xFF00, 0x8021) + " (remaining 2, completed 8, failed 0, warning 0)");
    EXPECT_EQ(rows[1]->kind, RowKind::Pending);
    EXPECT_TRUE(rows[1]->timingText.empty());
    // The status is pending, so the request must go on waiting for its final response.
    EXPECT_EQ(Dec().pendingRqs.count(7), 1u);
}

TEST_F(Dimse, NewCommandBeforeTheDataSetEnded) {
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    wire.Send(0, PData(1, 0, Bytes(100, 0)));
    // The echo uses another context but the same direction. A direction carries one message at a
    // time, so its command ends the unfinished store.
    wire.Send(0, Message(5, EchoRq(2)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->cols[ColStatus], "Incomplete: a new command started before the data set ended");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    EXPECT_EQ(rows[0]->cols[ColSize], "100");
    // The cut store gets its error row at once and must not stay among the waiting requests, or
    // the end of the connection would report it again.
    EXPECT_EQ(Dec().pendingRqs.count(1), 0u);
    EXPECT_EQ(Dec().pendingRqs.count(2), 1u);
}

TEST_F(Dimse, IncompletePendingResponseLeavesItsRequestWaiting) {
    const Bytes keys = ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH*"));
    wire.Send(0, Message(3, FindRq(2, StudyFind), &keys));
    // A pending response whose identifier is cut by the next response's command.
    wire.Send(1, PData(3, 3, FindRsp(2, 0xFF00, true)));
    wire.Send(1, PData(3, 0, Bytes(10, 0)));
    const Bytes match = ElemExplicit(0x0010, 0x0010, "PN", Str("SMITH^A"));
    wire.Send(1, Message(3, FindRsp(2, 0xFF00, true), &match));
    wire.Send(1, Message(3, FindRsp(2, 0x0000, false)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 4u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColStatus], "Incomplete: a new command started before the data set ended");
    EXPECT_TRUE(rows[1]->timingText.empty());
    // The request still waits: the final response is paired, timed and counts the complete match.
    EXPECT_EQ(rows[3]->cols[ColStatus], StatusText(0, 0x8020) + " (1 match)");
    EXPECT_FALSE(rows[3]->timingText.empty());
    EXPECT_FALSE(rows[3]->cols[ColDuration].empty());
    EXPECT_TRUE(Dec().pendingRqs.empty());
}

TEST_F(Dimse, AbortInTheMiddleOfADataSetPdvEndsTheMessageOnce) {
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    const Bytes pdu = PData(1, 2, Bytes(3000, 0));
    // The abort arrives while the fragment is only partly received. The remaining bytes come
    // afterwards and must neither resume the message nor add a row.
    wire.Send(0, Bytes(pdu.begin(), pdu.begin() + 1000));
    wire.Send(1, Abort(2, 0));
    wire.Send(0, Bytes(pdu.begin() + 1000, pdu.end()));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColStatus], "Incomplete: the association ended in the middle");
    EXPECT_EQ(rows[1]->cols[ColCommand], "A-ABORT");
}

TEST_F(Dimse, StatusOfTheWrongLengthIsUnreadable) {
    wire.Send(0, Message(5, EchoRq(1)));
    // The status is written with four bytes in place of two. The row must say so instead of
    // reading half of it as a status, and the response counts as failed.
    const Bytes rsp = Command(Cat({ElemImplicit(0, 0x0100, US(0x8030)), ElemImplicit(0, 0x0120, US(1)),
                                   ElemImplicit(0, 0x0800, US(0x0101)), ElemImplicit(0, 0x0900, UL(0xC000))}));
    wire.Send(1, Message(5, rsp));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->cols[ColStatus], "Status unreadable (4 bytes instead of 2)");
    EXPECT_EQ(rows[1]->kind, RowKind::Error);
    EXPECT_EQ(Dec().failedCount, 1);
}

TEST_F(Dimse, SameMessageIdReplacesTheWaitingRequest) {
    wire.Send(0, Message(5, EchoRq(1)));
    wire.time += 1;
    wire.Send(0, Message(5, EchoRq(1)));
    ASSERT_EQ(Dec().pendingRqs.size(), 1u);
    // The second request with ID 1 takes the place of the first, so a response would be timed from
    // the later one. Both still count as commands sent.
    EXPECT_EQ(Dec().pendingRqs.begin()->second.start, wire.time);
    EXPECT_EQ(Dec().cmdCounts.at(0x0030), 2);
}

TEST_F(Dimse, UnknownContextKeepsNoDataSet) {
    const Bytes ds = ElemExplicit(0x0010, 0x0010, "PN", Str("X"));
    // Context 7 was not negotiated, so there is no transfer syntax to read the data set with. Its
    // bytes are dropped and no patient is shown, but its size is still counted.
    wire.Send(0, Message(7, StoreRq(1, CtImage, "1.2"), &ds));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->transferSyntax.empty());
    EXPECT_TRUE(rows[0]->dataBytes.empty());
    EXPECT_EQ(rows[0]->cols[ColPatient], "");
    EXPECT_EQ(rows[0]->cols[ColSize], CountText(ds.size()));
}

TEST_F(Dimse, DataSetAboveTheCapIsCountedInFull) {
    const Bytes big(1'048'576 + 5000, 0);
    wire.Send(0, Message(1, StoreRq(1, CtImage, "1.2"), &big));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u);
    // The length counts every byte received, while the kept bytes stop at 1 MiB.
    EXPECT_EQ(rows[0]->dataSetLength, big.size());
    EXPECT_LE(rows[0]->dataBytes.size(), 1'048'576u);
}

// The details name what was left out: the pixel data, or the part of a data set past the 1 MiB
// that is kept.
TEST_F(Dimse, NotKeptLineNamesWhereTheDataSetWasCut) {
    const Bytes head = ElemExplicit(0x0010, 0x0010, "PN", Str("CUT^HERE"));
    const std::size_t big = 1'500'000;
    // The tail follows a short patient element, and the line is the start of the last detail line
    // expected for it. The third case shows that pixel data is left out however small it is.
    struct Case {
        Bytes tail;
        std::string line;
    } const cases[] = {
        // An encapsulated document of 1.5 MB and no image.
        {ElemExplicit(0x0042, 0x0011, "OB", Bytes(big, 7)), "The rest of the data set (over 1 MiB) is not kept ("},
        {ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(big, 7)), "Pixel data and what follows it are not kept ("},
        {ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(1000, 7)), "Pixel data and what follows it are not kept ("},
    };
    std::uint16_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Bytes ds = Cat({head, c.tail});
        wire.Send(0, Message(1, StoreRq(id++, CtImage, "1.2.3"), &ds), 16384);
        const auto rows = TakeRows(decoder);
        ASSERT_EQ(rows.size(), 1u);
        std::vector<std::string> lines;
        DetailLines(*rows[0], lines);
        // The count takes in the whole tail element with its 12-byte header, 1,500,012 bytes for
        // the first case. An element that crosses the limit is therefore left out entirely and not
        // cut in its middle.
        EXPECT_EQ(lines.back(), c.line + CountText(ds.size() - head.size()) + " bytes).");
    }
}

// Pixel Data is searched for only while fewer than 64 KiB of the data set were kept before the
// piece that arrives.
TEST_F(Dimse, PixelDataIsSearchedForInTheFirst64KiBOnly) {
    struct Case {
        std::size_t pixelAt;  // data set offset of the Pixel Data element
        std::size_t piece;    // TCP segment size, so PDV value pieces of about that size
        bool found;
    } const cases[] = {
        {60'000, 1000, true},
        {70'000, 1000, false},
        {70'000, 200'000, true},  // one piece that starts below the limit and holds the element
    };
    std::uint16_t id = 1;
    for (const Case& c : cases) {
        const Bytes head = ElemExplicit(0x0010, 0x0010, "PN", Str("FAR^AWAY"));
        // Fills the space so that the pixel element starts exactly at pixelAt. For 60,000 that
        // takes 60,000 - 16 - 12 = 59,972 zero bytes: 16 for the name element and 12 for the
        // filler's own header.
        const Bytes filler = ElemExplicit(0x0009, 0x1001, "OB", Bytes(c.pixelAt - head.size() - 12, 0));
        const Bytes ds = Cat({head, filler, ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(20'000, 7))});
        ASSERT_EQ(ds.size(), c.pixelAt + 12 + 20'000);
        wire.Send(0, PData(1, 3, StoreRq(id, CtImage, "1.2.3")));
        const Bytes pdu = PData(1, 2, ds);
        // All but the last bytes, so that the message is still open.
        wire.Send(0, Bytes(pdu.begin(), pdu.end() - 10), c.piece);
        EXPECT_EQ(Dec().dirs[0].message.pixelFound, c.found) << c.pixelAt << " " << c.piece;
        if (c.found) {
            // The offset points at the pixel value, 12 bytes behind the start of its element.
            EXPECT_EQ(Dec().dirs[0].message.pixelOffset, c.pixelAt + 12);
        }
        wire.Send(0, Bytes(pdu.end() - 10, pdu.end()));
        const auto rows = TakeRows(decoder);
        ASSERT_EQ(rows.size(), 1u);
        // The row keeps the elements before Pixel Data either way.
        EXPECT_EQ(rows[0]->dataBytes.size(), c.pixelAt);
        ++id;
    }
}

// Large kept parts are handed to the row with their buffer: each row keeps its own message's
// bytes, also when the next message of the direction is shorter or comes in the same segment.
TEST_F(Dimse, EachRowKeepsItsOwnDataSet) {
    std::vector<Bytes> sets;
    Bytes both;
    for (std::size_t i = 0; i < 4; ++i) {
        // The sizes are 300,000, 90,002, 300,004 and 90,006, so a short data set follows a long
        // one. The fill byte differs for each message, which makes bytes left over from another
        // one visible.
        const std::size_t size = (i % 2 == 0 ? 300'000 : 90'000) + i * 2;
        Bytes ds = ElemExplicit(0x0010, 0x0010, "PN", Str("PATIENT^" + std::to_string(i)));
        ds = Cat({ds, ElemExplicit(0x0009, 0x1001, "OB", Bytes(size - ds.size() - 12, static_cast<std::uint8_t>(i + 1)))});
        const Bytes msg = Message(1, StoreRq(static_cast<std::uint16_t>(i + 1), CtImage, "1.2"), &ds);
        if (i < 2) {
            wire.Send(0, msg, 16'384);
        } else {
            // The third and fourth messages are joined and sent in segments of 65,000 bytes, so
            // that the end of one and the start of the other share a segment.
            both.insert(both.end(), msg.begin(), msg.end());
        }
        sets.push_back(std::move(ds));
    }
    wire.Send(0, both, 65'000);
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_TRUE(rows[i]->dataBytes == sets[i]) << i << ": " << rows[i]->dataBytes.size() << " bytes";
        EXPECT_EQ(rows[i]->cols[ColPatient], "PATIENT^" + std::to_string(i));
    }
}

TEST(DimseSyntaxes, DeflatedAndBigEndianDataSets) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    wire.Handshake();
    const char* deflated = "1.2.840.10008.1.2.1.99";
    const char* bigEndian = "1.2.840.10008.1.2.2";
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {deflated}}, {3, CtImage, {bigEndian}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, deflated}, {3, 0, bigEndian}}));
    // The content does not matter: a deflated data set is not kept or searched for a patient, and
    // the row shows just its size and transfer syntax.
    const Bytes squeezed(500, 0x78);
    wire.Send(0, Message(1, StoreRq(1, CtImage, "1.2.1"), &squeezed));
    const Bytes big = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("BIG^E"), true),
                           ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(4000, 2), true)});
    wire.Send(0, PData(3, 3, StoreRq(2, CtImage, "1.2.2")));
    const Bytes pdu = PData(3, 2, big);
    // The first 100 bytes cover the PDU and fragment headers, the name element and the pixel
    // header, which is enough to find the pixel data while the message is still open.
    wire.Send(0, Bytes(pdu.begin(), pdu.begin() + 100));
    const auto& r = DecoderProbe::ConnDecs(decoder).begin()->second->dirs[0];
    EXPECT_TRUE(r.message.pixelFound);
    // The name element takes 8 bytes of header and 6 of padded value, the pixel header another 12,
    // so the pixel value starts at 26.
    EXPECT_EQ(r.message.pixelOffset, 14u + 12u);
    wire.Send(0, Bytes(pdu.begin() + 100, pdu.end()));
    const auto rows = TakeRows(decoder);
    // This test does not drop the association row, so the two stores are rows 1 and 2.
    ASSERT_EQ(rows.size(), 3u) << Summary(rows);
    EXPECT_EQ(rows[1]->transferSyntax, deflated);
    EXPECT_TRUE(rows[1]->dataBytes.empty());
    EXPECT_EQ(rows[1]->cols[ColPatient], "");
    EXPECT_EQ(rows[1]->cols[ColSize], "500");
    EXPECT_EQ(rows[2]->cols[ColPatient], "BIG^E");
    EXPECT_EQ(rows[2]->dataBytes.size(), 14u);
}

TEST(Keys, TextIsCutAtThreeHundredCharactersWithoutSplittingOne) {
    std::string value;
    // Two bytes per character tell a limit in characters from one in bytes. After the label of 15,
    // a limit of 300 bytes would leave 285, an odd number that splits the 143rd character.
    for (int i = 0; i < 400; ++i) value += "\xC3\xA9";  // é
    const Bytes ds = ElemExplicit(0x0010, 0x0010, "PN", Str(value));
    const std::string text = KeysText(ds, ExplicitLE);
    const std::string prefix = "Patient's Name=";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    const std::string rest = text.substr(prefix.size());
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(rest.substr(rest.size() - 3), "...");
    // 300 characters: the 15 of the label and 285 of é, two bytes each.
    EXPECT_EQ(rest.size() - 3, 285u * 2);
}

TEST(Keys, NestedSequencesAndTagsWithoutName) {
    // Implicit VR: a Referenced Study Sequence with one item holding a UID and an empty key.
    const Bytes inner = Cat({ElemImplicit(0x0008, 0x1150, UidValue("1.2.3")), ElemImplicit(0x0008, 0x1155, {})});
    // The item tag (FFFE,E000) in little endian, followed by the length of the item's content.
    Bytes item = {0xFE, 0xFF, 0x00, 0xE0};
    Put32(item, static_cast<std::uint32_t>(inner.size()), false);
    const Bytes ds = Cat({ElemImplicit(0x0008, 0x0005, Str("ISO_IR 100")), ElemImplicit(0x0008, 0x1110, Cat({item, inner})),
                          ElemImplicit(0x0009, 0x1001, Str("PRIV")), ElemImplicit(0x0010, 0x0020, {})});
    // The private element has no dictionary VR in implicit VR: a binary value, neither key nor return key.
    EXPECT_EQ(KeysText(ds, ImplicitLE), "Referenced SOP Class UID=1.2.3; 2 return keys");
    const Bytes priv = Cat({ElemExplicit(0x0009, 0x1001, "LO", Str("PRIV")), ElemExplicit(0x0010, 0x0030, "DA", {})});
    // In explicit VR the element brings its own VR and can be shown, with its tag number standing
    // in for the missing name.
    EXPECT_EQ(KeysText(priv, ExplicitLE), "(0009,1001)=PRIV; 1 return key");
    EXPECT_EQ(KeysText({}, ImplicitLE), "");
}

TEST(Identifiers, BigEndianAndStops) {
    const Bytes ds = Cat({ElemExplicit(0x0008, 0x0050, "SH", Str("ACC1"), true),
                          ElemExplicit(0x0010, 0x0010, "PN", Str("BIG^ENDIAN"), true),
                          ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(10, 0), true)});
    const IdentifierScan s = ScanIdentifiers(ds, "1.2.840.10008.1.2.2");
    EXPECT_EQ(s.patient, "BIG^ENDIAN");
    // There is no Study Instance UID here, so the accession number stands in for it.
    EXPECT_EQ(s.study, "ACC1");
    EXPECT_TRUE(s.atPixelData);
    // The scan stops at the start of the pixel element, which is 12 bytes of header and 10 of
    // value before the end.
    EXPECT_EQ(s.offset, ds.size() - 22);
    // A value longer than the bytes stops the scan at that element.
    const Bytes cut = Cat({ElemExplicit(0x0010, 0x0020, "LO", Str("P1")), Bytes{0x10, 0x00, 0x10, 0x00, 'P', 'N', 50, 0}});
    const IdentifierScan c = ScanIdentifiers(cut, ExplicitLE);
    EXPECT_EQ(c.patient, "P1");
    // The first element takes 8 + 2 = 10 bytes. The next one claims 50 bytes that are not there,
    // so the offset stays at its tag.
    EXPECT_EQ(c.offset, 10u);
    EXPECT_FALSE(c.atPixelData);
}

TEST(Identifiers, UnusualElementsReadAsTheDataSetReaderReadsThem) {
    // A "UN" value of undefined length holds implicit VR elements: its "FAKE" name is nested,
    // the name after it is the patient's.
    Bytes un = {0x09, 0x00, 0x10, 0x10, 'U', 'N', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    // The item and the sequence both have undefined length, so they are ended by their delimiters,
    // (FFFE,E00D) and (FFFE,E0DD). The scan has to follow these to find where the outer data set
    // goes on.
    un = Cat({un, ElemImplicit(0x0010, 0x0010, Str("FAKE")),
              Bytes{0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0, 0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}});
    const Bytes afterUn = Cat({un, ElemExplicit(0x0010, 0x0010, "PN", Str("REAL^NAME")),
                               ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(4, 0))});
    const IdentifierScan u = ScanIdentifiers(afterUn, ExplicitLE);
    EXPECT_EQ(u.patient, "REAL^NAME");
    EXPECT_TRUE(u.atPixelData);
    // The pixel element is 12 + 4 = 16 bytes long, and the offset points at its start.
    EXPECT_EQ(u.offset, afterUn.size() - 16);
    // A VR written as two zero bytes: the dictionary's VR and a 32-bit length (here 0).
    const Bytes nullVr = Cat({Bytes{0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0}, ElemExplicit(0x0010, 0x0020, "LO", Str("ID01")),
                              ElemExplicit(0x0008, 0x0050, "SH", Str("ACC2"))});
    const IdentifierScan n = ScanIdentifiers(nullVr, ExplicitLE);
    EXPECT_EQ(n.patient, "ID01");
    // The accession number is found although its tag is lower than that of the element before it,
    // so the scan does not rely on ascending tags.
    EXPECT_EQ(n.study, "ACC2");
    EXPECT_EQ(n.offset, nullVr.size());
    // A header cut short after a complete element.
    const Bytes shortHeader = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("A^B")), Bytes{0x10, 0x00, 0x20}});
    const IdentifierScan h = ScanIdentifiers(shortHeader, ExplicitLE);
    EXPECT_EQ(h.patient, "A^B");
    // Three bytes are too few for a tag, so the offset stays where the broken header begins, and
    // the name read before it is kept.
    EXPECT_EQ(h.offset, shortHeader.size() - 3);
}

}  // namespace
}  // namespace lt::test
