// BufData::ReadTag, ReadDataSet and the top-level lookups.
#include <sys/mman.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "dataset/Dump.h"
#include "dataset/TestBytes.h"

namespace lt {
namespace {

using test::Bytes;
using test::Cat;
using test::El;
using test::Head;
using test::kExplicitBE;
using test::kExplicitLE;
using test::kImplicitLE;
using test::Str;
using test::Str0;
using ::testing::ElementsAre;

// Parses a whole data set in the given encoding. The returned object keeps the elements read
// before an error, so a caller that cares about success must pass ok.
DcmObj Parse(const Bytes& bytes, test::Enc enc, bool* ok = nullptr) {
    BufData reader(bytes, enc.bigEndian);
    DcmObj ds;
    ds.explicitVR = enc.explicitVR;
    ds.bigEndian = enc.bigEndian;
    const bool result = ReadDataSet(reader, ds);
    if (ok) *ok = result;
    return ds;
}

TEST(BufData, ExplicitShortAndLongHeaders) {
    const Bytes bytes = Cat({
        El(kExplicitLE, 0x0010, 0x0010, "PN", Str("Doe^John  ")),  // 16-bit length 10
        El(kExplicitLE, 0x0009, 0x1001, "OB", Bytes{1, 2, 3, 4}),  // reserved bytes, 32-bit length
        El(kExplicitLE, 0x0009, 0x1002, "XY", Bytes{5, 6}),        // unknown VR: long form too
    });
    BufData reader(bytes);
    DcmTag tag;
    ASSERT_TRUE(reader.ReadTag(tag, true));
    EXPECT_EQ(tag.vr, "PN");
    EXPECT_EQ(tag.length, 10u);
    EXPECT_EQ(tag.data, Str("Doe^John  "));
    ASSERT_TRUE(reader.ReadTag(tag, true));
    EXPECT_EQ(tag.vr, "OB");
    EXPECT_EQ(tag.data, (Bytes{1, 2, 3, 4}));
    // The PN element takes 8 + 10 bytes with its short header, the OB element 12 + 4 with the long
    // one. Both header forms have to consume exactly these sizes or the next tag starts at the
    // wrong byte.
    EXPECT_EQ(reader.Position(), 18u + 16u);
    ASSERT_TRUE(reader.ReadTag(tag, true));
    // Read with a short header, the two reserved zero bytes would be taken as length 0 and the
    // real length would become part of the next tag.
    EXPECT_EQ(tag.vr, "XY");
    EXPECT_EQ(tag.data, (Bytes{5, 6}));
    EXPECT_EQ(reader.Remaining(), 0u);
}

// Tries all 65,536 byte pairs, so lower case, blanks and bytes above 127 must be refused too. A
// wrong answer for one VR would shift everything after such an element.
TEST(BufData, ExactlyTheTwentyOneShortLengthVrs) {
    const std::string shortVrs = "AE AS AT CS DA DS DT FL FD IS LO LT PN SH SL SS ST TM UI UL US";
    int found = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The casts can give negative values where char is signed, so IsShortLengthVr must
            // cope with those.
            const std::string vr{static_cast<char>(a), static_cast<char>(b)};
            const bool listed = a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z' && shortVrs.find(vr) != std::string::npos &&
                                shortVrs.find(vr) % 3 == 0;
            EXPECT_EQ(IsShortLengthVr(vr[0], vr[1]), listed) << vr;
            found += listed;
        }
    }
    // Counts the pairs in the expected list, not the answers of IsShortLengthVr, and so guards the
    // string above against a typing error.
    EXPECT_EQ(found, 21);
}

