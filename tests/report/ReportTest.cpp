// The association report's document: pieces, verdict, problems, table, details, escaping,
// request pairing and the patient data it leaves out.
#include "report/AssociationReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "decoder/Builders.h"
#include "report/Html.h"

namespace lt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The time a "yyyy-mm-dd hh:nn:ss.zzz" text stands for, read as UTC; 0 for another text.
double Seconds(const std::string& text) {
    std::tm tm{};
    int millis = 0;
    // All seven numbers must be read. An empty text or a placeholder such as "t" gives 0, the time
    // of a row without time. The last field is read as whole milliseconds, so it needs three
    // digits: ".010" is 10 ms, but ".5" would be 5 ms.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &millis) != 7) {
        return 0;
    }
    // struct tm counts years from 1900 and months from 0: January 2024 becomes year 124, month 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm and not mktime, so the result does not depend on the machine's time zone. "2024-01-15
    // 09:30:00.010" gives 1705311000.01.
    return static_cast<double>(timegm(&tm)) + millis / 1000.0;
}

// A row with its texts; its time fact is the one its Time text shows.
MsgRow Row(const std::string& conn, const std::string& time, const std::string& source, const std::string& dest,
           const std::string& command, const std::string& status, RowKind kind = RowKind::Normal,
           EventKind event = EventKind::None) {
    MsgRow row;
    row.kind = kind;
    row.event = event;
    // The report sorts by this number but prints the Time text, so both must come from the same
    // string. The side is not set here; tests that need one set it on the finished row.
    row.time = Seconds(time);
    row.cols[ColNum] = conn;
    row.cols[ColTime] = time;
    row.cols[ColSource] = source;
    row.cols[ColDest] = dest;
    row.cols[ColCommand] = command;
    row.cols[ColStatus] = status;
    return row;
}

