/*
 * Builds the report's escaped "<pre>" block from a row's detail lines. Each line is scrubbed on
 * request, then classified, then escaped; escaping comes last because the scrubbers and the prefix
 * tests look for raw characters such as the quote after "user ".
 */
#include "report/Html.h"

#include <vector>

#include "base/Text.h"
#include "decoder/Details.h"
#include "report/PatientData.h"

namespace lt {

namespace {

}  // namespace

void AppendHtmlEscaped(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '"': out.append("&quot;"); break;
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            default: out.push_back(c); break;
        }
    }
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    // Only a lower bound: "<" grows to four bytes and a quote to six.
    out.reserve(text.size());
    AppendHtmlEscaped(text, out);
    return out;
}

std::string HtmlDetails(const MsgRow& row, bool leaveOutPatientData, const PatientValues* values) {
    std::vector<std::string> lines;
    DetailLines(row, lines);
    const PatientValues none;
    std::string out = "<pre>";
    for (std::string& line : lines) {
        // ScrubDumpLine has to see the user name first, as it reports its length: DOE^JOHN counts
        // 8, but after ScrubEntry the replacement text would be counted.
        if (leaveOutPatientData) line = (values != nullptr ? *values : none).ScrubEntry(ScrubDumpLine(line));
        const std::string_view t = TrimBlanks(line);
        const char* mark = nullptr;
        // Tested first, so a hint that mentions "rejected" stays a hint.
        if (t.starts_with("Hint:")) {
            mark = "hint";
        } else if (t.find("rejected") != std::string_view::npos || t.find("no answer") != std::string_view::npos ||
                   (t.starts_with("Outcome:") && row.kind == RowKind::Error)) {
            mark = "bad";
        }
        if (mark != nullptr) {
            out.append("<span class=\"");
            out.append(mark);
            out.append("\">");
        }
        AppendHtmlEscaped(line, out);
        if (mark != nullptr) out.append("</span>");
        out.push_back('\n');
    }
    out.append("</pre>");
    return out;
}

}  // namespace lt
