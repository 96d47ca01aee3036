#include <gtest/gtest.h>

#include "dataset/ValueText.h"

namespace lt {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    Bytes in;
    const char* out;  // UTF-8
};

TEST(ValueText, EscapesCharsetsNulAndTrimming) {
    const std::vector<Case> cases = {
        {{0x1B, 0x28, 0x42, 'A', 'B', 'C'}, "ABC"},                  // ESC ( B dropped
        {{'A', 0x1B, 0x24, 0x29, 0x43, 'B'}, "AB"},                  // two intermediate bytes
        {{'A', 0x1B, 0x0A, 'B'}, "A\\x1B\\x0AB"},                   // no designation: shown
        {{'A', 0x1B, '[', '2', 'J'}, "A\\x1B[2J"},                     // a terminal sequence is none
        {{'A', 0x1B}, "A"},                                          // ESC at the end
        {{0xC3, 0xA9}, "\xC3\xA9"},                                  // UTF-8 é
        {{0xE9}, "\xC3\xA9"},                                        // Windows-1252 é
        {{0x80, 0x9F, 0x81}, "\xE2\x82\xAC\xC5\xB8\\x81"},        // € Ÿ and an unassigned byte (a C1 control)
        {{0xC3, 0xA9, 0xE9}, "\xC3\x83\xC2\xA9\xC3\xA9"},            // one stray byte: all Windows-1252
        {{0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x98, 0x80}, "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {{0xEF, 0xBB, 0xBF, 'A', 0xE9}, "A\xEF\xBF\xBD"},            // BOM: UTF-8, bad byte replaced
        {{0xE0, 0x80, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form never passes through
        {{'A', 'B', 0x00, 'C', 'D'}, "AB"},
        {{' ', '\t', 'A', ' ', 'B', ' ', 0x00, ' '}, "A B"},
        {{'\r', '\n'}, ""},
        {{' ', 'A', '~', ' '}, "A~"},
        {{'A', 'B', 0x00, 0xE9, 0x1B}, "AB"},  // what follows the NUL decides nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueText(c.in), c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(ValueText, Utf8Test) {
    EXPECT_FALSE(LooksLikeUtf8(Bytes{'A', 'B'}));          // no high byte
    EXPECT_TRUE(LooksLikeUtf8(Bytes{0xC2, 0xA0}));
    EXPECT_FALSE(LooksLikeUtf8(Bytes{0xC0, 0x80}));        // C0, C1 never lead
    EXPECT_FALSE(LooksLikeUtf8(Bytes{0xE2, 0x82}));        // cut sequence
    EXPECT_FALSE(LooksLikeUtf8(Bytes{0xA9}));              // stray continuation
    EXPECT_FALSE(LooksLikeUtf8(Bytes{0xF5, 0x80, 0x80, 0x80}));
    EXPECT_TRUE(LooksLikeUtf8(Bytes{0xEF, 0xBB, 0xBF}));
    EXPECT_FALSE(LooksLikeUtf8(Bytes{0xEF, 0xBB}));
}

}  // namespace
}  // namespace lt
