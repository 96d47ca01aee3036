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

TEST(SearchFilterOf, TrimsBlanksAndControlsAndFoldsCase) {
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
        {"\xC3\x89TUDE", "\xC3\xA9tude"},  // "ÉTUDE" folds to "étude"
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
        {"j\xC3\xA9r", true},        // and in lower case
        {"12\t2026", true},
        {"\t12\t", true},          // the tabs at the ends are trimmed
        {"12\t2027", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowPasses(row, false, SearchFilterOf(c.edit)), c.passes) << c.edit;
    }
}

TEST(FoldCase, FoldsEveryScriptOneCodePointToOne) {
    struct Case {
        std::string text;
        std::string folded;
    };
    const std::vector<Case> cases = {
        {"M\xC3\x9CLLER", "m\xC3\xBCller"},                    // MÜLLER
        {"\xCE\xA3\xCE\xA9\xCF\x82", "\xCF\x83\xCF\x89\xCF\x83"},  // ΣΩς: final sigma folds to σ
        {"\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},  // ИВАН
        {"\xE2\x84\xAA", "k"},                                   // Kelvin sign
        {"\xC3\x9F", "\xC3\x9F"},                               // ß stays: no fold to "ss"
        {"\xE1\xBA\x9E", "\xC3\x9F"},                          // capital ẞ folds to ß
        {"\xC4\xB0", "\xC4\xB0"},                               // İ has no one-to-one fold
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // Deseret capital, four bytes
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                     // bytes that are not UTF-8 stay
        {"\xC0\x81Z", "\xC0\x81z"},                             // an overlong form stays
    };
    for (const Case& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

TEST(RowPasses, SearchFoldsCaseBeyondAscii) {
    const MsgRow row = MakeRow(RowKind::Normal, {"7", "", "", "", "C-FIND-RQ", "", "", "M\xC3\x9CLLER^J\xC3\x96RG"});
    for (const char* edit : {"m\xC3\xBCller", "M\xC3\x9CLLER", "mÜller^jörg", "\xC3\xB6rg"}) {
        EXPECT_TRUE(RowPasses(row, false, SearchFilterOf(edit))) << edit;
    }
    EXPECT_FALSE(RowPasses(row, false, SearchFilterOf("muller")));  // no accent stripping
    EXPECT_FALSE(RowPasses(row, true, SearchFilterOf("m\xC3\xBCller")));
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
