/*
 * Checks the lines of text that DetailLines makes from a MsgRow, and how AppendTextLines splits
 * text. Writer encodes DICOM elements by hand, and the functions after it use it to build fixed
 * command sets and the head of an image's data set. A test puts such bytes into a row, sets the
 * data set fields that matter to it, calls DetailLines and compares the lines. In a row, dataBytes
 * is the part of the data set that was kept and dataSetLength its full size; the gap between them
 * is what the "not kept" line reports.
 */
#include "decoder/Details.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace lt {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view ImplicitLE = "1.2.840.10008.1.2";
constexpr std::string_view ExplicitLE = "1.2.840.10008.1.2.1";
constexpr std::string_view ExplicitBE = "1.2.840.10008.1.2.2";
constexpr std::string_view DeflatedLE = "1.2.840.10008.1.2.1.99";

// The cast keeps the low byte. 0x0102 becomes 01 02 in big endian and 02 01 in little endian.
void Put16(Bytes& b, std::uint16_t v, bool be) {
    b.push_back(static_cast<std::uint8_t>(be ? v >> 8 : v));
    b.push_back(static_cast<std::uint8_t>(be ? v : v >> 8));
}

// Orders the two halves here and leaves the bytes within each to Put16. 0x01020304 becomes 01 02
// 03 04 in big endian and 04 03 02 01 in little endian.
void Put32(Bytes& b, std::uint32_t v, bool be) {
    Put16(b, static_cast<std::uint16_t>(be ? v >> 16 : v), be);
    Put16(b, static_cast<std::uint16_t>(be ? v : v >> 16), be);
}

// Appends one element: tag, then (explicit VR) the VR and a 2-byte length, or (implicit VR, and
// OB/OW/SQ/UN in explicit VR) a 4-byte length, then the value padded to even length with `pad`.
struct Writer {
    // The defaults give implicit VR little endian, the encoding of command sets, so those are
    // built with a plain Writer. ImageHead sets the members by position, so their order matters.
    bool explicitVR = false;
    bool bigEndian = false;
    Bytes bytes;

    Writer& Add(std::uint16_t g, std::uint16_t e, std::string_view vr, Bytes value, std::uint8_t pad = ' ') {
        // Padding comes before the length is written, so the length counts the pad byte. The 17
        // characters of "1.2.840.10008.1.1" become 18 bytes.
        if (value.size() % 2 != 0) value.push_back(pad);
        Put16(bytes, g, bigEndian);
        Put16(bytes, e, bigEndian);
        if (explicitVR) {
            bytes.insert(bytes.end(), vr.begin(), vr.end());
            // These VRs have two reserved bytes before a 4-byte length, so their header takes 12
            // bytes where the other forms take 8.
            if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN") {
                Put16(bytes, 0, bigEndian);
                Put32(bytes, static_cast<std::uint32_t>(value.size()), bigEndian);
            } else {
                // The value must stay below 65536 bytes here, as the cast keeps only the low 16
                // bits of its size.
                Put16(bytes, static_cast<std::uint16_t>(value.size()), bigEndian);
            }
        } else {
            Put32(bytes, static_cast<std::uint32_t>(value.size()), bigEndian);
        }
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Writer& Text(std::uint16_t g, std::uint16_t e, std::string_view vr, std::string_view text) {
        // DICOM pads UIDs with a NUL and other text with a space.
        return Add(g, e, vr, Bytes(text.begin(), text.end()), vr == "UI" ? 0 : ' ');
    }
    Writer& US(std::uint16_t g, std::uint16_t e, std::uint16_t v) {
        Bytes value;
        // Add copies values unchanged, so the number must already be in the writer's byte order.
        Put16(value, v, bigEndian);
        return Add(g, e, "US", value);
    }
};

