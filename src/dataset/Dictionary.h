// The data dictionary: VR and name of each standard data element (DICOM PS3.6, PS3.7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "dataset/DcmTag.h"

namespace lt {

struct DictStruct {
    std::uint16_t group;
    std::uint16_t element;
    const char* vr;    // two characters
    const char* name;  // UTF-8
};

// The entries in ascending order of (group << 16) | element; static, read-only.
std::span<const DictStruct> DictEntries();

// The entry of exactly this tag (no masks, no group length fallback), or nullptr.
const DictStruct* LookupDict(std::uint16_t group, std::uint16_t element);

// Sets tag.vr to the dictionary's VR, or "UN" when the tag is not in the dictionary.
void DictVR(DcmTag& tag);

// The dictionary's name of the tag (static storage), or empty when it is not in the dictionary.
std::string_view DictName(const DcmTag& tag);
std::string_view DictName(std::uint16_t group, std::uint16_t element);

}  // namespace lt
