// The transfer syntax told from a data set's own bytes: each plain encoding of the same data set,
// deflated and encapsulated ones, and bytes that are no data set (pixel values, noise, a data
// set broken in one place), which must give no guess at all.
#include "dataset/SyntaxGuess.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lt {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Enc { Implicit, Explicit, Big };

// Appends the low n bytes of v, counted from the top for big endian and from the bottom otherwise:
// 0x0008 with n = 2 gives 00 08 or 08 00. n may be 4 at most, since a larger shift would leave the
// 32 bits of v.
void Put(Bytes& b, std::uint32_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
}

// The default length 0xFFFFFFFE is a marker for "use the value's size". Another number goes into
// the header as given, which is how a sequence gets the undefined length 0xFFFFFFFF.
Bytes Elem(Enc enc, std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& value,
           std::uint32_t length = 0xFFFFFFFE) {
    const bool big = enc == Enc::Big;
    const std::uint32_t len = length == 0xFFFFFFFE ? static_cast<std::uint32_t>(value.size()) : length;
    Bytes b;
    Put(b, g, 2, big);
    Put(b, e, 2, big);
    if (enc == Enc::Implicit) {
        Put(b, len, 4, false);
    } else {
        b.push_back(static_cast<std::uint8_t>(vr[0]));
        b.push_back(static_cast<std::uint8_t>(vr[1]));
        const std::string v = vr;
        // These VRs take two reserved bytes and a 4-byte length. The others get a 2-byte length,
        // so their header is 8 bytes long, the same as an implicit one.
        if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT") {
            Put(b, 0, 2, big);
            Put(b, len, 4, big);
        } else {
            Put(b, len, 2, big);
        }
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    if (b.size() % 2 != 0) b.push_back(' ');
    return b;
}

Bytes Uid(const std::string& s) {
    Bytes b(s.begin(), s.end());
    if (b.size() % 2 != 0) b.push_back(0);
    return b;
}

Bytes U16(std::uint16_t v, bool big) {
    Bytes b;
    Put(b, v, 2, big);
    return b;
}

