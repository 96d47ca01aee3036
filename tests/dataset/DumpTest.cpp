/*
 * Pins the text form of data sets down to single spaces. Some tests build one element by hand and
 * pass it to DumpElement or ValueDumpText; the others encode bytes, parse them with ReadDataSet
 * and compare the entries that DumpDataSet appends. A container of undefined length spreads over
 * several entries, while one of defined length is a single entry with its content embedded after
 * "\r\n". Further tests hold the limits on nesting depth, where output must stay bounded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dataset/Dump.h"
#include "dataset/TestBytes.h"

namespace lt {
namespace {

using test::Bytes;
using test::Cat;
using test::El;
using test::Head;
using test::Item;
using test::kExplicitBE;
using test::kExplicitLE;
using test::kImplicitLE;
using test::Str;
using test::Str0;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds an element without going through the reader. The length always equals the size of the
// value, so tests for undefined length overwrite it afterwards.
DcmTag Tag(std::uint16_t g, std::uint16_t e, std::string vr, Bytes value, bool be = false) {
    DcmTag t;
    t.group = g;
    t.element = e;
    t.vr = std::move(vr);
    // Has to be taken before the value is moved out two lines down in the next assignment.
    t.length = static_cast<std::uint32_t>(value.size());
    t.data = std::move(value);
    t.bigEndian = be;
    return t;
}

// Returns n doubles 0.5, 1.5, 2.5 and so on, encoded little endian on any host because the bytes
// come from shifts. The first one, 0.5, has the bits 0x3FE0000000000000 and gives six zero bytes,
// then E0 3F.
Bytes Doubles(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        const double v = i + 0.5;
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    return b;
}

// Parses and dumps in one step. The result of ReadDataSet is dropped, so input that fails halfway
// would still give the lines of the elements read before the failure.
std::vector<std::string> Dump(const Bytes& bytes, test::Enc enc) {
    BufData reader(bytes, enc.bigEndian);
    DcmObj ds;
    // ReadDataSet gets no encoding argument, so these two flags must be set before the call, and
    // the byte order must agree with the one given to the reader.
    ds.explicitVR = enc.explicitVR;
    ds.bigEndian = enc.bigEndian;
    ReadDataSet(reader, ds);
    std::vector<std::string> lines;
    DumpDataSet(ds, lines, 0);
    return lines;
}

TEST(DumpElement, LineLayout) {
    // The length column counts the raw value, here 8 bytes with the two padding spaces, while the
    // printed text drops that padding.
    EXPECT_EQ(DumpElement(Tag(0x0010, 0x0010, "PN", Str("Smith^  ")), 0, true),
              "(0010,0010) PN        8  Patient's Name                    Smith^");
    // Depth 1 indents by two spaces. With an empty value the line ends right after the name,
    // without the padding of the name column.
    EXPECT_EQ(DumpElement(Tag(0x0010, 0x0010, "PN", {}), 1, true), "  (0010,0010) PN        0  Patient's Name");
    // An empty VR keeps its two columns as blanks, so the length column stays aligned. The tag has
    // no dictionary name either, and the line ends after "undef".
    DcmTag undef = Tag(0x0011, 0x0010, "", {});
    undef.length = kUndefinedLength;
    EXPECT_EQ(DumpElement(undef, 0, true), "(0011,0010)       undef");
    // Wire VR bytes that are not ASCII still make valid UTF-8.
    EXPECT_EQ(DumpElement(Tag(0x0011, 0x0010, "\xE9", Bytes{1}), 0, true),
              "(0011,0010) \xC3\xA9         1                                    01");
}

TEST(ValueDumpText, Forms) {
    struct Case {
        DcmTag tag;
        const char* text;
    };
    DcmTag pixelUndef = Tag(0x7FE0, 0x0010, "OB", {});
    pixelUndef.length = kUndefinedLength;
    // Numbers follow the element's own byte order: 00 02 in little endian and 02 00 in big endian
    // are both 512. Lists stop after 16 values and then give the total. Binary values are shown in
    // hex up to 16 bytes and as a size from 17 on, but pixel data gives only its size even at 8
    // bytes. UN is printed as text if it looks like text, with a tab escaped as \x09; the byte 01
    // turns the whole value into hex.
    const std::vector<Case> cases = {
        {Tag(0x0002, 0x0010, "UI", Str0("1.2.840.10008.1.2.1")), "1.2.840.10008.1.2.1 (Little Endian Explicit VR)"},
        {Tag(0x0002, 0x0010, "UI", Str("1.2.840.10008.1.2.4.50")), "1.2.840.10008.1.2.4.50 (JPEG BaseLine Lossy )"},
        {Tag(0x0002, 0x0010, "UI", Str("1.2.3.4")), "1.2.3.4"},
        {Tag(0x0028, 0x0010, "US", Bytes{0x00, 0x02, 0x01, 0x00}), "512\\1"},
        {Tag(0x0028, 0x0010, "US", Bytes{0x02, 0x00, 0x00, 0x01}, true), "512\\1"},
        {Tag(0x0028, 0x0106, "SS", Bytes{0xFE, 0xFF, 0x05}), "-2"},  // leftover byte ignored
        {Tag(0x0018, 0x6020, "SL", Bytes{0x90, 0xEE, 0xFE, 0xFF}), "-70000"},
        {Tag(0x0008, 0x9459, "FL", Bytes{0x00, 0x00, 0xC0, 0x3F}), "1.5"},
        {Tag(0x0008, 0x1163, "FD", Doubles(20)),
         "0.5\\1.5\\2.5\\3.5\\4.5\\5.5\\6.5\\7.5\\8.5\\9.5\\10.5\\11.5\\12.5\\13.5\\14.5\\15.5\\... (20 values)"},
        {Tag(0x0020, 0x9165, "AT", Bytes{0x10, 0x00, 0x20, 0x00}), "(0010,0020)"},
        {Tag(0x0029, 0x1010, "OB", Bytes(16, 0xAB)), "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"},
        {Tag(0x0029, 0x1010, "OB", Bytes(17, 0xAB)), "binary, 17 bytes"},
        {Tag(0x0029, 0x1010, "UN", Str0("plain\ttext")), "plain\\x09text"},
        {Tag(0x0029, 0x1010, "UN", Bytes{'a', 0x01}), "61 01"},
        {Tag(0x0029, 0x1010, "", Str("no VR")), "no VR"},
        {Tag(0x0010, 0x0010, "PN", Str("M\xC3\xBCller")), "M\xC3\xBCller"},  // UTF-8 kept
        {Tag(0x0010, 0x0010, "PN", Str("M\xFCller")), "M\xC3\xBCller"},      // Windows-1252
        {Tag(0x7FE0, 0x0010, "OW", Bytes(8, 0)), "binary, 8 bytes"},
        {pixelUndef, "encapsulated"},
        {Tag(0x0010, 0x0010, "PN", {}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueDumpText(c.tag), c.text) << c.tag.KeyText();

    const std::string lo(100, 'x');
    // Long text is cut after 64 characters, and the note gives the full size in bytes.
    EXPECT_EQ(ValueDumpText(Tag(0x0008, 0x1030, "LO", Str(lo))), std::string(64, 'x') + "... (100 bytes)");
    // The cut counts characters, not bytes.
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";
    std::string cut;
    for (int i = 0; i < 64; ++i) cut += "\xC3\xBC";
    // 70 umlauts take 140 bytes. The 64 that are kept take 128; a cut at 64 bytes would leave just
    // 32 of them.
    EXPECT_EQ(ValueDumpText(Tag(0x0008, 0x1030, "LO", Str(umlauts))), cut + "... (140 bytes)");
}

// Eight encoded tags give six entries, because the item end and the sequence end print nothing.
// Item 1 has undefined length, so its element is an entry of its own; item 2 has a defined length
// and carries its element in the same string. The command element has no VR in the stream and gets
// US from the dictionary.
TEST(DumpDataSet, UndefinedSequenceItemsAndCommandVrs) {
    const test::Enc e = kExplicitLE;
    const Bytes bytes = Cat({
        El(e, 0x0000, 0x0100, "", test::US(e, {0x0001})),
        test::SeqUndef(e, 0x0008, 0x1115),
        test::ItemUndef(e),
        El(e, 0x0008, 0x1150, "UI", Str0("1.2.840.10008.1.1")),
        test::ItemEnd(e),
        Item(e, El(e, 0x0008, 0x1155, "UI", Str0("1.2.3.4"))),
        test::SeqEnd(e),
        El(e, 0x0010, 0x0020, "LO", Str("ID")),
    });
    EXPECT_THAT(Dump(bytes, e),
                ElementsAre("(0000,0100) US        2  Command Field                     1",
                            "(0008,1115) SQ    undef  Referenced Series Sequence",
                            "  > Item 1",
                            "    (0008,1150) UI       18  Referenced SOP Class UID          1.2.840.10008.1.1 (Verification)",
                            "  > Item 2\r\n    (0008,1155) UI        8  Referenced SOP Instance UID       1.2.3.4",
                            "(0010,0020) LO        2  Patient ID                        ID"));
}

TEST(DumpDataSet, DefinedLengthSequenceIsOneEntry) {
    for (test::Enc e : {kExplicitLE, kExplicitBE, kImplicitLE}) {
        const Bytes bytes = El(e, 0x0008, 0x1115, "SQ",
                               Cat({Item(e, Cat({El(e, 0x0008, 0x1150, "UI", Str0("1.2")),
                                                 El(e, 0x0028, 0x0010, "US", test::US(e, {7}))})),
                                    test::ItemUndef(e), El(e, 0x0010, 0x0020, "LO", Str("ID")), test::ItemEnd(e)}));
        // An explicit SQ header takes 12 bytes and an implicit one 8. The content is 56 bytes in
        // all three encodings (68 - 12 or 64 - 8), and the number is right-aligned in eight
        // columns.
        const std::string len = std::to_string(bytes.size() - (e.explicitVR ? 12 : 8));
        EXPECT_THAT(Dump(bytes, e),
                    ElementsAre("(0008,1115) SQ " + std::string(8 - len.size(), ' ') + len +
                                "  Referenced Series Sequence"
                                "\r\n  > Item 1"
                                "\r\n    (0008,1150) UI        4  Referenced SOP Class UID          1.2"
                                "\r\n    (0028,0010) US        2  Rows                              7"
                                "\r\n  > Item 2"
                                "\r\n    (0010,0020) LO        2  Patient ID                        ID"));
    }
}

// The first item after encapsulated pixel data is the offset table, printed even when empty.
// Fragments are numbered from 1 after it, and their bytes are not parsed as elements.
TEST(DumpDataSet, EncapsulatedPixelData) {
    const test::Enc e = kExplicitLE;
    const Bytes bytes = Cat({Head(e, 0x7FE0, 0x0010, "OB", 0xFFFFFFFF), Item(e, {}), Item(e, Bytes(1000, 1)),
                             Item(e, Bytes(2000, 2)), test::SeqEnd(e)});
    EXPECT_THAT(Dump(bytes, e), ElementsAre("(7FE0,0010) OB    undef  Pixel Data                        encapsulated",
                                            "  > Offset table: 0 bytes", "  > Fragment 1: 1000 bytes",
                                            "  > Fragment 2: 2000 bytes"));
}

TEST(DumpDataSet, AtMost32OpenContainers) {
    const test::Enc e = kExplicitLE;
    Bytes bytes;
    for (int i = 0; i < 40; ++i) bytes = Cat({bytes, test::SeqUndef(e, 0x0008, 0x1115), test::ItemUndef(e)});
    bytes = Cat({bytes, El(e, 0x0010, 0x0020, "LO", Str("ID"))});
    // Closes the containers in reverse order of opening, so that the last element is at top level
    // again.
    for (int i = 0; i < 40; ++i) bytes = Cat({bytes, test::ItemEnd(e), test::SeqEnd(e)});
    bytes = Cat({bytes, El(e, 0x0010, 0x0020, "LO", Str("AFTER"))});
    const std::vector<std::string> lines = Dump(bytes, e);
    // Every sequence and item has its line; items of the sequences past 32 count on the 32nd.
    ASSERT_EQ(lines.size(), 40u + 40u + 2u);
    // This is the 40th item. Sequence 32 has its own item, and those of sequences 33 to 40 add
    // eight more, which makes 9. Each sequence indents by four columns, so the item stands at 31 *
    // 4 + 2 = 126.
    EXPECT_EQ(lines[79], std::string(126, ' ') + "> Item 9");
    EXPECT_EQ(lines[lines.size() - 2].find('('), 128u);  // capped at 32 levels of two
    // Ends of containers beyond the cap must be matched as well; otherwise the indentation would
    // not be back at zero here.
    EXPECT_EQ(lines.back(), "(0010,0020) LO        5  Patient ID                        AFTER");
}

// Defined-length sequences nested `depth` times around one element.
Bytes DeepDefined(int depth, test::Enc e) {
    Bytes inner = El(e, 0x0010, 0x0020, "LO", Str("ID"));
    // Wraps from the inside out, since each header needs the finished size of its content. In
    // explicit encoding a level adds 20 bytes: 12 for the sequence header and 8 for the item
    // header.
    for (int i = 0; i < depth; ++i) inner = El(e, 0x0008, 0x1115, "SQ", Item(e, inner));
    return inner;
}

TEST(DumpDataSet, DeepDefinedNestingIsSummarised) {
    const std::vector<std::string> shallow = Dump(DeepDefined(32, kExplicitLE), kExplicitLE);
    ASSERT_EQ(shallow.size(), 1u);
    // 32 sequences of four columns each put the innermost element at column 128, the deepest place
    // where content is still printed.
    EXPECT_THAT(shallow[0], HasSubstr(std::string(128, ' ') + "(0010,0020) LO        2  Patient ID"));
    EXPECT_THAT(shallow[0], ::testing::Not(HasSubstr("not shown")));

    const std::vector<std::string> deep = Dump(DeepDefined(33, kExplicitLE), kExplicitLE);
    ASSERT_EQ(deep.size(), 1u);
    // The 18 bytes are the value of the 33rd sequence: an 8-byte item header and a 10-byte
    // element.
    EXPECT_THAT(deep[0], HasSubstr("> Nested deeper than 32 sequences, 18 bytes not shown"));
    EXPECT_THAT(deep[0], ::testing::Not(HasSubstr("Patient ID")));
}

TEST(DumpDataSet, TensOfThousandsOfLevelsInOneMegabyte) {
    // Items directly inside items, 8 bytes of header per level: 1 MiB holds 131,072 levels.
    const test::Enc e = kImplicitLE;
    const std::size_t levels = (1u << 20) / 8;
    Bytes bytes(levels * 8);
    for (std::size_t i = 0; i < levels; ++i) {
        // Each header claims all bytes that follow it: 1,048,568 for the first and 0 for the last.
        // Headers are written in place because wrapping level by level would copy the growing
        // buffer 131,072 times.
        const std::uint32_t len = static_cast<std::uint32_t>((levels - i - 1) * 8);
        Bytes head = Head(e, i == 0 ? 0x0008 : 0xFFFE, i == 0 ? 0x1115 : 0xE000, "SQ", len);
        std::copy(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * 8));
    }
    const std::vector<std::string> lines = Dump(bytes, e);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("bytes not shown"));
    // Indentation grows with depth, so without a cap the text would grow with the square of the
    // number of levels.
    EXPECT_LT(lines[0].size(), 20000u);
}

// The second element declares 50 bytes but has one. The text of the first one is still returned,
// with the line break in front that lets the caller append it to a parent line.
TEST(NestedDump, StopsAtTheFirstUnreadableElement) {
    const test::Enc e = kExplicitLE;
    const Bytes bytes = Cat({El(e, 0x0010, 0x0020, "LO", Str("ID")), Head(e, 0x0010, 0x0010, "PN", 50), Str("x")});
    EXPECT_EQ(NestedDump(bytes, 1, true, false), "\r\n  (0010,0020) LO        2  Patient ID                        ID");
}

}  // namespace
}  // namespace lt
