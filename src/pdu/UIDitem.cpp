#include "pdu/UIDitem.h"

#include <utility>

namespace lt {

ReadStatus UIDitem::ReadDynamic(ItemScope& outer) {
    std::uint8_t reserved = 0;
    std::uint16_t length = 0;
    std::string text;
    // A UID longer than 64 bytes is consumed whole so that the next sub-item is read from
    // its real start; only its first 64 bytes are kept.
    if (!outer.Read8(reserved) || !outer.Read16(length) || !outer.ReadText(length, text, MaxUidLength)) {
        outer.SkipRest();
        return ReadStatus::Truncated;
    }
    Reserved1 = reserved;
    Length = length;
    UID = std::move(text);
    return ReadStatus::Ok;
}

}  // namespace lt
