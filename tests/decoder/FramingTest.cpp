// PDU framing: the first-PDU test, TLS and non-DICOM connections, the hunt for a boundary after
// a missed stretch, capture loss, and hostile streams.
#include <gtest/gtest.h>

#include <random>

#include "decoder/Builders.h"
#include "decoder/Details.h"

namespace lt::test {
namespace {

struct Decoder : ::testing::Test {
    DicomDecoder decoder;
    Wire wire{decoder};
    void SetUp() override { decoder.SetPortFilter("104"); }
    DecoderProbe::ConnDec* Dec() {
        for (auto& [c, d] : DecoderProbe::ConnDecs(decoder)) return d.get();
        return nullptr;
    }
};

Bytes EchoAssociation() {
    return AssociateRq("SCP", "SCU", {{1, Verification, {ImplicitLE}}});
}

Bytes EchoAccept() { return AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}); }

TEST_F(Decoder, CompleteAssociationFromItsStartIsFramedWithoutHunting) {
    wire.Handshake();
    wire.Send(0, EchoAssociation());
    ASSERT_NE(Dec(), nullptr);
    EXPECT_TRUE(Dec()->isDicom);
    wire.Send(1, EchoAccept());
    wire.Send(0, Message(1, EchoRq(7)));
    wire.Send(1, Message(1, EchoRsp(7, 0)));
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    EXPECT_EQ(Dec()->dirs[0].huntTotal, 0u);
    wire.Close();
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 4u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_EQ(rows[2]->cols[ColStatus].substr(0, 4), "0000");
    EXPECT_EQ(rows[3]->cols[ColCommand], "A-RELEASE");
    EXPECT_EQ(decoder.AssociationCount(), 1);
    EXPECT_TRUE(DecoderProbe::ConnDecs(decoder).empty());
}

TEST_F(Decoder, EverySplitOfTheStreamGivesTheSameRows) {
    const Bytes client = Cat({EchoAssociation(), Message(1, EchoRq(1)), ReleaseRq()});
    const Bytes server = Cat({EchoAccept(), Message(1, EchoRsp(1, 0)), ReleaseRp()});
    for (std::size_t segment : {1u, 2u, 5u, 6u, 7u, 11u, 12u, 13u, 100u}) {
        SCOPED_TRACE(segment);
        DicomDecoder d;
        d.SetPortFilter("104");
        Wire w(d);
        w.Handshake();
        w.Send(0, Bytes(client.begin(), client.begin() + static_cast<std::ptrdiff_t>(client.size() - 10)), segment);
        w.Send(1, Bytes(server.begin(), server.end() - 10), segment);
        w.Send(0, Bytes(client.end() - 10, client.end()), segment);
        w.Send(1, Bytes(server.end() - 10, server.end()), segment);
        const auto rows = TakeRows(d);
        ASSERT_EQ(rows.size(), 4u) << Summary(rows);
        EXPECT_EQ(rows[2]->cols[ColStatus], "0000 Success");
    }
}

TEST_F(Decoder, OtherProtocolFromItsStartIsNotDicom) {
    const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    wire.Handshake();
    wire.Send(0, Bytes(http.begin(), http.end()));
    wire.Send(1, Cat({AssociateRj(1, 1, 1)}));  // nothing more is decoded
    auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColCommand], "Not DICOM");
    EXPECT_EQ(rows[0]->cols[ColStatus], "The connection does not start with an A-ASSOCIATE-RQ");
    EXPECT_EQ(rows[0]->detailText,
              "The first bytes of this connection are not a DICOM A-ASSOCIATE-RQ. Another protocol is using this port.");
    EXPECT_EQ(rows[0]->kind, RowKind::Info);
    wire.Close();
    EXPECT_TRUE(TakeRows(decoder).empty());

    // Without a port filter, no row at all.
    DicomDecoder quiet;
    Wire w(quiet);
    w.Handshake();
    w.Send(0, Bytes(http.begin(), http.end()));
    w.Close();
    EXPECT_TRUE(TakeRows(quiet).empty());
}

TEST_F(Decoder, AssociateRequestLengthLimits) {
    for (std::uint32_t len : {67u, 1'048'577u}) {
        DicomDecoder d;
        d.SetPortFilter("104");
        Wire w(d);
        w.Handshake();
        Bytes hdr{1, 0};
        Put32(hdr, len, true);
        w.Send(0, Cat({hdr, Bytes(80, 0)}));
        const auto rows = TakeRows(d);
        ASSERT_EQ(rows.size(), 1u) << len;
        EXPECT_EQ(rows[0]->cols[ColCommand], "Not DICOM");
    }
}

TEST_F(Decoder, TlsClientHelloGoesToTls) {
    wire.Handshake();
    wire.Send(0, Bytes{0x16, 0x03, 0x01, 0x00, 0x05, 1, 0, 0, 1, 0});
    ASSERT_NE(Dec(), nullptr);
    EXPECT_TRUE(Dec()->tlsMode);
    EXPECT_TRUE(TakeRows(decoder).empty());
}

