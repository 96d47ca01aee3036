// Real dcmtk exchanges captured over loopback, read through the capture thread, checked row by
// row: command, status, SOP class, patient, accession / study, size and kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/Builders.h"

namespace lt::test {
namespace {

// "#|command|status|SOP class|patient|study|size|kind"; a field "*" matches anything.
using Expected = std::vector<std::string>;

// Cuts at every bar and keeps empty fields, so a string with seven bars gives eight fields: "a||b"
// becomes "a", "" and "b". Without a bar the whole string is the one field.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = s.find('|', start);
        out.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        // After a bar at the very end, start equals the size. That is still a valid position for
        // substr, which then gives the empty last field.
        start = bar + 1;
    }
}

// Reads the capture and compares it with the expected rows, position by position. Its fatal
// assertions leave only this function, so a test that calls it several times still goes on to its
// next file.
void ExpectRows(const std::string& file, const Expected& expected) {
    // Adds the file name to each failure below, which otherwise would not tell which call it came
    // from.
    SCOPED_TRACE(file);
    const auto rows = ReadFixture(file);
    // Must be fatal, since the loop uses one index for both lists. The summary shows the rows that
    // did come.
    ASSERT_EQ(rows.size(), expected.size()) << Summary(rows);
    // In the order of the first seven fields of an expected row. The eighth, the kind, is no
    // column and is checked after the loop.
    const int cols[] = {ColNum, ColCommand, ColStatus, ColSopClass, ColPatient, ColStudy, ColSize};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto fields = Split(expected[i]);
        ASSERT_EQ(fields.size(), 8u) << expected[i];
        for (int f = 0; f < 7; ++f) {
            // Only a field that is nothing but a star is skipped. A star inside a longer text, as
            // in "Patient's Name=*", is compared as it stands.
            if (fields[f] == "*") continue;
            EXPECT_EQ(rows[i]->cols[cols[f]], fields[f]) << "row " << i << " field " << f;
        }
        // The kind is compared as the text of its number, and a star has no special meaning here.
        EXPECT_EQ(std::to_string(static_cast<int>(rows[i]->kind)), fields[7]) << "row " << i;
    }
}

constexpr int N = 0, I = 1, E = 2, P = 3;
std::string K(int k) { return std::to_string(k); }

TEST(Fixtures, Echo) {
    const Expected echo = {
        "1|A-ASSOCIATE|Accepted, 1 of 1 contexts|Verification||||" + K(I),
        "1|C-ECHO-RQ||Verification||||" + K(N),
        "1|C-ECHO-RSP|0000 Success|Verification||||" + K(N),
        "1|A-RELEASE|Released|||||" + K(I),
    };
    // One list serves all six captures: the file format, byte order, time resolution or link type
    // must not change a row.
    for (const char* f : {"echo.pcap", "echo.pcapng", "echo-nsec.pcap", "echo-bigendian.pcap", "echo-cooked.pcap",
                          "echo-cooked-v2.pcap"})
        ExpectRows(f, echo);
}

TEST(Fixtures, EchoRowsCarryEndpointsDurationAndTiming) {
    const auto rows = ReadFixture("echo.pcap");
    // The four rows are association, request, response and release, in this order. The indexes
    // below rely on it.
    ASSERT_EQ(rows.size(), 4u);
    // The request's AE titles name both sides from the association on.
    EXPECT_NE(rows[1]->cols[ColSource].find(" (127.0.0.1)"), std::string::npos) << rows[1]->cols[ColSource];
    EXPECT_FALSE(rows[2]->cols[ColDuration].empty());
    // rfind with position 0 can only match at the very start, so this tests for a prefix. The
    // value after the label differs between captures and is left out.
    EXPECT_EQ(rows[2]->timingText.rfind("Timing of C-ECHO-RQ\r\n  Total             ", 0), 0u) << rows[2]->timingText;
    EXPECT_FALSE(rows[0]->cols[ColDuration].empty());
    EXPECT_FALSE(rows[1]->cmdBytes.empty());
    EXPECT_FALSE(rows[1]->hasDataSet);
    // The traffic summary is in the details of the release row, the last row of the association.
    EXPECT_NE(rows[3]->detailText.find("\r\n\r\nTraffic summary\r\n  Requests          C-ECHO-RQ x 1\r\n"),
              std::string::npos);
    // An echo carries no data set, so the summary must leave out that part rather than show it as
    // zero.
    EXPECT_EQ(rows[3]->detailText.find("Data sets sent"), std::string::npos);
}

