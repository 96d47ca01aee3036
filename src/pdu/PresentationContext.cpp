/*
 * Parses the two kinds of presentation context item once the caller has consumed the type byte.
 * The proposed form bounds itself by its declared length and counts down the bytes its sub-items
 * use, while the answered form reads straight from the enclosing scope. Both leave the UID text to
 * UIDitem.
 */
#include "pdu/PresentationContext.h"

#include <string>
#include <utility>

#include "dataset/DiagLog.h"

namespace lt {

ReadStatus PresentationContext::Read(ItemScope& outer) {
    if (!outer.Read8(Reserved1) || !outer.Read16(Length)) {
        outer.SkipRest();
        return ReadStatus::Truncated;
    }
    ItemScope item(outer, Length);
    if (!item.Read8(PresentationContextID) || !item.Read8(Reserved2) || !item.Read8(Reserved3) ||
        !item.Read8(Reserved4)) {
        item.SkipRest();
        return ReadStatus::Truncated;
    }
    // The sub-item types are not checked: the first is the abstract syntax, the others are
    // transfer syntaxes.
    if (item.Read8(AbsSyntax.ItemType)) AbsSyntax.ReadDynamic(item);
    // The 8 is the four bytes read above plus the abstract syntax's own header. With Length 46 and
    // a 17-byte abstract syntax, 21 bytes remain, which one 17-byte transfer syntax (4 + 17)
    // brings to 0.
    std::int64_t n = std::int64_t{Length} - AbsSyntax.Length - 8;
    while (n > 0) {
        UIDitem ts;
        if (!item.Read8(ts.ItemType) || ts.ReadDynamic(item) == ReadStatus::Truncated) break;
        n -= static_cast<std::int64_t>(ts.Size());
        TrnSyntax.push_back(std::move(ts));
    }
    item.SkipRest();
    if (n != 0) {
        DiagLog("WARNING, PresentationContext::Read Count=" + std::to_string(n));
        return ReadStatus::Mismatch;
    }
    return item.Cut() ? ReadStatus::Mismatch : ReadStatus::Ok;
}

ReadStatus PresentationContextAccept::Read(ItemScope& outer) {
    if (!outer.Read8(Reserved1) || !outer.Read16(Length) || !outer.Read8(PresentationContextID) ||
        !outer.Read8(Reserved2) || !outer.Read8(Result) || !outer.Read8(Reserved4)) {
        outer.SkipRest();
        return ReadStatus::Truncated;
    }
    std::uint8_t type = 0;
    if (!outer.Read8(type)) return ReadStatus::Mismatch;
    UIDitem ts;
    ts.ItemType = type;
    // The fixed fields were read by now, so this is a Mismatch and Result stays usable.
    if (ts.ReadDynamic(outer) == ReadStatus::Truncated) return ReadStatus::Mismatch;
    TrnSyntax = std::move(ts);
    return ReadStatus::Ok;
}

}  // namespace lt