TEST_F(Decoder, TlsJoinedInTheMiddle) {
    // With a port filter the connection goes to TLS; without one it is given up silently.
    wire.Send(0, Bytes{0x17, 0x03, 0x03, 0x00, 0x10, 9, 9, 9});
    EXPECT_TRUE(Dec()->tlsMode);
    DicomDecoder quiet;
    Wire w(quiet);
    w.Send(0, Bytes{0x17, 0x03, 0x03, 0x00, 0x10, 9, 9, 9});
    EXPECT_TRUE(DecoderProbe::ConnDecs(quiet).begin()->second->stopped);
    EXPECT_TRUE(TakeRows(quiet).empty());
}

TEST_F(Decoder, ServerAnsweringAPlainRequestWithTls) {
    wire.Handshake();
    wire.Send(0, EchoAssociation());
    wire.Send(1, Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 2, 40});
    wire.Send(1, EchoAccept());
    wire.Close();
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColCommand], "TLS");
    EXPECT_EQ(rows[0]->cols[ColStatus], "Server expects TLS");
    EXPECT_EQ(rows[0]->kind, RowKind::Error);
    EXPECT_NE(rows[0]->detailText.find("Outcome: The client sent a plain A-ASSOCIATE-RQ and the server answered with "
                                       "a TLS record.\r\nHint: this server port is configured for TLS and the client "
                                       "is not using it. Turn TLS on in the client, or use the server's plain port."),
              std::string::npos);
    EXPECT_EQ(rows[0]->cols[ColSource], "SCP (10.0.0.2)");
}

