/*
 * Checks the tab-separated text form of a message row: the header, the level word, and the row
 * line with its control characters escaped. SplitTabs cuts a line back into fields so that they
 * can be compared by position. The level comes first, so column n of a row lands in field n + 1.
 */
#include "ui/LogFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lt {
namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
    // Starting with one empty field makes n tabs give n + 1 fields, so empty columns at the end of
    // a line are counted too.
    std::vector<std::string> fields(1);
    for (char ch : line) {
        if (ch == '\t') fields.emplace_back();
        else fields.back() += ch;
    }
    return fields;
}

TEST(LogFormat, HeaderNamesTheLevelAndEveryColumn) {
    EXPECT_EQ(LogHeaderLine(),
              "Level\t#\tTime\tSource\tDestination\tCommand\tStatus\tSOP Class\tPatient\t"
              "Accession / Study\tSize\tDuration");
}

TEST(LogFormat, LevelWordIsErrorOnlyForErrorRows) {
    EXPECT_EQ(LevelWord(RowKind::Normal), "info");
    EXPECT_EQ(LevelWord(RowKind::Info), "info");
    EXPECT_EQ(LevelWord(RowKind::Error), "ERROR");
    EXPECT_EQ(LevelWord(RowKind::Pending), "info");
    EXPECT_EQ(LevelWord(static_cast<RowKind>(-1)), "info");
}

TEST(LogFormat, RowIsOneLineOfTwelveFields) {
    MsgRow row;
    row.kind = RowKind::Error;
    row.cols = {"7", "2026-12-20 10:00:00.000", "SCU (127.0.0.1)", "127.0.0.1:104", "A-ABORT",
                "Service user\tno reason\r\ngiven", "", "Doe^J\xC3\xA9r\xC3\xB4me", "\x01\x1f\x7f", "", "1.5 s"};
    row.searchText = "must not appear";
    row.detailText = "nor this";
    const std::string line = LogLine(row);
    // A raw tab in the status would add a thirteenth field and a raw line end a second line, so
    // both must come out escaped.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const std::vector<std::string> fields = SplitTabs(line);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[0], "ERROR");
    EXPECT_EQ(fields[1], "7");
    EXPECT_EQ(fields[4], "127.0.0.1:104");
    EXPECT_EQ(fields[6], "Service user\\x09no reason\\x0D\\x0Agiven");
    EXPECT_EQ(fields[7], "");
    EXPECT_EQ(fields[8], "Doe^J\xC3\xA9r\xC3\xB4me");  // UTF-8 passes unchanged
    EXPECT_EQ(fields[9], "\\x01\\x1F\\x7F");            // controls and DEL as visible escapes
    EXPECT_EQ(fields[11], "1.5 s");
}

TEST(LogFormat, AppendAddsToWhatIsThere) {
    MsgRow row;
    std::string out = "head\n";
    AppendLogLine(out, row);
    // A default row gives the level word and eleven empty columns, hence eleven tabs, and no line
    // end is added.
    EXPECT_EQ(out, "head\ninfo\t\t\t\t\t\t\t\t\t\t\t");
}

}  // namespace
}  // namespace lt