// A command set as a C-ECHO-RQ carries it (implicit VR little endian, group length first).
Bytes EchoRq() {
    // Written first, because the group length that precedes these elements is their size: 26 bytes
    // for the UID element and 3 times 10 for the numbers, 56 in all. With the 12 bytes of the
    // length element the set has 68.
    Writer body;
    body.Text(0x0000, 0x0002, "UI", "1.2.840.10008.1.1")  // Affected SOP Class UID
        .US(0x0000, 0x0100, 0x0030)                        // Command Field: C-ECHO-RQ
        .US(0x0000, 0x0110, 7)                             // Message ID
        .US(0x0000, 0x0800, 0x0101);                       // Command Data Set Type: none
    Writer cmd;
    Bytes length;
    Put32(length, static_cast<std::uint32_t>(body.bytes.size()), false);
    cmd.Add(0x0000, 0x0000, "UL", length);  // Command Group Length
    cmd.bytes.insert(cmd.bytes.end(), body.bytes.begin(), body.bytes.end());
    return cmd.bytes;
}

Bytes StoreRq() {
    // Has no group length element, so a dump of this set starts at (0000,0002).
    Writer cmd;
    cmd.Text(0x0000, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")  // Affected SOP Class UID
        .US(0x0000, 0x0100, 0x0001)                                // C-STORE-RQ
        .US(0x0000, 0x0110, 3)
        .US(0x0000, 0x0700, 0)                                     // Priority
        .US(0x0000, 0x0800, 0x0000)                                // a data set follows
        .Text(0x0000, 0x1000, "UI", "1.2.3.4.5.6");                // Affected SOP Instance UID
    return cmd.bytes;
}

// The kept part of an image's data set: the elements before Pixel Data.
Bytes ImageHead(bool explicitVR, bool bigEndian) {
    // Each element has an 8-byte header in the explicit and in the implicit form, so the result is
    // 76 bytes in every encoding.
    Writer w{explicitVR, bigEndian, {}};
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
        .Text(0x0008, 0x0050, "SH", "ACC-0042")
        .Text(0x0010, 0x0010, "PN", "Doe^Jane")
        .US(0x0028, 0x0010, 512);  // Rows
    return w.bytes;
}

MsgRow DimseRow(Bytes cmd) {
    // The other fields keep their defaults; with no detailText the lines come from the command
    // bytes.
    MsgRow row;
    row.cmdBytes = std::move(cmd);
    return row;
}

// A string shorter than the prefix compares unequal, so it needs no length check.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Index of the first line that starts with the prefix, or -1.
int FindLine(const std::vector<std::string>& lines, std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], prefix)) return static_cast<int>(i);
    }
    return -1;
}

TEST(DetailLines, DetailTextIsTheWholeDetails) {
    MsgRow row;
    // Mixes CR LF, a lone LF and a closing CR. The pair of CR LF in a row gives one empty line,
    // while the CR at the end adds none.
    row.detailText = "Association #3\r\n  Calling AE title      SCU\r\n\r\nOutcome: accepted\nlast\r";
    row.cmdBytes = EchoRq();  // ignored when the text is there
    row.timingText = "ignored";
    // DetailLines must replace what the vector holds, not append to it.
    std::vector<std::string> lines = {"left over"};
    DetailLines(row, lines);
    const std::vector<std::string> expected = {"Association #3", "  Calling AE title      SCU", "",
                                               "Outcome: accepted", "last"};
    EXPECT_EQ(lines, expected);
}

TEST(DetailLines, RowWithoutTextOrCommandHasNoLines) {
    MsgRow row;
    // A data set alone yields nothing: with no command bytes the result stays empty, even though a
    // length is given.
    row.hasDataSet = true;
    row.dataSetLength = 10;
    std::vector<std::string> lines = {"left over"};
    DetailLines(row, lines);
    EXPECT_TRUE(lines.empty());
}

