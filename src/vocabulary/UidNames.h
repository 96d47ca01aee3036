// Names of transfer syntaxes, the application context, SOP classes and meta SOP
// classes, from a fixed table of 252 registry UIDs (PS3.6 Annex A).
#pragma once

#include <string>
#include <string_view>

namespace lt {

// The name of the UID, or empty when the table does not hold it. Leading and
// trailing spaces and control characters (the NUL padding) are ignored; the
// comparison is exact and case-sensitive.
std::string UidLookup(std::string_view uid);

// UidLookup(uid) when not empty, otherwise the UID itself, trimmed.
std::string UidName(std::string_view uid);

}  // namespace lt
