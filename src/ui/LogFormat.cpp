#include "ui/LogFormat.h"

#include "vocabulary/WireText.h"

namespace lt {

std::string_view LevelWord(RowKind kind) {
    return kind == RowKind::Error ? "ERROR" : "info";
}

std::string LogHeaderLine() {
    std::string line = "Level";
    for (std::string_view caption : ColumnCaptions) {
        line += '\t';
        line += caption;
    }
    return line;
}

void AppendLogLine(std::string& out, const MsgRow& row) {
    out += LevelWord(row.kind);
    for (const std::string& col : row.cols) {
        out += '\t';
        // Wire text in the columns has passed the gate already; passing it again changes
        // nothing, and keeps any tab or line break out of the line's twelve fields.
        AppendSafeText(col, out);
    }
}

std::string LogLine(const MsgRow& row) {
    std::string line;
    AppendLogLine(line, row);
    return line;
}

}  // namespace lt
