/*
 * Parses the user information item by walking its sub-items and dispatching on each type byte.
 * Each sub-item reader takes its header from the enclosing scope, opens a narrower scope of the
 * declared length, reads its fields there and skips what is left. The item's loop subtracts each
 * declared size from a running count, and that count decides at the end whether the lengths
 * agreed.
 */
#include "pdu/UserInformation.h"

#include <string>
#include <utility>

#include "dataset/DiagLog.h"

namespace lt {
namespace {

// Reads Reserved1 and Length of a sub-item; on failure the rest of `outer` is consumed.
bool ReadSubHeader(ItemScope& outer, std::uint8_t& reserved, std::uint16_t& length) {
    if (outer.Read8(reserved) && outer.Read16(length)) return true;
    outer.SkipRest();
    return false;
}

// Ends a sub-item read: consumes what is left of its declared length.
ReadStatus Finish(ItemScope& sub, bool contentRead) {
    // The caller's read expression is evaluated before this body runs, so only bytes the fields
    // did not use are skipped. The skip happens on failure too, which keeps the next sub-item
    // aligned.
    sub.SkipRest();
    return contentRead && !sub.Cut() ? ReadStatus::Ok : ReadStatus::Mismatch;
}

// Reads one sub-item of type T into a copy and keeps it only when it was read whole.
template <typename T>
ReadStatus ReadInto(ItemScope& outer, T& target, std::size_t& size) {
    // Reading into a fresh object means a sub-item that fails halfway leaves the target as it was.
    // The size is passed out for a Mismatch as well, because the caller must still count those
    // bytes.
    T sub;
    ReadStatus status = sub.ReadDynamic(outer);
    size = sub.Size();
    if (status == ReadStatus::Ok) target = std::move(sub);
    return status;
}

}  // namespace

ReadStatus MaxSubLength::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    return Finish(sub, sub.Read32(MaximumLength));
}

ReadStatus AsyncOpWindow::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    return Finish(sub, sub.Read16(MaxOperationsInvoked) && sub.Read16(MaxOperationsPerformed));
}

ReadStatus SCPSCURole::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    // The && chain stops at the first field that does not fit, so the order of the operands is the
    // wire order.
    return Finish(sub, sub.Read16(UIDLength) && sub.ReadText(UIDLength, SOPClassUID, MaxUidLength) &&
                           sub.Read8(SCURole) && sub.Read8(SCPRole));
}

ReadStatus SOPClassExtNeg::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    bool read = sub.Read16(UIDLength) && sub.ReadText(UIDLength, SOPClassUID, MaxUidLength);
    if (read) {
        // Left() is bounded by the bytes really queued, so a large declared Length does not by
        // itself cause a large allocation.
        ServiceClassAppInfo.resize(sub.Left());
        read = sub.Read(ServiceClassAppInfo.data(), ServiceClassAppInfo.size());
    }
    return Finish(sub, read);
}

ReadStatus UserIdent::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    bool read = sub.Read8(UserIdentityType) && sub.Read8(PositiveResponseRequested) &&
                sub.Read16(PrimaryFieldLength);
    if (read) {
        // Types 1 and 2 carry a user name; the other types carry credentials, which are not kept.
        if (UserIdentityType == 1 || UserIdentityType == 2)
            read = sub.ReadText(PrimaryFieldLength, PrimaryField, PrimaryFieldLength);
        else
            read = sub.Skip(PrimaryFieldLength);
    }
    // The passcode is skipped: only its length is kept.
    read = read && sub.Read16(SecondaryFieldLength) && sub.Skip(SecondaryFieldLength);
    return Finish(sub, read);
}

ReadStatus UserIdentRes::ReadDynamic(ItemScope& outer) {
    if (!ReadSubHeader(outer, Reserved1, Length)) return ReadStatus::Truncated;
    ItemScope sub(outer, Length);
    return Finish(sub, sub.Read16(ServerResponseLength) && sub.Skip(ServerResponseLength));
}

ReadStatus UserInformation::Read(ItemScope& outer) {
    // Cleared before anything can fail, so the version name is empty after a Truncated return too.
    ImpVersion.UID.clear();
    if (!outer.Read8(Reserved1) || !outer.Read16(Length)) {
        outer.SkipRest();
        return ReadStatus::Truncated;
    }
    ItemScope item(outer, Length);
    // Signed, because a sub-item may declare more than the item holds. With Length 8 and a single
    // 0x51 sub-item that declares 10, the size is 14 and the count ends at -6, which is reported
    // as a Mismatch.
    std::int64_t n = Length;
    while (n > 0) {
        std::uint8_t type = 0;
        if (!item.Read8(type)) break;
        ReadStatus status = ReadStatus::Ok;
        std::size_t size = 0;
        switch (type) {
        case 0x51:
            status = ReadInto(item, MaxSubLength, size);
            break;
        case 0x52:
        case 0x55: {
            UIDitem uid;
            uid.ItemType = type;
            status = uid.ReadDynamic(item);
            size = uid.Size();
            if (status == ReadStatus::Ok) {
                // The cast gives both branches the common type UIDitem&, so the move writes into
                // the member itself.
                UIDitem& target = type == 0x52 ? static_cast<UIDitem&>(ImpClass) : ImpVersion;
                target = std::move(uid);
            }
            break;
        }
        case 0x53:
            status = ReadInto(item, AsyncOpWindow, size);
            break;
        case 0x54: {
            lt::SCPSCURole role;
            status = ReadInto(item, role, size);
            if (status == ReadStatus::Ok) {
                // The copy must come before the move, which may empty the role's string.
                SCPSCURole = role;
                SCPSCURoles.push_back(std::move(role));
            }
            break;
        }
        case 0x56: {
            SOPClassExtNeg ext;
            status = ReadInto(item, ext, size);
            if (status == ReadStatus::Ok) SOPClassExtNegs.push_back(std::move(ext));
            break;
        }
        case 0x58:
            status = ReadInto(item, UserIdentity, size);
            break;
        case 0x59:
            status = ReadInto(item, UserIdentityResponse, size);
            break;
        default: {
            // Skipped by its own length, so that the sub-items after it are still read.
            DiagLog("WARNING, UserInformation::Read Unknown Packet");
            std::uint8_t reserved = 0;
            std::uint16_t length = 0;
            if (!ReadSubHeader(item, reserved, length)) {
                status = ReadStatus::Truncated;
                // This leaves only the switch; the Truncated status is what ends the loop below.
                break;
            }
            ItemScope sub(item, length);
            sub.SkipRest();
            size = std::size_t{length} + 4;
            break;
        }
        }
        if (status == ReadStatus::Truncated) break;
        // A Mismatch is counted like an Ok, so a malformed sub-item that stays within the item
        // does not by itself fail the whole item.
        n -= static_cast<std::int64_t>(size);
    }
    item.SkipRest();
    if (n != 0) {
        DiagLog("WARNING, UserInformation::Read Count=" + std::to_string(n));
        return ReadStatus::Mismatch;
    }
    return item.Cut() ? ReadStatus::Mismatch : ReadStatus::Ok;
}

}  // namespace lt
