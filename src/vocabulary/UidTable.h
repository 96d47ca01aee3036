// The fixed table behind UidLookup (generated into UidTable.cpp).
#pragma once

#include <span>
#include <string_view>

namespace lt {

struct UidEntry {
    std::string_view uid;
    std::string_view name;
};

// All 252 entries, sorted by UID byte by byte; static storage.
std::span<const UidEntry> UidTable();

}  // namespace lt
