// Text a peer controls (AE titles, error comments, values) reaches the rows, the details, the
// daily log line, the report and the command line's output only through the text gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/HostileAssociation.h"
#include "cli/MemoryOutput.h"
#include "cli/RowPrinter.h"
#include "decoder/Details.h"
#include "report/AssociationReport.h"
#include "ui/LogFormat.h"
#include "vocabulary/WireText.h"

namespace lt::test {
namespace {

// Whether the text is valid UTF-8 and holds no control character but the line breaks and tabs
// the output format itself puts there.
::testing::AssertionResult CleanText(const std::string& text, std::string_view allowed) {
    std::string decoded;
    AppendDecoded({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true, decoded);
    if (decoded != text) return ::testing::AssertionFailure() << "not valid UTF-8";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && allowed.find(static_cast<char>(c)) == std::string_view::npos) || c == 0x7F || c1)
            return ::testing::AssertionFailure() << "control at " << i << ": " << text.substr(i > 20 ? i - 20 : 0, 40);
    }
    for (const char* mark : {"\xE2\x80\xAE", "\xE2\x80\xA8", "\xE2\x81\xA6"}) {
        if (text.find(mark) != std::string::npos) return ::testing::AssertionFailure() << "bidi or separator";
    }
    return ::testing::AssertionSuccess();
}


TEST(HostileText, ReachesNoOutputRaw) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    // A store in UTF-8 with a byte that is no UTF-8 in the name and an override in a LO value.
    const Bytes store = Cat({ElemExplicit(0x0008, 0x0005, "CS", Str("ISO_IR 192")),
                             ElemExplicit(0x0008, 0x0050, "SH", Str("ACC\x1B[2J")),
                             ElemExplicit(0x0008, 0x1030, "LO", Str("abc\xE2\x80\xAE" "def")),
                             ElemExplicit(0x0010, 0x0010, "PN", Str("Smith\xFF^Bob"))});
    // A query in Japanese (ISO 2022 IR 87): its keys show in the Status column.
    const Bytes keys = Cat({ElemExplicit(0x0008, 0x0005, "CS", Str("\\ISO 2022 IR 87")),
                            ElemExplicit(0x0008, 0x0052, "CS", Str("STUDY")),
                            ElemExplicit(0x0010, 0x0010, "PN", Str("Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"))});
    SendHostileAssociation(wire, store, keys);
    auto rows = TakeRows(decoder);
    ASSERT_GE(rows.size(), 5u) << Summary(rows);

    const std::string safeCalling = "A\\x0D\\x0AHint: x\xE2\x80\xBA\\x1B\\x7F";  // 0x9B is "›" in Windows-1252
    const std::string safeCalled = "PACS\\u202E\\x09RX";
    const MsgRow& assoc = *rows[0];
    EXPECT_EQ(assoc.cols[ColSource], safeCalling + " (10.0.0.1)");
    EXPECT_EQ(assoc.cols[ColDest], safeCalled + " (10.0.0.2)");
    const MsgRow& storeRq = *rows[1];
    EXPECT_EQ(storeRq.cols[ColPatient], "Smith\xEF\xBF\xBD^Bob");
    EXPECT_EQ(storeRq.cols[ColStudy], "ACC\\x1B[2J");
    const MsgRow& storeRsp = *rows[2];
    EXPECT_NE(storeRsp.cols[ColStatus].find(" - No space\\x0AHint: fake\\x1B[2J"), std::string::npos)
        << storeRsp.cols[ColStatus];
    const MsgRow& find = *rows[3];
    EXPECT_NE(find.cols[ColStatus].find("Patient's Name=Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"),
              std::string::npos)
        << find.cols[ColStatus];

    // Details: the AE title line stays one line, and no line is the peer's.
    std::vector<std::string> lines;
    DetailLines(assoc, lines);
    int aeLines = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(CleanText(line, "")) << line;
        EXPECT_FALSE(line.starts_with("Hint:")) << line;
        if (line.find("AE title") != std::string::npos) {
            ++aeLines;
            EXPECT_NE(line.find(safeCalling), std::string::npos) << line;
            EXPECT_NE(line.find(safeCalled), std::string::npos) << line;
        }
    }
    EXPECT_EQ(aeLines, 1);
    DetailLines(storeRq, lines);
    bool description = false;
    for (const std::string& line : lines) {
        EXPECT_TRUE(CleanText(line, "")) << line;
        if (line.starts_with("(0008,1030)")) description = line.ends_with("abc\\u202Edef");
    }
    EXPECT_TRUE(description);

    // Every row as the daily log writes it, and as the command line prints it with its details.
    for (const auto& row : rows) {
        const std::string line = LogLine(*row);
        EXPECT_TRUE(CleanText(line, "\t")) << line;
    }
    test::MemoryOutput capture;
    Output output(capture.File());
    CliOptions options;
    options.details = true;
    RowPrinter printer(options, output);
    std::vector<const MsgRow*> views = RowViews(rows);
    const std::string report = BuildAssociationReport(views, "1", "", false);
    printer.Print(rows);
    const std::string tsv = capture.Text();
    EXPECT_TRUE(CleanText(tsv, "\t\n"));
    EXPECT_NE(tsv.find(safeCalling), std::string::npos);
    EXPECT_EQ(tsv.find("\nHint:"), std::string::npos);

    // The report: the same escapes, and no hint line of the peer's.
    EXPECT_TRUE(CleanText(report, "\n"));
    EXPECT_NE(report.find("A\\x0D\\x0AHint: x"), std::string::npos);
    EXPECT_NE(report.find("No space\\x0AHint: fake"), std::string::npos);
    EXPECT_EQ(report.find("<span class=\"hint\">Hint: x"), std::string::npos);
    EXPECT_EQ(report.find("<span class=\"hint\">Hint: fake"), std::string::npos);
}

}  // namespace
}  // namespace lt::test
