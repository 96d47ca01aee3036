#include "cli/RowPrinter.h"

#include "decoder/Details.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"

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

void RowPrinter::Print(std::vector<std::unique_ptr<MsgRow>>& rows) {
    text_.clear();
    for (const auto& row : rows) {
        if (!RowPasses(*row, errorsOnly_, searchFilter_)) continue;
        AppendLogLine(text_, *row);
        text_ += '\n';
        if (!details_) continue;
        DetailLines(*row, lines_);
        for (const std::string& line : lines_) {
            text_ += "    ";
            text_ += line;
            text_ += '\n';
        }
        text_ += '\n';
    }
    rows.clear();
    if (text_.empty()) return;
    FinishHeader();
    output_.Write(text_);
}

}  // namespace lt
