// Stores linked to the C-MOVE or C-GET that caused them: real captures, and rows made by hand for
// what the captured SCPs never do (stores that do not name their retrieve).
#include "decoder/SubOperations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/Builders.h"
#include "decoder/Details.h"
#include "vocabulary/CommandFields.h"

namespace lt::test {
namespace {

// "connection:command -> link" for every store row and the text of every final retrieve response.
struct Links {
    // Kept in row order, requests and responses mixed as they were captured.
    std::vector<std::string> stores;
    // A later final response on the same connection replaces the earlier text.
    std::map<std::string, std::string> finals;  // "#connection" -> subOperationText
};

Links LinksOf(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    Links links;
    for (const auto& row : rows) {
        // Turns a response's command field into that of its request, so one comparison covers both
        // C-STORE-RQ and C-STORE-RSP.
        const std::uint16_t request = RequestField(row->commandField);
        // Other rows can carry a command field too, such as the one for a request left without a
        // final response. They would add stores that were never sent.
        if (row->event != EventKind::DimseRequest && row->event != EventKind::DimseResponse) continue;
        if (request == CStoreRq) {
            // The link reads as connection, slash, Message ID: "2/1" is the retrieve with Message
            // ID 1 on association 2. A dash stands for a store without a link.
            std::string link = row->retrieveLinked ? std::to_string(row->retrieveConnection) + "/" +
                                                         std::to_string(row->retrieveMessageId)
                                                   : "-";
            links.stores.push_back(row->cols[ColNum] + ":" + row->cols[ColCommand] + " -> " + link);
        }
        // Pending responses are passed over, as the summary is expected on the final one.
        if ((request == CMoveRq || request == CGetRq) && row->finalResponse)
            links.finals["#" + row->cols[ColNum]] = row->subOperationText;
    }
    return links;
}

TEST(SubOperationsFixtures, StoresOfRealRetrievesAreLinkedAndCounted) {
    // Shared by three captures with the same three stores, whose SCPs differ in whether the stores
    // name their move. Where they do not, the case appends a note to this text.
    const std::string move3 =
        "Sub-operations seen in this capture\r\nAssociation 2 (LT_PACS to LT_VIEWER): 3 stores\r\n"
        "Stores seen: 3 answered 0000 Success\r\nSCP reports 3 completed, 3 stores seen: every one seen";
    struct Case {
        std::string file;
        std::string ports;
        std::vector<std::string> stores;
        std::map<std::string, std::string> finals;
    };
    // Each store is expected twice, as request and as response. In the concurrent capture the
    // links cross: association 3 serves the move on association 2, and association 4 the one on
    // association 1.
    const std::vector<Case> cases = {
        {"move.pcap", "104,11112",
         {"2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1", "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1",
          "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1"},
         {{"#1", move3}}},
        // Orthanc fills in the Move Originator fields too.
        {"move-orthanc.pcap", "104,11112",
         {"2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1", "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1",
          "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1"},
         {{"#1", move3}}},
        // A dcmjs-dimse SCP leaves them out: its stores are matched by the move destination, the
        // SCP's address and the time, and the final response (its only one) says so.
        {"move-dcmjs.pcap", "104,11112",
         {"2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1", "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1",
          "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1"},
         {{"#1", move3 + "\r\nSome stores do not name their C-MOVE: they were matched by the move destination, the "
                         "SCP's address and the time"}}},
        {"get.pcap", "104,11112",
         {"1:C-STORE-RQ -> 1/1", "1:C-STORE-RSP -> 1/1"},
         {{"#1", "Sub-operations seen in this capture\r\nOn this association: one store\r\nStores seen: 1 answered "
                 "0000 Success\r\nSCP reports 1 completed, 1 store seen: every one seen"}}},
        // Both requestors use Message ID 1; the stores name their requestor's AE title.
        {"move-concurrent.pcap", "104,11112",
         {"3:C-STORE-RQ -> 2/1", "4:C-STORE-RQ -> 1/1", "3:C-STORE-RSP -> 2/1", "4:C-STORE-RSP -> 1/1",
          "4:C-STORE-RQ -> 1/1", "4:C-STORE-RSP -> 1/1", "4:C-STORE-RQ -> 1/1", "4:C-STORE-RSP -> 1/1"},
         {{"#1", "Sub-operations seen in this capture\r\nAssociation 4 (LT_PACS to LT_VIEWER): 3 stores\r\n"
                 "Stores seen: 3 answered 0000 Success\r\nSCP reports 3 completed, 3 stores seen: every one seen"},
          {"#2", "Sub-operations seen in this capture\r\nAssociation 3 (LT_PACS to LT_VIEWER): one store\r\n"
                 "Stores seen: 1 answered 0000 Success\r\nSCP reports 1 completed, 1 store seen: every one seen"}}},
        // The destination's port is not decoded by default: no sub-association is seen.
        {"move-unlisted-port.pcap", "104,11112",
         {},
         {{"#1", "Sub-operations seen in this capture\r\nThe sub-association to LT_FAR_VIEWER was not seen in "
                 "this capture: it used a port not in the port list, or it was not captured\r\nSCP reports 3 "
                 "completed, 0 stores seen: 3 stores not captured or on another port"}}},
        {"move-unlisted-port.pcap", "",
         {"2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1", "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1",
          "2:C-STORE-RQ -> 1/1", "2:C-STORE-RSP -> 1/1"},
         {{"#1", "Sub-operations seen in this capture\r\nAssociation 2 (LT_PACS to LT_FAR_VIEWER): 3 stores\r\n"
                 "Stores seen: 3 answered 0000 Success\r\nSCP reports 3 completed, 3 stores seen: every one seen"}}},
        // A move to a destination the SCP does not know: no store was to be seen.
        {"stats/move-unknown-destination.pcap", "104,11112",
         {},
         {{"#1", "Sub-operations seen in this capture\r\nThe sub-association to LT_NOWHERE was not seen in this "
                 "capture\r\nSCP reports 0 completed, 0 stores seen: no sub-operation was made"}}},
        // Stores that are no retrieve's stay unlinked.
        {"store-three-images.pcap", "104,11112",
         {"1:C-STORE-RQ -> -", "1:C-STORE-RSP -> -", "1:C-STORE-RQ -> -", "1:C-STORE-RSP -> -",
          "1:C-STORE-RQ -> -", "1:C-STORE-RSP -> -"},
         {}},
    };
    for (const Case& c : cases) {
        const auto rows = ReadFixture(c.file, c.ports);
        const Links links = LinksOf(rows);
        // Whole lists are compared, so a store that is missing, extra or out of order fails as
        // well as one with a wrong link.
        EXPECT_EQ(links.stores, c.stores) << c.file << " ports " << c.ports;
        EXPECT_EQ(links.finals, c.finals) << c.file << " ports " << c.ports;
    }
}

TEST(SubOperationsFixtures, LinkedStoresSayWhichRetrieveTheyServe) {
    for (const char* file : {"move.pcap", "move-dcmjs.pcap"}) {
        SCOPED_TRACE(file);
        // The dcmjs-dimse SCP's stores carry no Move Originator fields: their requests say how
        // they were matched.
        const bool named = std::string(file) == "move.pcap";
        const auto rows = ReadFixture(file);
        std::vector<std::string> lines;
        int stores = 0;
        for (const auto& row : rows) {
            // The move's own rows are skipped here. Responses stay in, so three stores give the
            // six rows counted at the end.
            if (RequestField(row->commandField) != CStoreRq) continue;
            ++stores;
            DetailLines(*row, lines);
            // Guards the reads below, which go as far as index 2 when the matching note is there.
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines.front(), "Sub-operation of C-MOVE #1 on association 1");
            // Index of the line after the link. The note about matching moves it on by one, so the
            // empty line is at 2 for a dcmjs-dimse request and at 1 otherwise.
            std::size_t next = 1;
            // Just the request explains how it was matched; its response has the link line alone.
            if (!named && row->commandField == CStoreRq)
                EXPECT_EQ(lines.at(next++), "Matched by the move destination, the SCP's address and the time: the "
                                            "store does not name its C-MOVE.");
            EXPECT_EQ(lines.at(next), "") << "the link stands apart from what follows";
        }
        EXPECT_EQ(stores, 6);
    }
}

// Rows as the decoder makes them, by hand.
class Rows : public ::testing::Test {
protected:
    // Command elements are all in group 0000 and in implicit VR, so the element number and the
    // value are enough.
    static Bytes Elem(std::uint16_t e, const Bytes& v) { return ElemImplicit(0x0000, e, v); }
    static IpAddress Ip(const char* text) {
        IpAddress a;
        IpAddress::ParseV4(text, a);
        return a;
    }

