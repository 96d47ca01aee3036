/*
 * Finds dictionary entries by binary search in a static table and takes the VR and the name from
 * that lookup. The search depends on the table being in ascending key order.
 */
#include "dataset/Dictionary.h"

#include "dataset/DictionaryTable.h"

namespace lt {

std::span<const DictStruct> DictEntries() { return {kDictTable, kDictCount}; }

const DictStruct* LookupDict(std::uint16_t group, std::uint16_t element) {
    // The group fills the high half, so keys sort by group first, then element: (0008,0005)
    // becomes 0x00080005.
    const std::uint32_t key = (std::uint32_t{group} << 16) | element;
    // Signed indexes: high may drop to -1 when the key is below the first entry.
    long low = 0;
    long high = static_cast<long>(kDictCount) - 1;
    while (low <= high) {
        const long mid = (low + high) / 2;
        const DictStruct& e = kDictTable[mid];
        const std::uint32_t midKey = (std::uint32_t{e.group} << 16) | e.element;
        if (key < midKey) {
            high = mid - 1;
        } else if (key > midKey) {
            low = mid + 1;
        } else {
            return &e;
        }
    }
    return nullptr;
}

void DictVR(DcmTag& tag) {
    const DictStruct* e = LookupDict(tag.group, tag.element);
    // Replaces whatever VR the tag held, whether or not an entry is found.
    tag.vr = e ? e->vr : "UN";
}

std::string_view DictName(std::uint16_t group, std::uint16_t element) {
    const DictStruct* e = LookupDict(group, element);
    return e ? std::string_view(e->name) : std::string_view();
}

std::string_view DictName(const DcmTag& tag) { return DictName(tag.group, tag.element); }

}  // namespace lt