// The creation time is fixed, and the tests compare the document up to the Report value and again
// from behind it, so its printed form does not matter to them.
std::string Report(const std::vector<MsgRow>& rows, bool leaveOut = false, const std::string& conn = "1") {
    return BuildAssociationReport(RowViews(rows), conn, "file test.pcap", leaveOut, 1'700'000'000);
}

// The search goes on one character behind the last match, so overlapping matches count as well:
// "aa" is found twice in "aaa". The markup pieces counted here cannot overlap themselves.
std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The Details section of a document.
std::string Details(const std::string& doc) {
    // Ends at the first closing section tag behind the heading. Captured text cannot end the
    // section early, because its "<" is escaped. Without a Details section the result is empty,
    // and the HasSubstr checks on it fail.
    const std::size_t start = doc.find("<h2>Details</h2>");
    return start == std::string::npos ? std::string() : doc.substr(start, doc.find("</section>", start) - start);
}

// The two ends as the Source and Destination columns show them. In AcceptedEcho, A opens the
// association and sends the request, so A is expected as the requestor.
const std::string A = "LT_CT_SCANNER (127.0.0.1)";
const std::string B = "LT_ARCHIVE (127.0.0.1)";

// An association that went well: Info rows for its start and end around two Normal rows. That mix
// gives both forms of article, two open and two closed, and tests add Error rows to it to turn the
// verdict.
std::vector<MsgRow> AcceptedEcho() {
    std::vector<MsgRow> rows = {
        Row("1", "2024-01-15 09:30:00.000", A, B, "A-ASSOCIATE", "Accepted, 1 of 1 contexts", RowKind::Info,
            EventKind::AssociationAccepted),
        Row("1", "2024-01-15 09:30:00.010", A, B, "C-ECHO-RQ", "", RowKind::Normal, EventKind::DimseRequest),
        Row("1", "2024-01-15 09:30:00.020", B, A, "C-ECHO-RSP", "0000 Success", RowKind::Normal,
            EventKind::DimseResponse),
        Row("1", "2024-01-15 09:30:00.030", A, B, "A-RELEASE", "Released", RowKind::Info, EventKind::AssociationReleased),
    };
    // Detail texts end their lines with CR LF; the document is expected to have LF alone. The two
    // C-ECHO rows keep an empty detail text, which must still give a pre element.
    rows[0].detailText = "Association #1\r\nOutcome: Accepted, 1 of 1 contexts\r\n";
    rows[3].detailText = "A-RELEASE-RQ from LT_CT_SCANNER\r\n";
    return rows;
}

TEST(Report, AcceptedAssociationFromStartToEnd) {
    const std::string doc = Report(AcceptedEcho());
    // The document is compared in pieces, with gaps for the body of the style sheet and the
    // report's own date. Inside a piece, order and line breaks are exact.
    EXPECT_THAT(doc, StartsWith("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                "<title>DICOM association report #1</title>\n<style>\nbody{"));
    EXPECT_THAT(doc, HasSubstr("@media print{body{padding:0}.wrap{overflow:visible}}\n</style>\n</head>\n<body>\n"
                               "<header>\n<div class=\"brand\">Velmarkenso <span>Linnavo Trace</span></div>\n"
                               "<h1>DICOM association report</h1>\n<dl>\n<dt>Connection</dt><dd>#1</dd>\n"
                               "<dt>Requestor</dt><dd>" + A + "</dd>\n<dt>Acceptor</dt><dd>" + B + "</dd>\n"
                               "<dt>Time</dt><dd>2024-01-15 09:30:00.000 to 2024-01-15 09:30:00.030</dd>\n"
                               "<dt>Seen on</dt><dd>file test.pcap</dd>\n<dt>Report</dt><dd>"));
    EXPECT_THAT(doc, HasSubstr("</dd>\n<dt>Patient data</dt><dd>included</dd>\n</dl>\n</header>\n"
                               "<section>\n<h2>Result</h2>\n"
                               "<p class=\"verdict ok\">A-ASSOCIATE: Accepted, 1 of 1 contexts</p>\n"
                               "<p>No problems were seen in this connection.</p>\n</section>\n"
                               "<section>\n<h2>Messages</h2>\n<div class=\"wrap\"><table>\n<tr><th>Time</th>"
                               "<th>Source</th><th>Destination</th><th>Command</th><th>Status</th><th>SOP Class</th>"
                               "<th>Patient</th><th>Accession / Study</th><th>Size</th><th>Duration</th></tr>\n"
                               "<tr class=\"gray\"><td>2024-01-15 09:30:00.000</td>"));
    // A Normal row has no class on its tr, and columns without text still get a cell: four filled
    // and six empty cells match the ten headings.
    EXPECT_THAT(doc, HasSubstr("<tr><td>2024-01-15 09:30:00.010</td><td>" + A + "</td><td>" + B +
                               "</td><td>C-ECHO-RQ</td><td></td><td></td><td></td><td></td><td></td><td></td></tr>\n"));
    // The Info and Error rows have an open article, the messages that went well a closed one.
    EXPECT_THAT(Details(doc), HasSubstr("<article>\n<h3>2024-01-15 09:30:00.000 &middot; A-ASSOCIATE &middot; "
                                        "Accepted, 1 of 1 contexts</h3>\n<pre>Association #1\nOutcome: Accepted, 1 of 1 "
                                        "contexts\n</pre>\n</article>\n"));
    // The request has no status, so its summary ends after the command without a dangling
    // separator; the response's summary shows all three parts.
    EXPECT_THAT(Details(doc), HasSubstr("<article>\n<details>\n<summary>2024-01-15 09:30:00.010 &middot; C-ECHO-RQ"
                                        "</summary>\n<pre></pre>\n</details>\n</article>\n<article>\n<details>\n"
                                        "<summary>2024-01-15 09:30:00.020 &middot; C-ECHO-RSP &middot; 0000 Success"
                                        "</summary>\n"));
    // One article for each of the four rows; the two details elements belong to the C-ECHO
    // messages.
    EXPECT_EQ(Count(doc, "<article>"), 4u);
    EXPECT_EQ(Count(doc, "<details>"), 2u);
    EXPECT_THAT(doc, HasSubstr("</section>\n<footer>Generated by <strong>Velmarkenso Linnavo Trace</strong>, the free "
                               "DICOM traffic analyzer &middot; <a href=\"https://"));
    EXPECT_THAT(doc, testing::EndsWith("</a></footer>\n</body>\n</html>\n"));
}

// One Error row feeds four places: the verdict, the problem list, the table's row class and the
// marked lines of its article.
TEST(Report, RejectedAssociationIsAProblem) {
    std::vector<MsgRow> rows = {Row("1", "2024-01-15 09:30:00.000", A, B, "A-ASSOCIATE-RJ",
                                    "Rejected (permanent): no reason given", RowKind::Error, EventKind::AssociationRejected)};
    rows[0].detailText = "Association #1\r\nOutcome: Rejected (permanent)\r\nHint: check the called AE title\r\n";
    const std::string doc = Report(rows);
    // The verdict joins command and status with a colon, the list joins time, command and status
    // with middle dots. A single problem is worded "1 problem:", without the plural.
    EXPECT_THAT(doc, HasSubstr("<p class=\"verdict ko\">A-ASSOCIATE-RJ: Rejected (permanent): no reason given</p>\n"
                               "<p>1 problem:</p>\n<ul>\n<li>2024-01-15 09:30:00.000 &middot; A-ASSOCIATE-RJ &middot; "
                               "Rejected (permanent): no reason given</li>\n</ul>\n</section>\n"));
    EXPECT_THAT(doc, HasSubstr("<tr class=\"red\">"));
    // The Outcome line is marked bad because the row is an Error; the hint gets its own class, and
    // the plain first line gets none.
    EXPECT_THAT(Details(doc), HasSubstr("<pre>Association #1\n<span class=\"bad\">Outcome: Rejected (permanent)</span>\n"
                                        "<span class=\"hint\">Hint: check the called AE title</span>\n</pre>"));
}

// Every row succeeded and the association's start was not captured. The first row was sent by
// the server: the requestor is still the TCP client.
TEST(Report, StartNotCaptured) {
    std::vector<MsgRow> rows = {
        Row("4", "2024-01-15 09:30:00.000", B, A, "C-FIND-RSP", "FF00 Pending", RowKind::Pending),
        Row("4", "2024-01-15 09:30:00.100", B, A, "C-FIND-RSP", "0000 Success (1 match)"),
    };
    // Side 1 is the TCP server. Both rows go from B to A, so the client, and with it the
    // requestor, is their destination A.
    for (MsgRow& row : rows) row.side = 1;
    std::string doc = Report(rows, false, "4");
    EXPECT_THAT(doc, HasSubstr("<dt>Requestor</dt><dd>" + A + "</dd>\n<dt>Acceptor</dt><dd>" + B + "</dd>\n"));
    // No row carries an association event, so there is no opening to quote. Without an Error row
    // the verdict still counts as ok.
    EXPECT_THAT(doc, HasSubstr("<p class=\"verdict ok\">The start of the association was not captured.</p>\n"
                               "<p>No problems were seen in this connection.</p>\n"));
    EXPECT_THAT(doc, HasSubstr("<tr class=\"faint\">"));
    // Pending and Normal rows both get closed articles, so no h3 heading is left in the section.
    EXPECT_EQ(Count(Details(doc), "<article>\n<details>\n"), 2u);
    EXPECT_EQ(Count(Details(doc), "<h3>"), 0u);
    // Rows whose side is not known: as the first row says.
    for (MsgRow& row : rows) row.side = -1;
    // With side -1 nothing tells client from server, and the first row's source becomes the
    // requestor: the two names swap compared with the document above.
    doc = Report(rows, false, "4");
    EXPECT_THAT(doc, HasSubstr("<dt>Requestor</dt><dd>" + B + "</dd>\n<dt>Acceptor</dt><dd>" + A + "</dd>\n"));
}

// The headline says what happened to a connection without association, and for an association
// that failed later names its first problem.
TEST(Report, HeadlineStatesWhatHappened) {
    // The verdict text starts inside the class attribute, so one string checks both the colour and
    // the words: "ko\">Connection refused" is looked for as the end of a p tag with class "verdict
    // ko", followed by that headline.
    struct Case {
        std::vector<MsgRow> rows;
        std::string verdict;
    };
    // One second apart, so that the time order of the rows can differ from their order in the
    // vector.
    const std::string t0 = "2024-01-15 09:30:00.000";
    const std::string t1 = "2024-01-15 09:30:01.000";
    const std::string t2 = "2024-01-15 09:30:02.000";
    const Case cases[] = {
        {{Row("1", t0, A, B, "Connection refused", "Refused: nothing is listening on port 104", RowKind::Error,
              EventKind::ConnectionRefused)},
         "ko\">Connection refused"},
        {{Row("1", t0, A, B, "Connection failed", "No answer to the connection request", RowKind::Error,
              EventKind::NoAnswer)},
         "ko\">No answer to the connection request"},
        {{Row("1", t0, A, B, "Not DICOM", "The connection does not start with an A-ASSOCIATE-RQ", RowKind::Info,
              EventKind::NotDicom)},
         "ok\">Not DICOM"},
        {{Row("1", t0, A, B, "TLS", "Encrypted (TLS), not decodable", RowKind::Info, EventKind::TlsEncrypted)},
         "ok\">Encrypted (TLS), not decodable"},
        // A handshake that failed: its problem.
        {{Row("1", t0, A, B, "TLS", "TLS 1.3, TLS_AES_256_GCM_SHA384", RowKind::Info, EventKind::TlsNegotiated),
          Row("1", t1, A, B, "TLS", "Alert from client: unknown_ca", RowKind::Error, EventKind::TlsAlert)},
         "ko\">TLS: Alert from client: unknown_ca"},
        // Accepted, then a store cut by an abort: the first problem in time, though it came last.
        {{Row("1", t0, A, B, "A-ASSOCIATE", "Accepted, 2 of 2 contexts", RowKind::Info, EventKind::AssociationAccepted),
          Row("1", t2, B, A, "A-ABORT", "Aborted by the service user", RowKind::Error, EventKind::AssociationAborted),
          Row("1", t1, A, B, "C-STORE-RQ", "Incomplete: the association ended in the middle", RowKind::Error,
              EventKind::DimseRequest)},
         "ko\">C-STORE-RQ: Incomplete: the association ended in the middle"},
        // Rejected: the rejection, as before.
        {{Row("1", t0, A, B, "A-ASSOCIATE-RJ", "Rejected (permanent): no reason given", RowKind::Error,
              EventKind::AssociationRejected)},
         "ko\">A-ASSOCIATE-RJ: Rejected (permanent): no reason given"},
        // Accepted and well: the opening.
        {{Row("1", t0, A, B, "A-ASSOCIATE", "Accepted, 1 of 1 contexts", RowKind::Info, EventKind::AssociationAccepted),
          Row("1", t1, A, B, "TCP zero window", "Receiver not keeping up", RowKind::Info, EventKind::ZeroWindow)},
         "ok\">A-ASSOCIATE: Accepted, 1 of 1 contexts"},
    };
    for (const Case& c : cases) {
        // The closing tag is part of the search, so a headline with more text behind it fails.
        // That matters for "Connection refused" and "Not DICOM", where the status must not follow,
        // and for the cases that expect the status without the command.
        EXPECT_THAT(Report(c.rows), HasSubstr("<p class=\"verdict " + c.verdict + "</p>\n")) << c.verdict;
    }
}

// Rows are shown in time order; a row without time stays after the row it came after.
TEST(Report, RowsInTimeOrder) {
    // By seconds the rows come in as 0, 7, none, 5, 5, 10 and must go out as 0, 5, 5, 7, none, 10.
    // The Note moves along with the zero window row before it, and the two C-STORE rows of equal
    // time keep their order, request first.
    const std::vector<MsgRow> rows = {
        Row("1", "2024-01-15 09:30:00.000", A, B, "A-ASSOCIATE", "Accepted", RowKind::Info),
        Row("1", "2024-01-15 09:30:07.000", B, A, "TCP zero window", "Receiver not keeping up", RowKind::Info),
        Row("1", "", A, B, "Note", "", RowKind::Info),
        Row("1", "2024-01-15 09:30:05.000", A, B, "C-STORE-RQ", ""),
        Row("1", "2024-01-15 09:30:05.000", B, A, "C-STORE-RSP", "0000 Success"),
        Row("1", "2024-01-15 09:30:10.000", A, B, "A-RELEASE", "Released", RowKind::Info),
    };
    const std::string doc = Report(rows);
    std::vector<std::size_t> at;
    for (const char* command : {"A-ASSOCIATE", "C-STORE-RQ", "C-STORE-RSP", "TCP zero window", "Note", "A-RELEASE"}) {
        // Searched as a whole table cell, because the bare command also occurs in the verdict or
        // in the article headings.
        at.push_back(doc.find(std::string("</td><td>") + command + "</td>"));
        ASSERT_NE(at.back(), std::string::npos) << command;
    }
    // The positions were collected in the expected order, so rising positions mean the table has
    // that order.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // The details follow the same order.
    const std::string details = Details(doc);
    EXPECT_LT(details.find("C-STORE-RSP"), details.find("TCP zero window"));
}

// The connection is compared as a whole text: neither "11" nor " 1" with its blank belongs to
// connection "1". A report without rows leaves out the ends, the time range and the table cells,
// and its verdict is not a problem.
TEST(Report, NoRowsAndOnlyTheConnectionsRows) {
    const std::vector<MsgRow> rows = {
        Row("11", "2024-01-15 09:30:00.000", A, B, "A-ASSOCIATE", "Accepted", RowKind::Info),
        Row(" 1", "2024-01-15 09:30:00.000", A, B, "A-ABORT", "Aborted", RowKind::Error),
    };
    const std::string doc = Report(rows);
    EXPECT_THAT(doc, HasSubstr("<p class=\"verdict ok\">No rows for this connection.</p>\n"));
    EXPECT_THAT(doc, Not(HasSubstr("Requestor")));
    EXPECT_THAT(doc, Not(HasSubstr("<dt>Time</dt>")));
    EXPECT_THAT(doc, Not(HasSubstr("<td>")));

    // Rows a search would hide are still in: the report takes every row of the connection.
    const std::string eleven = Report(rows, false, "11");
    // The heading row's tr has no class, so this counts data rows; the one left is the Info row of
    // connection 11.
    EXPECT_EQ(Count(eleven, "<tr class="), 1u);
    EXPECT_THAT(eleven, Not(HasSubstr("A-ABORT")));
}

// The errors turn the verdict although the association was accepted and released. Both have the
// same time, so the one that was added first, A-ABORT, makes the headline. The second has neither
// source nor destination and is still counted and listed.
TEST(Report, ProblemCountWording) {
    std::vector<MsgRow> rows = AcceptedEcho();
    rows.push_back(Row("1", "2024-01-15 09:30:01.000", A, B, "A-ABORT", "Aborted by the service user", RowKind::Error));
    rows.push_back(Row("1", "2024-01-15 09:30:01.000", "", "", "Connection cut", "no release", RowKind::Error));
    const std::string doc = Report(rows);
    EXPECT_THAT(doc, HasSubstr("<p class=\"verdict ko\">A-ABORT: Aborted by the service user</p>\n<p>2 problems:</p>"));
    EXPECT_EQ(Count(doc, "<li>"), 2u);
}

// Diagnosis rows are made when a connection ends, with the time of what they diagnose.
TEST(Report, TimeRangeIsEarliestToLatest) {
    // The earliest time is in the third row and the latest in the second, so taking the first and
    // the last row would give a wrong range. The Note's missing time must be skipped, or its 0
    // would become the earliest.
    std::vector<MsgRow> rows = {
        Row("2", "2024-01-15 09:30:05.000", A, B, "C-ECHO-RQ", ""),
        Row("2", "2024-01-15 09:30:09.500", B, A, "C-ECHO-RSP", "0000 Success"),
        Row("2", "2024-01-15 09:29:59.250", A, B, "Association without answer", "", RowKind::Error),
        Row("2", "", A, B, "Note", "", RowKind::Info),
        Row("2", "2024-01-15 09:30:07.000", A, B, "Connection cut", "", RowKind::Error),
    };
    EXPECT_THAT(Report(rows, false, "2"),
                HasSubstr("<dt>Time</dt><dd>2024-01-15 09:29:59.250 to 2024-01-15 09:30:09.500</dd>"));
}

TEST(Report, CapturedTextsAreEscaped) {
    // Four characters are replaced: less-than, greater-than, ampersand and double quote. The
    // apostrophe and the two UTF-8 bytes of the accented letter pass unchanged.
    EXPECT_EQ(HtmlEscape("a<b>&\"c\" 'd' \xC3\xA9"), "a&lt;b&gt;&amp;&quot;c&quot; 'd' \xC3\xA9");
    std::vector<MsgRow> rows = {Row("1", "2024-01-15 09:30:00.000", "<script>alert(1)</script>", "AE \"&\" 'x'",
                                    "A-ASSOCIATE-RJ", "Rejected: <b>", RowKind::Error)};
    rows[0].detailText = "Outcome: <img src=x onerror=alert(1)> & more\r\n";
    // Built without the Report helper, because the seen-on text must hold special characters here
    // too.
    const std::string doc = BuildAssociationReport(RowViews(rows), "1", "computer a&b<c>", false, 0);
    // The report's own markup has none of these three tags, so a single match would be captured
    // text that got through unescaped.
    EXPECT_THAT(doc, Not(HasSubstr("<script>")));
    EXPECT_THAT(doc, Not(HasSubstr("<img")));
    EXPECT_THAT(doc, Not(HasSubstr("<b>")));
    EXPECT_THAT(doc, HasSubstr("<dt>Requestor</dt><dd>&lt;script&gt;alert(1)&lt;/script&gt;</dd>"));
    EXPECT_THAT(doc, HasSubstr("<dd>AE &quot;&amp;&quot; 'x'</dd>"));
    EXPECT_THAT(doc, HasSubstr("<dd>computer a&amp;b&lt;c&gt;</dd>"));
    // The span must wrap the escaped line: escaping after marking would turn the span itself into
    // visible text.
    EXPECT_THAT(doc, HasSubstr("<span class=\"bad\">Outcome: &lt;img src=x onerror=alert(1)&gt; &amp; more</span>"));
}

TEST(HtmlDetails, MarksHintsAndBadLines) {
    MsgRow row = Row("1", "t", A, B, "X", "", RowKind::Info);
    // On an Info row the marks depend on a line's wording. A hint is recognised behind leading
    // blanks, and "got no answer" and "rejected: 2" are bad, but "Rejected" alone and a good
    // Outcome stay plain.
    row.detailText = "  Hint: look\r\nOutcome: fine\r\nthe request got no answer\r\ncontexts rejected: 2\r\nplain\r\n"
                     "Rejected\r\n";
    EXPECT_EQ(HtmlDetails(row, false),
              "<pre><span class=\"hint\">  Hint: look</span>\nOutcome: fine\n"
              "<span class=\"bad\">the request got no answer</span>\n<span class=\"bad\">contexts rejected: 2</span>\n"
              "plain\nRejected\n</pre>");
    // The same Outcome line becomes bad as soon as its row is an Error, whatever its words are.
    row.kind = RowKind::Error;
    EXPECT_THAT(HtmlDetails(row, false), HasSubstr("<span class=\"bad\">Outcome: fine</span>\n"));
    EXPECT_EQ(HtmlDetails(MsgRow{}, false), "<pre></pre>");
}

// A C-STORE-RQ row as the decoder makes it, with its data set kept.
struct StoreConnection : ::testing::Test {
    // Must stay declared before wire: members are initialised in this order, and wire is built
    // with the decoder.
    DicomDecoder decoder;
    Wire wire{decoder};
    // Owns the rows taken from the decoder for the length of the test, so that a second report can
    // be built from the same rows.
    std::vector<std::unique_ptr<MsgRow>> rows;

    // A data set with its elements in rising tag order. It mixes values that name someone
    // (patient, physicians, accession number, birth date) with two that must survive the removal:
    // the institution and the study UID.
    Bytes Image(const std::string& name, const std::string& id, const std::string& accession) {
        return Cat({ElemExplicit(0x0008, 0x0050, "SH", Str(accession)),
                    ElemExplicit(0x0008, 0x0080, "LO", Str("SAMPLE HOSPITAL")),
                    ElemExplicit(0x0008, 0x0090, "PN", Str("REFERRER^ROBERT")),
                    ElemExplicit(0x0008, 0x1070, "PN", Str("TECH^TINA")),
                    ElemExplicit(0x0010, 0x0010, "PN", Str(name)), ElemExplicit(0x0010, 0x0020, "LO", Str(id)),
                    ElemExplicit(0x0010, 0x0030, "DA", Str("19700101")),
                    ElemExplicit(0x0020, 0x000D, "UI", UidValue("1.2.3.4"))});
    }
    // Read when SetUp sends the request, so a derived fixture has to fill it before it calls this
    // SetUp.
    Bytes userItems;  // extra user information items of the A-ASSOCIATE-RQ
    void SetUp() override {
        decoder.SetPortFilter("104");
        wire.Handshake();
        // Presentation context 1 is offered here and accepted with result 0 in the answer. Store
        // and Answer send their messages on that same context ID.
        wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}, 16384, userItems));
        wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    }
    // Side 0 sends the request. The clock moves 10 ms before each message, so rows get rising
    // times, and the instance UID ends in the message ID: store 2 is "1.2.3.9.2".
    void Store(std::uint16_t id, const Bytes& image) {
        wire.time += 0.01;
        wire.Send(0, Message(1, StoreRq(id, CtImage, "1.2.3.9." + std::to_string(id)), &image));
    }
    // Side 1 answers. The message ID is what ties the response to its store, so answers may come
    // in another order than the requests or late.
    void Answer(std::uint16_t id, std::uint16_t status) {
        wire.time += 0.01;
        wire.Send(1, Message(1, StoreRsp(id, status, CtImage)));
    }
    // Moves the decoder's new rows behind those already held, then reports on the whole lot.
    std::string Build(bool leaveOut) {
        for (auto& row : TakeRows(decoder)) rows.push_back(std::move(row));
        return BuildAssociationReport(RowViews(rows), "1", "file x.pcap", leaveOut, 0);
    }
};