// The TLS tests look at the first three bytes of each side's stream wherever they arrive: the
// same streams delivered whole, in one-byte and in two-byte segments make the same rows.
TEST(FirstBytes, SameRowsHoweverTheStreamsAreCut) {
    struct Step {
        int side;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        bool handshake;
        const char* ports;
        std::vector<Step> steps;
        const char* text;  // a column of a row made when delivered whole
    };
    const std::string http = "GET / HTTP/1.1\r\n\r\n";
    const Case cases[] = {
        {"client opens with a TLS record header", true, "104",
         {{0, {0x16, 0x03, 0x01, 0x00, 0x00}}, {0, Bytes(300, 'x')}}, "Encrypted (TLS), negotiation not captured"},
        {"server answers a plain request with TLS", true, "104",
         {{0, EchoAssociation()}, {1, {0x15, 0x03, 0x03, 0x00, 0x02, 2, 40}}, {1, EchoAccept()}},
         "Server expects TLS"},
        {"joined in the middle of TLS", false, "104",
         {{0, {0x17, 0x03, 0x03, 0x00, 0x10}}, {0, Bytes(16, 9)}, {1, {0x17, 0x03, 0x03, 0x00, 0x01, 7}}},
         "Encrypted (TLS), negotiation not captured"},
        // Without a port filter the TLS stream is given up, so the P-DATA-TF pattern inside it is
        // never taken for DICOM.
        {"joined TLS without a port filter", false, "",
         {{0, Cat({{0x17, 0x03, 0x03, 0x00, 0x10}, Message(1, EchoRq(1))})}, {1, Message(1, EchoRsp(1, 0))}}, nullptr},
        {"a plain association", true, "104",
         {{0, EchoAssociation()}, {1, EchoAccept()}, {0, ReleaseRq()}, {1, ReleaseRp()}}, "A-ASSOCIATE"},
        {"another protocol", true, "104", {{0, Bytes(http.begin(), http.end())}},
         "The connection does not start with an A-ASSOCIATE-RQ"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto rowsOf = [&](std::size_t segment) {
            DicomDecoder d;
            d.SetPortFilter(k.ports);
            Wire w(d);
            if (k.handshake) w.Handshake();
            for (const Step& step : k.steps) w.Send(step.side, step.bytes, segment);
            w.Close();
            std::string out;
            for (const auto& row : TakeRows(d)) {
                out += std::to_string(static_cast<int>(row->kind));
                for (const std::string& col : row->cols) out += "|" + col;
                out += "|" + row->detailText + "\n";
            }
            return out;
        };
        const std::string whole = rowsOf(1 << 20);
        if (k.text)
            EXPECT_NE(whole.find(std::string("|") + k.text + "|"), std::string::npos) << whole;
        else
            EXPECT_EQ(whole, "");
        EXPECT_EQ(rowsOf(1), whole);
        EXPECT_EQ(rowsOf(2), whole);
    }
}

// A capture that starts in the middle: each direction hunts until a P-DATA-TF whose PDV items
// fill it, or an A-RELEASE PDU; what came before is not decoded.
TEST_F(Decoder, JoinedInTheMiddleHuntsToTheNextBoundary) {
    const Bytes before = PData(1, 0, Bytes(3000, 0x55));
    wire.Send(0, Bytes(before.begin() + 100, before.end()));
    wire.Send(0, Message(1, EchoRq(3)));
    wire.Send(1, Message(1, EchoRsp(3, 0)));
    // Once synchronised, a P-DATA-TF with two PDVs is framed normally.
    Bytes two = PData(1, 3, EchoRq(4));
    const Bytes second = PData(1, 3, EchoRq(5));
    two.insert(two.end(), second.begin() + 6, second.end());
    const std::uint32_t len = static_cast<std::uint32_t>(two.size() - 6);
    two[2] = static_cast<std::uint8_t>(len >> 24);
    two[3] = static_cast<std::uint8_t>(len >> 16);
    two[4] = static_cast<std::uint8_t>(len >> 8);
    two[5] = static_cast<std::uint8_t>(len);
    wire.Send(0, two);
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 4u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_EQ(rows[1]->cols[ColCommand], "C-ECHO-RSP");
    EXPECT_FALSE(rows[1]->cols[ColDuration].empty());
    EXPECT_EQ(rows[2]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_EQ(rows[3]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_TRUE(Dec()->isDicom);
}

// Joined in the middle, the first whole PDU holds two PDVs (a command and its data set, as some
// peers send them): the hunt takes it when the items fill the PDU exactly and each item header is
// valid.
TEST(HuntPdvItems, APDataWithSeveralItemsIsTakenWhenTheyFillIt) {
    struct Case {
        const char* name;
        std::uint8_t secondPcId;
        std::uint8_t secondControl;
        std::uint32_t extraLength;  // added to the PDU length, with as many bytes of padding
        bool taken;
    } const cases[] = {
        {"two items filling the PDU", 1, 3, 0, true},
        {"items one byte short of the PDU", 1, 3, 1, false},
        {"an even context ID", 2, 3, 0, false},
        {"a control header above 3", 1, 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        Wire wire(decoder);
        Bytes two = PData(1, 3, EchoRq(4));
        Bytes second = PData(c.secondPcId, c.secondControl, EchoRq(5));
        two.insert(two.end(), second.begin() + 6, second.end());
        two.insert(two.end(), c.extraLength, 0);
        const std::uint32_t len = static_cast<std::uint32_t>(two.size() - 6);
        two[4] = static_cast<std::uint8_t>(len >> 8);
        two[5] = static_cast<std::uint8_t>(len);
        wire.Send(0, Cat({Bytes(7, 0x55), two, Message(1, EchoRq(6))}));
        const auto rows = TakeRows(decoder);
        ASSERT_EQ(rows.size(), c.taken ? 3u : 1u) << Summary(rows);
        EXPECT_EQ(rows[0]->cmdBytes, EchoRq(c.taken ? 4 : 6));
        EXPECT_EQ(rows.back()->cmdBytes, EchoRq(6));
    }
}

// A release request is the last thing a requestor sends: its 10 bytes end the data.
TEST(HuntPdvItems, ReleaseAtTheEndOfTheDataIsTaken) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    wire.Send(0, Cat({Bytes(30, 0x55), ReleaseRq()}));
    wire.Send(1, Cat({Bytes(3, 0x66)}));
    wire.Send(1, ReleaseRp());
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 1u) << Summary(rows);
    EXPECT_EQ(rows[0]->cols[ColStatus], "Released");
    EXPECT_FALSE(rows[0]->cols[ColDuration].empty());
}

TEST_F(Decoder, BoundarySplitAcrossDeliveriesAndInsideTheCarry) {
    // Noise, then a release request whose 12 bytes are split over three deliveries.
    const Bytes boundary = Cat({ReleaseRq(), ReleaseRp()});
    for (std::size_t cut1 = 1; cut1 < 11; ++cut1) {
        SCOPED_TRACE(cut1);
        DicomDecoder d;
        d.SetPortFilter("104");
        Wire w(d);
        w.Send(0, Cat({Bytes(37, 0xEE), Bytes(boundary.begin(), boundary.begin() + cut1)}));
        w.Send(0, Bytes(boundary.begin() + cut1, boundary.begin() + cut1 + 1));
        w.Send(0, Bytes(boundary.begin() + cut1 + 1, boundary.end()));
        const auto* dec = DecoderProbe::ConnDecs(d).begin()->second.get();
        EXPECT_TRUE(dec->releaseRqSeen);
        EXPECT_EQ(dec->dirs[0].frame.state, DecoderProbe::FrameState::AwaitHeader);
        EXPECT_EQ(dec->dirs[0].huntTotal, 0u);
    }
}

TEST_F(Decoder, PdvLongerThanItsPduSendsTheDirectionHunting) {
    wire.Handshake();
    wire.Send(0, EchoAssociation());
    wire.Send(1, EchoAccept());
    Bytes bad = PData(1, 3, EchoRq(1));
    bad[9] = static_cast<std::uint8_t>(bad[9] + 1);  // PDV length one more than the PDU holds
    wire.Send(0, bad);
    EXPECT_EQ(Dec()->dirs[0].frame.state, DecoderProbe::FrameState::Hunting);
    wire.Send(0, Message(1, EchoRq(2)));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColCommand], "C-ECHO-RQ");
}