// Group 0000 and the FFFE delimiters are followed directly by a 32-bit length, even in explicit
// encodings. ReadTag leaves their VR empty; the dictionary VR seen in parsed data sets is filled
// in later by ReadDataSet.
TEST(BufData, CommandAndItemTagsHaveNoVrInAnyEncoding) {
    for (test::Enc enc : {kExplicitLE, kExplicitBE, kImplicitLE}) {
        const Bytes bytes = Cat({El(enc, 0x0000, 0x0100, "", test::US(enc, {0x0001})),
                                 test::ItemUndef(enc), test::ItemEnd(enc), test::SeqEnd(enc)});
        BufData reader(bytes, enc.bigEndian);
        DcmTag tag;
        ASSERT_TRUE(reader.ReadTag(tag, enc.explicitVR));
        EXPECT_TRUE(tag.Is(0x0000, 0x0100));
        EXPECT_EQ(tag.vr, "");
        EXPECT_EQ(tag.data.size(), 2u);
        ASSERT_TRUE(reader.ReadTag(tag, enc.explicitVR));
        EXPECT_TRUE(tag.Is(0xFFFE, 0xE000));
        // An undefined length means that there is no value to take, so the reader stops right
        // after the header and the next call returns the first tag inside the item.
        EXPECT_TRUE(tag.UndefinedLength());
        EXPECT_FALSE(tag.HasValue());
        ASSERT_TRUE(reader.ReadTag(tag, enc.explicitVR));
        EXPECT_TRUE(tag.Is(0xFFFE, 0xE00D));
        ASSERT_TRUE(reader.ReadTag(tag, enc.explicitVR));
        EXPECT_TRUE(tag.Is(0xFFFE, 0xE0DD));
        EXPECT_EQ(tag.bigEndian, enc.bigEndian);
    }
}

TEST(BufData, NullVrTakesDictionaryVrAndFourByteLength) {
    test::LogCatcher log;
    Bytes bytes = {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};  // (0010,0010), VR 00 00, then 01 00
    // The value has to be as long as the 32-bit length says: bytes 00 00 01 00 are 0x00010000, or
    // 65,536. Read as a PN with a 16-bit length, the same header would give length 1.
    bytes.resize(bytes.size() + 0x10000, 'A');
    BufData reader(bytes);
    DcmTag tag;
    ASSERT_TRUE(reader.ReadTag(tag, true));
    EXPECT_EQ(tag.vr, "PN");
    EXPECT_EQ(tag.length, 0x00010000u);
    EXPECT_EQ(tag.data.size(), 0x10000u);
    EXPECT_THAT(log.lines, ElementsAre("WARNING, BufData::ReadTag, wrongly encoded tag (null VR): (0010,0010)"));
}

TEST(BufData, LengthLimitIsCheckedOnTheLengthNotOnAllocation) {
    // 2 GiB + a header of address space that is never touched: only views are taken.
    const std::size_t size = 0x80000000u + 12;
    // Reserves address space without committing memory. Only the page with the header is written,
    // so the test does not need 2 GiB of RAM.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) GTEST_SKIP() << "no address space for 2 GiB";
    auto* bytes = static_cast<std::uint8_t*>(map);
    const Bytes head = Head(kExplicitLE, 0x7FE0, 0x0010, "OB", 0x80000000u);
    std::copy(head.begin(), head.end(), bytes);
    test::LogCatcher log;
    BufData reader(std::span<const std::uint8_t>(bytes, size));
    DcmTag tag;
    std::span<const std::uint8_t> value;
    // The view variant hands out a span into the mapping and leaves tag.data empty. ReadTag fills
    // tag.data instead, which here would mean 2 GiB of real memory. A length of exactly 0x80000000
    // is still accepted.
    EXPECT_TRUE(reader.ReadTagView(tag, true, value));
    EXPECT_EQ(value.size(), 0x80000000u);
    EXPECT_TRUE(tag.data.empty());

    const Bytes over = Head(kExplicitLE, 0x7FE0, 0x0010, "OB", 0x80000001u);
    std::copy(over.begin(), over.end(), bytes);
    // The same reader goes back to the start and must see the header that was just overwritten.
    reader.SetPosition(0);
    // One byte over the limit is also one byte more than the mapping holds. The expected message
    // names the limit, so that check has to come before the one on the remaining bytes.
    EXPECT_FALSE(reader.ReadTagView(tag, true, value));
    EXPECT_THAT(log.lines, ElementsAre("ERROR, BufData::ReadTag, tag->length exceeds limit (7FE0,0010) length=2147483649"));
    munmap(map, size);
}

