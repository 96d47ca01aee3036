/*
 * Compares the RTF made from detail lines with the exact text expected, from single characters up
 * to a whole document. RtfEscape makes text fit for RTF, RtfRun puts it in a coloured group,
 * RtfDetailLine chooses the colours by how a line begins, and RtfDetailDocument adds the header
 * and the paragraph ends. DetailRuns gives the coloured pieces as UTF-16 text without RTF, and
 * DetailLineWraps tells which lines may be broken to the width of the view.
 */
#include "ui/RtfDetail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lt {
namespace {

TEST(RtfEscape, EscapesRtfCharactersAndWritesEveryOtherCodeUnitAsSigned) {
    struct Case {
        std::string text;
        std::string rtf;
    };
    const std::vector<Case> cases = {
        {"plain (0010,0010) ~", "plain (0010,0010) ~"},
        {"{a}\\b", "\\{a\\}\\\\b"},
        {"M\xC3\xBCller", "M\\u252?ller"},                 // ü, U+00FC
        {"\xE8\x80\x80", "\\u-32768?"},                     // U+8000, the first negative one
        {"\xEF\xBF\xBF", "\\u-1?"},                         // U+FFFF
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},        // U+1F600 as its surrogate pair
        {"a\r\nb\t", "a\r\nb\t"},                           // line ends and tabs pass through
        {"\xFF" "x\xC3", "\\u-3?x\\u-3?"},                  // bytes that are not UTF-8: U+FFFD
        {"\xC0\x80", "\\u-3?\\u-3?"},                       // an overlong NUL is not accepted
    };
    for (const Case& c : cases) EXPECT_EQ(RtfEscape(c.text), c.rtf) << c.text;
}

TEST(RtfRun, ColourBoldAndNothingForAnEmptyText) {
    // The blank after \cf3 ends the control word and is not part of the text; without it the text
    // would run into the colour number.
    EXPECT_EQ(RtfRun(3, false, std::string_view("x{")), "{\\cf3 x\\{}");
    EXPECT_EQ(RtfRun(4, true, std::string_view("Command,")), "{\\cf4\\b Command,}");
    EXPECT_EQ(RtfRun(7, true, std::string_view()), "");
}

TEST(RtfDetailDocument, HeaderLinesWithParagraphEndsAndClosingBrace) {
    // The colour table starts with an empty entry, so \cf1 is the first colour written out, black,
    // and \cf8 the last. An empty line gives its \par alone, and indentation stays outside the
    // coloured group.
    const std::string doc = RtfDetailDocument({"Hint: x", "", "  a"}, RowKind::Normal);
    EXPECT_EQ(doc,
              "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Consolas;}}{\\colortbl ;\\red0\\green0\\blue0;"
              "\\red128\\green128\\blue128;\\red0\\green70\\blue160;\\red0\\green100\\blue140;"
              "\\red128\\green0\\blue128;\\red200\\green30\\blue30;\\red0\\green130\\blue60;"
              "\\red190\\green120\\blue0;}\\f0\\fs20 "
              "{\\cf8 Hint: x}\\par\r\n"
              "\\par\r\n"
              "  {\\cf1 a}\\par\r\n"
              "}");
    // No lines still make a complete document, because the closing brace does not depend on them.
    EXPECT_EQ(RtfDetailDocument({}, RowKind::Error).back(), '}');
}

