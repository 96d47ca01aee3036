// A-ABORT PDU record.
#pragma once

#include <cstdint>

#include "pdu/Buffer.h"

namespace lt {

// A-ABORT (PDU type 7).
struct AAbortRQ {
    std::uint8_t ItemType = 7;
    std::uint8_t Reserved1 = 0;
    std::uint32_t Length = 0;
    std::uint8_t Reserved2 = 0;
    std::uint8_t Reserved3 = 0;
    std::uint8_t Source = 3;  // 0 service user, 2 service provider
    std::uint8_t Reason = 1;

    // Reads the PDU from its type byte; Length is not looked at. Stops at the first field
    // that does not fit (the later ones keep their initial values) and then returns false.
    bool Read(MemBuffer& buf);
};

}  // namespace lt