// Two stores outstanding; the first one fails after the second was sent. The failed response's
// request is found by its message ID, not by being the nearest request.
TEST_F(StoreConnection, FailedResponseFindsItsRequestByMessageId) {
    Store(1, Image("DOE^JANE", "LT-PID-0001", "ACC-0001-JD"));
    // Sent before the first store is answered, so the nearest request above the failed response is
    // the wrong one.
    Store(2, Image("ROSSI^MARIO", "LT-PID-0003", "ACC-0003-MR"));
    Answer(1, 0xA700);
    Answer(2, 0x0000);
    const std::string doc = Build(false);
    // Row 0 is the association, rows 1 and 2 are the stores, rows 3 and 4 their responses in the
    // order of the answers.
    ASSERT_EQ(rows.size(), 5u) << Summary(rows);
    EXPECT_EQ(FindRequestRow(RowViews(rows), 3), 1);
    EXPECT_EQ(FindRequestRow(RowViews(rows), 4), 2);

    const std::string details = Details(doc);
    // The note is looked for in an h3 heading, so the request must also be open; as a message that
    // went well by itself it would be closed.
    const std::size_t request = details.find(" &middot; C-STORE-RQ (the request of the failed response below)</h3>\n");
    const std::size_t response = details.find(" &middot; C-STORE-RSP &middot; ");
    ASSERT_NE(request, std::string::npos) << details;
    ASSERT_NE(response, std::string::npos);
    EXPECT_LT(request, response);
    // The second store succeeded, so its request gets no such note.
    EXPECT_EQ(Count(details, "the request of the failed response below"), 1u);
    // The request's article is the first store's, and is directly followed by the response's.
    const std::string between = details.substr(request, response - request);
    EXPECT_THAT(between, HasSubstr("DOE^JANE"));
    EXPECT_THAT(between, Not(HasSubstr("ROSSI^MARIO")));
    EXPECT_EQ(Count(between, "<article>"), 1u);
}