// One broken input with the complete list of log lines it must cause, in order.
struct FailureCase {
    const char* name;
    Bytes bytes;
    bool explicitVR;
    std::vector<std::string> log;
};

TEST(BufData, FailuresLogTheirTexts) {
    // The inputs break off at successive points: inside the VR, inside the 16-bit length, inside
    // an implicit length and inside the value. 0xFFFFFFF0 is close to the undefined marker
    // 0xFFFFFFFF but is an ordinary length, so it must fail on the limit.
    const std::vector<FailureCase> cases = {
        {"vr bytes missing", {0x10, 0x00, 0x10, 0x00, 'P'}, true,
         {"ERROR, BufData::Read, length (2) excede lo disponible (1)",
          "ERROR, BufData::ReadTag, flujo truncado leyendo la cabecera del tag (pos=5, size=5)"}},
        {"length cut", {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x04}, true,
         {"ERROR, BufData::ReadTag, flujo truncado leyendo la cabecera del tag (pos=7, size=7)"}},
        {"implicit header cut", {0x08, 0x00, 0x20, 0x00, 0x08, 0x00}, false,
         {"ERROR, BufData::ReadTag, flujo truncado leyendo la cabecera del tag (pos=6, size=6)"}},
        {"length 0xFFFFFFF0", Head(kImplicitLE, 0x0008, 0x0020, "", 0xFFFFFFF0), false,
         {"ERROR, BufData::ReadTag, tag->length exceeds limit (0008,0020) length=4294967280"}},
        {"value beyond the end", Cat({Head(kExplicitLE, 0x0010, 0x0020, "LO", 12), Str("PID")}), true,
         {"ERROR, BufData::ReadTag, (0010,0020) declara 12 bytes y en el flujo quedan 3: objeto truncado o "
          "longitud invalida"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the lines compared below belong to this input alone.
        test::LogCatcher log;
        BufData reader(c.bytes);
        DcmTag tag;
        EXPECT_FALSE(reader.ReadTag(tag, c.explicitVR));
        // A failed read must not leave part of a value behind, even where 3 of 12 bytes were
        // present.
        EXPECT_TRUE(tag.data.empty());
        EXPECT_EQ(log.lines, c.log);
    }
}

TEST(ReadDataSet, ImplicitTakesDictionaryVrs) {
    const Bytes bytes = Cat({
        El(kImplicitLE, 0x0002, 0x0010, "", Str0("1.2.840.10008.1.2")),  // meta: never listed
        El(kImplicitLE, 0x0010, 0x0010, "", Str("Doe^Jane")),
        El(kImplicitLE, 0x0009, 0x1010, "", Bytes{1, 2}),                 // private: UN
        Head(kImplicitLE, 0x0009, 0x1020, "", 0xFFFFFFFF),                // private, undefined: SQ
        test::SeqEnd(kImplicitLE),
    });
    bool ok = false;
    const DcmObj ds = Parse(bytes, kImplicitLE, &ok);
    EXPECT_TRUE(ok);
    // Five tags go in and four come out: the group 0002 element is consumed but not stored.
    // Unlisted tags become UN, or SQ when their length is undefined, and the sequence end gets DL.
    ASSERT_EQ(ds.elements.size(), 4u);
    EXPECT_EQ(ds.elements[0].vr, "PN");
    EXPECT_EQ(ds.elements[1].vr, "UN");
    EXPECT_EQ(ds.elements[2].vr, "SQ");
    EXPECT_EQ(ds.elements[3].vr, "DL");
}

TEST(ReadDataSet, ZeroTagEndsWithSuccess) {
    // Eight zero bytes read as tag (0000,0000) with length 0, which ends the data set. The three
    // bytes behind it would fail as a cut header if reading went on.
    const Bytes bytes = Cat({El(kExplicitLE, 0x0008, 0x0060, "CS", Str("CT")), Bytes(8, 0), Bytes{0xFF, 0xFF, 0x01}});
    bool ok = false;
    const DcmObj ds = Parse(bytes, kExplicitLE, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ds.elements.size(), 1u);
}

TEST(ReadDataSet, BigEndianValuesKeepTheirByteOrder) {
    const Bytes bytes = Cat({El(kExplicitBE, 0x0028, 0x0010, "US", test::US(kExplicitBE, {512})),
                             El(kExplicitBE, 0x0028, 0x0011, "US", Bytes{0, 1, 0, 2}),
                             El(kExplicitBE, 0x0010, 0x0020, "LO", Str(" ID7 "))});
    const DcmObj ds = Parse(bytes, kExplicitBE);
    ASSERT_EQ(ds.elements.size(), 3u);
    EXPECT_TRUE(ds.elements[0].bigEndian);
    // The value is stored as 02 00 and swapped on access through the element's bigEndian flag;
    // read as little endian it would be 2.
    EXPECT_EQ(GetUS(ds, 0x0028, 0x0010), 512);
    // GetUS wants a value of exactly two bytes. It returns 0 both for another length and for an
    // absent tag, so a caller cannot tell these from a real 0.
    EXPECT_EQ(GetUS(ds, 0x0028, 0x0011), 0);  // length 4
    EXPECT_EQ(GetUS(ds, 0x0028, 0x0012), 0);  // absent
    // Blanks are removed on both sides of the text.
    EXPECT_EQ(GetText(ds, 0x0010, 0x0020), "ID7");
    EXPECT_EQ(GetText(ds, 0x0010, 0x0010), "");
}

// Elements are stored as a flat list, so the search has to track the nesting level itself. The
// patient's name inside the sequence comes first in the list and must still be passed over.
TEST(FindTag, OnlyTopLevelElementsAreFound) {
    const test::Enc e = kExplicitLE;
    const Bytes bytes = Cat({
        El(e, 0x0010, 0x0020, "LO", Str("TOP1")),
        test::SeqUndef(e, 0x0008, 0x1115),
        test::ItemUndef(e),
        El(e, 0x0010, 0x0010, "PN", Str("INSIDE")),
        test::SeqUndef(e, 0x0008, 0x1140),  // nested sequence: one level more
        test::ItemUndef(e),
        El(e, 0x0008, 0x0050, "SH", Str("DEEP")),
        test::ItemEnd(e),
        test::SeqEnd(e),
        test::ItemEnd(e),
        test::SeqEnd(e),
        El(e, 0x0010, 0x0010, "PN", Str("OUTSIDE")),
        El(e, 0x0010, 0x0020, "LO", Str("TOP2")),
        test::SeqUndef(e, 0x0040, 0x0275),  // a match that opens a level is not found
        test::SeqEnd(e),
    });
    const DcmObj ds = Parse(bytes, e);
    EXPECT_EQ(GetText(ds, 0x0010, 0x0010), "OUTSIDE");
    // Of two matches at top level the first one wins.
    EXPECT_EQ(GetText(ds, 0x0010, 0x0020), "TOP1");
    EXPECT_FALSE(HasTag(ds, 0x0008, 0x0050));
    EXPECT_FALSE(HasTag(ds, 0x0040, 0x0275));
    EXPECT_FALSE(HasTag(ds, 0x0008, 0x1140));
    // Like (0040,0275), this tag stands at top level but opens a sequence of undefined length, so
    // it is not reported as present.
    EXPECT_FALSE(HasTag(ds, 0x0008, 0x1115));
}

using test::Item;

// A data set with every header form and nesting kind, in one encoding.
Bytes RichDataSet(test::Enc e) {
    // Used for the truncation and the random tests. It mixes defined and undefined lengths, short
    // and long headers, a command element and encapsulated pixel data.
    return Cat({
        El(e, 0x0000, 0x0100, "", test::US(e, {0x8001})),
        El(e, 0x0008, 0x0005, "CS", Str("ISO_IR 192")),
        El(e, 0x0008, 0x0060, "CS", Str("MR")),
        El(e, 0x0008, 0x1115, "SQ", Item(e, El(e, 0x0008, 0x1155, "UI", Str0("1.2.3")))),
        test::SeqUndef(e, 0x0040, 0x0275),
        test::ItemUndef(e),
        El(e, 0x0040, 0x0007, "LO", Str("STEP")),
        test::ItemEnd(e),
        Item(e, El(e, 0x0040, 0x1001, "SH", Str("RP"))),
        test::SeqEnd(e),
        El(e, 0x0010, 0x0010, "PN", Str("M\xC3\xBCller")),
        El(e, 0x0028, 0x0010, "US", test::US(e, {4})),
        El(e, 0x0029, 0x1010, "OB", Bytes{9, 8, 7, 6}),
        Head(e, 0x7FE0, 0x0010, "OB", 0xFFFFFFFF),
        Item(e, {}),
        Item(e, Bytes{1, 2, 3, 4}),
        test::SeqEnd(e),
    });
}

TEST(ReadDataSet, EveryTruncatedPrefixFailsCleanlyAndKeepsWhatCameBefore) {
    for (test::Enc enc : {kExplicitLE, kExplicitBE, kImplicitLE}) {
        const Bytes full = RichDataSet(enc);
        bool ok = false;
        const DcmObj whole = Parse(full, enc, &ok);
        ASSERT_TRUE(ok);
        // Items and sequences of defined length count as one element with their content as value;
        // delimiters count as elements of their own.
        ASSERT_EQ(whole.elements.size(), 17u);
        // Element boundaries: a prefix ending there parses successfully.
        std::vector<std::size_t> ends;
        {
            // A second pass with the bare reader notes the offset after each tag. It is
            // independent of ReadDataSet, so the expected results below do not come from the
            // function under test.
            BufData reader(full, enc.bigEndian);
            DcmTag tag;
            while (reader.ReadTag(tag, enc.explicitVR)) ends.push_back(reader.Position());
        }
        test::LogCatcher quiet;
        for (std::size_t n = 0; n < full.size(); ++n) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            bool prefixOk = false;
            const DcmObj part = Parse(prefix, enc, &prefixOk);
            // Counts the elements that end at or before n. In explicit little endian the first two
            // end at 10 and 28, so a prefix of 27 bytes holds one element and a prefix of 28 holds
            // two.
            const std::size_t complete =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), n) - ends.begin());
            // Empty input is a valid data set without elements. A cut between two elements inside
            // an open sequence succeeds too, since ReadDataSet does not insist on closing
            // delimiters.
            const bool boundary = n == 0 || std::find(ends.begin(), ends.end(), n) != ends.end();
            ASSERT_EQ(prefixOk, boundary) << "prefix " << n;
            ASSERT_EQ(part.elements.size(), complete) << "prefix " << n;
            for (std::size_t i = 0; i < complete; ++i) {
                EXPECT_TRUE(part.elements[i].Is(whole.elements[i].group, whole.elements[i].element));
                EXPECT_EQ(part.elements[i].data, whole.elements[i].data);
            }
            std::vector<std::string> lines;
            DumpDataSet(part, lines, 0);  // must cope with every partial list
        }
    }
}

