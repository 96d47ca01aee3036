// User information item (0x50) and its sub-items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdu/ItemScope.h"
#include "pdu/UIDitem.h"

namespace lt {

// Every sub-item read below starts after the type byte, which the enclosing read consumed,
// reads Reserved1 and Length, and then reads its content within Length (cut at the end of
// `outer`); it always consumes the whole declared length. Truncated when Reserved1 and
// Length cannot be read; Mismatch when the content does not fit in Length.

// Maximum length received (0x51).
struct MaxSubLength {
    std::uint8_t ItemType = 0x51;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 4;
    std::uint32_t MaximumLength = 0;  // 0 when the sub-item is absent (no limit)

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// Asynchronous operations window (0x53).
struct AsyncOpWindow {
    std::uint8_t ItemType = 0x53;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    std::uint16_t MaxOperationsInvoked = 1;
    std::uint16_t MaxOperationsPerformed = 1;

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// SCP/SCU role selection (0x54).
struct SCPSCURole {
    std::uint8_t ItemType = 0x54;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    std::uint16_t UIDLength = 0;  // declared length of the SOP class UID
    std::string SOPClassUID;      // at most 64 characters
    std::uint8_t SCURole = 0;
    std::uint8_t SCPRole = 0;

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// SOP class extended negotiation (0x56).
struct SOPClassExtNeg {
    std::uint8_t ItemType = 0x56;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    std::uint16_t UIDLength = 0;
    std::string SOPClassUID;                          // at most 64 characters
    std::vector<std::uint8_t> ServiceClassAppInfo;    // the rest of the sub-item

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// User identity negotiation (0x58). Only what the association summary shows is kept: the
// primary field of the user name types (1 user name, 2 user name and passcode). The
// passcode (secondary field) and the primary field of the other types (Kerberos ticket,
// SAML assertion, JSON web token) are credentials: they are skipped on reading and only
// their lengths are kept.
struct UserIdent {
    std::uint8_t ItemType = 0x58;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;  // 0 when no user identity sub-item was received
    std::uint8_t UserIdentityType = 0;
    std::uint8_t PositiveResponseRequested = 0;
    std::uint16_t PrimaryFieldLength = 0;
    std::string PrimaryField;  // the user name, for types 1 and 2 only
    std::uint16_t SecondaryFieldLength = 0;

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// User identity negotiation response (0x59). The server response (a Kerberos server ticket,
// a SAML response or a token) is skipped; only its length is kept.
struct UserIdentRes {
    std::uint8_t ItemType = 0x59;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;  // 0 when no response sub-item was received
    std::uint16_t ServerResponseLength = 0;

    ReadStatus ReadDynamic(ItemScope& outer);
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

// User information item (0x50) with one of each sub-item.
struct UserInformation {
    std::uint8_t ItemType = 0x50;
    std::uint8_t Reserved1 = 0;
    std::uint16_t Length = 0;
    lt::MaxSubLength MaxSubLength;
    lt::ImpClass ImpClass;
    lt::AsyncOpWindow AsyncOpWindow;
    lt::SCPSCURole SCPSCURole;                 // the last role selection sub-item
    std::vector<lt::SCPSCURole> SCPSCURoles;   // every role selection sub-item, in wire order
    lt::ImpVersion ImpVersion;
    std::vector<SOPClassExtNeg> SOPClassExtNegs;
    UserIdent UserIdentity;
    UserIdentRes UserIdentityResponse;

    // Reads the item after its type byte. Sub-items of other types (for example SOP class
    // common extended negotiation) are skipped by their length with a warning, so the ones
    // after them are still read. Ok when the sub-items fill Length exactly; otherwise a
    // warning is written. Either way the whole item is consumed (cut at the end of `outer`).
    ReadStatus Read(ItemScope& outer);
    // Bytes the item occupies: Length + 4, whatever was understood inside it.
    std::size_t Size() const { return std::size_t{Length} + 4; }
};

}  // namespace lt