TEST_F(StoreConnection, PatientDataLeftOut) {
    Store(1, Image("DOE^JANE", "LT-PID-0001", "ACC-0001-JD"));
    Answer(1, 0x0000);
    Store(2, Image("DOE^JANE", "LT-PID-0001", "ACC-0001-JD"));
    Answer(2, 0xA700);
    Store(3, Image("ROSSI^MARIO", "LT-PID-0003", "ACC-0003-MR"));
    Answer(3, 0x0000);

    // The full report comes first: it moves the rows out of the decoder, and it proves that the
    // values are there, without which their absence below would mean nothing.
    const std::string full = Build(false);
    for (const char* value : {"DOE^JANE", "LT-PID-0001", "ACC-0001-JD", "REFERRER^ROBERT", "TECH^TINA", "19700101"}) {
        EXPECT_THAT(full, HasSubstr(value));
    }
    // Calls the builder directly, since the rows are already held and the decoder has no new ones
    // to take.
    const std::string doc = BuildAssociationReport(RowViews(rows), "1", "file x.pcap", true, 0);
    // Shortened values catch more than one text: "LT-PID-" stands for both patient IDs and
    // "ACC-000" for both accession numbers.
    for (const char* value : {"DOE^JANE", "ROSSI", "LT-PID-", "ACC-000", "REFERRER", "TECH^TINA", "19700101"}) {
        EXPECT_THAT(doc, Not(HasSubstr(value)));
    }
    EXPECT_THAT(doc, HasSubstr("<dt>Patient data</dt><dd>left out</dd>"));
    // Two stores of the same patient share an alias; patients and studies are numbered apart.
    EXPECT_EQ(Count(doc, "<td>PATIENT 1</td><td>STUDY 1</td>"), 2u);
    // The third store brings a new name and a new accession number, so both counters move on to 2.
    EXPECT_EQ(Count(doc, "<td>PATIENT 2</td><td>STUDY 2</td>"), 1u);
    // The failed store's request shows its data set without the values that name anyone; the
    // rest of it stays.
    const std::string details = Details(doc);
    EXPECT_THAT(details, HasSubstr("(0010,0010) PN        8  Patient's Name  (removed)\n"));
    // The length column still tells the size of the removed value: "TECH^TINA" has 9 characters
    // and is padded to 10, as DICOM values have an even length.
    EXPECT_THAT(details, HasSubstr("(0008,1070) PN       10  Operators' Name  (removed)\n"));
    EXPECT_THAT(details, HasSubstr("SAMPLE HOSPITAL"));
    EXPECT_THAT(details, HasSubstr("1.2.3.4"));
}