void Add(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// An image's header with a sequence of one item, then its pixel data of 4,096 bytes.
Bytes Image(Enc enc, bool encapsulated = false) {
    const bool big = enc == Enc::Big;
    Bytes b;
    Add(b, Elem(enc, 0x0008, 0x0005, "CS", Text("ISO_IR 100")));
    Add(b, Elem(enc, 0x0008, 0x0016, "UI", Uid("1.2.840.10008.5.1.4.1.1.2")));
    Add(b, Elem(enc, 0x0008, 0x0050, "SH", Text("ACC-1")));
    Bytes item = Elem(enc, 0x0008, 0x1150, "UI", Uid("1.2.840.10008.3.1.2.3.1"));
    Bytes seq;
    // Item and delimiter tags carry no VR in any encoding, so they are put together by hand; Elem
    // would add type letters for Explicit and Big.
    Put(seq, 0xFFFE, 2, big);
    Put(seq, 0xE000, 2, big);
    Put(seq, static_cast<std::uint32_t>(item.size()), 4, big);
    Add(seq, item);
    // The sequence has undefined length, so this delimiter of length 0 marks its end; the item
    // before it has a counted length.
    Put(seq, 0xFFFE, 2, big);
    Put(seq, 0xE0DD, 2, big);
    Put(seq, 0, 4, big);
    Add(b, Elem(enc, 0x0008, 0x1140, "SQ", seq, 0xFFFFFFFF));
    Add(b, Elem(enc, 0x0010, 0x0010, "PN", Text("DOE^JANE")));
    Add(b, Elem(enc, 0x0028, 0x0010, "US", U16(64, big)));
    if (encapsulated) {
        Bytes frames;
        // An encapsulated value is a run of items, here two of four bytes each. They are little
        // endian whatever enc says, because encapsulated syntaxes build on explicit VR little
        // endian.
        for (std::uint16_t e : {0xE000, 0xE000}) {
            Put(frames, 0xFFFE, 2, false);
            Put(frames, e, 2, false);
            Put(frames, 4, 4, false);
            Put(frames, 0x12345678, 4, false);
        }
        Add(b, Elem(enc, 0x7FE0, 0x0010, "OB", frames, 0xFFFFFFFF));
    } else {
        Add(b, Elem(enc, 0x7FE0, 0x0010, "OW", Bytes(4096, 0x5A)));
    }
    return b;
}

Bytes Deflate(const Bytes& in) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits give a raw deflate stream, without zlib header or checksum, which is
    // the form a deflated data set has.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The spare 1,024 bytes leave room for input that does not shrink, so the single call with
    // Z_FINISH can end the stream.
    Bytes out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Bytes a 16-bit image could hold: a gradient with noise.
Bytes PixelValues(std::size_t n) {
    std::mt19937 random(7);
    Bytes b;
    for (std::size_t i = 0; i < n / 2; ++i) {
        // The ramp starts again after 64 values and reaches 63 * 40 + 15 = 2535 at most, so the
        // high byte never exceeds 9.
        const std::uint16_t v = static_cast<std::uint16_t>((i % 64) * 40 + random() % 16);
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return b;
}

TEST(SyntaxGuess, EachEncodingOfTheSameDataSet) {
    struct Case {
        const char* name;
        Bytes bytes;
        GuessedSyntax expected;
        const char* uid;
    } const cases[] = {
        {"implicit VR little endian", Image(Enc::Implicit), GuessedSyntax::ImplicitLittle, "1.2.840.10008.1.2"},
        {"explicit VR little endian", Image(Enc::Explicit), GuessedSyntax::ExplicitLittle, "1.2.840.10008.1.2.1"},
        {"explicit VR big endian", Image(Enc::Big), GuessedSyntax::ExplicitBig, "1.2.840.10008.1.2.2"},
        {"encapsulated pixel data", Image(Enc::Explicit, true), GuessedSyntax::Encapsulated, "1.2.840.10008.1.2.1"},
        {"deflated", Deflate(Image(Enc::Explicit)), GuessedSyntax::Deflated, "1.2.840.10008.1.2.1.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntaxGuess whole = GuessDataSetSyntax(c.bytes, c.bytes.size());
        EXPECT_EQ(whole.syntax, c.expected);
        // The encapsulated case expects the UID of explicit VR little endian, so the uid alone
        // does not tell those two apart; syntax does.
        EXPECT_EQ(whole.uid, c.uid);
        // The first bytes alone tell as much once they hold two elements (of a deflated data
        // set: once they inflate to two).
        const std::size_t n = c.expected == GuessedSyntax::Deflated ? c.bytes.size() : 60;
        // Sixty bytes end right behind the third header: 18 for (0008,0005), 34 for (0008,0016)
        // and 8 for the header of (0008,0050). Explicit short-form headers are as long as implicit
        // ones, so one cut fits all the plain encodings.
        const Bytes first(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        // The pixel data lies far behind the cut, so nothing in the first bytes shows that it is
        // encapsulated.
        const GuessedSyntax early = c.expected == GuessedSyntax::Encapsulated ? GuessedSyntax::ExplicitLittle : c.expected;
        // A total of 0 stands for an unknown length. The next line asks again with the true total,
        // unless the first bytes are already the whole.
        EXPECT_EQ(GuessDataSetSyntax(first, 0).syntax, early);
        if (n < c.bytes.size()) EXPECT_EQ(GuessDataSetSyntax(first, c.bytes.size()).syntax, early);
    }
}

TEST(SyntaxGuess, WhatIsNoDataSetGivesNoGuess) {
    const Bytes image = Image(Enc::Implicit);
    // Pixel values with a plausible patient element amid them, as a wrong guess might read them.
    Bytes pixels = PixelValues(8192);
    const Bytes fake = Elem(Enc::Implicit, 0x0010, 0x0010, "PN", Text("DOE^JOHN"));
    std::copy(fake.begin(), fake.end(), pixels.begin() + 1000);
    std::mt19937 random(11);
    Bytes noise(8192);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    Bytes descending = Elem(Enc::Implicit, 0x0010, 0x0010, "PN", Text("DOE^JANE"));
    Add(descending, Elem(Enc::Implicit, 0x0008, 0x0050, "SH", Text("ACC-1")));
    // Built from raw bytes instead of Text, which would pad the value to an even length and remove
    // the one flaw this case is about.
    Bytes oddLength = Elem(Enc::Explicit, 0x0008, 0x0050, "SH", Bytes{'A', 'C', 'C'});
    Add(oddLength, Elem(Enc::Explicit, 0x0010, 0x0010, "PN", Text("DOE^JANE")));
    // Ten characters need no padding, so the letters are the only thing wrong with this element.
    Bytes badUid = Elem(Enc::Explicit, 0x0008, 0x0016, "UI", Text("NOT A UID!"));
    Add(badUid, Elem(Enc::Explicit, 0x0010, 0x0010, "PN", Text("DOE^JANE")));
    Bytes pastItsEnd = image;
    pastItsEnd.resize(60);  // inside the value of (0008,0050), which ends at 66
    // total is the length of the whole data set: 0 when unknown, the size of bytes when they are
    // all of it. With 62, the third element, which ends at 66, cannot fit even though more bytes
    // are to come.
    const struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t total;
    } cases[] = {
        {"pixel values", pixels, pixels.size()},
        {"pixel values, a prefix", pixels, 0},
        {"random bytes", noise, noise.size()},
        {"random bytes, a prefix", Bytes(noise.begin(), noise.begin() + 300), 0},
        {"zeros", Bytes(4096, 0), 4096},
        {"tags in descending order", descending, descending.size()},
        {"an odd length", oddLength, oddLength.size()},
        {"a UID of letters", badUid, badUid.size()},
        {"a whole data set ending inside an element", pastItsEnd, pastItsEnd.size()},
        {"a prefix whose element runs past the data set's length", pastItsEnd, 62},
        {"one element of a prefix", Bytes(image.begin(), image.begin() + 14), 0},
        {"nothing", Bytes(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntaxGuess guess = GuessDataSetSyntax(c.bytes, c.total);
        EXPECT_EQ(guess.syntax, GuessedSyntax::None);
        EXPECT_TRUE(guess.uid.empty());
    }
}

TEST(SyntaxGuess, ShortWholeDataSets) {
    // A query answer of one element is whole: its single element tells the encoding.
    const Bytes level = Elem(Enc::Implicit, 0x0008, 0x0052, "CS", Text("STUDY"));
    // The same 14 bytes with a total of 0 would be a prefix holding one element, which is too
    // little for a guess; the total makes the difference.
    EXPECT_EQ(GuessDataSetSyntax(level, level.size()).syntax, GuessedSyntax::ImplicitLittle);
    const Bytes explicitLevel = Elem(Enc::Explicit, 0x0008, 0x0052, "CS", Text("STUDY"));
    EXPECT_EQ(GuessDataSetSyntax(explicitLevel, explicitLevel.size()).syntax, GuessedSyntax::ExplicitLittle);
    // Trailing zeros after the last element are padding.
    Bytes padded = explicitLevel;
    // Eight zeros are as long as a short header and would read as tag (0000,0000), out of order
    // after group 0008. They must be taken as padding although the total counts them.
    padded.resize(padded.size() + 8, 0);
    EXPECT_EQ(GuessDataSetSyntax(padded, padded.size()).syntax, GuessedSyntax::ExplicitLittle);
}

}  // namespace
}  // namespace lt
