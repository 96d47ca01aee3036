// The detail pane's document: each details line split into coloured runs by how it begins, and
// the same runs written as one RTF document (7-bit text).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// Indexes of the document's colour table; 0 is the default colour and marks unstyled text.
enum DetailColour : int {
    ColourDefault = 0,
    ColourPlain = 1,    // black: plain text
    ColourGray = 2,     // labels, element tag columns, secondary lines
    ColourBlue = 3,     // element values, values in label columns
    ColourTeal = 4,     // section headings (bold)
    ColourPurple = 5,   // sequence item lines (bold)
    ColourRed = 6,      // failures
    ColourGreen = 7,    // successful outcome and success statuses
    ColourAmber = 8,    // hints and warning statuses
};

struct Rgb {
    std::uint8_t r, g, b;
};

// Red, green and blue of each colour index; entry 0 is never drawn (it stands for the default).
inline constexpr std::array<Rgb, 9> DetailPalette = {{
    {0, 0, 0}, {0, 0, 0}, {128, 128, 128}, {0, 70, 160}, {0, 100, 140},
    {128, 0, 128}, {200, 30, 30}, {0, 130, 60}, {190, 120, 0},
}};

// One piece of a line in one colour. The indentation of a line is a run of ColourDefault.
struct DetailRun {
    int colour = ColourDefault;
    bool bold = false;
    std::u16string text;
};

// UTF-16 code units of a UTF-8 text; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string Utf16Of(std::string_view utf8);

// The runs of one details line, empty runs left out; the row's kind colours "Outcome:" lines.
std::vector<DetailRun> DetailRuns(std::string_view line, RowKind kind);

// Whether the pane may wrap the line at its width: sentences (explanations, "Hint:" and "Outcome:"
// lines) wrap; data set dumps, sequence items, hex dumps and lines laid out in padded columns keep
// their lines whole.
bool DetailLineWraps(std::string_view line);

// Backslash and braces escaped, code units below 128 as they are, any other as "\u" with its
// value as a signed 16-bit number and "?" as the fallback character.
std::string RtfEscape(std::string_view utf8);
std::string RtfEscape(std::u16string_view text);

// "{\cf<colour>" + ("\b " or " ") + the escaped text + "}"; nothing for an empty text.
std::string RtfRun(int colour, bool bold, std::string_view utf8);
std::string RtfRun(int colour, bool bold, std::u16string_view text);

// The RTF of one line, without its paragraph end.
std::string RtfDetailLine(std::string_view line, RowKind kind);

// The header with the font and colour tables, each line's RTF followed by "\par" and CR LF, "}".
std::string RtfDetailDocument(const std::vector<std::string>& lines, RowKind kind);

}  // namespace lt
