// Writes rows taken from the decoder as JSON Lines, one object per row, filtered as the window does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "decoder/MsgRow.h"

namespace lt {

// Appends the row's JSON object without a line end; with `details`, also its "details" array
// (`lines` and `split` are scratch space).
void AppendJsonRow(std::string& out, const MsgRow& row, bool details, std::vector<std::string>& lines,
                   std::vector<std::string>& split);

class JsonPrinter {
public:
    JsonPrinter(const CliOptions& options, Output& output);
    // Writes the rows that pass the filters and frees every row of the batch.
    void Print(std::vector<std::unique_ptr<MsgRow>>& rows) {
        Write(rows);
        rows.clear();
    }
    // The same, the rows left as they are.
    void Write(const std::vector<std::unique_ptr<MsgRow>>& rows);

private:
    Output& output_;
    bool errorsOnly_;
    bool details_;
    std::string searchFilter_;
    std::string text_;
    std::vector<std::string> lines_;
    std::vector<std::string> split_;
};

}  // namespace lt
