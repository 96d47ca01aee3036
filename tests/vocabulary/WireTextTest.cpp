#include "vocabulary/WireText.h"

#include <gtest/gtest.h>

#include <string>

namespace lt {
namespace {

// Whether every byte of the text belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(const std::string& s) {
    std::string again;
    AppendDecoded({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, true, again);
    return again == s;
}

TEST(SafeText, EscapesControlsSeparatorsAndBidiAndRepairsUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"STORESCP", "STORESCP"},
        {"A\nB", "A\\x0AB"},
        {"A\r\nB\tC", "A\\x0D\\x0AB\\x09C"},
        {std::string("N\0L", 3), "N\\x00L"},
        {"\x1B[2J", "\\x1B[2J"},
        {"DEL\x7F", "DEL\\x7F"},
        {"C1 \xC2\x9B and NEL \xC2\x85", "C1 \\x9B and NEL \\x85"},          // U+009B, U+0085
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
        {"abc\xE2\x80\xAE" "cba", "abc\\u202Ecba"},                          // right-to-left override
        {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9", "\\u202A\\u202D\\u2066\\u2069"},
        {"\xE2\x80\x8F\xE2\x81\xAA", "\xE2\x80\x8F\xE2\x81\xAA"},            // marks outside the ranges pass
        {"M\xC3\xBCller \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x98\x80", "M\xC3\xBCller \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x98\x80"},
        {"bad \x9B byte", "bad \xEF\xBF\xBD byte"},                          // a lone 0x9B is no character
        {"cut \xE5\xB1", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"backslash \\ stays", "backslash \\ stays"},
    };
    for (const Case& c : cases) {
        const std::string safe = SafeText(c.in);
        EXPECT_EQ(safe, c.out) << c.in;
        EXPECT_TRUE(IsValidUtf8(safe)) << c.in;
        EXPECT_EQ(SafeText(safe), safe) << "the gate is idempotent: " << c.in;
    }
}

TEST(SafeText, FindsAControlAtEveryPlaceOfALongText) {
    // Long runs of plain text are scanned in words; a character to escape is found wherever it is.
    const std::string plain = "0123456789abcdefghijklmnopqrstuv";
    const std::pair<std::string, std::string> specials[] = {
        {std::string(1, '\0'), "\\x00"}, {"\x1F", "\\x1F"}, {"\x7F", "\\x7F"},
        {"\x80", "\xEF\xBF\xBD"},        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (std::size_t at = 0; at <= plain.size(); ++at) {
        for (const auto& [in, out] : specials) {
            const std::string text = plain.substr(0, at) + in + plain.substr(at);
            EXPECT_EQ(SafeText(text), plain.substr(0, at) + out + plain.substr(at)) << at << " " << out;
        }
    }
    EXPECT_EQ(SafeText(plain), plain);
}

TEST(WireText, DefaultDecodingTrimmedThenGated) {
    // An AE title of 16 bytes with a line feed, a tab, ESC, DEL and 8-bit bytes: not UTF-8, so
    // Windows-1252 (0x9B is the character U+203A there, 0x81 an unassigned byte kept as U+0081).
    EXPECT_EQ(WireText(std::string_view("  EVIL\n\t\x1B\x7F\x9B\x81  \0", 16)),
              "EVIL\\x0A\\x09\\x1B\\x7F\xE2\x80\xBA\\x81");
    // UTF-8 with a right-to-left override.
    EXPECT_EQ(WireText(std::string_view("PACS\xE2\x80\xAE" "XE ")), "PACS\\u202EXE");
    EXPECT_EQ(WireText(std::string_view("   ")), "");
}

}  // namespace
}  // namespace lt
