// What the decoder follows, as typed events on one sink: associations, DIMSE messages and every
// data set byte with its offset. Consumers other than the rows (statistics, object export, JSON)
// listen here without touching the decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lt {

struct TcpConn;

// One presentation context of an established association, as the A-ASSOCIATE-AC answered it.
struct ContextFacts {
    std::uint8_t id = 0;
    std::string_view abstractSyntax;  // UID; empty when only the A-ASSOCIATE-AC names the context
    std::int32_t result = -1;         // 0: accepted; -1: not answered
    std::string_view transferSyntax;  // the accepted transfer syntax UID; empty unless accepted
};

struct AssociationFacts {
    std::string_view callingAe;
    std::string_view calledAe;
    std::vector<ContextFacts> contexts;  // in ID order, proposed and answered ones alike
};

// The command of a DIMSE message, read once the whole command set has arrived.
struct MessageFacts {
    std::uint16_t commandField = 0;
    std::uint16_t messageId = 0;    // valid when hasMessageId
    std::uint16_t respondedId = 0;  // Message ID Being Responded To, valid when hasRespondedId
    bool hasMessageId = false;
    bool hasRespondedId = false;
    bool hasStatus = false;
    std::uint16_t status = 0;       // 0 also when the Status element is unreadable
    std::string_view sopClassUid;     // Affected, else Requested SOP Class UID
    std::string_view sopInstanceUid;  // Affected, else Requested SOP Instance UID
    std::uint8_t presentationContextId = 0;
    bool hasDataSet = false;
    // The association's negotiation of this context was not captured: its transfer syntax is
    // guessed from each data set's first bytes (ContextLearnt named it before).
    bool contextLearnt = false;
};

// Bytes of a message's data set in the order they arrived.
struct DataSetFragment {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;  // of bytes[0] in the data set
    // Some or all of the bytes were restored as zeros by the frame reader (left out of a
    // recording made without images) instead of captured.
    bool restored = false;
    // Bytes before these were missed. A gap ends the message in progress today (its end is
    // MessageOutcome::Lost), so a fragment never follows one: always false.
    bool afterGap = false;
};

enum class MessageOutcome : std::uint8_t {
    Complete,
    Incomplete,  // ended early; `reason` says why, as the row's status does
    Lost,        // the framing lost the stream (capture loss, invalid PDU); no row tells of it
};

enum class AssociationOutcome : std::uint8_t {
    Released,  // A-RELEASE-RP
    Aborted,   // A-ABORT
    Cut,       // the connection ended without either
};

// Calls run on the thread that feeds the decoder, with the tracker's lock held; spans and views
// are valid only during the call. `side` is the sender: 0 the client, 1 the server. A message
// that started always ends, and an association that was established always ends, unless the
// decoder is reset first. A sink does not throw: some calls come from the decoder's own error
// handling.
class DecoderEvents {
public:
    virtual ~DecoderEvents() = default;
    virtual void AssociationEstablished(const TcpConn&, double /*time*/, const AssociationFacts&) {}
    // A context whose negotiation was not captured, bound to the SOP class of the first command
    // sent on it, before that command's MessageStarted; once per context and connection. Its
    // `result` is -1 and its transfer syntax empty (it is guessed per data set).
    virtual void ContextLearnt(const TcpConn&, double /*time*/, const ContextFacts&) {}
    virtual void MessageStarted(const TcpConn&, int /*side*/, double /*time*/, const MessageFacts&) {}
    virtual void DataSetBytes(const TcpConn&, int /*side*/, const DataSetFragment&) {}
    virtual void MessageEnded(const TcpConn&, int /*side*/, MessageOutcome, std::string_view /*reason*/) {}
    virtual void AssociationEnded(const TcpConn&, double /*time*/, AssociationOutcome) {}
};

}  // namespace lt