// An archive that names the patient in its error comment, a data set with a name in a private
// element and staff contact data, a requestor that logs in with a user name.
struct StoreWithNamesInFreeTexts : StoreConnection {
    void SetUp() override {
        // Set before the base SetUp, which sends the A-ASSOCIATE-RQ with these items; afterwards
        // it would have no effect.
        userItems = UserIdentityItem(1, "jsmith", "");
        StoreConnection::SetUp();
        const Bytes image = Cat({ElemExplicit(0x0008, 0x0050, "SH", Str("ACC-0001-JD")),
                                 ElemExplicit(0x0008, 0x0080, "LO", Str("SAMPLE HOSPITAL")),
                                 ElemExplicit(0x0008, 0x0092, "ST", Str("1 MAIN STREET")),
                                 ElemExplicit(0x0008, 0x0094, "SH", Str("555-0100")),
                                 ElemExplicit(0x0009, 0x0010, "LO", Str("ACME 1.0")),
                                 ElemExplicit(0x0009, 0x1010, "LO", Str("MOTHER JOAN WHITE")),
                                 ElemExplicit(0x0010, 0x0010, "PN", Str("DOE^JANE")),
                                 ElemExplicit(0x0010, 0x0020, "LO", Str("LT-PID-0001")),
                                 ElemExplicit(0x0020, 0x000D, "UI", UidValue("1.2.3.4")),
                                 ElemExplicit(0x0040, 0x1102, "ST", Str("2 STATION ROAD")),
                                 ElemExplicit(0x0040, 0x1103, "LO", Str("555-0199")),
                                 ElemExplicit(0x0040, 0x1104, "UT", Str("tel:+1-555-0198"))});
        Store(1, image);
        wire.time += 0.01;
        // Written out by hand because StoreRsp takes no Error Comment (0000,0902). The other
        // fields make it a C-STORE-RSP (0x8001) to message 1, without data set (0x0101) and with
        // status 0xA700. Command sets are encoded as implicit VR, unlike the data set above.
        wire.Send(1, Message(1, Command(Cat({ElemImplicit(0, 0x0002, Str(CtImage)), ElemImplicit(0, 0x0100, US(0x8001)),
                                             ElemImplicit(0, 0x0120, US(1)), ElemImplicit(0, 0x0800, US(0x0101)),
                                             ElemImplicit(0, 0x0900, US(0xA700)),
                                             ElemImplicit(0, 0x0902, Str(Comment))}))));
        Store(2, image);
        Answer(2, 0x0000);
    }
    // Names the patient in three ways: as the data set writes the name, with the ID in lower case,
    // and with the name's parts turned round and without a "^". The last two can be found only by
    // comparing with the noted values regardless of case.
    static constexpr const char* Comment = "No space for patient DOE^JANE, ID lt-pid-0001 (Jane Doe)";
};

