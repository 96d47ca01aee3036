/*
 * Fills a flat element list from a reader and finds top-level elements in it. The list stores no
 * nesting, so the search rebuilds the depth from the opening and delimitation entries it passes.
 * The presence test and the value getters all go through that one search.
 */
#include "dataset/DcmObj.h"

#include <utility>

#include "base/ByteOrder.h"
#include "dataset/Dictionary.h"

namespace lt {

bool ReadDataSet(BufData& reader, DcmObj& dataSet) {
    const std::size_t size = reader.Size();
    while (reader.Position() < size) {
        DcmTag tag;
        if (!reader.ReadTag(tag, dataSet.explicitVR)) return false;
        if (tag.group == 0 && tag.element == 0 && tag.length == 0) return true;
        if (!dataSet.explicitVR) {
            DictVR(tag);
            // An unknown element of undefined length can only be a sequence.
            if (tag.vr == "UN" && tag.UndefinedLength()) tag.vr = "SQ";
        }
        if (tag.group == 0x0002) continue;
        dataSet.elements.push_back(std::move(tag));
    }
    return true;
}

const DcmTag* FindTag(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element) {
    int depth = 0;
    for (const DcmTag& t : dataSet.elements) {
        // "UN" of undefined length: a sequence whose VR the writer did not know.
        const bool opens = t.UndefinedLength() && (t.vr == "SQ" || t.vr == "UN" || t.Is(0xFFFE, 0xE000));
        // The opening entry already counts as one level deeper, so it cannot match. An
        // undefined-length sequence with one undefined-length item takes the depth from 0 to 1 to
        // 2, and the two delimiters take it back to 0.
        const int level = opens ? depth + 1 : depth;
        if (level == 0 && t.group == group && t.element == element) return &t;
        if (t.Is(0xFFFE, 0xE00D) || t.Is(0xFFFE, 0xE0DD)) {
            // Encapsulated pixel data of VR OB opens no level yet ends with a sequence delimiter,
            // so the depth must stop at 0.
            depth = level > 0 ? level - 1 : 0;
        } else {
            depth = level;
        }
    }
    return nullptr;
}

bool HasTag(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element) {
    return FindTag(dataSet, group, element) != nullptr;
}

std::uint16_t GetUS(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element) {
    const DcmTag* t = FindTag(dataSet, group, element);
    if (!t || t->length != 2 || t->data.size() != 2) return 0;
    return Load16(t->data.data(), t->bigEndian);
}

std::string GetText(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element) {
    const DcmTag* t = FindTag(dataSet, group, element);
    if (!t || !t->HasValue()) return {};
    return ValueText(*t);
}

}  // namespace lt
