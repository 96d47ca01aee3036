// The report of a C-MOVE's association shows the associations that carried its stores in a
// section of their own; real captures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "decoder/Builders.h"
#include "report/AssociationReport.h"

namespace lt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The section's headings ("Connection #n &middot; ... to ..."), in order; empty without section.
std::vector<std::string> SubHeadings(const std::string& document) {
    // The search starts at the section's heading, so connection headings earlier in the report are
    // not collected. Without the section the result is empty, which is what the cases with {}
    // expect.
    const std::size_t at = document.find("<h2>Sub-associations</h2>");
    if (at == std::string::npos) return {};
    std::vector<std::string> headings;
    // [^<]* cannot run past the closing tag, so one match stays within one heading. The captured
    // text keeps its HTML entities, hence the &middot; in the expected strings.
    const std::regex heading("<h3>(Connection #[^<]*)</h3>");
    for (std::sregex_iterator it(document.begin() + static_cast<std::ptrdiff_t>(at), document.end(), heading), end;
         it != end; ++it)
        headings.push_back((*it)[1]);
    return headings;
}

TEST(SubAssociationReport, AMovesReportShowsTheAssociationsThatCarriedItsStores) {
    struct Case {
        std::string file;
        std::string ports;
        std::string connection;
        std::vector<std::string> headings;
    };
    const std::string viewer = " &middot; LT_PACS (127.0.0.1) to LT_VIEWER (127.0.0.1)";
    // A section belongs to the report of the association that carried the C-MOVE: in move.pcap,
    // connection 1 lists #2, while the report of 2 has none. In move-concurrent.pcap, 1 pairs with
    // #4 and 2 with #3, so matching by the order of the connections would fail.
    const std::vector<Case> cases = {
        {"move.pcap", "104,11112", "1", {"Connection #2" + viewer}},
        {"move.pcap", "104,11112", "2", {}},
        {"move-orthanc.pcap", "104,11112", "1", {"Connection #2" + viewer}},
        {"move-concurrent.pcap", "104,11112", "1", {"Connection #4" + viewer}},
        {"move-concurrent.pcap", "104,11112", "2", {"Connection #3" + viewer}},
        {"move-unlisted-port.pcap", "104,11112", "1", {}},
        {"move-unlisted-port.pcap", "", "1", {"Connection #2 &middot; LT_PACS (127.0.0.1) to LT_FAR_VIEWER (127.0.0.1)"}},
        // A C-GET's stores are on its own association.
        {"get.pcap", "104,11112", "1", {}},
    };
    for (const Case& c : cases) {
        const auto rows = ReadFixture(c.file, c.ports);
        // The views are plain pointers, so rows stays a named local while they are in use.
        const std::vector<const MsgRow*> views = RowViews(rows);
        const std::string document = BuildAssociationReport(views, c.connection, "file", false, 0);
        EXPECT_EQ(SubHeadings(document), c.headings) << c.file << " #" << c.connection << " ports " << c.ports;
    }
}

TEST(SubAssociationReport, TheSectionHoldsEveryRowOfTheSubAssociationAndKeepsPatientDataOutWhenAsked) {
    const auto rows = ReadFixture("move.pcap");
    const std::vector<const MsgRow*> views = RowViews(rows);
    const std::string document = BuildAssociationReport(views, "1", "file", false, 0);
    // If the heading is missing, find gives npos and substr throws std::out_of_range, which fails
    // the test here.
    const std::string section = document.substr(document.find("<h2>Sub-associations</h2>"));
    // A-ASSOCIATE, three stores and their responses, A-RELEASE.
    std::size_t tableRows = 0;
    // Stepping at by one moves past the match just counted; "<tr" also matches rows that have
    // attributes.
    for (std::size_t at = 0; (at = section.find("<tr", at)) != std::string::npos; ++at) ++tableRows;
    // The 8 is 1 A-ASSOCIATE + 3 stores x 2 messages + 1 A-RELEASE.
    EXPECT_EQ(tableRows, 1u + 8u);
    EXPECT_THAT(section, HasSubstr("<p>Sub-operations of C-MOVE #1.</p>"));
    EXPECT_THAT(section, HasSubstr("Sub-operation of C-MOVE #1 on association 1"));
    // This has to hold for the anonymous check below to mean anything: a report that never showed
    // the name would pass that one too.
    EXPECT_THAT(section, HasSubstr("DOE^JANE"));
    // The final response's own details tell what was seen.
    EXPECT_THAT(document, HasSubstr("SCP reports 3 completed, 3 stores seen: every one seen"));

    // Same rows, with only the fourth argument changed. The whole document is searched this time,
    // not just the section.
    const std::string anonymous = BuildAssociationReport(views, "1", "file", true, 0);
    EXPECT_THAT(anonymous, HasSubstr("<h2>Sub-associations</h2>"));
    EXPECT_THAT(anonymous, Not(HasSubstr("DOE^JANE")));
    EXPECT_THAT(anonymous, Not(HasSubstr("ACC-0001-JD")));
}

}  // namespace
}  // namespace lt::test