// The counterpart of the next test: the same traffic does show these texts when patient data is
// included. The user name is searched with escaped quotes, as the document writes it.
TEST_F(StoreWithNamesInFreeTexts, AreShownWithPatientData) {
    const std::string doc = Build(false);
    for (const char* value : {Comment, "user &quot;jsmith&quot;", "MOTHER JOAN WHITE", "1 MAIN STREET", "555-0199"}) {
        EXPECT_THAT(doc, HasSubstr(value));
    }
}

TEST_F(StoreWithNamesInFreeTexts, AreRemovedWithoutPatientData) {
    const std::string doc = Build(true);
    // Both spellings of the name are searched because the comment uses both, and "555-01" covers
    // the three telephone numbers at once.
    for (const char* value : {"DOE", "Doe", "JANE", "Jane", "PID-0001", "jsmith", "MOTHER", "ACME", "MAIN STREET",
                              "STATION ROAD", "555-01"}) {
        EXPECT_THAT(doc, Not(HasSubstr(value)));
    }
    // The error's wording stays for the vendor: in the table, the problem list, the headline and
    // the article's heading, and the Error Comment line of the details.
    const std::string comment = "No space for patient (removed), ID (removed) ((removed) (removed))";
    // "DOE^JANE" and the ID are removed as one word each, "Jane Doe" as two, and the brackets
    // around it stay. The headline and the problem list are scrubbed as well as the table, which
    // makes five places.
    EXPECT_EQ(Count(doc, comment), 5u) << doc;
    EXPECT_THAT(Details(doc), HasSubstr("Error Comment                     " + comment + "\n"));
    EXPECT_THAT(doc, HasSubstr("User identity         type 1, user (removed) (6 characters)\n"));
    // A private element has no name in the dictionary, so the name column is empty. The length is
    // that of the 17 characters padded to 18.
    EXPECT_THAT(doc, HasSubstr("(0009,1010) LO       18    (removed)\n"));
    EXPECT_THAT(doc, HasSubstr("(0040,1104) UT       16  Person's Telecom Information  (removed)\n"));
    EXPECT_THAT(doc, HasSubstr("SAMPLE HOSPITAL"));
    EXPECT_THAT(doc, HasSubstr("1.2.3.4"));
    // The successful store's messages are there, closed (the failed one's request is shown open
    // above its response, once).
    EXPECT_EQ(Count(Details(doc), "<details>"), 2u);
    // Two, because both stores carried the same data set: once in the open request of the failed
    // store and once in the closed one of the good store.
    EXPECT_EQ(Count(Details(doc), "(0040,1103) LO        8  Person's Telephone Numbers  (removed)\n"), 2u);
}

