#include "base/Text.h"

#include <gtest/gtest.h>

#include "base/ByteOrder.h"

namespace lt {
namespace {

// The loads are used in constant expressions too, so check them there.
constexpr std::uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78};
static_assert(LoadBe16(kBytes) == 0x1234 && LoadLe16(kBytes) == 0x3412);
static_assert(LoadBe24(kBytes) == 0x123456);
static_assert(LoadBe32(kBytes) == 0x12345678 && LoadLe32(kBytes) == 0x78563412);
static_assert(Load16(kBytes, true) == 0x1234 && Load16(kBytes, false) == 0x3412);
static_assert(Load32(kBytes, true) == 0x12345678 && Load32(kBytes, false) == 0x78563412);

TEST(ByteOrder, HighBytesDoNotSignExtend) {
    const std::uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC};
    EXPECT_EQ(LoadBe16(high), 0xFFFE);
    EXPECT_EQ(LoadLe16(high), 0xFEFF);
    EXPECT_EQ(LoadBe24(high), 0xFFFEFDu);
    EXPECT_EQ(LoadBe32(high), 0xFFFEFDFCu);
    EXPECT_EQ(LoadLe32(high), 0xFCFDFEFFu);
}

TEST(Text, TrimBlanksDropsSpacesAndControlsAtBothEndsOnly) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {std::string_view("\0AE1\0", 5), "AE1"},  // NUL padding
        {"  a b  ", "a b"},
        {"\x7F" "x\x7F", "\x7F" "x\x7F"},  // DEL is not blank
        {"\xC3\xA9 ", "\xC3\xA9"},         // bytes above ASCII stay
    };
    for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
    EXPECT_EQ(TrimIf("--a-b--", [](char ch) { return ch == '-'; }), "a-b");
}

TEST(Text, HexIsUpperCaseAndFixedWidth) {
    EXPECT_EQ(Hex2(0x0A), "0A");
    EXPECT_EQ(Hex2(0xFF), "FF");
    EXPECT_EQ(Hex4(0x0000), "0000");
    EXPECT_EQ(Hex4(0xA7F0), "A7F0");
    std::string out = "x";
    AppendHex2(out, 0x9B);
    AppendHex4(out, 0x202E);
    EXPECT_EQ(out, "x9B202E");
}

TEST(Text, IsOneOfComparesWholeWords) {
    EXPECT_TRUE(IsOneOf("UL", {"US", "UL"}));
    EXPECT_FALSE(IsOneOf("U", {"US", "UL"}));
    EXPECT_FALSE(IsOneOf("", {}));
}

}  // namespace
}  // namespace lt
