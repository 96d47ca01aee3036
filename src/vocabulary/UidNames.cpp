#include "vocabulary/UidNames.h"

#include <algorithm>

#include "base/Text.h"
#include "vocabulary/UidTable.h"

namespace lt {
namespace {

// Spaces and control characters, among them the NUL that pads a UID to even length.
bool IsTrimmed(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
}

std::string_view Trim(std::string_view s) { return TrimIf(s, IsTrimmed); }

}  // namespace

std::string UidLookup(std::string_view uid) {
    uid = Trim(uid);
    if (uid.empty()) return {};
    const auto table = UidTable();
    auto it = std::lower_bound(table.begin(), table.end(), uid,
                               [](const UidEntry& e, std::string_view u) { return e.uid < u; });
    if (it == table.end() || it->uid != uid) return {};
    return std::string(it->name);
}

std::string UidName(std::string_view uid) {
    // The rows of a capture name the same few UIDs over and over: the last one is kept.
    thread_local std::string lastUid;
    thread_local std::string lastName;
    if (!lastName.empty() && uid == lastUid) return lastName;
    std::string name = UidLookup(uid);
    if (name.empty()) name = std::string(Trim(uid));
    lastUid.assign(uid);
    lastName = name;
    return name;
}

}  // namespace lt
