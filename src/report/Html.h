// HTML pieces of the association report: escaping and the details block of a row.
#pragma once

#include <string>
#include <string_view>

#include "decoder/MsgRow.h"

namespace lt {

// The text with '"', '&', '<' and '>' written as character references; everything else unchanged.
std::string HtmlEscape(std::string_view text);
// The same, appended to `out`.
void AppendHtmlEscaped(std::string_view text, std::string& out);

class PatientValues;

// The row's details lines as one "<pre>" block: hints and lines that tell of a rejection, a
// missing answer or (in an error row) the outcome are marked with a class. With
// `leaveOutPatientData` each line goes through ScrubDumpLine first, then through the free-text
// scrub of `values` (the association's patient values; without them only the "^" rule applies).
std::string HtmlDetails(const MsgRow& row, bool leaveOutPatientData, const PatientValues* values = nullptr);

}  // namespace lt