TEST_F(Decoder, CaptureLossIsReportedOncePerSide) {
    wire.Handshake();
    wire.Send(0, EchoAssociation());
    wire.Send(1, EchoAccept());
    const Bytes ds = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("A^B")), Bytes(4000, 0)});
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    const Bytes data = PData(1, 2, ds);
    wire.Send(0, Bytes(data.begin(), data.begin() + 1000));
    wire.Lose(0, 1000);
    wire.Send(0, Bytes(data.begin() + 2000, data.begin() + 3000));
    wire.Lose(0, 500);
    wire.Send(0, Bytes(data.begin() + 3500, data.end()));
    wire.Send(0, Message(1, EchoRq(2)));
    wire.Close();
    const auto rows = TakeRows(decoder);
    int loss = 0;
    for (const auto& r : rows) {
        if (r->cols[ColCommand] != "Capture loss") continue;
        ++loss;
        EXPECT_EQ(r->cols[ColStatus], "Packets missed by the capture; the stream was resynchronized");
        EXPECT_EQ(r->kind, RowKind::Info);
        EXPECT_NE(r->detailText.find("(the network card or the capture's kernel buffer dropped them, not the network)"),
                  std::string::npos)
            << r->detailText;
    }
    EXPECT_EQ(loss, 1) << Summary(rows);
    // The store in progress was dropped without a row; the echo after the gap was decoded.
    bool echo = false, store = false;
    for (const auto& r : rows) {
        echo |= r->cols[ColCommand] == "C-ECHO-RQ";
        store |= r->cols[ColCommand] == "C-STORE-RQ";
    }
    EXPECT_TRUE(echo);
    EXPECT_FALSE(store);
}

TEST_F(Decoder, GapBeforeAnyStateStartsThatSideHunting) {
    DicomDecoder d;  // no port filter: no state before the first data
    Wire w(d);
    w.Handshake();
    const Bytes rq = EchoAssociation();
    w.Lose(0, rq.size());
    w.Send(0, Message(1, EchoRq(9)));  // held back, then delivered after the gap at close
    w.Send(1, EchoAccept());
    w.Send(1, Message(1, EchoRsp(9, 0)));
    w.Close();
    const auto rows = TakeRows(d);
    bool rsp = false;
    for (const auto& r : rows) rsp |= r->cols[ColCommand] == "C-ECHO-RSP";
    EXPECT_TRUE(rsp) << Summary(rows);
}

TEST_F(Decoder, DifferingRetransmissionIsToldInTheMessageRowAndTheTrafficSummary) {
    wire.Handshake();
    const std::uint32_t streamStart = wire.seq[0];
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ImplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}));
    const Bytes ds = Cat({ElemImplicit(0x0010, 0x0010, Str("DOE^JANE")), ElemImplicit(0x7FE0, 0x0010, Bytes(3000, 0x11))});
    const Bytes store = Cat({PData(1, 3, StoreRq(1, CtImage, "1.2.3")), PData(1, 2, ds)});
    // The second half arrives first, then a copy of it with 3 other bytes, then the first half.
    const std::size_t half = store.size() / 2;
    const std::uint32_t at = wire.seq[0];
    Bytes other(store.begin() + static_cast<std::ptrdiff_t>(half), store.end());
    for (std::size_t i = 100; i < 103; ++i) other[i] ^= 0xFF;
    wire.seq[0] = at + static_cast<std::uint32_t>(half);
    wire.Send(0, Bytes(store.begin() + static_cast<std::ptrdiff_t>(half), store.end()));
    wire.seq[0] = at + static_cast<std::uint32_t>(half);
    wire.Send(0, other);
    wire.seq[0] = at;
    wire.Send(0, Bytes(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(half)));
    wire.seq[0] = at + static_cast<std::uint32_t>(store.size());
    wire.Send(1, PData(1, 3, StoreRsp(1, 0, CtImage)));
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 4u) << Summary(rows);
    const std::string text = "Retransmitted data differed from the first copy (3 bytes at offset " +
                             std::to_string(at - streamStart + half + 100) + ")";
    std::vector<std::string> lines;
    DetailLines(*rows[1], lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], text + ".");
    EXPECT_EQ(rows[1]->cols[ColPatient], "DOE^JANE");  // the first copy was used
    DetailLines(*rows[2], lines);
    EXPECT_TRUE(lines.empty() || lines[0].find("differed") == std::string::npos);
    EXPECT_NE(rows[3]->detailText.find("\r\n    " + text + "\r\n"), std::string::npos) << rows[3]->detailText;
}

