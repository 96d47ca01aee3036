#include "ui/LogFormat.h"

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
        const std::size_t start = out.size();
        out += col;
        // Bytes below 32 are exactly the control characters in UTF-8; multi-byte sequences
        // use bytes of 0x80 and above only.
        for (std::size_t i = start; i < out.size(); ++i) {
            if (static_cast<unsigned char>(out[i]) < 32) out[i] = ' ';
        }
    }
}

std::string LogLine(const MsgRow& row) {
    std::string line;
    AppendLogLine(line, row);
    return line;
}

}  // namespace lt
