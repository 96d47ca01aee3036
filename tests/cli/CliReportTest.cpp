// --report: one connection's HTML report written by the built program.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/PlantedFiles.h"
#include "cli/CliRun.h"

namespace lt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads in binary so that the byte order mark and line ends stay as written. A file that cannot be
// opened gives an empty text, which then fails the content checks.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CliReport, WritesTheConnectionsReport) {
    const std::string dir = TempDir();
    const std::string full = dir + "/full.html";
    const std::string anonymous = dir + "/anonymous.html";
    // The option values are given as separate words here and after an equals sign in the second
    // run, so both spellings are covered.
    CliResult r = RunCli({"--report", "2", "--output", full, Fixture("find.pcap")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = RunCli({"--no-patient-data", "--report=2", "--output=" + anonymous, Fixture("find.pcap")});
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string doc = Slurp(full);
    // The UTF-8 byte order mark must be the very first bytes, directly followed by the doctype.
    EXPECT_EQ(doc.rfind("\xEF\xBB\xBF<!doctype html>\n", 0), 0u);
    EXPECT_THAT(doc, HasSubstr("<title>DICOM association report #2</title>"));
    EXPECT_THAT(doc, HasSubstr("<dt>Seen on</dt><dd>file find.pcap</dd>"));
    EXPECT_THAT(doc, HasSubstr("<dt>Patient data</dt><dd>included</dd>"));
    EXPECT_THAT(doc, HasSubstr("<td>SVENSSON^ERIK</td><td>ACC-0005-SE</td>"));
    // Connection 1's rows are not in it.
    EXPECT_THAT(doc, Not(HasSubstr("Patient Root")));

    const std::string anon = Slurp(anonymous);
    EXPECT_THAT(anon, HasSubstr("<dt>Patient data</dt><dd>left out</dd>"));
    // The same row as in the full report: name and accession number give way to numbered labels,
    // so rows of one patient can still be told from another's.
    EXPECT_THAT(anon, HasSubstr("<td>PATIENT 4</td><td>STUDY 4</td>"));
    EXPECT_THAT(anon, Not(HasSubstr("SVENSSON")));

    struct stat st {};
    ASSERT_EQ(::stat(anonymous.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. Only the owner may read or
    // write the report, even when patient data is left out.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Each connection's report holds exactly the rows the row mode prints for it.
TEST(CliReport, HoldsEveryRowOfItsConnection) {
    const std::string dir = TempDir();
    const CliResult rows = RunCli({Fixture("assoc-no-answer.pcap")});
    ASSERT_EQ(rows.status, 0);
    const Rows parsed = ParseRows(rows.out);
    // Each number is turned into a string because it serves as an argument, as part of a file name
    // and in the comparison with the row's "#" column.
    for (const std::string conn : {"1", "2"}) {
        const std::string out = dir + "/report-" + conn + ".html";
        const CliResult r = RunCli({"--report", conn, "--output", out, Fixture("assoc-no-answer.pcap")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string doc = Slurp(out);
        std::size_t count = 0;
        for (const Row& row : parsed.rows) {
            if (row.at("#") != conn) continue;
            ++count;
            // The four cells are matched as one run of markup, so their values must stand together
            // in one row and in this order.
            EXPECT_THAT(doc, HasSubstr("<td>" + row.at("Time") + "</td><td>" + row.at("Source") + "</td><td>" +
                                       row.at("Destination") + "</td><td>" + row.at("Command") + "</td>"));
        }
        // The check above finds missing rows but not surplus ones, such as those of the other
        // connection. Counting the row tags closes that gap: a connection with 5 rows must give 6
        // tags.
        std::size_t tableRows = 0;
        for (std::size_t at = doc.find("<tr"); at != std::string::npos; at = doc.find("<tr", at + 1)) ++tableRows;
        EXPECT_EQ(tableRows, count + 1) << conn;  // and the caption row
    }
}

TEST(CliReport, UsageErrors) {
    const std::string echo = Fixture("echo.pcap");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first three cases leave out an option that another one depends on. The next two show
    // that a word and an empty value are both refused as a number and quoted back. The rest
    // combine the report with options of other modes.
    const std::vector<Case> cases = {
        {{"--report", "1", echo}, "--report needs --output FILE"},
        {{"--output", "x.html", echo}, "--output needs --report"},
        {{"--no-patient-data", echo}, "--no-patient-data needs --report"},
        {{"--report", "one", "--output", "x.html", echo},
         "--report needs a connection number (the \"#\" column), not \"one\""},
        {{"--report=", "--output", "x.html", echo}, "--report needs a connection number (the \"#\" column), not \"\""},
        {{"--report", "1", "--output", "x.html", "--search", "echo", echo}, "--search cannot be used with --report"},
        {{"--report", "1", "--output", "x.html", "--details", echo}, "--details cannot be used with --report"},
        {{"--connections", "--report", "1", "--output", "x.html", echo}, "--report cannot be used with --connections"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "linnavo-trace-cli: " + c.message + "\nTry 'linnavo-trace-cli --help' for more information.\n");
    }
    // Several cases name this relative path with an otherwise usable capture, so its absence shows
    // that they were refused before any output was created.
    EXPECT_FALSE(std::filesystem::exists("x.html"));
}

TEST(CliReport, Failures) {
    const std::string dir = TempDir();
    // The number is well formed but the capture has no such connection. That is known only after
    // reading, so the status is 1 and not 2, and no empty report is left.
    CliResult r = RunCli({"--report", "7", "--output", dir + "/seven.html", Fixture("echo.pcap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Connection 7 has no rows in " + Fixture("echo.pcap") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/seven.html"));

    // A missing folder is reported, not created.
    r = RunCli({"--report", "1", "--output", dir + "/missing/report.html", Fixture("echo.pcap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save the report: No such file or directory\n");

    std::ofstream(dir + "/target.txt") << "keep";
    // The link points to an existing file, so a save that followed it would replace "keep"; the
    // content is checked after the refusal.
    std::filesystem::create_symlink(dir + "/target.txt", dir + "/link.html");
    r = RunCli({"--report", "1", "--output", dir + "/link.html", Fixture("echo.pcap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save the report: the path is a symbolic link\n");
    EXPECT_EQ(Slurp(dir + "/target.txt"), "keep");

    // A file another user put in the shared temporary folder keeps its content and owner.
    PlantedFiles planted;
    // Planting a file under another owner may not be possible for the user running the tests; this
    // part is then passed over and the rest still runs.
    if (planted.Foreign("report.html", "theirs")) {
        r = RunCli({"--report", "1", "--output", planted / "report.html", Fixture("echo.pcap")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not save the report: the file belongs to another user\n");
        EXPECT_EQ(Slurp(planted / "report.html"), "theirs");
        // The owner is checked as well as the content, since replacing the file by a new one would
        // change its owner.
        EXPECT_NE(PlantedFiles::Owner(planted / "report.html"), ::geteuid());
    }

    // With a capture that cannot be read, the report path must stay untouched.
    r = RunCli({"--report", "1", "--output", dir + "/r.html", dir + "/no-such.pcap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/r.html"));
}

// The clocks in Berlin go back from 03:00 to 02:00 on 2024-10-27 at 01:00 UTC. The three-store
// capture is moved there so that its first store is answered before the change and its second
// is sent after it: its local times go 02:59:59.9 ... then 02:00:00.0 ... The report keeps the
// rows in the order they happened, and its time range runs from the first to the last.
TEST(CliReport, KeepsTheOrderAcrossTheFallBackHour) {
    const std::string dir = TempDir();
    const std::string pcap = dir + "/fall-back.pcap";
    const std::string html = dir + "/fall-back.html";
    // The capture's 04:35:48.440 UTC on 2026-12-20 becomes 2024-10-27 01:00:00 UTC.
    const std::string retime = "editcap -t -67750548.44 '" + Fixture("store-three-images.pcap") + "' '" + pcap + "'";
    // The shift is 784 days, 3 hours, 35 minutes and 48.44 seconds back. The shell runs editcap
    // only if it is found, and a failure of either step skips the test.
    if (std::system(("command -v editcap >/dev/null && " + retime).c_str()) != 0) GTEST_SKIP() << "no editcap";

    // Values are copied because setenv may invalidate the pointer getenv returned. A variable that
    // was not set gets no entry, which tells the restoring loop to unset it.
    std::map<std::string, std::string> saved;
    for (const char* name : {"TZ", "LC_ALL"}) {
        if (const char* value = std::getenv(name)) saved[name] = value;
    }
    ::setenv("TZ", "Europe/Berlin", 1);
    ::setenv("LC_ALL", "C", 1);
    const CliResult r = RunCli({"--report", "1", "--output", html, pcap});
    // The environment is restored before the first ASSERT, which could leave the test early and
    // pass the Berlin zone on to later tests.
    for (const char* name : {"TZ", "LC_ALL"}) {
        if (saved.count(name) != 0) ::setenv(name, saved[name].c_str(), 1);
        else ::unsetenv(name);
    }
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string doc = Slurp(html);
    std::vector<std::string> times;
    std::vector<std::string> commands;
    const std::string cell = "<td>";
    for (std::size_t at = doc.find("<tr"); at != std::string::npos; at = doc.find("<tr", at + 1)) {
        const std::size_t first = doc.find(cell, at);
        // The header row has no such cell, so the search runs on into a later row. A hit beyond
        // this row's end tag means the row is to be passed over.
        if (first == std::string::npos || first > doc.find("</tr>", at)) continue;
        std::vector<std::string> cells;
        // Only the first four cells are needed: time, source, destination and command.
        for (std::size_t c = first; cells.size() < 4 && c != std::string::npos; c = doc.find(cell, c + 1)) {
            // The length is the distance to the end tag less the 4 characters of the opening tag:
            // with the cell at 10 and its end tag at 17, 3 characters are taken from 14.
            cells.push_back(doc.substr(c + cell.size(), doc.find("</td>", c) - c - cell.size()));
        }
        times.push_back(cells[0]);
        commands.push_back(cells[3]);
    }
    // Ordering the rows by their printed local time would move the second store ahead of the first
    // and break this sequence.
    EXPECT_EQ(commands, (std::vector<std::string>{"A-ASSOCIATE", "C-STORE-RQ", "C-STORE-RSP", "C-STORE-RQ",
                                                  "C-STORE-RSP", "C-STORE-RQ", "C-STORE-RSP", "A-RELEASE"}));
    // Stops here if rows are missing, since fixed positions are read next.
    ASSERT_EQ(times.size(), 8u);
    // The first 19 characters are the date and time down to the second, without the fraction.
    EXPECT_EQ(times[2].substr(0, 19), "2024-10-27 02:59:59");  // the first store's answer, summer time
    EXPECT_EQ(times[3].substr(0, 19), "2024-10-27 02:00:00");  // the second store, winter time
    // The range must use the first and last rows, not the smallest and largest printed times:
    // across the change the start reads later than the end.
    EXPECT_THAT(doc, HasSubstr("<dt>Time</dt><dd>" + times.front() + " to " + times.back() + "</dd>"));
}

}  // namespace
}  // namespace lt::test