    // Client and server are named the same way whichever side sends; side decides which of them
    // becomes the source. Each call moves the clock on by 0.01 s, so rows are dated in the order
    // they are built, not the order they are fed.
    MsgRow Row(EventKind event, std::int32_t conn, int side, const char* client, const char* server,
               const char* clientIp = "10.0.0.1", const char* serverIp = "10.0.0.2") {
        MsgRow row;
        row.event = event;
        row.connection = conn;
        // The connection is held both as a number and as column text, and the two have to agree as
        // they do in decoded rows.
        row.cols[ColNum] = std::to_string(conn);
        row.side = static_cast<std::int8_t>(side);
        row.time = (time += 0.01);
        RowEndpoint a{Ip(clientIp), 50000, client};
        RowEndpoint b{Ip(serverIp), 104, server};
        row.source = side == 0 ? a : b;
        row.destination = side == 0 ? b : a;
        return row;
    }
    MsgRow Opened(std::int32_t conn, const char* scp, const char* destination, const char* scpIp = "10.0.0.2") {
        return Row(EventKind::AssociationAccepted, conn, 0, scp, destination, scpIp, "10.0.0.3");
    }
    // The titles A and B belong to no other row, so the connection number alone has to tell which
    // association ended.
    MsgRow Ended(std::int32_t conn) { return Row(EventKind::AssociationReleased, conn, 0, "A", "B"); }
    MsgRow MoveRq(std::int32_t conn, std::uint16_t id, const char* scu, const char* destination) {
        MsgRow row = Row(EventKind::DimseRequest, conn, 0, scu, "PACS");
        row.commandField = CMoveRq;
        row.messageId = id;
        // The move destination (0000,0600) is given in the command bytes alone, so matching by
        // destination depends on reading it from there.
        row.cmdBytes = Command(Cat({Elem(0x0100, US(CMoveRq)), Elem(0x0110, US(id)), Elem(0x0600, Str(destination))}));
        return row;
    }
    // A C-GET has no destination, as its stores come back on the same association, so the row
    // needs no command bytes.
    MsgRow GetRq(std::int32_t conn, std::uint16_t id) {
        MsgRow row = Row(EventKind::DimseRequest, conn, 0, "WS", "PACS");
        row.commandField = CGetRq;
        row.messageId = id;
        return row;
    }
    MsgRow RetrieveRsp(std::int32_t conn, std::uint16_t field, std::uint16_t id, const char* scu, std::uint16_t completed,
                       std::uint16_t failed, std::uint16_t warning) {
        MsgRow row = Row(EventKind::DimseResponse, conn, 1, scu, "PACS");
        row.commandField = field;
        row.respondedId = id;
        row.finalResponse = true;
        row.hasStatus = true;
        // The counts the summary compares with the stores seen: completed in (0000,1021), failed
        // in 1022 and warning in 1023. Their order here is also the order of the last three
        // parameters.
        row.cmdBytes = Command(Cat({Elem(0x0100, US(field)), Elem(0x0120, US(id)), Elem(0x0900, US(0)),
                                    Elem(0x1021, US(completed)), Elem(0x1022, US(failed)), Elem(0x1023, US(warning))}));
        return row;
    }
    // A store from the SCP (side 0 on its sub-association, 1 on a C-GET's), optionally naming its retrieve.
    MsgRow StoreRq(std::int32_t conn, int side, std::uint16_t id, const char* originator = nullptr,
                   std::uint16_t originatorId = 0, const char* scpIp = "10.0.0.2") {
        // Side 0 opens from the SCP towards the viewer, as for a C-MOVE. Side 1 is the SCP
        // answering on the requestor's own association, as for a C-GET.
        MsgRow row = side == 0 ? Row(EventKind::DimseRequest, conn, 0, "PACS", "VIEWER", scpIp, "10.0.0.3")
                               : Row(EventKind::DimseRequest, conn, 1, "WS", "PACS");
        row.commandField = CStoreRq;
        row.messageId = id;
        Bytes elements = Cat({Elem(0x0100, US(CStoreRq)), Elem(0x0110, US(id))});
        // The Move Originator title and Message ID are added together or not at all, so a store
        // either names its retrieve fully or has to be matched some other way.
        if (originator != nullptr)
            elements = Cat({elements, Elem(0x1030, Str(originator)), Elem(0x1031, US(originatorId))});
        row.cmdBytes = Command(elements);
        return row;
    }
    // The receiver of the store answers, so the sides are the reverse of StoreRq: 1 on a
    // sub-association, 0 on a C-GET's.
    MsgRow StoreRsp(std::int32_t conn, int side, std::uint16_t id, std::uint16_t status) {
        MsgRow row = side == 1 ? Row(EventKind::DimseResponse, conn, 1, "PACS", "VIEWER", "10.0.0.2", "10.0.0.3")
                               : Row(EventKind::DimseResponse, conn, 0, "WS", "PACS");
        row.commandField = CStoreRsp;
        row.respondedId = id;
        row.hasStatus = true;
        row.status = status;
        row.finalResponse = true;
        return row;
    }
    // Takes the caller's row by reference, so that the test can read the link and text OnRow
    // writes into it. The overload below takes temporaries whose result is not needed.
    void Feed(MsgRow& row) { links.OnRow(row); }
    void Feed(MsgRow&& row) { links.OnRow(row); }
    // Works on a copy: the caller gets the link as text, written as in LinksOf, and its own row
    // stays as it was.
    std::string Link(MsgRow row) {
        Feed(row);
        return row.retrieveLinked ? std::to_string(row.retrieveConnection) + "/" + std::to_string(row.retrieveMessageId)
                                  : "-";
    }
    std::string Text(MsgRow row) {
        links.OnRow(row);
        return row.subOperationText;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with nothing held.
    SubOperations links;
    double time = 1'700'000'000.0;
};

TEST_F(Rows, StoresThatDoNotNameTheirMoveAreMatchedByDestinationScpAndTime) {
    // The move has to come before the association it causes, because that association is matched
    // to a move already waiting when it opens.
    Feed(MoveRq(1, 7, "UI", "VIEWER"));
    Feed(Opened(2, "PACS", "VIEWER"));
    MsgRow first = StoreRq(2, 0, 1);
    Feed(first);
    EXPECT_EQ(first.subOperationText,
              "Sub-operation of C-MOVE #7 on association 1\r\nMatched by the move destination, the SCP's address and "
              "the time: the store does not name its C-MOVE.");
    // With the first store these make nine. Seven are answered with success and the eighth with
    // B000, which leaves the ninth as the one without response in the summary.
    for (std::uint16_t id = 2; id <= 9; ++id) EXPECT_EQ(Link(StoreRq(2, 0, id)), "1/7");
    for (std::uint16_t id = 1; id <= 7; ++id) EXPECT_EQ(Link(StoreRsp(2, 1, id, 0x0000)), "1/7");
    EXPECT_EQ(Link(StoreRsp(2, 1, 8, 0xB000)), "1/7");
    // Another SCP, another destination, or a store before the move: not this move's.
    EXPECT_EQ(Link(StoreRq(5, 0, 1, nullptr, 0, "10.0.0.9")), "-");
    // The sub-association ends before the move's final response, so its count and titles must
    // outlast it for the summary.
    Feed(Ended(2));
    EXPECT_EQ(Text(RetrieveRsp(1, CMoveRsp, 7, "UI", 10, 0, 0)),
              "Sub-operations seen in this capture\r\nAssociation 2 (PACS to VIEWER): 9 stores\r\nStores seen: 7 "
              "answered 0000 Success, 1 answered B000 Warning: coercion of data elements, 1 without response\r\nSCP reports 10 completed, 9 "
              "stores seen: one store not captured or on another port\r\nSome stores do not name their C-MOVE: they "
              "were matched by the move destination, the SCP's address and the time");
    // The final response closes the move, and nothing is left even though association 1 itself has
    // not ended.
    EXPECT_EQ(links.OpenRetrieves(), 0u);
    EXPECT_EQ(links.TrackedConnections(), 0u);
}

TEST_F(Rows, CountsAgainstTheScpsReport) {
    // completed, failed, warning reported; stores seen -> the comparison.
    const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, int, std::string>> cases = {
        {2, 0, 0, 2, "SCP reports 2 completed, 2 stores seen: every one seen"},
        {2, 0, 0, 0, "SCP reports 2 completed, 0 stores seen: 2 stores not captured or on another port"},
        {1, 2, 0, 1, "SCP reports 1 completed, 2 failed, 1 store seen: the failed ones sent no store that was seen"},
        {1, 2, 0, 3, "SCP reports 1 completed, 2 failed, 3 stores seen: every one seen, failed ones included"},
        {1, 0, 1, 1, "SCP reports 1 completed, 1 warning, 1 store seen: one store not captured or on another port"},
        {1, 0, 0, 3, "SCP reports 1 completed, 3 stores seen: 2 stores more than the SCP reports"},
    };
    // Each case takes two numbers, the move's association and its sub-association: 10 and 11, then
    // 12 and 13, up to 20 and 21. That stays clear of 50 and 51 used below.
    std::int32_t conn = 10;
    for (const auto& [completed, failed, warning, seen, expected] : cases) {
        Feed(MoveRq(conn, 3, "UI", "VIEWER"));
        Feed(Opened(conn + 1, "PACS", "VIEWER"));
        // These stores name their move, so the link does not depend on the matching and the
        // summary needs no note about it.
        for (int i = 0; i < seen; ++i) Feed(StoreRq(conn + 1, 0, static_cast<std::uint16_t>(i + 1), "UI", 3));
        const std::string text = Text(RetrieveRsp(conn, CMoveRsp, 3, "UI", completed, failed, warning));
        // The line break in front makes sure the sentence starts a line of its own.
        EXPECT_NE(text.find("\r\n" + expected), std::string::npos) << text;
        // Both associations end before the next case, which uses the same title, destination and
        // Message ID again.
        Feed(Ended(conn + 1));
        Feed(Ended(conn));
        conn += 2;
    }
    // An association opened for the move that carried no store is named all the same.
    Feed(MoveRq(50, 1, "UI", "VIEWER"));
    Feed(Opened(51, "PACS", "VIEWER"));
    EXPECT_EQ(Text(RetrieveRsp(50, CMoveRsp, 1, "UI", 0, 0, 0)),
              "Sub-operations seen in this capture\r\nAssociation 51 (PACS to VIEWER): 0 stores\r\nSCP reports 0 "
              "completed, 0 stores seen: no sub-operation was made");
}

TEST_F(Rows, ConcurrentMovesToOneDestination) {
    // Without the Move Originator fields: each new sub-association goes to the oldest move that has
    // none yet, and keeps its stores.
    Feed(MoveRq(1, 1, "UI-A", "VIEWER"));
    // Both moves have Message ID 1, so the connection is what tells them apart.
    Feed(MoveRq(2, 1, "UI-B", "VIEWER"));
    Feed(Opened(3, "PACS", "VIEWER"));
    Feed(Opened(4, "PACS", "VIEWER"));
    // Association 4 sends first and still gets the second move: the choice was made when the
    // associations opened, not by the first store.
    EXPECT_EQ(Link(StoreRq(4, 0, 1)), "2/1");
    EXPECT_EQ(Link(StoreRq(3, 0, 1)), "1/1");
    EXPECT_EQ(Link(StoreRq(4, 0, 2)), "2/1");
    // With them, the named move wins over the guess made when the association opened.
    Feed(MoveRq(5, 9, "UI-C", "VIEWER"));
    Feed(MoveRq(6, 9, "UI-D", "VIEWER"));
    // Opens as a guess for the move on association 5, the oldest without a sub-association, since
    // those on 1 and 2 already have theirs.
    Feed(Opened(7, "PACS", "VIEWER"));
    EXPECT_EQ(Link(StoreRq(7, 0, 1, "UI-D", 9)), "6/9");
    // The guess has to be withdrawn from this move once the store named the other one. Otherwise
    // association 7 would be listed here with no stores.
    const std::string c = Text(RetrieveRsp(5, CMoveRsp, 9, "UI-C", 0, 0, 0));
    EXPECT_NE(c.find("The sub-association to VIEWER was not seen"), std::string::npos) << c;
    const std::string d = Text(RetrieveRsp(6, CMoveRsp, 9, "UI-D", 1, 0, 0));
    EXPECT_NE(d.find("Association 7 (PACS to VIEWER): one store"), std::string::npos) << d;
}

TEST_F(Rows, CGetStoresByMessageOrder) {
    Feed(GetRq(1, 4));
    // With a single C-GET waiting there is no doubt, even though the store does not name it.
    EXPECT_EQ(Link(StoreRq(1, 1, 1)), "1/4");
    Feed(GetRq(1, 5));
    // Two C-GETs now wait and the store names neither, so it goes to the older, #4, and the text
    // says that this was a guess.
    MsgRow both = StoreRq(1, 1, 2);
    Feed(both);
    EXPECT_EQ(both.subOperationText,
              "Sub-operation of C-GET #4 on association 1\r\nMatched by the order of the messages: the store does "
              "not name its C-GET, and more than one C-GET was waiting.");
    // Names Message ID 5, which wins over the older C-GET that the order alone would pick.
    EXPECT_EQ(Link(StoreRq(1, 1, 3, "WS", 5)), "1/5");
    // A store response has no originator fields. It gets its link through the Message ID of the
    // store it answers: 1 leads to C-GET 4, 3 to C-GET 5.
    EXPECT_EQ(Link(StoreRsp(1, 0, 1, 0x0000)), "1/4");
    EXPECT_EQ(Link(StoreRsp(1, 0, 3, 0xA700)), "1/5");
    EXPECT_NE(Text(RetrieveRsp(1, CGetRsp, 4, "WS", 2, 0, 0)).find("On this association: 2 stores"), std::string::npos);
    // The final response has taken #4 out of the waiting ones.
    EXPECT_EQ(Link(StoreRq(1, 1, 4)), "1/5") << "the other C-GET is the one left";
    const std::string five = Text(RetrieveRsp(1, CGetRsp, 5, "WS", 1, 1, 0));
    EXPECT_NE(five.find("Stores seen: 1 answered A700"), std::string::npos) << five;
    // A store sent by the requestor of an association is nobody's C-GET sub-operation.
    Feed(GetRq(1, 6));
    EXPECT_EQ(Link(StoreRq(2, 0, 1)), "-");
}

TEST_F(Rows, StoresNamingARetrieveWhoseRequestWasNotCaptured) {
    // No C-MOVE was fed, so what the store says of its originator is all there is to go by.
    MsgRow store = StoreRq(2, 0, 1, "UI", 12);
    Feed(store);
    EXPECT_EQ(store.subOperationText,
              "Sub-operation of C-MOVE #12 of UI: the association of that C-MOVE was not captured");
    EXPECT_TRUE(store.retrieveLinked);
    // The store counts as linked although the move's association is unknown; 0 stands for that, as
    // captured connections are numbered from 1.
    EXPECT_EQ(store.retrieveConnection, 0);
    Feed(StoreRq(2, 0, 2, "UI", 12));
    // Its final response, on an association whose start was captured after the request.
    const std::string text = Text(RetrieveRsp(1, CMoveRsp, 12, "UI", 2, 0, 0));
    EXPECT_NE(text.find("Association 2 (PACS to VIEWER): 2 stores"), std::string::npos) << text;
    EXPECT_NE(text.find("SCP reports 2 completed, 2 stores seen: every one seen"), std::string::npos) << text;
}

TEST_F(Rows, WhatIsHeldStaysBounded) {
    // Moves whose association ends without a final response are dropped with it.
    for (std::int32_t conn = 1; conn <= 100; ++conn) {
        Feed(MoveRq(conn, 1, "UI", "VIEWER"));
        Feed(Opened(1000 + conn, "PACS", "VIEWER"));
        // Each store names UI and Message ID 1, which fits up to 100 open moves at once. The test
        // looks at how much is held, not at which move each store gets.
        Feed(StoreRq(1000 + conn, 0, 1, "UI", 1));
    }
    EXPECT_EQ(links.OpenRetrieves(), 100u);
    for (std::int32_t conn = 1; conn <= 100; ++conn) {
        // The move's association ends first, while its sub-association is still open. Both kinds
        // of end together must leave nothing behind.
        Feed(Ended(conn));
        Feed(Ended(1000 + conn));
    }
    EXPECT_EQ(links.OpenRetrieves(), 0u);
    EXPECT_EQ(links.TrackedConnections(), 0u);
    // Requests never answered on associations never ended: the oldest go.
    for (std::int32_t conn = 1; conn <= 3000; ++conn) Feed(MoveRq(conn, 1, "UI", "VIEWER"));
    EXPECT_EQ(links.OpenRetrieves(), SubOperations::MaxOpenRetrieves);
    // Stores waiting for responses that never come, on one endless sub-association.
    Feed(Opened(5000, "PACS", "VIEWER"));
    // 20000 still fits in 16 bits, so each store has a Message ID of its own and none replaces an
    // earlier one.
    for (std::uint32_t id = 1; id <= 20000; ++id) Feed(StoreRq(5000, 0, static_cast<std::uint16_t>(id)));
    EXPECT_EQ(links.TrackedConnections(), 1u);
    // Resets while moves and an association are still held, so there is something to clear.
    links.Reset();
    EXPECT_EQ(links.OpenRetrieves(), 0u);
}

TEST_F(Rows, DamagedCommandsAreReadSafely) {
    Feed(MoveRq(1, 1, "UI", "VIEWER"));
    // Ties association 2 to the move by destination and address, which gives the shortened stores
    // below a link even when their originator fields are lost.
    Feed(Opened(2, "PACS", "VIEWER"));
    MsgRow store = StoreRq(2, 0, 1, "UI", 1);
    // Tries each length from no bytes at all up to the whole command, so the cut falls inside
    // tags, lengths and values alike.
    for (std::size_t cut = 0; cut <= store.cmdBytes.size(); ++cut) {
        MsgRow shorter = store;
        shorter.cmdBytes.resize(cut);
        Feed(shorter);  // linked by name or by guess, never outside the bytes
        EXPECT_TRUE(shorter.retrieveLinked);
    }
    MsgRow final = RetrieveRsp(1, CMoveRsp, 1, "UI", 1, 0, 0);
    // In implicit VR the four bytes of the tag come first, so byte 4 is the lowest of the length,
    // and 4 becomes 255.
    final.cmdBytes[4] = 0xFF;  // the group length's own length now points past the end
    const std::string text = Text(final);
    // Counts that cannot be reached are reported as absent rather than as zeros, which would read
    // as a retrieve without sub-operations.
    EXPECT_NE(text.find("The SCP reports no counts"), std::string::npos) << text;
}

}  // namespace
}  // namespace lt::test
