// Replacement values: bytes that keep an element's length and stay valid for its VR, and UIDs
// replaced by keyed hashing so that one UID maps to one replacement everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lt {

// Writes bytes [pos, pos + n) of the replacement of a value of `valueLen` bytes and VR `vr`
// (two characters) to `out`: PN "ANONYMOUS", DA "19000101", TM and DT zeros, IS and DS "0",
// AS "000Y", other texts "X", all padded with spaces to the length; binary values zeros.
void FillReplacement(std::string_view vr, std::uint32_t valueLen, std::uint32_t pos, std::uint32_t n,
                     std::uint8_t* out);

// True for the VRs whose values are character strings.
bool IsStringVr(std::string_view vr);

// SipHash-2-4 of `data` under the 128-bit key.
std::uint64_t SipHash24(const std::array<std::uint64_t, 2>& key, const void* data, std::size_t size);

// The UIDs of one sanitised capture and their replacements.
class UidMap {
public:
    // A random key from the system, or one derived from `keyText` when it is not empty.
    explicit UidMap(std::string_view keyText);

    // The index of the replacement of `value` (a UI value as on the wire, with its padding):
    // each UID of a multi-valued value becomes a UID of the same length made of the hash's
    // digits (under "2.25." when it is long enough), the padding and separators stay.
    std::uint32_t Replace(std::string_view value);
    const std::string& Replacement(std::uint32_t index) const { return replacements_[index]; }
    std::size_t Count() const { return replacements_.size(); }

private:
    std::string OneUid(std::string_view uid) const;
    std::array<std::uint64_t, 2> key_{};
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<std::string> replacements_;
};

}  // namespace lt
