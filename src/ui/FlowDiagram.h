// The ladder diagram of one association, laid out from its rows' facts: a line for the client
// and one for the server, an arrow per PDU or DIMSE message in time order, with its command, its
// status and its time since the first one, and bands where the traffic stalled or had a gap.
// Toolkit-free: the window paints what this lays out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// How an arrow or band is drawn, as the list colours its row.
enum class FlowTone : std::uint8_t { Normal, Info, Error, Pending };

struct FlowArrow {
    double y = 0;                // of the arrow's line
    bool fromClient = true;      // client to server, else server to client
    std::string label;           // "C-STORE-RQ", "A-ASSOCIATE-AC"
    std::string detail;          // "ID 1", "0000 Success, 7.007 s", "Accepted"; may be empty
    std::string offset;          // "+0.000 s" since the first message
    FlowTone tone = FlowTone::Normal;
    std::uint64_t seq = 0;       // the row it was made from
};

struct FlowBand {
    enum class Kind : std::uint8_t {
        Stall,  // a receiver stopped its sender
        Gap,    // packets missed by the capture, or a long quiet time between messages
        Note,   // another event of the connection (its end, a request left unanswered, TLS)
    };
    double y = 0;                // of the band's middle
    Kind kind = Kind::Note;
    std::string text;
    std::string offset;
    FlowTone tone = FlowTone::Info;
    std::uint64_t seq = 0;       // 0 for a quiet time
};

struct FlowDiagram {
    // Sizes in device-independent pixels.
    static constexpr double Width = 760;
    static constexpr double OffsetColumn = 80;  // time offsets at the left, before the client line
    static constexpr double TitleHeight = 52;   // the two endpoints' names above their lines
    static constexpr double ArrowStep = 40;     // from one arrow to the next (its texts above it)
    static constexpr double BandStep = 30;
    static constexpr double Bottom = 20;
    // A time between two messages at least this long is marked as quiet.
    static constexpr double QuietSeconds = 1.0;

    std::int32_t connection = 0;
    std::string clientName;      // the AE title, or empty
    std::string clientAddress;   // "127.0.0.1:45788"
    std::string serverName;
    std::string serverAddress;
    double clientX = 0;
    double serverX = 0;
    double width = Width;
    double height = 0;
    std::vector<FlowArrow> arrows;
    std::vector<FlowBand> bands;
    bool Empty() const { return arrows.empty() && bands.empty(); }
};

// The diagram of the rows of one association (rows of other connections are left out; the
// connection is that of the first row). Rows are taken in time order, ties in the order made.
FlowDiagram LayoutFlow(const std::vector<const MsgRow*>& rows);

// "+1.234 s"
std::string FlowOffsetText(double seconds);

}  // namespace lt