// Lines in the forms the details use, with the RTF each must give.
TEST(RtfDetailLine, ColoursLinesByHowTheyBegin) {
    // The kind is part of a case because some lines depend on it: an "Outcome:" line is green in a
    // Normal row and red in an Error row.
    struct Case {
        std::string line;
        RowKind kind;
        std::string rtf;
    };
    // The tag columns take 25 characters and the name is padded to 34, here 6 + 28, so the value
    // begins after 59. "Patient's Name" reaches the same width with 14 + 20.
    const std::string status = "(0000,0900) US        2  Status                            ";
    const std::string statusPrefix = "{\\cf2 (0000,0900) US        2  }{\\cf1 Status}";
    // The padding after the name belongs to the value's run, so the expected texts have these
    // blanks inside the last group.
    const std::string pad28 = "                            ";
    // The Status numbers are decimal: 42752 is A700 in hexadecimal, a failure and red; 65280 is
    // FF00, pending and gray; 45056 is B000, a warning and orange. 70000 does not fit in 16 bits,
    // so it keeps the blue of an ordinary value.
    const std::vector<Case> cases = {
        // Data element lines: tag columns gray, name black, value blue; Status by its class.
        {"(0010,0010) PN        8  Patient's Name                    DOE^JANE", RowKind::Normal,
         "{\\cf2 (0010,0010) PN        8  }{\\cf1 Patient's Name}{\\cf3                     DOE^JANE}"},
        {status + "0", RowKind::Normal, statusPrefix + "{\\cf7 " + pad28 + "0}"},
        {status + "42752", RowKind::Normal, statusPrefix + "{\\cf6 " + pad28 + "42752}"},
        {status + "65280", RowKind::Normal, statusPrefix + "{\\cf2 " + pad28 + "65280}"},
        {status + "45056 ", RowKind::Normal, statusPrefix + "{\\cf8 " + pad28 + "45056 }"},
        {status + "65024", RowKind::Normal, statusPrefix + "{\\cf6 " + pad28 + "65024}"},  // cancel
        // A Status that is not a 16-bit decimal number says nothing about success.
        {status + "(no value)", RowKind::Normal, statusPrefix + "{\\cf3 " + pad28 + "(no value)}"},
        {status + "70000", RowKind::Normal, statusPrefix + "{\\cf3 " + pad28 + "70000}"},
        {"(0000,0900) US        0  Status", RowKind::Normal, "{\\cf2 (0000,0900) US        0  }{\\cf1 Status}"},
        {"  (0008,0100) SH        4  Code Value", RowKind::Normal,
         "  {\\cf2 (0008,0100) SH        4  }{\\cf1 Code Value}"},
        {"(0010,0010", RowKind::Normal, "{\\cf1 (0010,0010}"},    // 10 characters: not an element line
        {"(0010,0010)", RowKind::Normal, "{\\cf2 (0010,0010)}"},   // 11 are enough
        // Sequence items.
        {"  > Item 1", RowKind::Normal, "  {\\cf5\\b > Item 1}"},
        // Indented lines.
        {"                        Requestor (A-ASSOCIATE-RQ)    Acceptor", RowKind::Normal,
         "                        {\\cf2 Requestor (A-ASSOCIATE-RQ)    Acceptor}"},
        {"   ID  Abstract syntax", RowKind::Normal, "   {\\cf2 ID  Abstract syntax}"},
        {"        proposed: Explicit VR Big Endian", RowKind::Normal, "        {\\cf2 proposed: Explicit VR Big Endian}"},
        {"    5  MR Image Storage   rejected", RowKind::Normal, "    {\\cf6 5  MR Image Storage   rejected}"},
        {"  Connection request   no answer", RowKind::Normal, "  {\\cf6 Connection request   no answer}"},
        // Label columns: gray up to the end of the label's padding, whatever its width and length.
        {"  AE title              LT_CT_SCANNER", RowKind::Normal,
         "  {\\cf2 AE title              }{\\cf3 LT_CT_SCANNER}"},
        {"  Transfer          0 ms  (8.6 KB)", RowKind::Normal, "  {\\cf2 Transfer          }{\\cf3 0 ms  (8.6 KB)}"},
        {"  Implementation name   OFFIS_DCMTK_367", RowKind::Normal,
         "  {\\cf2 Implementation name   }{\\cf3 OFFIS_DCMTK_367}"},
        // A sentence has no padded label: one colour, however long.
        {"  Aborted by the service user", RowKind::Normal, "  {\\cf1 Aborted by the service user}"},
        {"  Alabelwithoutanypadding ends", RowKind::Normal, "  {\\cf1 Alabelwithoutanypadding ends}"},
        {"  Total             1 ms", RowKind::Normal, "  {\\cf2 Total             }{\\cf3 1 ms}"},  // 22 long only
        {"  Trailing label        ", RowKind::Normal, "  {\\cf1 Trailing label        }"},   // no value, 22 long: plain
        {"  short", RowKind::Normal, "  {\\cf1 short}"},
        {"    AE title              LT_CT_SCANNER", RowKind::Normal, "    {\\cf1 AE title              LT_CT_SCANNER}"},
        // Lines without indentation.
        {"Outcome: Accepted", RowKind::Normal, "{\\cf7\\b Outcome: Accepted}"},
        {"Outcome: Rejected", RowKind::Error, "{\\cf6\\b Outcome: Rejected}"},
        {"Hint: check the AE title", RowKind::Error, "{\\cf8 Hint: check the AE title}"},
        {"Command, 130 bytes (Implicit VR Little Endian)", RowKind::Normal,
         "{\\cf4\\b Command, 130 bytes (Implicit VR Little Endian)}"},
        {"Association #1   127.0.0.1:41746", RowKind::Info, "{\\cf4\\b Association #1   127.0.0.1:41746}"},
        {"Handshake messages", RowKind::Info, "{\\cf4\\b Handshake messages}"},
        {"Pixel data and what follows it are not kept (8,204 bytes).", RowKind::Normal,
         "{\\cf2 Pixel data and what follows it are not kept (8,204 bytes).}"},
        {"Not decoded: deflated transfer syntax.", RowKind::Normal, "{\\cf2 Not decoded: deflated transfer syntax.}"},
        {"Timing of C-STORE-RQ", RowKind::Normal, "{\\cf1 Timing of C-STORE-RQ}"},
        {"outcome: lower case", RowKind::Normal, "{\\cf1 outcome: lower case}"},
        {"", RowKind::Normal, ""},
        {" \t\r", RowKind::Normal, ""},
        {"{Doe\\M\xC3\xBCller}", RowKind::Normal, "{\\cf1 \\{Doe\\\\M\\u252?ller\\}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(RtfDetailLine(c.line, c.kind), c.rtf) << c.line;
}

TEST(DetailRuns, NestedLinesOfASequenceEntryRunOnInTheValue) {
    // A sequence entry carries its items in the same string, separated by line ends, instead of as
    // lines of their own.
    const std::string entry = "(0040,0275) SQ       40  Request Attributes Sequence\r\n  > Item 1\r\n    (0040,0009) SH";
    const std::vector<DetailRun> runs = DetailRuns(entry, RowKind::Normal);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].colour, ColourGray);
    EXPECT_EQ(runs[1].colour, ColourPlain);
    // The name ends with its line: 27 characters and the line end make 29, short of the 34 of the
    // padded column. Cutting by width alone would take the first 5 characters of the item line
    // into the name.
    EXPECT_EQ(runs[1].text, Utf16Of("Request Attributes Sequence\r\n"));
    EXPECT_EQ(runs[2].colour, ColourBlue);
    EXPECT_EQ(runs[2].text, Utf16Of("  > Item 1\r\n    (0040,0009) SH"));
}

TEST(DetailLineWraps, SentencesWrapDumpsAndColumnsDoNot) {
    struct Case {
        const char* line;
        bool wraps;
    };
    // Wrapping would break the alignment of element lines, padded labels and hex dumps. Neither
    // indentation nor a double blank is enough to stop it: the "Aborted" line is indented and the
    // "Outcome:" line has two blanks before its bracket, and both wrap.
    const Case cases[] = {
        {"Hint: the called AE title is not known to the server; check the server's list of peers.", true},
        {"Outcome: Rejected (permanent): no reason given  (result 1, source 1, reason 1)", true},
        {"  Aborted by the service user", true},
        {"The connection closed without A-RELEASE or A-ABORT.", true},
        {"    (0010,0010) PN       12  Patient's Name                    ROSSI^MARIO", false},
        {"> Item 1", false},
        {"  AE title              LT_CT_SCANNER                       LT_ARCHIVE", false},
        {"    0000  01 00 00 00 00 cd 00 01  00 00 4c 54 5f 41 52 43", false},
        {"(0008,1115) SQ  Referenced Series Sequence\r\n  > Item 1", false},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(DetailLineWraps(c.line), c.wraps) << c.line;
}

}  // namespace
}  // namespace lt
