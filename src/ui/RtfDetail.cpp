/*
 * Colours the lines of a row's details and writes them as RTF. DetailRuns converts a line to
 * UTF-16, splits off its leading blanks and chooses a rule by the shape of the rest: tagged
 * element, "> " line, indented line or top-level line. RtfDetailLine escapes the resulting runs,
 * and RtfDetailDocument puts the lines between header and closing brace. The rules go by exact
 * words and padding, so rewording a detail text can change its colour, and DetailLineWraps repeats
 * some of the same tests and must be kept in step.
 */
#include "ui/RtfDetail.h"

#include "vocabulary/DimseTexts.h"

namespace lt {

namespace {

// A run's colour number is a position in this table, counted from the empty entry 0, so \cf6 is
// red 200, green 30, blue 30; reordering entries recolours everything. The outer brace stays open
// until RtfDetailDocument closes it. \fs20 counts half points, so the text is 10 points high.
constexpr std::string_view RtfHeader =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Consolas;}}{\\colortbl ;\\red0\\green0\\blue0;"
    "\\red128\\green128\\blue128;\\red0\\green70\\blue160;\\red0\\green100\\blue140;\\red128\\green0\\blue128;"
    "\\red200\\green30\\blue30;\\red0\\green130\\blue60;\\red190\\green120\\blue0;}\\f0\\fs20 ";

// Takes in control characters such as tab, CR and LF, but not the no-break space.
bool Blank(char16_t ch) { return ch <= 32; }

bool StartsWith(std::u16string_view text, std::u16string_view start) {
    // substr stops at the end of the text, so a text shorter than `start` simply compares unequal.
    return text.substr(0, start.size()) == start;
}

bool Contains(std::u16string_view text, std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
}

void Add(std::vector<DetailRun>& runs, int colour, bool bold, std::u16string_view text) {
    // Empty parts are dropped here, so callers can pass an absent indent, name or value without a
    // check.
    if (!text.empty()) runs.push_back({colour, bold, std::u16string(text)});
}

// The colour of a Status element's value by the class of its status. A value that is not a
// decimal number of 16 bits says nothing about success and keeps the ordinary value colour.
int StatusValueColour(std::u16string_view value) {
    while (!value.empty() && Blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && Blank(value.back())) value.remove_suffix(1);
    // At most five digits are let through, so the sum below cannot overflow; 70000 passes here and
    // is turned away by the 16-bit check.
    if (value.empty() || value.size() > 5) return ColourBlue;
    std::uint32_t n = 0;
    for (char16_t ch : value) {
        if (ch < u'0' || ch > u'9') return ColourBlue;
        n = n * 10 + (ch - u'0');
    }
    if (n > 0xFFFF) return ColourBlue;
    switch (StatusClass(static_cast<std::uint16_t>(n))) {
    case StatusSuccess: return ColourGreen;
    case StatusWarning: return ColourAmber;
    case StatusPending: return ColourGray;
    case StatusFailure:
    case StatusCancel: return ColourRed;
    }
    // Reached when the class is none of those listed; such a status is shown like a failure.
    return ColourRed;
}

// Where the value of a label line starts: after the label and the spaces that pad it, so that
// labels of any padded width (18 for timing, 22 for the association summary) stay gray and no
// value starts gray. npos when the text has no padded label followed by a value.
std::size_t PaddedLabelEnd(std::u16string_view text) {
    // A single blank belongs to the label, two end it: in "Round trip  5 ms" the pair is at 10 and
    // the value starts at 12. The search starts at 1 so that a label has at least one character.
    const std::size_t pair = text.find(u"  ", 1);
    if (pair == std::u16string_view::npos) return std::u16string_view::npos;
    std::size_t end = pair;
    while (end < text.size() && text[end] == u' ') ++end;
    return end < text.size() ? end : std::u16string_view::npos;
}

void ElementRuns(std::u16string_view indent, std::u16string_view text, std::vector<DetailRun>& runs) {
    // The first 25 units are a fixed-width column. A shorter line is all prefix and becomes gray,
    // with name and value empty.
    const std::u16string_view prefix = text.substr(0, 25);
    const std::u16string_view rest = text.substr(prefix.size());
    const std::size_t pair = rest.find(u"  ");
    const std::u16string_view name = pair == std::u16string_view::npos ? rest : rest.substr(0, pair);
    // The value keeps its leading padding, so the runs together still give the whole line;
    // StatusValueColour trims it for itself.
    const std::u16string_view value = pair == std::u16string_view::npos ? std::u16string_view() : rest.substr(pair);
    const int valueColour = StartsWith(text, u"(0000,0900)") ? StatusValueColour(value) : ColourBlue;
    Add(runs, ColourDefault, false, indent);
    Add(runs, ColourGray, false, prefix);
    Add(runs, ColourPlain, false, name);
    Add(runs, valueColour, false, value);
}

// The order decides: "rejected" or "no answer" anywhere makes the whole line red, even where a
// padded label would otherwise be split off. That split is made only at an indent of exactly two;
// deeper lines stay one run.
void IndentedRuns(std::u16string_view indent, std::u16string_view text, std::vector<DetailRun>& runs) {
    int colour = ColourPlain;
    if (StartsWith(text, u"Requestor") || StartsWith(text, u"ID  ") || StartsWith(text, u"proposed:")) {
        colour = ColourGray;
    } else if (Contains(text, u"rejected") || Contains(text, u"no answer")) {
        colour = ColourRed;
    } else if (const std::size_t labelEnd = PaddedLabelEnd(text);
               indent.size() == 2 && labelEnd != std::u16string_view::npos) {
        // A label padded with blanks and its value; a sentence without such padding stays one run.
        Add(runs, ColourDefault, false, indent);
        Add(runs, ColourGray, false, text.substr(0, labelEnd));
        Add(runs, ColourBlue, false, text.substr(labelEnd));
        return;
    }
    Add(runs, ColourDefault, false, indent);
    Add(runs, colour, false, text);
}

void TopLevelRuns(std::u16string_view text, RowKind kind, std::vector<DetailRun>& runs) {
    static constexpr std::u16string_view Headings[] = {
        u"Command,", u"Data set,", u"Association #", u"Presentation contexts", u"A-ABORT from",
        u"A-RELEASE-RQ from", u"TLS connection #", u"ClientHello", u"ServerHello", u"Handshake messages",
    };
    if (StartsWith(text, u"Outcome:")) {
        // The colour comes from the row's kind and not from the words of the outcome.
        Add(runs, kind == RowKind::Error ? ColourRed : ColourGreen, true, text);
        return;
    }
    if (StartsWith(text, u"Hint:")) {
        Add(runs, ColourAmber, false, text);
        return;
    }
    for (std::u16string_view heading : Headings) {
        if (StartsWith(text, heading)) {
            Add(runs, ColourTeal, true, text);
            return;
        }
    }
    if (StartsWith(text, u"Pixel data") || StartsWith(text, u"Not decoded")) {
        Add(runs, ColourGray, false, text);
        return;
    }
    Add(runs, ColourPlain, false, text);
}

}  // namespace