// A DIMSE row by its facts: sent by `side`, with Message ID or Message ID Being Responded To.
MsgRow Dimse(std::int8_t side, std::uint16_t field, std::optional<std::uint16_t> id, std::uint64_t seq,
             std::uint64_t requestSeq = 0) {
    // The high bit of the command field marks a response: 0x8001 answers 0x0001. It chooses the
    // event here and, below, whether the ID is stored as the responded one or as the message's
    // own. Source and destination follow the side.
    MsgRow row = Row("1", "t", side == 0 ? A : B, side == 0 ? B : A, "X", "", RowKind::Error,
                     (field & 0x8000) != 0 ? EventKind::DimseResponse : EventKind::DimseRequest);
    row.side = side;
    row.commandField = field;
    ((field & 0x8000) != 0 ? row.respondedId : row.messageId) = id;
    row.seq = seq;
    // 0 means that the row has no link to a request, so the search has to go by command, side and
    // ID.
    row.requestSeq = requestSeq;
    return row;
}

TEST(FindRequestRow, FollowsTheLinkElseCommandSideAndMessageId) {
    std::vector<MsgRow> rows = {
        Dimse(0, 0x0021, 1, 10),                   // 0: C-MOVE-RQ
        Dimse(1, 0x0001, 2, 11),                   // 1: C-STORE-RQ of the other side
        Dimse(0, 0x0001, 2, 12),                   // 2: C-STORE-RQ
        Dimse(0, 0x0001, 3, 13),                   // 3: C-STORE-RQ, another ID
        Dimse(0, 0x0030, std::nullopt, 14),        // 4: C-ECHO-RQ without ID
        Dimse(1, 0x8001, 2, 15),                   // 5: C-STORE-RSP without link
        Dimse(1, 0x8021, 1, 16),                   // 6: C-MOVE-RSP without link
        Dimse(0, 0x8020, 1, 17),                   // 7: C-FIND-RSP, no request
        Dimse(1, 0x8001, 3, 18, 13),               // 8: C-STORE-RSP linked to row 3
        Dimse(1, 0x8030, 9, 19, 10),               // 9: C-ECHO-RSP linked to a C-MOVE-RQ: not its request
        Row("1", "t", A, B, "A-ABORT", "", RowKind::Error, EventKind::AssociationAborted),  // 10
    };
    const std::vector<const MsgRow*> views = RowViews(rows);
    // Row 5 answers message 2 with 0x8001 from side 1. Row 3 is nearer but has ID 3, row 1 has the
    // right command and ID but comes from the same side as the response, so row 2 is the request.
    EXPECT_EQ(FindRequestRow(views, 5), 2);
    // 0x8021 answers 0x0021, which leads past the C-STORE rows to row 0.
    EXPECT_EQ(FindRequestRow(views, 6), 0);
    EXPECT_EQ(FindRequestRow(views, 7), -1);
    // The link 13 is the seq of row 3, not its index in the vector.
    EXPECT_EQ(FindRequestRow(views, 8), 3);
    // The link 10 leads to row 0, whose command 0x0021 does not fit 0x8030, so it is dropped. ID 9
    // matches no request, which leaves row 4.
    EXPECT_EQ(FindRequestRow(views, 9), 4);  // falls back; a request without ID may be the one answered
    // An abort and a request are not responses, and an index outside the rows, negative or too
    // large, gives the same -1 instead of a read out of bounds.
    EXPECT_EQ(FindRequestRow(views, 10), -1);
    EXPECT_EQ(FindRequestRow(views, 0), -1);
    EXPECT_EQ(FindRequestRow(views, 99), -1);
    EXPECT_EQ(FindRequestRow(views, -1), -1);

    // A response without ID answers the nearest request of its command, and so may a request
    // without ID; the decoder's link goes first.
    rows[5].respondedId.reset();
    // Without an ID, rows 2 and 3 both fit by command and side; row 3 is the nearer one.
    EXPECT_EQ(FindRequestRow(RowViews(rows), 5), 3);
    rows[5].respondedId = 2;
    rows[3].messageId.reset();
    // Row 3 has lost its ID and is taken although row 2 further up matches ID 2 exactly: nearness
    // goes before the exact match.
    EXPECT_EQ(FindRequestRow(RowViews(rows), 5), 3);
    rows[5].requestSeq = 12;
    // The link 12 is the seq of row 2 and wins over the nearer row 3.
    EXPECT_EQ(FindRequestRow(RowViews(rows), 5), 2);
}

}  // namespace
}  // namespace lt::test