TEST(DetailLines, EchoRequestShowsItsCommandElementsOnly) {
    const MsgRow row = DimseRow(EchoRq());
    std::vector<std::string> lines;
    DetailLines(row, lines);
    // One heading and five elements. It is an ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Command, " + CountText(row.cmdBytes.size()) + " bytes (Implicit VR Little Endian)");
    const char* tags[] = {"(0000,0000) UL", "(0000,0002) UI", "(0000,0100) US", "(0000,0110) US", "(0000,0800) US"};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(StartsWith(lines[i + 1], tags[i])) << lines[i + 1];
    EXPECT_NE(lines[2].find("Affected SOP Class UID"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("1.2.840.10008.1.1"), std::string::npos) << lines[2];
    // The Command Field 0x0030 is shown in decimal.
    EXPECT_NE(lines[3].find("48"), std::string::npos) << lines[3];
}

TEST(DetailLines, TimingTextComesFirstThenAnEmptyLine) {
    MsgRow row = DimseRow(EchoRq());
    row.timingText = "Request     2026-12-20 10:00:00.000\r\nResponse    2026-12-20 10:00:00.004";
    std::vector<std::string> lines;
    DetailLines(row, lines);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Request     2026-12-20 10:00:00.000");
    EXPECT_EQ(lines[1], "Response    2026-12-20 10:00:00.004");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(StartsWith(lines[3], "Command, "));
}

// A store request in each encoding the dump reads: the kept elements before Pixel Data come out
// with their values, followed by the count of bytes not kept.
TEST(DetailLines, StoreRequestShowsTheKeptDataSetAndWhatWasNotKept) {
    struct Case {
        std::string_view ts;
        bool explicitVR;
        bool bigEndian;
    };
    for (const Case& c : {Case{ExplicitLE, true, false}, Case{ImplicitLE, false, false}, Case{ExplicitBE, true, true}}) {
        MsgRow row = DimseRow(StoreRq());
        row.hasDataSet = true;
        row.transferSyntax = c.ts;
        row.dataBytes = ImageHead(c.explicitVR, c.bigEndian);
        // 76 + 12 + 524288 = 524376 bytes, of which 76 are kept, so the last line must report
        // 524300. The same 12 serves all three encodings, as the expected line depends on the
        // difference alone.
        row.dataSetLength = row.dataBytes.size() + 12 + 524288;  // Pixel Data header and value
        std::vector<std::string> lines;
        DetailLines(row, lines);
        // Names the transfer syntax in the failures of this round of the loop.
        SCOPED_TRACE(std::string(c.ts));

        const int head = FindLine(lines, "Data set, ");
        // Must be above 0, not just found, because the line before the heading is read next.
        ASSERT_GT(head, 0);
        EXPECT_EQ(lines[head - 1], "");
        EXPECT_EQ(lines[head], "Data set, " + CountText(row.dataSetLength) + " bytes (" + UidName(c.ts) + ")");
        // From the heading on there are six lines: the heading, four elements and the "not kept"
        // line.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(head) + 6);
        EXPECT_TRUE(StartsWith(lines[head + 1], "(0008,0016) UI"));
        EXPECT_NE(lines[head + 2].find("ACC-0042"), std::string::npos) << lines[head + 2];
        EXPECT_NE(lines[head + 3].find("Doe^Jane"), std::string::npos) << lines[head + 3];
        // 512 is 0x0200; read in the wrong byte order it would show as 2.
        EXPECT_TRUE(StartsWith(lines[head + 4], "(0028,0010) US"));
        EXPECT_NE(lines[head + 4].find("512"), std::string::npos) << lines[head + 4];  // read in its byte order
        EXPECT_EQ(lines.back(), "Pixel data and what follows it are not kept (" + CountText(524300) + " bytes).");
    }
}

TEST(DetailLines, UnknownTransferSyntaxIsNotDecoded) {
    MsgRow row = DimseRow(StoreRq());
    row.hasDataSet = true;
    // The transfer syntax is left unset, and that is what the message goes by. The full length is
    // still told.
    row.dataSetLength = 1234567;
    std::vector<std::string> lines;
    DetailLines(row, lines);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Data set, " + CountText(1234567) +
                                " bytes. Not decoded: the capture started after the association was negotiated, "
                                "so the transfer syntax is not known.");
}

