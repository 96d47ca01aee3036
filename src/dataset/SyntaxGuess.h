// The transfer syntax of a data set told from its own bytes, for data sets whose presentation
// context was never seen (a capture that starts inside an association, say).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lt {

enum class GuessedSyntax : std::uint8_t {
    None,            // no encoding reads the bytes as a plausible data set
    ImplicitLittle,
    ExplicitLittle,
    ExplicitBig,
    Deflated,        // the bytes inflate to a plausible explicit VR little endian data set
    // Explicit VR little endian whose top-level Pixel Data is encapsulated: one of the compressed
    // transfer syntaxes, which the header alone does not tell apart.
    Encapsulated,
};

struct SyntaxGuess {
    GuessedSyntax syntax = GuessedSyntax::None;
    // The transfer syntax UID the elements are read in (Explicit VR Little Endian for an
    // encapsulated one); empty for None.
    std::string_view uid;
};

// Reads the first bytes of a data set in each of the three plain encodings and keeps the one
// encoding under which they are a plausible data set: element tags in ascending order at each
// level, known VR letters, even lengths that fit the data (or run past the end of a prefix),
// fixed-size values of a fitting size, UID values of digits and dots. An ambiguous or
// implausible start gives None: nothing is to be read from such bytes. `totalLength` is the data
// set's length: when it is bytes.size() the bytes are the whole data set (its last element then
// ends exactly at the end); otherwise they are its first bytes (0: the length is not known).
SyntaxGuess GuessDataSetSyntax(std::span<const std::uint8_t> bytes, std::uint64_t totalLength);

// "explicit VR little endian (compressed pixel data not identified)" for Encapsulated; for the
// others the name of `uid` is the caller's to look up.
inline constexpr std::string_view EncapsulatedGuessName =
    "explicit VR little endian (compressed pixel data not identified)";

}  // namespace lt