// Stream offsets (from the first P-DATA-TF byte) that the recorder would leave out, asked after
// each segment as the recorder does; the segments are `cut` bytes long.
std::vector<bool> LeftOutOffsets(test::Wire& wire, DicomDecoder& decoder, const Bytes& stream, std::size_t cut) {
    std::vector<bool> out(stream.size(), false);
    for (std::size_t at = 0; at < stream.size(); at += cut) {
        const std::size_t n = std::min(cut, stream.size() - at);
        const TcpSegment s = wire.Segment(0, TcpAck, stream.data() + at, n);
        wire.Feed(s);
        wire.seq[0] += static_cast<std::uint32_t>(n);
        PayloadRanges leaveOut;
        TcpTracker::Hold g(decoder);
        decoder.PayloadToRecord(s, leaveOut);
        for (std::size_t i = 0; i < leaveOut.count; ++i)
            for (std::uint32_t k = leaveOut.ranges[i].begin; k < leaveOut.ranges[i].end; ++k) out[at + k] = true;
    }
    return out;
}

TEST_F(Decoder, PayloadToRecordNamesExactlyThePixelValues) {
    // Implicit VR data set: 5,000 bytes of elements, Pixel Data of 20,000 bytes, then a trailer,
    // in two P-DATA-TF PDUs split inside the pixel values and followed by the next command.
    Bytes ds = ElemImplicit(0x0010, 0x0010, Str("PIXEL^TEST"));
    ds = Cat({ds, ElemImplicit(0x0009, 0x0010, Bytes(5000 - ds.size() - 8, 'x'))});
    ASSERT_EQ(ds.size(), 5000u);
    ds = Cat({ds, ElemImplicit(0x7FE0, 0x0010, Bytes(20000, 0x11)), ElemImplicit(0xFFFA, 0xFFFA, Bytes(100, 0x22))});
    const Bytes command = PData(1, 3, StoreRq(1, CtImage, "1.2.3"));
    const Bytes stream = Cat({command, PData(1, 0, Bytes(ds.begin(), ds.begin() + 12000)),
                              PData(1, 2, Bytes(ds.begin() + 12000, ds.end())), PData(1, 3, StoreRq(2, CtImage, "1.2.4"))});
    // Pixel values: 12 + [5008, 12000) in the first data PDU, 12 + [0, 13008) in the second.
    const std::size_t first = command.size() + 12;
    const std::size_t second = first + 12000 + 12;
    std::vector<bool> expected(stream.size(), false);
    for (std::size_t k = first + 5008; k < first + 12000; ++k) expected[k] = true;
    for (std::size_t k = second; k < second + 13008; ++k) expected[k] = true;

    // Segments that start and end inside headers, one byte each, and one segment for everything.
    for (const std::size_t cut : {std::size_t{1000}, std::size_t{7}, std::size_t{1}, stream.size()}) {
        SCOPED_TRACE(cut);
        DicomDecoder d;
        test::Wire w(d);
        w.Handshake();
        w.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ImplicitLE}}}));
        w.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}));
        const std::vector<bool> got = LeftOutOffsets(w, d, stream, cut);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < stream.size(); ++k) wrong += got[k] != expected[k];
        EXPECT_EQ(wrong, 0u);
        const auto rows = TakeRows(d);
        ASSERT_EQ(rows.size(), 2u) << Summary(rows);
        EXPECT_EQ(rows[1]->dataBytes.size(), 5000u);
        EXPECT_EQ(rows[1]->cols[ColPatient], "PIXEL^TEST");
    }
}

TEST_F(Decoder, IconPixelDataInsideASequenceIsNotTheImage) {
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    // Icon Image Sequence of undefined length holding an item with its own Pixel Data.
    Bytes seq{0x88, 0x00, 0x00, 0x02, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes item{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes icon = ElemExplicit(0x7FE0, 0x0010, "OB", Bytes(4000, 0x33));
    const Bytes itemEnd{0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0};
    const Bytes seqEnd{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    const Bytes ds = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("ICON^TEST")), seq, item, icon, itemEnd, seqEnd,
                          ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(8000, 0x44))});
    const Bytes pdu = PData(1, 2, ds);
    const std::uint32_t start = wire.seq[0];
    // Deliver so that the scan first stops inside the icon's value.
    wire.Send(0, Bytes(pdu.begin(), pdu.begin() + 100));
    auto* r = &Dec()->dirs[0];
    EXPECT_FALSE(r->message.pixelFound);
    wire.Send(0, Bytes(pdu.begin() + 100, pdu.end() - 3000));
    ASSERT_TRUE(r->message.pixelFound);
    const std::size_t imageAt = ds.size() - 8000;
    EXPECT_EQ(r->message.pixelOffset, imageAt);
    EXPECT_TRUE(r->pixelRange.set);
    EXPECT_EQ(r->pixelRange.end - start, static_cast<std::uint32_t>(pdu.size()));
    wire.Send(0, Bytes(pdu.end() - 3000, pdu.end()));
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->dataBytes.size(), imageAt - 12);
    EXPECT_EQ(rows[1]->cols[ColPatient], "ICON^TEST");
}