TEST(ReadDataSet, ItemClaimingMoreThanTheDataSetFails) {
    test::LogCatcher log;
    const Bytes bytes = Cat({El(kExplicitLE, 0x0010, 0x0020, "LO", Str("ID")),
                             Head(kExplicitLE, 0x0008, 0x1115, "SQ", 0xFFFFFFFF),
                             Head(kExplicitLE, 0xFFFE, 0xE000, "", 1000), Bytes(16, 0x41)});
    // Starts as true so that the false below must come from the parser.
    bool ok = true;
    const DcmObj ds = Parse(bytes, kExplicitLE, &ok);
    EXPECT_FALSE(ok);
    // The text element and the sequence header stay in the list; the item with the impossible
    // length is not added.
    EXPECT_EQ(ds.elements.size(), 2u);
    EXPECT_THAT(log.lines, ElementsAre("ERROR, BufData::ReadTag, (FFFE,E000) declara 1000 bytes y en el flujo "
                                       "quedan 16: objeto truncado o longitud invalida"));
}

TEST(ReadDataSet, RandomBytesNeverCrash) {
    // The fixed seed makes each run use the same damaged inputs, so a crash can be repeated.
    std::mt19937 rng(20261220);
    test::LogCatcher quiet;
    const Bytes seed = RichDataSet(kExplicitLE);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = seed;
        // Flip a few bytes of a good data set so that headers and lengths go wrong.
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // The bytes were written as explicit little endian. Reading them in the other two
        // encodings as well misplaces headers and lengths far more than a few changed bytes do.
        for (test::Enc enc : {kExplicitLE, kExplicitBE, kImplicitLE}) {
            const DcmObj ds = Parse(bytes, enc);
            std::vector<std::string> lines;
            DumpDataSet(ds, lines, 0);
            for (const DcmTag& t : ds.elements) {
                // Feeds any value to the nested dump, text and pixel bytes included, as if it were
                // sequence content. The result is ignored because the test only asks that the call
                // returns.
                if (t.HasValue()) (void)NestedDump(t.data, 1, enc.explicitVR, enc.bigEndian);
            }
        }
    }
}

}  // namespace
}  // namespace lt

