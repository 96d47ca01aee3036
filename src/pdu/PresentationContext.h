// Presentation context items of A-ASSOCIATE-RQ (0x20) and A-ASSOCIATE-AC (0x21).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdu/ItemScope.h"
#include "pdu/UIDitem.h"

namespace lt {

// Proposed presentation context (A-ASSOCIATE-RQ item 0x20).
struct PresentationContext {
    std::uint8_t ItemType = 0x20;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    std::uint8_t PresentationContextID = 0;
    std::uint8_t Reserved2 = 0;
    std::uint8_t Reserved3 = 0;
    std::uint8_t Reserved4 = 0;
    UIDitem AbsSyntax;               // the first sub-item, whatever its type byte
    std::vector<UIDitem> TrnSyntax;  // every further sub-item, in wire order

    // Reads the item after its type byte, within its declared Length (cut at the end of
    // `outer`). Ok when the sub-items fill the Length exactly; otherwise a warning is
    // written and the item keeps what was read. The transfer syntax loop ends at the
    // first sub-item that cannot be read.
    ReadStatus Read(ItemScope& outer);
    // Bytes the item occupies, its 4-byte header included.
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// Answered presentation context (A-ASSOCIATE-AC item 0x21).
struct PresentationContextAccept {
    std::uint8_t ItemType = 0x21;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    std::uint8_t PresentationContextID = 0;
    std::uint8_t Reserved2 = 0;
    std::uint8_t Result = 2;  // 0 acceptance; 1, 2, 3, 4 the rejection reasons
    std::uint8_t Reserved4 = 0;
    UIDitem TrnSyntax;        // present also in rejections, where it is not significant

    // Reads the item after its type byte: the 8-byte header and one transfer syntax
    // sub-item. Length is not used to read, so the item also reads from peers that set it
    // wrong. Mismatch when the transfer syntax sub-item does not fit.
    ReadStatus Read(ItemScope& outer);
    // Bytes the item occupies: the transfer syntax length + 12.
    std::size_t Size() const { return std::size_t{TrnSyntax.Length} + 12; }
};

}  // namespace lt