TEST_F(Decoder, UnknownSequenceOfUndefinedLengthIsReadAsImplicitVr) {
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    // A private sequence that a relay did not know, kept as "UN" of undefined length: its
    // items and elements are implicit VR little endian, also inside an explicit VR data set.
    const Bytes un{0x09, 0x00, 0x10, 0x10, 'U', 'N', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes item{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes inner = Cat({ElemImplicit(0x0009, 0x0010, Str("VENDOR")), ElemImplicit(0x0009, 0x1001, Bytes(300, 'v'))});
    const Bytes itemEnd{0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0};
    const Bytes seqEnd{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    const Bytes ds = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("UN^TEST")), un, item, inner, itemEnd, seqEnd,
                          ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(8000, 0x44))});
    const Bytes pdu = PData(1, 2, ds);
    const std::size_t imageAt = ds.size() - 8000;  // the first pixel value byte
    // Delivered in pieces, so that the search stops inside the sequence and resumes there.
    for (std::size_t at = 0; at < pdu.size(); at += 50) {
        const std::size_t end = std::min(pdu.size(), at + 50);
        wire.Send(0, Bytes(pdu.begin() + static_cast<std::ptrdiff_t>(at), pdu.begin() + static_cast<std::ptrdiff_t>(end)));
        if (end == 300) {  // inside the sequence
            ASSERT_FALSE(Dec()->dirs[0].message.pixelFound);
        }
        if (end >= 12 + imageAt + 50 && end < pdu.size()) {
            ASSERT_TRUE(Dec()->dirs[0].message.pixelFound) << end;
            EXPECT_EQ(Dec()->dirs[0].message.pixelOffset, imageAt);
            EXPECT_TRUE(Dec()->dirs[0].pixelRange.set);
        }
    }
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->dataBytes.size(), imageAt - 12);
    EXPECT_EQ(rows[1]->cols[ColPatient], "UN^TEST");
}

TEST_F(Decoder, PixelRangeEndsWithADefinedLengthValue) {
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    wire.Send(0, PData(1, 3, StoreRq(1, CtImage, "1.2.3")));
    const Bytes head = ElemExplicit(0x0010, 0x0010, "PN", Str("PAD^TEST"));
    const Bytes ds = Cat({head, ElemExplicit(0x7FE0, 0x0010, "OB", Bytes(1000, 1)),
                          ElemExplicit(0xFFFC, 0xFFFC, "OB", Bytes(500, 0))});
    const Bytes pdu = PData(1, 2, ds);
    const std::uint32_t start = wire.seq[0];
    wire.Send(0, Bytes(pdu.begin(), pdu.begin() + 200));
    const auto& r = Dec()->dirs[0];
    ASSERT_TRUE(r.pixelRange.set);
    // The range covers the pixel values still to come, and ends with the value.
    EXPECT_EQ(r.pixelRange.start - start, 200u);
    EXPECT_EQ(r.pixelRange.end - start, 12 + head.size() + 12 + 1000);
}

// Hostile streams: at most the rows described, no crash, no hang, bounded memory.
TEST(Hostile, RandomBytesOnTheDicomPort) {
    std::mt19937 rng(1234);
    for (const bool withSyn : {true, false}) {
        DicomDecoder d;
        d.SetPortFilter("104");
        Wire w(d);
        if (withSyn) w.Handshake();
        Bytes noise(1 << 20);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        w.Send(0, noise, 1400);
        w.Send(1, noise, 700);
        for (const auto& [c, dec] : DecoderProbe::ConnDecs(d))
            for (const auto& r : dec->dirs) EXPECT_LE(r.frame.huntBytes.size(), 11u);
        w.Close();
        for (const auto& r : TakeRows(d)) EXPECT_EQ(r->kind, RowKind::Info) << r->cols[ColCommand];
    }
}

