// A-ASSOCIATE-RJ PDU record.
#pragma once

#include <cstdint>

#include "pdu/Buffer.h"

namespace lt {

// A-ASSOCIATE-RJ (PDU type 3).
struct AAssociateRJ {
    std::uint8_t ItemType = 3;
    std::uint8_t Reserved1 = 0;
    std::uint32_t Length = 0;
    std::uint8_t Reserved2 = 0;
    std::uint8_t Result = 1;  // 1 permanent, 2 transient
    std::uint8_t Source = 3;  // 1 service user, 2 provider (ACSE), 3 provider (presentation)
    std::uint8_t Reason = 1;

    // Reads the PDU from its type byte; Length is not looked at. Stops at the first field
    // that does not fit (the later ones keep their initial values) and then returns false.
    bool Read(MemBuffer& buf);
};

}  // namespace lt
