// Sub-item that carries one UID or name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdu/ItemScope.h"

namespace lt {

// Longest UID or name kept from a sub-item; longer ones are cut to their first 64 bytes.
inline constexpr std::size_t MaxUidLength = 64;

// A sub-item with a UID or name: application context (0x10), abstract syntax (0x30),
// transfer syntax (0x40), implementation class UID (0x52), implementation version name (0x55).
struct UIDitem {
    std::uint8_t ItemType = 0;  // set by the enclosing read, which consumed the type byte
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;   // the declared length on the wire
    std::string UID;            // at most 64 characters, ending at the first NUL

    // Reads Reserved1, Length and the text (after the type byte). The whole declared
    // length is consumed, cut at the end of `outer`; only the first 64 bytes are kept.
    // Truncated when the header or the declared text does not fit in `outer`; the record
    // is then left unchanged.
    ReadStatus ReadDynamic(ItemScope& outer);
    // Bytes the sub-item occupies, its 4-byte header included.
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// Implementation class UID (sub-item 0x52).
struct ImpClass : UIDitem {
    ImpClass() { ItemType = 0x52; }
};

// Implementation version name (sub-item 0x55).
struct ImpVersion : UIDitem {
    ImpVersion() { ItemType = 0x55; }
};

}  // namespace lt
