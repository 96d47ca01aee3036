// One row of the message list: an association event, a DIMSE message or a diagnosis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// Texts are UTF-8. A row is complete once handed to the decoder's AddRow; nobody changes it after that.
struct MsgRow {
    RowKind kind = RowKind::Normal;
    std::array<std::string, ColCount> cols;
    std::string searchText;               // lower-cased columns, each followed by a tab
    std::string detailText;               // when not empty, the whole details of the row ("\r\n" line ends)
    std::vector<std::uint8_t> cmdBytes;   // command set as received (implicit VR little endian)
    std::vector<std::uint8_t> dataBytes;  // kept part of the data set, encoded in transferSyntax
    std::string transferSyntax;           // empty when the presentation context is not known
    std::string timingText;               // shown above the command in the details
    std::string differText;               // retransmitted copies that differed; shown above the timing
    std::uint64_t dataSetLength = 0;      // full length of the data set that followed the command
    bool hasDataSet = false;              // the command announced a data set
    bool keptToPixelData = false;         // dataBytes ends where the data set's Pixel Data begins
    std::int8_t side = -1;                // sent by the TCP client (0) or the server (1); -1 not known
};

}  // namespace lt
