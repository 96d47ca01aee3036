// Writes rows taken from the decoder in the daily log's line format, filtered as the window does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "decoder/MsgRow.h"

namespace lt {

class RowPrinter {
public:
    RowPrinter(const CliOptions& options, Output& output);

    // Writes the rows that pass the filters (with their details when asked) and frees every row of
    // the batch; the vector is left empty for reuse. The header line goes before the first row.
    void Print(std::vector<std::unique_ptr<MsgRow>>& rows) {
        Write(rows);
        rows.clear();
    }
    // The same, the rows left as they are.
    void Write(const std::vector<std::unique_ptr<MsgRow>>& rows);
    // Writes the header line if nothing has been written yet.
    void FinishHeader();

private:
    Output& output_;
    bool errorsOnly_;
    bool details_;
    std::string searchFilter_;
    bool headerWritten_ = false;
    std::string text_;                // one batch; reused
    std::vector<std::string> lines_;  // details of one row; reused
    std::vector<std::string> split_;  // the lines of one details entry; reused
};

}  // namespace lt
