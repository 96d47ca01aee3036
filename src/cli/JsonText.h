// Pieces of JSON output that depend on nothing but their input (never on the locale).
#pragma once

#include "base/IpAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lt {

// Appends `text` as a JSON string, quotes included: '"', '\\' and control characters escaped,
// U+2028 and U+2029 escaped (for JavaScript readers), every byte outside a well-formed UTF-8
// sequence replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonNumber(std::string& out, std::uint64_t value);
void AppendJsonNumber(std::string& out, std::int64_t value);
// A fixed-point number with `decimals` digits after the point ("12.345"); null when not finite.
void AppendJsonFixed(std::string& out, double value, int decimals);
// The local time of `t` (seconds since the epoch) in ISO 8601 with milliseconds and the UTC
// offset: "2026-12-20T04:36:51.233+01:00". Empty when there is no such time.
std::string IsoTimeText(double t);
// Appends the same; false (nothing appended) when there is no such time.
bool AppendIsoTime(std::string& out, double t);
// Appends an address as IpAddress::Text() writes it.
void AppendAddress(std::string& out, const IpAddress& ip);

}  // namespace lt
