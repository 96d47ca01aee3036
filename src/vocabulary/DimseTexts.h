// Texts of DIMSE command fields and statuses (PS3.7) and of A-ASSOCIATE-RJ,
// A-ABORT and presentation context results (PS3.8). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace lt {

// The class of a DIMSE status.
enum StatusKind : std::uint8_t {
    StatusSuccess = 0,
    StatusWarning = 1,
    StatusFailure = 2,
    StatusPending = 3,
    StatusCancel = 4,
};

// "C-STORE-RQ", "C-FIND-RSP", "C-CANCEL-RQ", or "Command 0x" and the field in hex.
std::string CommandName(std::uint16_t commandField);

StatusKind StatusClass(std::uint16_t status);

// The status in 4 hex digits, a space and its meaning; some meanings depend on the
// command field (bit 15 ignored): "A900 Error: data set does not match SOP Class".
std::string StatusText(std::uint16_t status, std::uint16_t commandField);

// Text of an A-ASSOCIATE-RJ: "Rejected (permanent): calling AE title not recognized".
std::string RejectText(std::uint8_t result, std::uint8_t source, std::uint8_t reason);

// Text of an A-ABORT: "Aborted by the service provider: unexpected PDU".
std::string AbortText(std::uint8_t source, std::uint8_t reason);

// Text of a presentation context result in an A-ASSOCIATE-AC: "accepted", ...
std::string PcResultText(std::uint8_t result);

}  // namespace lt