TEST(Fixtures, Stores) {
    // Patient, accession number and size stand on the request only; the response shows its status
    // and SOP class. Sizes are text with a comma between the thousands.
    ExpectRows("store-three-images.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 6 of 6 contexts|CT Image Storage, MR Image Storage, Secondary Capture "
                   "Image Storage||||" + K(I),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||MR Image Storage|MUSTERMANN^MAX|ACC-0002-MM|8,784|" + K(N),
                   "1|C-STORE-RSP|0000 Success|MR Image Storage||||" + K(N),
                   "1|C-STORE-RQ||Secondary Capture Image Storage|ROSSI^MARIO|ACC-0003-MR|3,666|" + K(N),
                   "1|C-STORE-RSP|0000 Success|Secondary Capture Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
    // The size is that of the data set as it was sent, so it depends on the transfer syntax. The
    // image of DOE^JANE takes 8,786 bytes in the capture above and 8,782 here.
    ExpectRows("store-implicit.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 2 of 2 contexts|MR Image Storage, CT Image Storage||||" + K(I),
                   "1|C-STORE-RQ||MR Image Storage|SVENSSON^ERIK|ACC-0005-SE|8,776|" + K(N),
                   "1|C-STORE-RSP|0000 Success|MR Image Storage||||" + K(N),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,782|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
    // Compressed, the same image shrinks from 8,786 to 2,856 bytes. Patient and accession number
    // must still be found.
    ExpectRows("store-compressed.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 4 of 4 contexts|CT Image Storage, MR Image Storage||||" + K(I),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|2,856|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||MR Image Storage|MUSTERMANN^MAX|ACC-0002-MM|2,854|" + K(N),
                   "1|C-STORE-RSP|0000 Success|MR Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
}

TEST(Fixtures, StoreKeepsTheDataSetUpToPixelData) {
    for (const char* f : {"store-three-images.pcap", "store-implicit.pcap", "store-large.pcap"}) {
        SCOPED_TRACE(f);
        const auto rows = ReadFixture(f);
        for (const auto& r : rows) {
            if (r->cols[ColCommand] != "C-STORE-RQ") continue;
            EXPECT_TRUE(r->hasDataSet);
            EXPECT_FALSE(r->transferSyntax.empty());
            // Without this, an empty buffer would pass the check below, which only asks for fewer
            // bytes than were sent.
            ASSERT_GT(r->dataBytes.size(), 0u);
            // Pixel data is not kept: the kept bytes end before it.
            EXPECT_LT(r->dataBytes.size(), r->dataSetLength);
        }
    }
}

TEST(Fixtures, LargeStoreShowsTheRate) {
    const auto rows = ReadFixture("store-large.pcap");
    ASSERT_EQ(rows.size(), 4u) << Summary(rows);
    EXPECT_EQ(rows[1]->cols[ColSize], "524,892");
    // On the response to a large store the size column holds the transfer rate. For the small
    // images of the other tests it stays empty.
    const std::string& rate = rows[2]->cols[ColSize];
    // " MB/s" has five characters. With a shorter text the unsigned subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(rate.size(), 5u);
    EXPECT_EQ(rate.substr(rate.size() - 5), " MB/s");
    EXPECT_NE(rows[2]->timingText.find("  Transfer          "), std::string::npos);
    EXPECT_NE(rows[2]->timingText.find("  Server wait       "), std::string::npos);
    EXPECT_NE(rows[3]->detailText.find("  Average speed     "), std::string::npos);
}

TEST(Fixtures, RejectedAssociations) {
    // A rejected association is a single row of its own command, with the result and the reason in
    // the status.
    ExpectRows("assoc-rejected.pcap", {"1|A-ASSOCIATE-RJ|Rejected (permanent): no reason given|||||" + K(E)});
    ExpectRows("assoc-rejected-called-ae.pcap",
               {"1|A-ASSOCIATE-RJ|Rejected (permanent): called AE title not recognized|||||" + K(E)});
    // Two of the four contexts are refused, but the association still stands. Only the accepted
    // SOP class is listed, and the store that uses it goes through.
    ExpectRows("pc-rejected.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 2 of 4 contexts|CT Image Storage||||" + K(I),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
}

TEST(Fixtures, Aborts) {
    // Here the abort comes after a finished store, whose two rows stay normal. Only the abort
    // itself is an error.
    ExpectRows("assoc-abort.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 2 of 2 contexts|Secondary Capture Image Storage||||" + K(I),
                   "1|C-STORE-RQ||Secondary Capture Image Storage|ROSSI^MARIO|ACC-0003-MR|3,666|" + K(N),
                   "1|C-STORE-RSP|0000 Success|Secondary Capture Image Storage||||" + K(N),
                   "1|A-ABORT|Aborted by the service user|||||" + K(E),
               });
    // The request never got its last bytes, so its row is an error with the cause in the status.
    // Patient and accession number are known because they were in the part that arrived. The size
    // is left open, as it depends on where the abort cut the transfer.
    ExpectRows("assoc-abort-during.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 2 of 2 contexts|CT Image Storage||||" + K(I),
                   "1|C-STORE-RQ|Incomplete: the association ended in the middle|CT Image Storage|NAKAMURA^YUKI|"
                   "ACC-0004-NY|*|" + K(E),
                   "1|A-ABORT|Aborted by the service user|||||" + K(E),
               });
}

TEST(Fixtures, FindWithPendingResponses) {
    // The first column numbers the connections, so the second query starts at 2. The status of a
    // request lists its keys with a value and only counts the empty ones as return keys. The final
    // response adds the number of matches, here the four pending rows before it.
    ExpectRows("find.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 1 of 1 contexts|Patient Root Q/R - FIND||||" + K(I),
                   "1|C-FIND-RQ|Query: Query/Retrieve Level=PATIENT, Patient's Name=*; 2 return keys|Patient Root "
                   "Q/R - FIND|*||42|" + K(N),
                   "1|C-FIND-RSP|FF00 Pending|Patient Root Q/R - FIND|DOE^JANE||84|" + K(P),
                   "1|C-FIND-RSP|FF00 Pending|Patient Root Q/R - FIND|MUSTERMANN^MAX||90|" + K(P),
                   "1|C-FIND-RSP|FF00 Pending|Patient Root Q/R - FIND|ROSSI^MARIO||88|" + K(P),
                   "1|C-FIND-RSP|FF00 Pending|Patient Root Q/R - FIND|SVENSSON^ERIK||90|" + K(P),
                   "1|C-FIND-RSP|0000 Success (4 matches)|Patient Root Q/R - FIND||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
                   "2|A-ASSOCIATE|Accepted, 1 of 1 contexts|Study Root Q/R - FIND||||" + K(I),
                   "2|C-FIND-RQ|Query: Study Date=20240101-20241231, Query/Retrieve Level=STUDY; 5 return "
                   "keys|Study Root Q/R - FIND|||80|" + K(N),
                   "2|C-FIND-RSP|FF00 Pending|Study Root Q/R - FIND|DOE^JANE|ACC-0001-JD|170|" + K(P),
                   "2|C-FIND-RSP|FF00 Pending|Study Root Q/R - FIND|MUSTERMANN^MAX|ACC-0002-MM|168|" + K(P),
                   "2|C-FIND-RSP|FF00 Pending|Study Root Q/R - FIND|ROSSI^MARIO|ACC-0003-MR|170|" + K(P),
                   "2|C-FIND-RSP|FF00 Pending|Study Root Q/R - FIND|SVENSSON^ERIK|ACC-0005-SE|164|" + K(P),
                   "2|C-FIND-RSP|0000 Success (4 matches)|Study Root Q/R - FIND||||" + K(N),
                   "2|A-RELEASE|Released|||||" + K(I),
               });
}

TEST(Fixtures, MoveWithItsSubAssociation) {
    // Expected twice in the request's row: as a key in the status, and in the study column, as the
    // request has no accession number to show.
    const std::string uid = "1.2.826.0.1.3680043.9.7431.9.1.1";
    // The rows of both connections are in one list in the order of the capture, so a C-MOVE
    // response on 1 may stand between a store and its response on 2. In the pending responses,
    // remaining and completed add up to the three images: 2 + 1, 1 + 2, 0 + 3. The final response
    // gives no remaining count.
    ExpectRows("move.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 2 of 2 contexts|Study Root Q/R - FIND, Study Root Q/R - MOVE||||" + K(I),
                   "1|C-MOVE-RQ to LT_VIEWER|Retrieve: Query/Retrieve Level=STUDY, Study Instance UID=" + uid +
                       "|Study Root Q/R - MOVE||" + uid + "|54|" + K(N),
                   "2|A-ASSOCIATE|Accepted, 120 of 120 contexts|*||||" + K(I),
                   "2|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "2|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "2|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-MOVE-RSP|FF00 Pending (remaining 2, completed 1, failed 0, warning 0)|Study Root Q/R - "
                   "MOVE||||" + K(P),
                   "2|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-MOVE-RSP|FF00 Pending (remaining 1, completed 2, failed 0, warning 0)|Study Root Q/R - "
                   "MOVE||||" + K(P),
                   "2|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "2|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-MOVE-RSP|FF00 Pending (remaining 0, completed 3, failed 0, warning 0)|Study Root Q/R - "
                   "MOVE||||" + K(P),
                   "2|A-RELEASE|Released|||||" + K(I),
                   "1|C-MOVE-RSP|0000 Success (completed 3, failed 0, warning 0)|Study Root Q/R - MOVE||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
}

TEST(Fixtures, Get) {
    const std::string uid = "1.2.826.0.1.3680043.9.7431.9.1.2";
    // Unlike with C-MOVE, the store runs on the association of the request itself, so every row
    // has the number 1 and the store stands between the C-GET request and its responses.
    ExpectRows("get.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 121 of 121 contexts|*||||" + K(I),
                   "1|C-GET-RQ|Retrieve: Query/Retrieve Level=STUDY, Study Instance UID=" + uid +
                       "|Study Root Q/R - GET||" + uid + "|54|" + K(N),
                   "1|C-STORE-RQ||MR Image Storage|MUSTERMANN^MAX|ACC-0002-MM|8,784|" + K(N),
                   "1|C-STORE-RSP|0000 Success|MR Image Storage||||" + K(N),
                   "1|C-GET-RSP|FF00 Pending (remaining 0, completed 1, failed 0, warning 0)|Study Root Q/R - "
                   "GET||||" + K(P),
                   "1|C-GET-RSP|0000 Success (completed 1, failed 0, warning 0)|Study Root Q/R - GET||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
}

TEST(Fixtures, GetSubStoresGoFromTheAcceptor) {
    const auto rows = ReadFixture("get.pcap");
    ASSERT_EQ(rows.size(), 7u);
    // The C-STORE-RQ of a C-GET is sent by the server, its response by the client.
    EXPECT_EQ(rows[2]->cols[ColSource], rows[1]->cols[ColDest]);
    // The duration shows that the response was paired with its request, although the two go the
    // opposite way from those of a store sent by the client.
    EXPECT_FALSE(rows[3]->cols[ColDuration].empty());
}

TEST(Fixtures, GetWaitsFromItsRequestToItsFinalResponse) {
    // The sub-operation store is answered while the C-GET waits: the association never idles.
    const auto rows = ReadFixture("get.pcap");
    ASSERT_EQ(rows.size(), 7u);
    const std::string& summary = rows[6]->detailText;
    // Row 5 is the final C-GET response. The C-GET is the first request and this the last
    // response, so its duration must be the whole active span.
    const std::string span = rows[5]->cols[ColDuration];
    EXPECT_NE(summary.find("  Active span       " + span + "  (first request to last response)\r\n"),
              std::string::npos)
        << summary;
    // The summary must count the wait from the C-GET request on, across the store inside it. If
    // the store's response ended the wait, some of the span would be counted as idle.
    EXPECT_NE(summary.find("  Waiting response  " + span + ", idle 0 ms\r\n"), std::string::npos) << summary;
}

// odil: each request carries its command and data set in one P-DATA-TF, and the responses leave
// out the Affected SOP Class UID, which the paired request supplies.
TEST(Fixtures, OdilStores) {
    // Four stores on one association, two of them CT. With the pairing by request, each response
    // must get the class of its own store and not that of a neighbour.
    ExpectRows("odil-store.pcap",
               {
                   "1|A-ASSOCIATE|Accepted, 3 of 3 contexts|*||||" + K(I),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||MR Image Storage|MUSTERMANN^MAX|ACC-0002-MM|8,784|" + K(N),
                   "1|C-STORE-RSP|0000 Success|MR Image Storage||||" + K(N),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||Secondary Capture Image Storage|ROSSI^MARIO|ACC-0003-MR|3,666|" + K(N),
                   "1|C-STORE-RSP|0000 Success|Secondary Capture Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
}

// Joined inside odil's second store, both sides hunt: the requestor's side resynchronises at the
// next request's P-DATA-TF of two PDV items; joined inside the last one, at its A-RELEASE-RQ,
// the last bytes it sends.
TEST(Fixtures, OdilJoinedInTheMiddleResynchronises) {
    // The first response belongs to the store that was cut by the start of the capture. With no
    // request to pair it with, its SOP class stays empty, while the later responses have theirs.
    ExpectRows("odil-store-joined.pcap",
               {
                   "1|C-STORE-RSP|0000 Success|||||" + K(N),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||Secondary Capture Image Storage|ROSSI^MARIO|ACC-0003-MR|3,666|" + K(N),
                   "1|C-STORE-RSP|0000 Success|Secondary Capture Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
    // Nothing of the last store's request can be shown, so just its response and the release are
    // left.
    ExpectRows("odil-store-joined-late.pcap",
               {
                   "1|C-STORE-RSP|0000 Success|||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
    for (const char* file : {"odil-store-joined.pcap", "odil-store-joined-late.pcap"}) {
        SCOPED_TRACE(file);
        const auto rows = ReadFixture(file);
        // Fatal, because back() must not be called on an empty vector.
        ASSERT_FALSE(rows.empty());
        // The release request was found: the release is timed from it.
        EXPECT_FALSE(rows.back()->cols[ColDuration].empty());
    }
}

TEST(Fixtures, RefusedConnection) {
    // With no association to show, the refusal is a row of its own, and the status names the port
    // that was tried.
    ExpectRows("refused.pcap", {"1|Connection refused|Refused: nothing is listening on port 104|||||" + K(E)});
}

TEST(Fixtures, CaptureStartingMidTransferResynchronises) {
    // The first response shows its SOP class although its request was not captured, so here the
    // class comes from the response itself.
    ExpectRows("mid-transfer.pcap",
               {
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|C-STORE-RQ||CT Image Storage|DOE^JANE|ACC-0001-JD|8,786|" + K(N),
                   "1|C-STORE-RSP|0000 Success|CT Image Storage||||" + K(N),
                   "1|A-RELEASE|Released|||||" + K(I),
               });
    // Read again, since ExpectRows does not hand out the rows it checked.
    const auto rows = ReadFixture("mid-transfer.pcap");
    ASSERT_EQ(rows.size(), 6u);
    // The negotiation was not captured: the transfer syntax is guessed from the data set, which
    // is kept up to its pixel data.
    EXPECT_EQ(rows[1]->transferSyntax, ExplicitLE);
    // Tells a guessed syntax from a negotiated one, so that the row does not pass the guess off as
    // a fact of the capture.
    EXPECT_TRUE(rows[1]->syntaxGuessed);
    EXPECT_TRUE(rows[1]->keptToPixelData);
    // Of the 8,786 bytes sent, the last 8,204 are not kept, which leaves 582.
    EXPECT_EQ(rows[1]->dataBytes.size(), 8'786u - 8'204u);
    // The first response's request was not seen; the later ones are paired.
    EXPECT_TRUE(rows[0]->cols[ColDuration].empty());
    EXPECT_FALSE(rows[2]->cols[ColDuration].empty());
}

TEST(Fixtures, PlainClientMeetingATlsServer) {
    // The client spoke plain DICOM and the connection was reset before any answer. That gives one
    // row for the request, with the hint about TLS in its status.
    ExpectRows("tls-plain-client.pcap",
               {"1|A-ASSOCIATE|No response: connection reset (is the server using TLS?)|||||" + K(E)});
}

TEST(Fixtures, TlsConnections) {
    // The handshake row names the version and the cipher suite that were agreed on. The wording of
    // the closing row is left open.
    ExpectRows("tls-store.pcap", {"1|TLS|TLS 1.3, TLS_AES_256_GCM_SHA384|||||" + K(I),
                                  "1|TLS closed|*|||||" + K(I)});
    // The handshake got far enough to agree on a cipher suite, so the normal TLS row comes first
    // and the client's alert follows as an error. The TLS 1.2 capture below must give the same
    // pair.
    ExpectRows("tls-untrusted.pcap", {"1|TLS|TLS 1.3, TLS_AES_256_GCM_SHA384|||||" + K(I),
                                      "1|TLS|Alert from client: unknown_ca|||||" + K(E)});
    ExpectRows("tls-untrusted-tls12.pcap", {"1|TLS|TLS 1.2, TLS_DHE_RSA_WITH_AES_256_GCM_SHA384|||||" + K(I),
                                            "1|TLS|Alert from client: unknown_ca|||||" + K(E)});
    // Nothing was agreed on here, so the alert is the only row. The same holds below, where the
    // connection is reset after the ClientHello.
    ExpectRows("tls-no-shared-cipher.pcap", {"1|TLS|Alert from server: handshake_failure|||||" + K(E)});
    ExpectRows("tls-client-plain-server.pcap",
               {"1|TLS|No ServerHello: connection reset after the ClientHello|||||" + K(E)});
}

TEST(Fixtures, WithoutPortFilterTheSameRows) {
    const auto filtered = ReadFixture("store-three-images.pcap");
    // An empty filter lets every port through, so the decoder has to find DICOM without being told
    // where to look.
    const auto all = ReadFixture("store-three-images.pcap", "");
    ASSERT_EQ(all.size(), filtered.size()) << Summary(all);
    // The search text stands in for the whole row, which saves comparing column by column. The
    // size check above keeps the index valid for both lists.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->searchText, filtered[i]->searchText);
}

}  // namespace
}  // namespace lt::test
