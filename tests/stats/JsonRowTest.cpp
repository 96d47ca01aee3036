// Rows with text a peer controls, as JSON and in the statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cli/CliRun.h"
#include "cli/JsonPrinter.h"
#include "cli/JsonText.h"
#include "cli/StatsPrinter.h"
#include "decoder/Builders.h"
#include "stats/ResponseStats.h"

namespace lt::test {
namespace {

bool PythonAccepts(const std::string& jsonLines, bool details) {
    const std::string path = TempDir() + "/rows.jsonl";
    std::ofstream(path, std::ios::binary) << jsonLines;
    const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tools/check_json_rows.py rows " +
                                path + (details ? " --details" : "");
    return std::system(command.c_str()) == 0;
}

TEST(JsonRow, HostileTextFromTheWireStaysOneValidLine) {
    const std::string calling = "A\r\nHint: x\x9B\x1B\x7F";
    const std::string called = "PACS\xE2\x80\xAE\tRX";
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Wire wire(decoder);
    wire.Handshake();
    wire.Send(0, AssociateRq(called, calling, {{1, CtImage, {ExplicitLE}}, {3, StudyFind, {ExplicitLE}}}));
    wire.Send(1, AssociateAc(called, calling, {{1, 0, ExplicitLE}, {3, 0, ExplicitLE}}));
    const Bytes store = Cat({ElemExplicit(0x0008, 0x0005, "CS", Str("ISO_IR 192")),
                             ElemExplicit(0x0010, 0x0010, "PN", Str("Smith\xFF^Bob\"\\"))});
    wire.Send(0, Message(1, StoreRq(9, CtImage, "1.2.3.9"), &store));
    // A failure status with an error comment that tries to start a line of its own.
    const Bytes failed = Command(Cat({ElemImplicit(0, 0x0002, UidValue(CtImage)), ElemImplicit(0, 0x0100, US(0x8001)),
                                      ElemImplicit(0, 0x0120, US(9)), ElemImplicit(0, 0x0800, US(0x0101)),
                                      ElemImplicit(0, 0x0900, US(0xA700)),
                                      ElemImplicit(0, 0x0902, Str("No space\nHint: fake\x1B[2J"))}));
    wire.Send(1, Message(1, failed));
    // A query the release leaves without response.
    const Bytes keys = Cat({ElemExplicit(0x0008, 0x0052, "CS", Str("STUDY"))});
    wire.Send(0, Message(3, FindRq(11, StudyFind), &keys));
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    auto rows = TakeRows(decoder);
    ASSERT_GE(rows.size(), 5u);

    std::string text;
    std::vector<std::string> lines, split;
    ResponseStats stats;
    for (const auto& row : rows) {
        AppendJsonRow(text, *row, true, lines, split);
        text += '\n';
        stats.Add(*row);
    }
    EXPECT_TRUE(PythonAccepts(text, true)) << text;
    // The gated AE title, escaped once more for JSON: one line per row, nothing raw.
    std::string ae;
    AppendJsonString(ae, "A\\x0D\\x0AHint: x\xE2\x80\xBA\\x1B\\x7F");
    EXPECT_NE(text.find("\"ae\":" + ae), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(rows.size()));
    EXPECT_NE(text.find("\"status_code\":42752"), std::string::npos);  // A700

    // The failed store and the unanswered query, each a group of one failed request.
    const std::vector<StatsLine> table = stats.Lines(true);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].command, "C-STORE-RQ");
    EXPECT_EQ(table[0].callingAe, rows[0]->source.ae);
    EXPECT_EQ(table[0].failed, 1u);
    EXPECT_EQ(table[0].timed, 1u);
    EXPECT_EQ(table[1].command, "C-FIND-RQ");
    EXPECT_EQ(table[1].count, 1u);
    EXPECT_EQ(table[1].failed, 1u);
    EXPECT_EQ(table[1].timed, 0u);
    const std::string tsv = StatsTsv(StatsBy::Request, table);
    EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 3);
    EXPECT_EQ(tsv.find('\r'), std::string::npos);
}

// A row made some other way, with raw bytes the gate would have caught: JSON stays valid.
TEST(JsonRow, RawBytesAreEscapedOrReplaced) {
    MsgRow row;
    row.cols[ColCommand] = std::string("C-ECHO\0\x01\x1F", 9);
    row.cols[ColStatus] = "bad \xFF\xFE utf-8 \xE2\x82 \"quoted\" back\\slash";
    row.source.ae = "\xC3(";
    row.detailText = "line 1\r\nline\t2\x02\r\n\xF5";
    std::string text;
    std::vector<std::string> lines, split;
    AppendJsonRow(text, row, true, lines, split);
    text += '\n';
    EXPECT_TRUE(PythonAccepts(text, true)) << text;
    EXPECT_NE(text.find("\"time\":null"), std::string::npos);
}

// A store whose C-MOVE's association was not captured, read with a guessed syntax that could
// not tell how its Pixel Data is compressed.
TEST(JsonRow, UncapturedRetrieveIsNullAndGuessFlagsAreBooleans) {
    MsgRow row;
    row.cols[ColCommand] = "C-STORE-RQ";
    row.retrieveLinked = true;
    row.retrieveMessageId = 7;
    row.syntaxGuessed = true;
    row.encapsulatedGuess = true;
    std::string text;
    std::vector<std::string> lines, split;
    AppendJsonRow(text, row, false, lines, split);
    EXPECT_NE(text.find(",\"retrieve\":{\"connection\":null,\"message_id\":7},\"transfer_syntax_guessed\":true,"
                        "\"compressed_pixel_data_unidentified\":true}"),
              std::string::npos)
        << text;
    text += '\n';
    EXPECT_TRUE(PythonAccepts(text, false)) << text;
}

}  // namespace
}  // namespace lt::test
