// The message list's filters: the search text and "Errors only".
#pragma once

#include <string>
#include <string_view>

#include "decoder/MsgRow.h"

namespace lt {

// The letters A to Z turned into a to z; every other byte (UTF-8 included) stays as it is,
// the same lower-casing that rows get for their searchText.
std::string LowerAscii(std::string_view text);

// The code point that Unicode simple case folding gives, as Qt's QString::toCaseFolded does:
// "Ü" and "ü" both fold to "ü", "K" (Kelvin sign) to "k"; one code point to one code point.
char32_t FoldCodePoint(char32_t cp);

// UTF-8 text with every code point case-folded; bytes that are not valid UTF-8 stay as they are.
std::string FoldCase(std::string_view utf8);

// The search filter of a search box text: characters of code 32 or below removed at both ends,
// then case-folded as FoldCase does. Empty means no search.
std::string SearchFilterOf(std::string_view editText);

// False when errorsOnly is set and the row is not an Error row, or when searchFilter is not empty
// and is not a substring of the row's case-folded searchText; true otherwise. searchFilter is a
// SearchFilterOf result: the test is a plain substring test, so only a filter with a tab can span
// two columns.
bool RowPasses(const MsgRow& row, bool errorsOnly, std::string_view searchFilter);

// The one-association filter: every row when `association` is 0, else only the rows of that
// connection number.
inline bool RowOfAssociation(const MsgRow& row, std::int32_t association) {
    return association == 0 || row.connection == association;
}

}  // namespace lt
