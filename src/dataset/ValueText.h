// Text of a string element's value, as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dataset/DcmTag.h"

namespace lt {

// Drops ISO 2022 escape sequences, decodes the bytes as UTF-8 when they look like
// UTF-8 and as Windows-1252 otherwise, ends the text at the first NUL and trims
// spaces and control characters from both ends.
std::string ValueText(const DcmTag& tag);
std::string ValueText(std::span<const std::uint8_t> value);

// Whether the bytes pass the UTF-8 test of ValueText: a leading byte order mark
// (with more after it), or at least one byte of 0x80 or above and every such byte
// starting a complete two-, three- or four-byte sequence.
bool LooksLikeUtf8(std::span<const std::uint8_t> bytes);

// Appends `bytes` to `out` as UTF-8: decoded as UTF-8 (malformed sequences become
// U+FFFD) when `utf8`, else one Windows-1252 character per byte.
void AppendDecoded(std::span<const std::uint8_t> bytes, bool utf8, std::string& out);

// Appends the UTF-8 form of one Windows-1252 byte.
void AppendWindows1252(std::uint8_t byte, std::string& out);

}  // namespace lt