// Never fails: a byte that starts no valid sequence becomes one U+FFFD, and reading resumes at the
// next byte, so the text after it survives. The reserve suffices because no sequence gives more
// UTF-16 units than it has bytes.
std::u16string Utf16Of(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // A length still 0 means a stray continuation byte or an impossible first byte; the other
        // test catches a sequence cut off by the end.
        bool ok = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // `min` refuses overlong forms: C0 80 would give 0, below the 0x80 a two-byte sequence
        // must reach. Surrogates and values past U+10FFFF are refused too.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200 give
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::vector<DetailRun> DetailRuns(std::string_view line, RowKind kind) {
    const std::u16string text16 = Utf16Of(line);
    std::u16string_view text = text16;
    std::size_t cut = 0;
    while (cut < text.size() && Blank(text[cut])) ++cut;
    const std::u16string_view indent = text.substr(0, cut);
    text.remove_prefix(cut);

    std::vector<DetailRun> runs;
    // A line of blanks alone gives no runs, so its indent is not kept.
    if (text.empty()) return runs;
    // The shortest match has 11 units, as in "(0000,0900)"; only the punctuation is checked, not
    // the digits. This comes before the indent test so that indented elements are coloured as
    // elements too.
    if (text.size() > 10 && text[0] == u'(' && text[5] == u',' && text[10] == u')') {
        ElementRuns(indent, text, runs);
    } else if (StartsWith(text, u"> ")) {
        Add(runs, ColourDefault, false, indent);
        Add(runs, ColourPurple, true, text);
    } else if (!indent.empty()) {
        IndentedRuns(indent, text, runs);
    } else {
        TopLevelRuns(text, kind, runs);
    }
    return runs;
}

// Hints and outcomes wrap whatever else they contain, so they are tested first. Lines laid out in
// columns and texts with inner line breaks do not; what is left is prose, and an empty line counts
// as that.
bool DetailLineWraps(std::string_view line) {
    const std::u16string u = Utf16Of(line);
    std::u16string_view text(u);
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    if (StartsWith(text, u"Hint:") || StartsWith(text, u"Outcome:")) return true;
    if (text.size() > 10 && text[0] == u'(' && text[5] == u',' && text[10] == u')') return false;
    if (StartsWith(text, u"> ") || Contains(text, u"\r") || Contains(text, u"\n")) return false;
    return PaddedLabelEnd(text) == std::u16string_view::npos;
}

std::string RtfEscape(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        if (unit == u'\\' || unit == u'{' || unit == u'}') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 128) {
            out += static_cast<char>(unit);
        } else {
            out += "\\u";
            out += std::to_string(static_cast<std::int16_t>(unit));
            out += '?';
        }
    }
    return out;
}

std::string RtfEscape(std::string_view utf8) { return RtfEscape(std::u16string_view(Utf16Of(utf8))); }

std::string RtfRun(int colour, bool bold, std::u16string_view text) {
    if (text.empty()) return {};
    // The braces confine colour and bold to the run, so nothing has to be switched off afterwards.
    // The blank ends the control word and is not shown; without it a text starting with 12 would
    // turn \cf6 into \cf612.
    return "{\\cf" + std::to_string(colour) + (bold ? "\\b " : " ") + RtfEscape(text) + "}";
}

std::string RtfRun(int colour, bool bold, std::string_view utf8) {
    return RtfRun(colour, bold, std::u16string_view(Utf16Of(utf8)));
}

std::string RtfDetailLine(std::string_view line, RowKind kind) {
    std::string out;
    for (const DetailRun& run : DetailRuns(line, kind)) {
        // Default-coloured runs, such as the indent, go out without a group, and `bold` has no
        // effect on them.
        out += run.colour == ColourDefault ? RtfEscape(run.text) : RtfRun(run.colour, run.bold, run.text);
    }
    return out;
}

std::string RtfDetailDocument(const std::vector<std::string>& lines, RowKind kind) {
    std::string doc(RtfHeader);
    for (const std::string& line : lines) {
        doc += RtfDetailLine(line, kind);
        // RTF readers ignore bare line breaks, so \par ends the line and the CR LF only keeps the
        // source readable.
        doc += "\\par\r\n";
    }
    doc += '}';
    return doc;
}

}  // namespace lt
