// Small text helpers every folder needs: trimming, hexadecimal digits, list membership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lt {

// Space and every control character below it, NUL included: what pads or surrounds a value.
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// `s` without the leading and trailing characters for which `isTrimmed` holds.
template <class Pred>
constexpr std::string_view TrimIf(std::string_view s, Pred isTrimmed) {
    while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

// `s` without leading and trailing blanks (IsBlank).
constexpr std::string_view TrimBlanks(std::string_view s) { return TrimIf(s, IsBlank); }

// The characters of UTF-8 text: its bytes that do not continue a sequence.
constexpr std::size_t CodePoints(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Upper-case hexadecimal: "0A" and "00FF", no prefix.
std::string Hex2(std::uint8_t v);
std::string Hex4(std::uint16_t v);

// Append the two or four upper-case hexadecimal digits of `v`.
void AppendHex2(std::string& out, std::uint8_t v);
void AppendHex4(std::string& out, std::uint16_t v);

// True when `word` is one of `list`.
constexpr bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    for (std::string_view w : list) {
        if (w == word) return true;
    }
    return false;
}

}  // namespace lt