TEST(Hostile, HugeLengthsAreStreamedNotAllocated) {
    DicomDecoder d;
    d.SetPortFilter("104");
    Wire w(d);
    w.Handshake();
    w.Send(0, EchoAssociation());
    w.Send(1, EchoAccept());
    // A P-DATA-TF of length 0xFFFFFFFF whose one PDV claims nearly as much.
    Bytes pdu{4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 1, 0};
    w.Send(0, pdu);
    w.Send(0, Bytes(3 << 20, 0x20), 65000);
    const auto& r = DecoderProbe::ConnDecs(d).begin()->second->dirs[0];
    EXPECT_EQ(r.frame.state, DecoderProbe::FrameState::InPData);
    EXPECT_EQ(r.buffers.dataBuf.size(), 0u);  // no command: the data set is ignored
    // An A-ASSOCIATE-AC header of 0xFFFFFFFF is no boundary: the server side hunts.
    Bytes ac{2, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    w.Send(1, Cat({ac, Bytes(100, 0)}));
    EXPECT_EQ(DecoderProbe::ConnDecs(d).begin()->second->dirs[1].frame.state, DecoderProbe::FrameState::Hunting);
}

TEST(Hostile, OversizedCommandIsDroppedWithItsRest) {
    DicomDecoder d;
    d.SetPortFilter("104");
    Wire w(d);
    w.Handshake();
    w.Send(0, EchoAssociation());
    w.Send(1, EchoAccept());
    // 70,000 bytes of command in three fragments; the last ones look like a command start.
    const Bytes big = Command(ElemImplicit(0x0000, 0x0902, Bytes(70000, 0x41)));
    w.Send(0, PData(1, 1, Bytes(big.begin(), big.begin() + 40000)));
    w.Send(0, PData(1, 1, Bytes(big.begin() + 40000, big.begin() + 69990)));
    w.Send(0, PData(1, 3, EchoRq(5)));  // the last fragment of the dropped command
    w.Send(0, PData(1, 2, Bytes(100, 0)));
    w.Send(0, Message(1, EchoRq(6)));
    const auto rows = TakeRows(d);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColCommand], "C-ECHO-RQ");
    EXPECT_EQ(DecoderProbe::ConnDecs(d).begin()->second->pendingRqs.count(6), 1u);
    EXPECT_EQ(DecoderProbe::ConnDecs(d).begin()->second->pendingRqs.count(5), 0u);
}

TEST(Hostile, ManyBoundariesAreHuntedIterativelyInLinearTime) {
    // A release request, then a byte that fails the next header, again and again: each failure
    // re-enters the hunt, which used to recurse once per boundary.
    DicomDecoder d;
    d.SetPortFilter("104");
    Wire w(d);
    Bytes stream;
    for (int i = 0; i < 200000; ++i) {
        const Bytes rq = ReleaseRq();
        stream.insert(stream.end(), rq.begin(), rq.end());
        stream.push_back(0x09);
    }
    w.Send(0, stream, 1 << 20);
    const auto* dec = DecoderProbe::ConnDecs(d).begin()->second.get();
    EXPECT_TRUE(dec->releaseRqSeen);
    EXPECT_LE(dec->dirs[0].frame.huntBytes.size(), 11u);
}

TEST(Hostile, EndlesslyNestedDataSet) {
    DicomDecoder d;
    d.SetPortFilter("104");
    Wire w(d);
    w.Handshake();
    w.Send(0, AssociateRq("SCP", "SCU", {{1, StudyFind, {ExplicitLE}}}));
    w.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    w.Send(0, PData(1, 3, FindRq(1, StudyFind)));
    // Sequences in items in sequences, 50,000 levels deep, never closed; then defined-length nesting.
    const Bytes level{0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes ds;
    for (int i = 0; i < 50000; ++i) ds.insert(ds.end(), level.begin(), level.end());
    Bytes nested = ElemExplicit(0x0010, 0x0010, "PN", Str("DEEP"));
    for (int i = 0; i < 200; ++i) {
        Bytes item{0xFE, 0xFF, 0x00, 0xE0};
        Put32(item, static_cast<std::uint32_t>(nested.size()), false);
        nested = ElemExplicit(0x0008, 0x1115, "SQ", Cat({item, nested}));
    }
    w.Send(0, PData(1, 2, Cat({nested, ds})), 16000);
    const auto rows = TakeRows(d);
    ASSERT_EQ(rows.size(), 2u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColCommand], "C-FIND-RQ");
}

TEST(Hostile, MutatedExchangesNeverBreakTheDecoder) {
    // A whole exchange, with a few bytes changed at random and cut at random, both directions.
    const Bytes ds = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("MUT^ANT")),
                          Bytes{0x08, 0x00, 0x00, 0x02, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0,
                                0xFF, 0xFF, 0xFF, 0xFF},
                          ElemExplicit(0x0008, 0x0050, "SH", Str("ACC")), ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(600, 1))});
    const Bytes client = Cat({AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}, {3, StudyFind, {ImplicitLE}}}, 16384,
                                          UserIdentityItem(2, "user", "pass")),
                              Message(1, StoreRq(1, CtImage, "1.2.3"), &ds), Message(3, FindRq(2, StudyFind), &ds),
                              ReleaseRq()});
    const Bytes server = Cat({AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}, {3, 0, ImplicitLE}}),
                              Message(1, StoreRsp(1, 0, CtImage)), Message(3, FindRsp(2, 0xFF00, true), &ds),
                              Message(3, FindRsp(2, 0, false)), Abort(2, 1)});
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes c = client, sv = server;
        for (Bytes* b : {&c, &sv}) {
            const int flips = static_cast<int>(rng() % 6);
            for (int i = 0; i < flips; ++i) (*b)[rng() % b->size()] = static_cast<std::uint8_t>(rng());
            if (rng() % 4 == 0) b->resize(rng() % b->size() + 1);
        }
        DicomDecoder d;
        d.SetPortFilter(round % 2 ? "104" : "");
        Wire w(d);
        if (round % 3) w.Handshake();
        const std::size_t seg = 1 + rng() % 700;
        w.Send(0, Bytes(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2)), seg);
        w.Send(1, sv, seg);
        w.Send(0, Bytes(c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end()), seg);
        if (round % 5 == 0) w.Lose(0, 3);
        w.Send(0, Message(1, EchoRq(9)), seg);
        w.Close();
        d.NoAnswerCheck(w.time + 10);
        for (const auto& r : TakeRows(d)) EXPECT_EQ(r->detailText.find("pass"), std::string::npos);
    }
}

