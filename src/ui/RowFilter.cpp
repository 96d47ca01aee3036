/*
 * Decides which rows the list shows, by comparing UTF-8 text in case-folded form. SearchFilterOf
 * trims and folds the typed text once; RowPasses then tests it against each row, trying the cheap
 * byte search before folding the row's text. FoldCase decodes, folds and re-encodes one code point
 * at a time and takes a shortcut for pure ASCII. Filters must come from SearchFilterOf, since
 * RowPasses does not fold its filter argument.
 */
#include "ui/RowFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ui/CaseFoldTable.h"

namespace lt {

namespace {

// The code point of a valid UTF-8 sequence at text[i] and its length; length 0 for an invalid one.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // `min` is the smallest code point that needs this length. It lets the check at the end
        // reject overlong forms: C0 AF would decode to 0x2F, which is below 0x80.
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the bytes after the end are never
    // read.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters in UTF-8, even when their bit
    // pattern is well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // The leading byte takes the bits above the low six: U+00DC becomes C3 9C.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Eight bytes at a time: searched on every row at every keystroke.
bool AllAscii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read through a cast pointer. The mask then tests the top bit
        // of all eight bytes at once, so byte order does not matter.
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

char32_t FoldCodePoint(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    const auto* end = std::end(CaseFoldTable);
    // The binary search needs the table sorted by `from` in ascending order. A code point without
    // an entry folds to itself.
    const auto* it = std::lower_bound(std::begin(CaseFoldTable), end, cp,
                                      [](const CaseFoldPair& p, char32_t c) { return p.from < c; });
    return it != end && it->from == cp ? it->to : cp;
}

std::string FoldCase(std::string_view utf8) {
    if (AllAscii(utf8)) return LowerAscii(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(utf8, i, cp);
        if (length == 0) {
            // Copying one byte and moving on by one guarantees progress, and lets decoding resume
            // at the next valid sequence.
            out.push_back(utf8[i++]);
            continue;
        }
        AppendUtf8(out, FoldCodePoint(cp));
        i += length;
    }
    return out;
}

std::string SearchFilterOf(std::string_view editText) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative and count
    // as blanks, which would cut UTF-8 letters off at the ends.
    auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= 32; };
    std::size_t begin = 0;
    std::size_t end = editText.size();
    while (begin < end && blank(editText[begin])) ++begin;
    while (end > begin && blank(editText[end - 1])) --end;
    return FoldCase(editText.substr(begin, end - begin));
}

bool RowPasses(const MsgRow& row, bool errorsOnly, std::string_view searchFilter) {
    if (errorsOnly && row.kind != RowKind::Error) return false;
    if (searchFilter.empty()) return true;
    // searchText has A to Z lowered already, and folding maps code points one to one and leaves
    // folded ones as they are: a match in it is a match, and only a miss in a row with letters
    // beyond ASCII needs the folded text.
    const std::string_view text(row.searchText);
    if (text.find(searchFilter) != std::string_view::npos) return true;
    // An ASCII row gains nothing from folding beyond A to Z, so its miss is final.
    if (AllAscii(text)) return false;
    return FoldCase(text).find(searchFilter) != std::string::npos;
}

}  // namespace lt
