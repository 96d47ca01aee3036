// Reports of every connection of every real capture: strict HTML, and without patient data when
// asked, none of the patients' or persons' values that travel in the captures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoder/Builders.h"
#include "decoder/Details.h"
#include "report/AssociationReport.h"
#include "report/ReportFile.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The made-up patients of the captures (tests/fixtures/README.md, tools/fixtures/make_datasets.py)
// and the referring physician of every image.
const std::vector<std::string> PatientValues = {
    "DOE^JANE",    "MUSTERMANN^MAX", "ROSSI^MARIO", "NAKAMURA^YUKI", "SVENSSON^ERIK", "REFERRER^ROBERT",
    "MUSTERMANN",  "ROSSI",          "NAKAMURA",    "SVENSSON",      "REFERRER",      "DOE^",
    "LT-PID-0001", "LT-PID-0002",    "LT-PID-0003", "LT-PID-0004",   "LT-PID-0005",   "19700101",
    "19650512",    "19821124",       "19910303",    "19580830",      "ACC-0001-JD",   "ACC-0002-MM",
    "ACC-0003-MR", "ACC-0004-NY",    "ACC-0005-SE",
};

// One built report, kept in memory for text searches and on disk for the external HTML checker.
struct Report {
    std::string fixture;
    std::string connection;
    // True when the report was built without patient data. Each connection has one report of
    // either kind.
    bool leaveOut;
    fs::path path;
    std::string document;
};

