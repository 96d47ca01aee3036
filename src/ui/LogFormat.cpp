#include "ui/LogFormat.h"

#include <cstring>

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
    const std::string_view level = LevelWord(row.kind);
    std::size_t size = level.size();
    for (const std::string& col : row.cols) size += 1 + col.size();
    // The common line, printable ASCII only, passes the gate as it is: the columns are copied
    // with spaces between them, the line is checked in one pass the compiler vectorizes, and
    // the spaces become the tabs.
    const std::size_t at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    std::memcpy(p, level.data(), level.size());
    p += level.size();
    for (const std::string& col : row.cols) {
        *p++ = ' ';
        std::memcpy(p, col.data(), col.size());
        p += col.size();
    }
    const auto* line = reinterpret_cast<const unsigned char*>(out.data() + at);
    unsigned char outside = 0;
    for (std::size_t i = 0; i < size; ++i)
        outside |= static_cast<unsigned char>(static_cast<unsigned char>(line[i] - 0x20) >= 0x5F);
    if (outside == 0) {
        std::size_t tab = at + level.size();
        for (const std::string& col : row.cols) {
            out[tab] = '\t';
            tab += 1 + col.size();
        }
        return;
    }
    out.resize(at);
    out += level;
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