TEST(DetailLines, DeflatedDataSetIsNotDecoded) {
    MsgRow row = DimseRow(StoreRq());
    row.hasDataSet = true;
    row.transferSyntax = DeflatedLE;
    row.dataBytes = {0x78, 0x9c, 0x01, 0x02};
    // Only 4 of the 5000 bytes are kept, yet the last line is the "Not decoded" one: no count of
    // missing bytes follows it.
    row.dataSetLength = 5000;
    std::vector<std::string> lines;
    DetailLines(row, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Data set, " + CountText(5000) + " bytes (" + UidName(DeflatedLE) + ")");
    EXPECT_EQ(lines.back(), "Not decoded: deflated transfer syntax.");
}

TEST(DetailLines, WhollyKeptDataSetHasNoNotKeptLine) {
    MsgRow row = DimseRow(StoreRq());
    row.hasDataSet = true;
    row.transferSyntax = ExplicitLE;
    row.dataBytes = ImageHead(true, false);
    // Kept and full size are equal, so there is no gap to report.
    row.dataSetLength = row.dataBytes.size();
    std::vector<std::string> lines;
    DetailLines(row, lines);
    EXPECT_EQ(FindLine(lines, "Pixel data"), -1);

    // An empty data set: the heading alone.
    row.dataBytes.clear();
    row.dataSetLength = 0;
    // Uses the same vector again; with the heading last, the element lines of the first call must
    // be gone.
    DetailLines(row, lines);
    EXPECT_EQ(lines.back(), "Data set, 0 bytes (" + UidName(ExplicitLE) + ")");
}

// Cut at every length: the elements read before the cut are shown, no line tells of the failure,
// and nothing is read outside the bytes (the sanitizers watch).
TEST(DetailLines, TruncatedBytesShowWhatWasRead) {
    const Bytes cmd = EchoRq();
    const Bytes data = ImageHead(true, false);
    // Starts at 1, as a row with no command bytes has no lines at all. The limit of 5 is the
    // heading and four elements: even at 67 of 68 bytes the fifth, which begins at byte 58, lacks
    // its end.
    for (std::size_t n = 1; n < cmd.size(); ++n) {
        MsgRow row = DimseRow(Bytes(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(n)));
        std::vector<std::string> lines;
        DetailLines(row, lines);
        ASSERT_GE(lines.size(), 1u);
        EXPECT_LE(lines.size(), 5u);  // the last element is never complete
        EXPECT_EQ(FindLine(lines, "Error decoding"), -1);
    }
    for (std::size_t n = 1; n < data.size(); ++n) {
        MsgRow row = DimseRow(EchoRq());
        row.hasDataSet = true;
        row.transferSyntax = ExplicitLE;
        row.dataBytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        // The full size is 176 whatever the cut, so the reported gap grows as less is kept: with n
        // = 30 it is 146.
        row.dataSetLength = data.size() + 100;
        std::vector<std::string> lines;
        DetailLines(row, lines);
        EXPECT_EQ(lines.back(), "Pixel data and what follows it are not kept (" +
                                    CountText(data.size() + 100 - n) + " bytes).");
        EXPECT_EQ(FindLine(lines, "Error decoding"), -1);
    }
}

TEST(AppendTextLines, SplitsAtEveryLineEnd) {
    struct Case {
        std::string_view text;
        std::vector<std::string> lines;
    };
    // CR LF counts as one line end, while LF CR counts as two and so leaves an empty line between.
    // A line end closes its line without opening another, so "a" with and without one gives the
    // same result.
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\nb\rc\r\n", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        // New for each case, because AppendTextLines adds to what is there.
        std::vector<std::string> lines;
        AppendTextLines(c.text, lines);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

}  // namespace
}  // namespace lt
