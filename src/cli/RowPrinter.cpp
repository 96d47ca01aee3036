#include "cli/RowPrinter.h"

#include "decoder/Details.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"

namespace lt {

namespace {

// Appends the text with every character below 32 written as a space, as in the row lines: a
// details text made from captured bytes (an AE title, say) cannot break the output's shape or
// send control sequences to a terminal.
void AppendPrintable(std::string& out, const std::string& text) {
    const std::size_t start = out.size();
    out += text;
    for (std::size_t i = start; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) < 32) out[i] = ' ';
    }
}

}  // namespace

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
                AppendPrintable(text_, line);
                text_ += '\n';
            }
        }
        text_ += '\n';
    }
    rows.clear();
    if (text_.empty()) return;
    FinishHeader();
    output_.Write(text_);
}

}  // namespace lt