// Runs a shell command and returns its standard output; error output is caught only if the command
// redirects it. An empty result means that the command printed nothing and ended with status 0.
std::string RunCapture(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives the wait status rather than the plain exit code, so on Linux an exit code of 1
    // appears as 256.
    if (status != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

// Builds all the reports once for the whole suite, as reading every capture for each test would be
// slow. The tests only read the shared static members, so they don't depend on the order they run
// in.
class FixtureReports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process ID keeps test processes that run at the same time out of each other's
        // folders. Anything left by an earlier process with the same ID is removed first.
        dir_ = fs::temp_directory_path() / ("lt-fixture-reports-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::vector<std::string> fixtures;
        for (const auto& entry : fs::recursive_directory_iterator(LT_FIXTURE_DIR)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".pcap" || ext == ".pcapng") {
                // Names are kept relative to the fixture folder, which is the form that Find is
                // called with, such as "find.pcap".
                fixtures.push_back(fs::relative(entry.path(), LT_FIXTURE_DIR).string());
            }
        }
        // Directory iteration has no fixed order; sorting makes the order of reports and failures
        // the same on every machine.
        std::sort(fixtures.begin(), fixtures.end());
        for (const std::string& fixture : fixtures) {
            const std::vector<std::unique_ptr<MsgRow>> rows = ReadFixture(fixture);
            const std::vector<const MsgRow*> views = RowViews(rows);
            NoteValues(views);
            std::vector<std::string> connections;
            for (const MsgRow* row : views) {
                // Collects each connection number once, in order of first appearance.
                if (std::find(connections.begin(), connections.end(), row->cols[ColNum]) == connections.end()) {
                    connections.push_back(row->cols[ColNum]);
                }
            }
            for (const std::string& connection : connections) {
                for (const bool leaveOut : {false, true}) {
                    Report r{fixture, connection, leaveOut, {}, {}};
                    std::string name = fixture + "-" + connection + (leaveOut ? "-anonymous" : "") + ".html";
                    // A fixture in a subfolder has '/' in its name. Replacing it keeps every
                    // report directly in dir_, where no further folders are created.
                    std::replace(name.begin(), name.end(), '/', '-');
                    r.path = dir_ / name;
                    r.document = BuildAssociationReport(views, connection, SeenOnText(true, fixture), leaveOut);
                    std::string error;
                    // A failed write is reported but the report is still kept, so the tests that
                    // search the document in memory can go on.
                    if (!WriteReportFile(r.path, r.document, error)) ADD_FAILURE() << r.path << ": " << error;
                    reports_.push_back(std::move(r));
                }
            }
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Removes from unseen_ the patient values that the rows' columns or details hold.
    static void NoteValues(const std::vector<const MsgRow*>& rows) {
        // noted_ tells the first call from a later one at which every value has already been
        // found. Without it, an empty unseen_ would be filled again and the values found earlier
        // would count as missing.
        if (unseen_.empty() && !noted_) unseen_ = PatientValues;
        noted_ = true;
        std::vector<std::string> lines;
        for (const MsgRow* row : rows) {
            std::string text;
            // The line break after each column prevents a match that spans two neighbouring
            // columns.
            for (const std::string& col : row->cols) text += col + "\n";
            DetailLines(*row, lines);
            for (const std::string& line : lines) text += line + "\n";
            std::erase_if(unseen_, [&](const std::string& v) { return text.find(v) != std::string::npos; });
        }
    }

    // A missing report fails the test here and gives nullptr, so callers just skip their checks on
    // null. The pointer stays valid because reports_ doesn't change after the suite is set up.
    static const Report* Find(const std::string& fixture, const std::string& connection, bool leaveOut) {
        for (const Report& r : reports_) {
            if (r.fixture == fixture && r.connection == connection && r.leaveOut == leaveOut) return &r;
        }
        ADD_FAILURE() << "no report of " << fixture << " #" << connection;
        return nullptr;
    }

    static inline fs::path dir_;
    static inline std::vector<Report> reports_;
    static inline std::vector<std::string> unseen_;
    static inline bool noted_ = false;
};

TEST_F(FixtureReports, EveryReportIsStrictHtml) {
    // Guards against passing on nothing: if few or no captures were found, the checks over all
    // reports would have little to look at. 60 reports are 30 connections, each built in both
    // ways.
    ASSERT_GE(reports_.size(), 60u);
    std::string command = "/usr/bin/python3 '" LT_SOURCE_DIR "/tools/check_report_html.py'";
    // All the files go to one run of the checker. Each path is in single quotes for the shell, so
    // paths must not contain that character.
    for (const Report& r : reports_) command += " '" + r.path.string() + "'";
    // Error output is merged in, so a Python failure is shown in the test message as well as the
    // checker's findings.
    EXPECT_EQ(RunCapture(command + " 2>&1"), "");
}

TEST_F(FixtureReports, NoPatientDataWhenLeftOut) {
    for (const Report& r : reports_) {
        if (!r.leaveOut) continue;
        // The list also holds parts of names, such as "MUSTERMANN" and "DOE^", so a value that was
        // only partly removed is found too.
        for (const std::string& value : PatientValues) {
            EXPECT_EQ(r.document.find(value), std::string::npos) << value << " in " << r.path;
        }
    }
    // The search looks for what the captures really carry: each value is in the rows' columns or
    // details, and the full reports show some of them.
    EXPECT_EQ(unseen_, std::vector<std::string>{});
    for (const char* value : {"DOE^JANE", "NAKAMURA^YUKI", "LT-PID-0004", "19910303", "REFERRER^ROBERT"}) {
        bool shown = false;
        // One full report that shows the value is enough, since each value belongs to some of the
        // captures only.
        for (const Report& r : reports_) shown = shown || (!r.leaveOut && r.document.find(value) != std::string::npos);
        EXPECT_TRUE(shown) << value;
    }
}

TEST_F(FixtureReports, VerdictsOfRealConnections) {
    if (const Report* r = Find("assoc-rejected.pcap", "1", false)) {
        // The expected text includes the markup and line breaks between the paragraphs, so a
        // change to the report's layout has to be followed here.
        EXPECT_THAT(r->document, HasSubstr("<p class=\"verdict ko\">A-ASSOCIATE-RJ: Rejected (permanent): no reason "
                                           "given</p>\n<p>1 problem:</p>"));
        EXPECT_THAT(r->document, HasSubstr("<span class=\"bad\">Outcome: Rejected (permanent)"));
    }
    if (const Report* r = Find("mid-transfer.pcap", "1", false)) {
        EXPECT_THAT(r->document, HasSubstr("<p class=\"verdict ok\">The start of the association was not captured."));
        EXPECT_THAT(r->document, HasSubstr("<dt>Seen on</dt><dd>file mid-transfer.pcap</dd>"));
    }
    if (const Report* r = Find("store-three-images.pcap", "1", false)) {
        EXPECT_THAT(r->document, HasSubstr("<p class=\"verdict ok\">A-ASSOCIATE: Accepted, 6 of 6 contexts</p>\n"
                                           "<p>No problems were seen in this connection.</p>"));
        EXPECT_THAT(r->document, HasSubstr("<dt>Requestor</dt><dd>LT_CT_SCANNER (127.0.0.1)</dd>\n"
                                           "<dt>Acceptor</dt><dd>LT_ARCHIVE (127.0.0.1)</dd>"));
    }
    if (const Report* r = Find("store-three-images.pcap", "1", true)) {
        // Without patient data, patients and studies are numbered instead, so rows that belong
        // together can still be recognised.
        EXPECT_THAT(r->document, HasSubstr("<td>PATIENT 1</td><td>STUDY 1</td>"));
        EXPECT_THAT(r->document, HasSubstr("<td>PATIENT 3</td><td>STUDY 3</td>"));
    }
    // The cut store is a problem: its data set is in the details, without the values that name anyone.
    if (const Report* r = Find("assoc-abort-during.pcap", "1", true)) {
        EXPECT_THAT(r->document, HasSubstr("(0010,0010) PN       14  Patient's Name  (removed)\n"));
        // The length column stays although the value is gone: REFERRER^ROBERT has 15 characters
        // and is padded to the even length of 16.
        EXPECT_THAT(r->document, HasSubstr("(0008,0090) PN       16  Referring Physician's Name  (removed)\n"));
        // The institution name and UIDs are not among the values that get removed.
        EXPECT_THAT(r->document, HasSubstr("SAMPLE HOSPITAL"));
        EXPECT_THAT(r->document, HasSubstr("1.2.826.0.1.3680043.9.7431.9.1.4"));
    }
    if (const Report* r = Find("find.pcap", "1", true)) {
        // The query level stays readable; only the key that holds a name is replaced.
        EXPECT_THAT(r->document, HasSubstr("<td>Query: Query/Retrieve Level=PATIENT, Patient's Name=(removed); "
                                           "2 return keys</td>"));
        // MUSTERMANN^MAX is among the patients: the program's own words stay.
        EXPECT_THAT(r->document, HasSubstr("\n  Max PDU length        16,384"));
    }
}

// The headline states what happened, and names the TCP client as requestor.
TEST_F(FixtureReports, HeadlinesOfRealConnections) {
    // headline starts with the verdict's CSS class, "ok" or "ko", followed by the end of the tag,
    // because it is inserted right after "verdict " in the expected markup.
    struct Case {
        std::string fixture, connection, headline, requestor;
    };
    const std::vector<Case> cases = {
        {"refused.pcap", "1", "ko\">Connection refused", "127.0.0.1:57016"},
        {"assoc-no-answer.pcap", "2", "ko\">A-ASSOCIATE: No response: connection reset (is the server using TLS?)",
         "LT_WORKSTATION (127.0.0.1)"},
        // Joined in the middle: the first row is the server's response.
        {"mid-transfer.pcap", "1", "ok\">The start of the association was not captured.", "127.0.0.1:60888"},
        {"assoc-abort-during.pcap", "1", "ko\">C-STORE-RQ: Incomplete: the association ended in the middle",
         "LT_CT_SCANNER (127.0.0.1)"},
        {"assoc-late-answer.pcap", "2", "ko\">Connection reset: Association ended without A-RELEASE",
         "LT_WORKSTATION (127.0.0.1)"},
        {"store-stalled.pcap", "1", "ok\">A-ASSOCIATE: Accepted, 2 of 2 contexts", "LT_CT_SCANNER (127.0.0.1)"},
        // The server's alert is the first row: the client is still the requestor.
        {"tls-no-shared-cipher.pcap", "1", "ko\">TLS: Alert from server: handshake_failure", "127.0.0.1:59854"},
        {"tls-untrusted.pcap", "1", "ko\">TLS: Alert from client: unknown_ca", "127.0.0.1:42482"},
    };
    for (const Case& c : cases) {
        const Report* r = Find(c.fixture, c.connection, false);
        // Find has already recorded the failure, so the remaining cases still run.
        if (r == nullptr) continue;
        // The closing tag is part of the expected text, so the headline must end exactly there,
        // with nothing added.
        EXPECT_THAT(r->document, HasSubstr("<p class=\"verdict " + c.headline + "</p>\n")) << c.fixture;
        // The requestor is an AE title with its address where one is expected, and otherwise the
        // client's address and port, as for refused or TLS connections.
        EXPECT_THAT(r->document, HasSubstr("<dt>Requestor</dt><dd>" + c.requestor + "</dd>")) << c.fixture;
    }
}

TEST_F(FixtureReports, RowsInTimeOrderAndEveryMessagesDetails) {
    // The zero window row is made 2 s into the store it stalls, and shown after it.
    if (const Report* r = Find("store-stalled.pcap", "1", false)) {
        // Each find gives the first position of that cell, so the comparisons below check the
        // order in which the rows appear.
        const std::size_t store = r->document.find("<td>C-STORE-RQ</td>");
        const std::size_t stall = r->document.find("<td>TCP zero window</td>");
        const std::size_t response = r->document.find("<td>C-STORE-RSP</td>");
        EXPECT_LT(store, stall);
        EXPECT_LT(stall, response);
        // A missing response would give npos, the largest position, and the comparison above would
        // still pass. A missing store or stall row already fails there.
        EXPECT_NE(response, std::string::npos);
        // The successful store's data set, closed.
        EXPECT_THAT(r->document, HasSubstr("<summary>2026-12-20 04:44:05.200 &middot; C-STORE-RQ</summary>\n<pre>"));
        EXPECT_THAT(r->document, HasSubstr("Patient's Name                    NAKAMURA^YUKI"));
    }
    // The store cut by the abort counts in the traffic summary.
    if (const Report* r = Find("assoc-abort-during.pcap", "1", false)) {
        // The incomplete request is counted among the requests and also listed separately: one
        // C-STORE-RQ in total, and that one incomplete.
        EXPECT_THAT(r->document, HasSubstr("Traffic summary\n  Requests          C-STORE-RQ x 1; 1 incomplete\n"));
    }
}

}  // namespace
}  // namespace lt::test
