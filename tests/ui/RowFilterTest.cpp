#include "ui/RowFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lt {
namespace {

// A row as the decoder hands it over: searchText is every column lower-cased, each followed by a tab.
MsgRow MakeRow(RowKind kind, std::vector<std::string> cols) {
    MsgRow row;
    row.kind = kind;
    for (std::size_t i = 0; i < cols.size() && i < row.cols.size(); ++i) row.cols[i] = cols[i];
    for (const std::string& col : row.cols) row.searchText += LowerAscii(col) + '\t';
    return row;
}

TEST(SearchFilterOf, TrimsBlanksAndControlsAndLowersOnlyAsciiLetters) {
    struct Case {
        std::string edit;
        std::string filter;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  CT  ", "ct"},
        {"\x01" "Ct\x1f", "ct"},
        {"Mr. SMITH", "mr. smith"},        // inner blanks stay
        {"a\tb", "a\tb"},                  // inner tab stays
        {"\xC3\x89TUDE", "\xC3\x89tude"},  // "ÉTUDE": É is not A to Z and stays a capital
        {"[@`{]", "[@`{]"},                // neighbours of A-Z and a-z are untouched
        {"\x7f", "\x7f"},                  // DEL is above 32
    };
    for (const Case& c : cases) EXPECT_EQ(SearchFilterOf(c.edit), c.filter) << c.edit;
}

TEST(RowPasses, ErrorsOnlyKeepsOnlyErrorRows) {
    for (RowKind kind : {RowKind::Normal, RowKind::Info, RowKind::Error, RowKind::Pending}) {
        const MsgRow row = MakeRow(kind, {"1", "", "A", "B", "C-ECHO-RQ"});
        EXPECT_EQ(RowPasses(row, true, ""), kind == RowKind::Error);
        EXPECT_TRUE(RowPasses(row, false, ""));
    }
}

TEST(RowPasses, SearchIsASubstringOfTheLowerCasedColumns) {
    const MsgRow row = MakeRow(RowKind::Normal, {"12", "2026-12-20 10:00:00.000", "STORESCU (127.0.0.1)",
                                                 "STORESCP (127.0.0.1)", "C-STORE-RQ", "", "CT Image Storage",
                                                 "Doe^J\xC3\x89r\xC3\xB4me"});
    struct Case {
        std::string edit;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"  CT ", true},             // blanks around it are ignored, case does not matter
        {"cT iMAGE", true},
        {"storescu (127", true},
        {"c-store-rq\t", true},      // a tab typed after a column matches its end
        {"rq\t\tct", true},          // an empty column between two tabs
        {"storage\tdoe", true},      // only a tab in the filter spans two columns
        {"storagedoe", false},
        {"storage doe", false},
        {"mr", false},
        {"j\xC3\x89r", true},        // an accented capital matches as typed
        {"j\xC3\xA9r", false},       // but not in lower case
        {"12\t2026", true},
        {"\t12\t", true},          // the tabs at the ends are trimmed
        {"12\t2027", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowPasses(row, false, SearchFilterOf(c.edit)), c.passes) << c.edit;
    }
}

TEST(RowPasses, BothFiltersMustAgree) {
    const MsgRow error = MakeRow(RowKind::Error, {"3", "", "", "", "A-ABORT"});
    const MsgRow info = MakeRow(RowKind::Info, {"3", "", "", "", "A-ABORT"});
    EXPECT_TRUE(RowPasses(error, true, "abort"));
    EXPECT_FALSE(RowPasses(error, true, "release"));
    EXPECT_FALSE(RowPasses(info, true, "abort"));
}

TEST(RowPasses, UnknownKindIsNotAnError) {
    const MsgRow row = MakeRow(static_cast<RowKind>(7), {"1"});
    EXPECT_FALSE(RowPasses(row, true, ""));
    EXPECT_TRUE(RowPasses(row, false, "1"));
}

}  // namespace
}  // namespace lt