TEST_F(Decoder, PayloadToRecordLeavesOutWhatTheHuntPassesOver) {
    // Joined in the middle of a store: the rest of its pixel data, then the next store whole.
    const Bytes tail(3000, 0x11);
    Bytes ds = ElemImplicit(0x0010, 0x0010, Str("NEXT^ONE"));
    ds = Cat({ds, ElemImplicit(0x7FE0, 0x0010, Bytes(2000, 0x22))});
    const Bytes command = PData(1, 3, StoreRq(2, CtImage, "1.2.4"));
    const Bytes stream = Cat({tail, command, PData(1, 2, ds)});
    // The hunted bytes, and the pixel values: the transfer syntax was negotiated before the
    // capture started, and the pixel data is found by the one guessed from the data set.
    std::vector<bool> expected(stream.size(), false);
    for (std::size_t k = 0; k < tail.size(); ++k) expected[k] = true;
    for (std::size_t k = tail.size() + command.size() + 12 + 24; k < stream.size(); ++k) expected[k] = true;
    for (const std::size_t cut : {std::size_t{1000}, stream.size()}) {
        SCOPED_TRACE(cut);
        DicomDecoder d;
        d.SetPortFilter("104");
        test::Wire w(d);
        const std::vector<bool> got = LeftOutOffsets(w, d, stream, cut);
        std::size_t wrong = 0, last = 0;
        for (std::size_t k = 0; k < stream.size(); ++k) {
            if (got[k] == expected[k]) continue;
            ++wrong;
            last = k;
        }
        // The last 11 bytes of each of the three segments hunted through are kept: the hunt goes
        // on over them in the next one.
        EXPECT_EQ(wrong, cut < stream.size() ? 3 * 11u : 0u) << last;
        const auto rows = TakeRows(d);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->cols[ColSize], "2,024") << Summary(rows);
    }
}

TEST_F(Decoder, PayloadToRecordLeavesOutBytesNotFramedYetOnlyInDicomConnections) {
    // Held-back bytes and repeats of bytes delivered before, in an association: left out whole,
    // whatever they hold; repeats of held-back bytes let through by the same copy are framed now.
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ImplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ImplicitLE}}));
    const Bytes command = PData(1, 3, StoreRq(1, CtImage, "1.2.3"));
    const std::uint32_t at = wire.seq[0];
    auto leftOut = [this](const TcpSegment& s) {
        wire.Feed(s);
        PayloadRanges r;
        TcpTracker::Hold g(decoder);
        decoder.PayloadToRecord(s, r);
        std::string text;
        for (std::size_t i = 0; i < r.count; ++i)
            text += std::to_string(r.ranges[i].begin) + "-" + std::to_string(r.ranges[i].end) + " ";
        return text;
    };
    wire.seq[0] = at + 10;
    EXPECT_EQ(leftOut(wire.Segment(0, TcpAck, command.data() + 10, command.size() - 10)),
              "0-" + std::to_string(command.size() - 10) + " ");
    wire.seq[0] = at;
    EXPECT_EQ(leftOut(wire.Segment(0, TcpAck, command.data(), 20)), "");  // 10 new bytes, then held ones
    EXPECT_EQ(leftOut(wire.Segment(0, TcpAck, command.data(), 5)), "0-5 ");    // delivered before
    EXPECT_EQ(TakeRows(decoder).size(), 1u);  // the association; the store waits for its data set

    // A connection that is not DICOM keeps everything.
    DicomDecoder other;
    test::Wire http(other);
    http.Handshake();
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    http.seq[0] += 4;
    const TcpSegment late = http.Segment(0, TcpAck, reinterpret_cast<const std::uint8_t*>(get.data()) + 4, get.size() - 4);
    http.Feed(late);
    http.seq[0] -= 4;
    http.Feed(http.Segment(0, TcpAck, reinterpret_cast<const std::uint8_t*>(get.data()), 4));
    PayloadRanges r;
    other.PayloadToRecord(late, r);
    EXPECT_EQ(r.count, 0u);
}

}  // namespace
}  // namespace lt::test
