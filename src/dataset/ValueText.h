// Text of a string element's value, as safe UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dataset/CharacterSet.h"
#include "dataset/DcmTag.h"
#include "vocabulary/WireText.h"

namespace lt {

// The default rule: drops ISO 2022 designations (ESC, intermediate bytes, final byte), decodes the bytes as UTF-8 when they
// look like UTF-8 and as Windows-1252 otherwise, ends the text at the first NUL and trims
// spaces and control characters from both ends. The result has passed the text gate.
std::string ValueText(const DcmTag& tag);
std::string ValueText(std::span<const std::uint8_t> value);
// ValueText(value) into `out`, whose room is used again for a plain ASCII value.
void AssignValueText(std::string& out, std::span<const std::uint8_t> value);

// The same for a value of VR `vr` in a data set of character set `cs`: values of the VRs the
// set applies to are decoded in it (escape sequences switching its code extensions), all
// others by the default rule.
std::string ValueText(std::span<const std::uint8_t> value, std::string_view vr, const CharacterSet& cs);

}  // namespace lt
