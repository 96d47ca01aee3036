#include "cli/RowPrinter.h"

#include "decoder/Details.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"
#include "vocabulary/WireText.h"

namespace lt {

RowPrinter::RowPrinter(const CliOptions& options, Output& output)
    : output_(output),
      errorsOnly_(options.errorsOnly),
      details_(options.details),
      searchFilter_(SearchFilterOf(options.search)) {}

void RowPrinter::FinishHeader() {
    if (headerWritten_) return;
    headerWritten_ = true;
    output_.Write(LogHeaderLine() + '\n');
}

void RowPrinter::Write(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    text_.clear();
    for (const auto& row : rows) {
        if (!RowPasses(*row, errorsOnly_, searchFilter_)) continue;
        AppendLogLine(text_, *row);
        text_ += '\n';
        if (!details_) continue;
        // A dump entry of a defined-length sequence holds its nested lines after line ends; each
        // line gets its own indentation. Empty lines inside the details keep the indentation, so
        // only the empty line after them separates one row's block from the next.
        DetailLines(*row, lines_);
        for (const std::string& entry : lines_) {
            split_.clear();
            AppendTextLines(entry, split_);
            if (split_.empty()) split_.emplace_back();
            for (const std::string& line : split_) {
                text_ += "    ";
                // The details' own line breaks are gone with the split; anything else that could
                // break the output's shape or reach a terminal as a control is escaped.
                AppendSafeText(line, text_);
                text_ += '\n';
            }
        }
        text_ += '\n';
    }
    if (text_.empty()) return;
    FinishHeader();
    output_.Write(text_);
}

}  // namespace lt
