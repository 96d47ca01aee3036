// One row of the message list: an association event, a DIMSE message or a diagnosis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/IpAddress.h"

namespace lt {

// Display kind of a row; decides its colour and the "Errors only" filter.
enum class RowKind : std::int32_t {
    Normal = 0,   // DIMSE messages with a success or warning status
    Info = 1,     // association events that went well, notes on a connection (gray)
    Error = 2,    // rejections, aborts, failures, cut connections (red); kept by "Errors only"
    Pending = 3,  // DIMSE responses with a pending status (light gray)
};

// Column indices of MsgRow::cols.
enum Col : int {
    ColNum = 0,       // "#"
    ColTime = 1,      // "Time"
    ColSource = 2,    // "Source"
    ColDest = 3,      // "Destination"
    ColCommand = 4,   // "Command"
    ColStatus = 5,    // "Status"
    ColSopClass = 6,  // "SOP Class"
    ColPatient = 7,   // "Patient"
    ColStudy = 8,     // "Accession / Study"
    ColSize = 9,      // "Size"
    ColDuration = 10, // "Duration"
    ColCount = 11,
};

// What a row's event is, whatever its texts say. Each kind has a stable identifier
// (EventKindId) for scripts and exports.
enum class EventKind : std::uint8_t {
    None = 0,                // a row not made by the decoder
    AssociationAccepted,     // an A-ASSOCIATE-AC answered the request
    AssociationRejected,     // an A-ASSOCIATE-RJ answered it
    AssociationReleased,     // A-RELEASE-RQ and -RP
    AssociationAborted,      // an A-ABORT
    DimseRequest,            // a DIMSE request (C-CANCEL-RQ included)
    DimseResponse,           // a DIMSE response, pending ones included
    ConnectionRefused,       // the connection request was answered with a reset
    NoAnswer,                // the connection request got no answer
    AssociationUnanswered,   // the connection ended before the A-ASSOCIATE-RQ was answered
    AssociationCut,          // the connection ended while the association was open
    ReleaseUnanswered,       // the connection ended before the A-RELEASE-RP
    ReleaseAfterRelease,     // an A-RELEASE-RQ after the association was released
    NoFinalResponse,         // a request left without its final response
    ZeroWindow,              // a receiver stopped its sender for a while
    CaptureLoss,             // packets missed by the capture
    NotDicom,                // the connection carries another protocol
    TlsEncrypted,            // TLS on a connection whose negotiation is not followed
    TlsExpected,             // the server answered a plain A-ASSOCIATE-RQ with TLS
    TlsNegotiated,           // a ServerHello: version and cipher suite
    TlsAlert,                // a clear-text TLS alert
    TlsNotTls,               // the server answered a ClientHello with something else
    TlsCut,                  // the connection ended inside a hello
    TlsNotCaptured,          // TLS whose negotiation was not captured
    TlsNoServerHello,        // the connection ended after the ClientHello
    TlsHandshakeIncomplete,  // the client did not finish the handshake
    TlsRefused,              // the server closed right after the handshake
    TlsClosed,               // a TLS connection that closed after its handshake
};

// The stable identifier of an event kind: "association-accepted", "dimse-request",
// "no-answer", "tls-alert", ...
std::string_view EventKindId(EventKind kind);

// The class of a DIMSE status, as it colours the row. An unreadable status is a failure.
enum class DimseStatusClass : std::uint8_t {
    None = 0,  // the row has no status
    Success,
    Warning,
    Failure,
    Pending,
    Cancel,
};

// One end of a row's connection.
struct RowEndpoint {
    IpAddress ip;
    std::uint16_t port = 0;
    std::string ae;        // AE title; empty while not known
};

// Texts are UTF-8. A row is complete once handed to the decoder's AddRow; nobody changes it after that.
struct MsgRow {
    RowKind kind = RowKind::Normal;
    std::array<std::string, ColCount> cols;
    std::string searchText;               // lower-cased columns, each followed by a tab
    std::string detailText;               // when not empty, the whole details of the row ("\r\n" line ends)
    std::vector<std::uint8_t> cmdBytes;   // command set as received (implicit VR little endian)
    std::vector<std::uint8_t> dataBytes;  // kept part of the data set, encoded in transferSyntax
    std::string transferSyntax;           // empty when the presentation context is not known
    // The transfer syntax was guessed from the data set's first bytes: the association's
    // negotiation was not captured. With encapsulatedGuess the Pixel Data is compressed in a
    // syntax the header does not tell (transferSyntax is then Explicit VR Little Endian).
    bool syntaxGuessed = false;
    bool encapsulatedGuess = false;
    std::string timingText;               // shown above the command in the details
    std::string differText;               // retransmitted copies that differed; shown above the timing
    std::uint64_t dataSetLength = 0;      // full length of the data set that followed the command
    bool hasDataSet = false;              // the command announced a data set
    bool keptToPixelData = false;         // dataBytes ends where the data set's Pixel Data begins
    std::int8_t side = -1;                // sent by the TCP client (0) or the server (1); -1 not known

    // The facts the texts were made from, set where the row is made. Times are seconds since
    // the epoch, as the capture gives them; 0 when the row has none.
    std::uint64_t seq = 0;                // the decoder's row number: 1, 2, ... in the order rows are made
    std::int32_t connection = 0;          // the connection's number ("#")
    double time = 0;
    RowEndpoint source;
    RowEndpoint destination;
    EventKind event = EventKind::None;
    // DIMSE messages (and the rows of requests left without answer).
    std::uint16_t commandField = 0;
    std::optional<std::uint16_t> messageId;    // of a request; absent when the command has none
    std::optional<std::uint16_t> respondedId;  // Message ID Being Responded To, of a response
    bool incomplete = false;              // the message was cut before its end
    bool hasStatus = false;               // a response's Status element is there
    std::uint16_t status = 0;             // 0 also when the Status is unreadable
    DimseStatusClass statusClass = DimseStatusClass::None;
    std::string sopClassUid;              // affected or requested SOP Class UID, or the request's
    // A response to a request of this connection: the seconds since the request, and the
    // request's row (its seq; 0 when the request is not known).
    std::optional<double> duration;
    std::uint64_t requestSeq = 0;
    bool finalResponse = false;           // a response that is not pending
    // The rows that end an association (released, aborted, cut, rejected, unanswered, release
    // unanswered): the connection's TCP totals so far, both directions added. Retransmitted
    // segments as the connection list counts them, and the seconds the receivers kept their
    // window closed (an episode still open counts up to the row). Absent on the other rows.
    std::optional<std::uint64_t> retransmissions;
    std::optional<double> stallSeconds;
    // Retrieves and their sub-operations. A C-STORE linked to the C-MOVE or C-GET that caused it
    // carries that request's connection (0 when the retrieve's association was not captured) and
    // Message ID; retrieveLinked tells whether it was linked at all. subOperationText is shown in
    // the details above the command: a store's link, or what a retrieve's final response saw.
    bool retrieveLinked = false;
    std::int32_t retrieveConnection = 0;
    std::uint16_t retrieveMessageId = 0;
    std::string subOperationText;
};

}  // namespace lt
