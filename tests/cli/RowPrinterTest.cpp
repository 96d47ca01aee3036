/*
 * Checks the text RowPrinter writes, captured in memory: one header line, the rows that pass the
 * filter, and their details indented below. The whole output is compared, so a repeated header or
 * a stray blank line fails the test.
 */
#include "cli/RowPrinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/LogFormat.h"
#include "ui/RowFilter.h"
#include "cli/MemoryOutput.h"

namespace lt {
namespace {


// The search text is built from the lower-cased columns, so the columns must be filled first.
std::unique_ptr<MsgRow> Row(RowKind kind, const std::string& command, const std::string& details) {
    auto row = std::make_unique<MsgRow>();
    row->kind = kind;
    row->cols[ColNum] = "4";
    row->cols[ColCommand] = command;
    row->detailText = details;
    for (const std::string& col : row->cols) row->searchText += LowerAscii(col) + '\t';
    return row;
}

TEST(RowPrinter, HeaderOnceThenFilteredRowsAndTheirDetails) {
    test::MemoryOutput capture;
    Output output(capture.File());
    CliOptions options;
    options.errorsOnly = true;
    options.details = true;
    RowPrinter printer(options, output);

    std::vector<std::unique_ptr<MsgRow>> rows;
    rows.push_back(Row(RowKind::Info, "A-ASSOCIATE", "not shown"));
    printer.Print(rows);
    // Print empties the vector even of rows it filtered out, so it can be refilled below.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(capture.Text(), "");  // nothing passed: not even the header yet

    // CRLF ends a line, ESC and tab come out as \x1B and \x09, and the two leading spaces follow
    // the four of the indent. The second row has no details but still gets its blank line.
    rows.push_back(Row(RowKind::Error, "A-ABORT", "Outcome: aborted\r\n\r\n  AE\x1b[2J title\tX"));
    rows.push_back(Row(RowKind::Error, "A-ABORT", ""));
    printer.Print(rows);
    printer.FinishHeader();
    const std::string line = "ERROR\t4\t\t\t\tA-ABORT\t\t\t\t\t\t";
    EXPECT_EQ(capture.Text(), LogHeaderLine() + "\n" +
                                  line + "\n"
                                  "    Outcome: aborted\n"
                                  "    \n"
                                  "      AE\\x1B[2J title\\x09X\n"
                                  "\n" +
                                  line + "\n"
                                  "\n");
}

TEST(RowPrinter, HeaderAloneWhenNoRowPassed) {
    test::MemoryOutput capture;
    Output output(capture.File());
    CliOptions options;
    // The row does not contain this text, so only FinishHeader can write the header, and its
    // second call must add nothing.
    options.search = "  NOTHING  ";
    RowPrinter printer(options, output);
    std::vector<std::unique_ptr<MsgRow>> rows;
    rows.push_back(Row(RowKind::Normal, "C-ECHO-RQ", ""));
    printer.Print(rows);
    printer.FinishHeader();
    printer.FinishHeader();
    EXPECT_EQ(capture.Text(), LogHeaderLine() + "\n");
}

}  // namespace
}  // namespace lt
