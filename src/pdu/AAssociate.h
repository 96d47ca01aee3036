// A-ASSOCIATE-RQ and A-ASSOCIATE-AC PDU records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pdu/Buffer.h"
#include "pdu/PresentationContext.h"
#include "pdu/UIDitem.h"
#include "pdu/UserInformation.h"

namespace lt {

// The fields that A-ASSOCIATE-RQ and -AC share; T is the presentation context item type.
template <typename T>
struct AAssociatePdu {
    std::uint8_t ItemType = 0;
    std::uint8_t Reserved1 = 0;
    std::uint32_t Length = 0;  // the PDU length (bytes after this field)
    std::uint16_t ProtocolVersion = 1;
    std::uint16_t Reserved2 = 0;
    // 16 bytes each as on the wire (space padded), ending at the first NUL.
    std::string CalledApTitle = std::string(16, ' ');
    std::string CallingApTitle = std::string(16, ' ');
    std::array<std::uint8_t, 32> Reserved3{};
    UIDitem AppContext{0x10, 0, 21, "1.2.840.10008.3.1.1.1"};
    std::vector<T> PresContexts;  // in wire order
    UserInformation UserInfo;
};

// A-ASSOCIATE-RQ (PDU type 1).
struct AAssociateRQ : AAssociatePdu<PresentationContext> {
    AAssociateRQ() { ItemType = 1; }
    // Reads the PDU from its type byte into a new record (a used one would keep its
    // contexts). True when the items fill the PDU length exactly; otherwise a warning is
    // written and the record keeps what was read. An unknown item type ends the read.
    bool Read(MemBuffer& buf);
};

// A-ASSOCIATE-AC (PDU type 2).
struct AAssociateAC : AAssociatePdu<PresentationContextAccept> {
    AAssociateAC() { ItemType = 2; }
    // As AAssociateRQ::Read; an unknown item type ends the read (the rest of the PDU is
    // skipped) with a false result and no warning.
    bool Read(MemBuffer& buf);
};

}  // namespace lt