namespace lt {
namespace {

// An unknown sequence of undefined length switches the reader to implicit little endian until its
// own end, and then back to the outer encoding. The inner sequence end must not trigger the switch
// back, because the item end after it is still little endian.
TEST(ReadDataSet, UnknownSequenceOfUndefinedLengthHoldsImplicitLittleEndian) {
    for (test::Enc e : {kExplicitLE, kExplicitBE}) {
        const test::Enc in = kImplicitLE;  // the content, whatever the outer encoding
        const Bytes bytes = Cat({
            El(e, 0x0010, 0x0020, "LO", Str("ID")),
            Head(e, 0x0009, 0x1010, "UN", 0xFFFFFFFF),
            test::ItemUndef(in),
            El(in, 0x0010, 0x0010, "", Str("INSIDE^X")),
            Head(in, 0x0009, 0x1020, "", 0xFFFFFFFF),  // unknown, undefined: a sequence
            test::Item(in, El(in, 0x0008, 0x0100, "", Str("C1"))),
            test::SeqEnd(in),
            test::ItemEnd(in),
            test::SeqEnd(in),
            El(e, 0x0010, 0x0010, "PN", Str("AFTER ")),
        });
        bool ok = false;
        const DcmObj ds = Parse(bytes, e, &ok);
        EXPECT_TRUE(ok);
        // Ten stored elements: the two outer texts, the UN header, and seven from its content,
        // among them three delimiters that end a container.
        ASSERT_EQ(ds.elements.size(), 10u);
        EXPECT_EQ(ds.elements[3].vr, "PN");
        EXPECT_FALSE(ds.elements[3].bigEndian);
        EXPECT_EQ(ds.elements[4].vr, "SQ");
        // Shows that explicit reading has resumed. Read as implicit in the little endian case, the
        // bytes "PN" 06 00 would be a length of 0x00064E50, far beyond the end of the data.
        EXPECT_EQ(ds.elements[9].vr, "PN");
        EXPECT_EQ(ds.elements[9].bigEndian, e.bigEndian);
        EXPECT_EQ(GetText(ds, 0x0010, 0x0010), "AFTER");
        std::vector<std::string> lines;
        DumpDataSet(ds, lines, 0);
        // The three end delimiters print nothing, which leaves seven of the ten elements.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[1], "(0009,1010) UN    undef");
        EXPECT_EQ(lines[2], "  > Item 1");
        EXPECT_EQ(lines[3], "    (0010,0010) PN        8  Patient's Name                    INSIDE^X");
        EXPECT_EQ(lines[6], "(0010,0010) PN        6  Patient's Name                    AFTER");
    }
}

}  // namespace
}  // namespace lt
