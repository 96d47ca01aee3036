/*
 * Lays the rows of one connection out as a ladder of arrows and bands. LayoutFlow first picks the
 * connection, sorts its rows by time and finds the two endpoints, then walks the rows with one
 * vertical cursor, `y`, that arrows and bands both advance. Association and DIMSE events become
 * arrows through the local `arrow` helper; other events become bands whose words and kind come
 * from BandText. The text helpers above it only format, so positions are decided in LayoutFlow
 * alone.
 */
#include "ui/FlowDiagram.h"

#include <algorithm>
#include <cstdio>

#include "packet/Packet.h"
#include "vocabulary/DimseTexts.h"

namespace lt {

namespace {

FlowTone ToneOf(const MsgRow& row) {
    switch (row.kind) {
    case RowKind::Error: return FlowTone::Error;
    case RowKind::Info: return FlowTone::Info;
    case RowKind::Pending: return FlowTone::Pending;
    case RowKind::Normal: break;
    }
    return FlowTone::Normal;
}

std::string StatusClassWord(DimseStatusClass c) {
    switch (c) {
    case DimseStatusClass::Success: return "Success";
    case DimseStatusClass::Warning: return "Warning";
    case DimseStatusClass::Failure: return "Failure";
    case DimseStatusClass::Pending: return "Pending";
    case DimseStatusClass::Cancel: return "Cancel";
    case DimseStatusClass::None: break;
    }
    return {};
}

std::string Hex4(std::uint16_t v) {
    // Four digits and the terminator fit, since a 16-bit value never needs a fifth digit: 0xA900
    // gives "A900".
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
    return text;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

std::string RequestName(const MsgRow& row) {
    std::string text = CommandName(row.commandField);
    if (row.messageId) text += " (ID " + std::to_string(*row.messageId) + ")";
    return text;
}

// Words for the events drawn as bands.
std::string BandText(const MsgRow& row, FlowBand::Kind& kind) {
    // Note holds for every event below except the two that overwrite it, so the caller gets a
    // defined kind on each return path.
    kind = FlowBand::Kind::Note;
    switch (row.event) {
    case EventKind::ZeroWindow:
        kind = FlowBand::Kind::Stall;
        // The row comes from the side whose window was zero.
        return row.side == 0 ? "Stall: the client stopped the server (TCP zero window)"
                             : "Stall: the server stopped the client (TCP zero window)";
    case EventKind::CaptureLoss:
        kind = FlowBand::Kind::Gap;
        return "Gap: packets missed by the capture";
    case EventKind::NoFinalResponse: return "No final response to " + RequestName(row);
    case EventKind::AssociationUnanswered: return "The connection ended before the A-ASSOCIATE-RQ was answered";
    case EventKind::AssociationCut: return "The connection ended while the association was open";
    case EventKind::ReleaseUnanswered: return "The connection ended before the A-RELEASE-RP";
    case EventKind::ReleaseAfterRelease: return "A-RELEASE-RQ after the association was released";
    case EventKind::ConnectionRefused: return "The connection request was refused";
    case EventKind::NoAnswer: return "The connection request got no answer";
    case EventKind::NotDicom: return "The connection carries another protocol";
    default: break;
    }
    // TLS events: their stable identifier in words.
    std::string id(EventKindId(row.event));
    // Hyphens become spaces before the prefix test, which therefore looks for "tls " with a space;
    // an identifier of the form "tls-x-y" ends as "TLS x y".
    std::replace(id.begin(), id.end(), '-', ' ');
    if (id.rfind("tls ", 0) == 0) id = "TLS " + id.substr(4);
    return id;
}

}  // namespace

// A negative time is raised to zero, so the plus sign is never followed by a minus: -0.2 gives
// "+0.000 s".
std::string FlowOffsetText(double seconds) { return "+" + Seconds(std::max(seconds, 0.0)); }

FlowDiagram LayoutFlow(const std::vector<const MsgRow*>& input) {
    FlowDiagram d;
    d.clientX = FlowDiagram::OffsetColumn + 110;
    d.serverX = FlowDiagram::Width - 110;
    std::vector<const MsgRow*> rows;
    for (const MsgRow* row : input) {
        if (row == nullptr) continue;
        // 0 stands for "not chosen yet": the first row with another number fixes the connection
        // for the rest of the loop.
        if (d.connection == 0) d.connection = row->connection;
        if (row->connection == d.connection) rows.push_back(row);
    }
    // Equal times are common enough to need a second key: `seq` keeps such rows in the order they
    // were made. The layout below depends on this order, since it only ever moves downwards.
    std::stable_sort(rows.begin(), rows.end(), [](const MsgRow* a, const MsgRow* b) {
        return a->time != b->time ? a->time < b->time : a->seq < b->seq;
    });
    // Rows without a side cannot tell client from server and are skipped. Each remaining row
    // overwrites the endpoints until one has both names; if none has, the last one examined
    // supplies the addresses and whatever name it carries.
    for (const MsgRow* row : rows) {
        if (row->side < 0) continue;
        const RowEndpoint& client = row->side == 0 ? row->source : row->destination;
        const RowEndpoint& server = row->side == 0 ? row->destination : row->source;
        d.clientName = client.ae;
        d.serverName = server.ae;
        d.clientAddress = client.ip.TextWithPort(client.port);
        d.serverAddress = server.ip.TextWithPort(server.port);
        if (!d.clientName.empty() && !d.serverName.empty()) break;
    }

    // The time that offsets are counted from; the test keeps front() from being called on an empty
    // list.
    const double start = rows.empty() ? 0 : rows.front()->time;
    double y = FlowDiagram::TitleHeight;
    double lastTime = start;
    bool any = false;
    auto arrow = [&](const MsgRow& row, bool fromClient, std::string label, std::string detail) {
        // The cursor moves before the arrow is placed, which leaves room for the texts above the
        // line: with a title height of 52 and a step of 40, a first arrow lies at 92.
        y += FlowDiagram::ArrowStep;
        FlowArrow a;
        a.y = y;
        a.fromClient = fromClient;
        a.label = std::move(label);
        a.detail = std::move(detail);
        a.offset = FlowOffsetText(row.time - start);
        a.tone = ToneOf(row);
        a.seq = row.seq;
        d.arrows.push_back(std::move(a));
    };
    for (const MsgRow* r : rows) {
        const MsgRow& row = *r;
        // Silence is measured from the previous row, whether that row was drawn as an arrow or a
        // band. A gap of exactly QuietSeconds counts. The quiet band comes before the row's own
        // drawing and keeps an empty offset and `seq` 0, as no row made it.
        if (any && row.time - lastTime >= FlowDiagram::QuietSeconds) {
            y += FlowDiagram::BandStep;
            FlowBand quiet;
            quiet.y = y - FlowDiagram::BandStep / 2 + 6;
            quiet.kind = FlowBand::Kind::Gap;
            quiet.text = Seconds(row.time - lastTime) + " without a message";
            d.bands.push_back(std::move(quiet));
        }
        any = true;
        lastTime = std::max(lastTime, row.time);
        // A row of unknown side is drawn as sent by the client.
        const bool fromClient = row.side != 1;
        // The `continue` in each arrow case goes on to the next row; only events that reach
        // `default` arrive at the band code below the switch.
        switch (row.event) {
        // One row stands for the whole exchange, so it yields two arrows with the same offset,
        // tone and `seq`.
        case EventKind::AssociationAccepted:
            arrow(row, true, "A-ASSOCIATE-RQ", {});
            arrow(row, false, "A-ASSOCIATE-AC", row.kind == RowKind::Error ? "no context accepted" : "Accepted");
            continue;
        case EventKind::AssociationRejected:
            arrow(row, true, "A-ASSOCIATE-RQ", {});
            arrow(row, false, "A-ASSOCIATE-RJ", "Rejected");
            continue;
        case EventKind::AssociationReleased:
            // The row's side is the one that asked for the release; the answer runs the other way.
            arrow(row, fromClient, "A-RELEASE-RQ", {});
            arrow(row, !fromClient, "A-RELEASE-RP", "Released");
            continue;
        case EventKind::AssociationAborted:
            arrow(row, fromClient, "A-ABORT", "Aborted");
            continue;
        case EventKind::DimseRequest: {
            std::string detail = row.messageId ? "ID " + std::to_string(*row.messageId) : "";
            if (row.incomplete) detail += detail.empty() ? "incomplete" : ", incomplete";
            arrow(row, fromClient, CommandName(row.commandField), detail);
            continue;
        }
        case EventKind::DimseResponse: {
            // Each part adds its own separator only when something precedes it, so any part may be
            // missing: status 0000, a duration of 7.007 and no incomplete mark give "0000 Success,
            // 7.007 s".
            std::string detail;
            if (row.hasStatus) detail = Hex4(row.status) + " " + StatusClassWord(row.statusClass);
            if (row.duration) detail += (detail.empty() ? "" : ", ") + Seconds(*row.duration);
            if (row.incomplete) detail += detail.empty() ? "incomplete" : ", incomplete";
            arrow(row, fromClient, CommandName(row.commandField), detail);
            continue;
        }
        default: break;
        }
        y += FlowDiagram::BandStep;
        FlowBand band;
        // The cursor is now at the lower edge of the band's strip; half a step back and 6 down
        // gives its middle. From 52 the cursor goes to 82 and the band lies at 73.
        band.y = y - FlowDiagram::BandStep / 2 + 6;
        band.text = BandText(row, band.kind);
        band.offset = FlowOffsetText(row.time - start);
        band.tone = ToneOf(row);
        band.seq = row.seq;
        d.bands.push_back(std::move(band));
    }
    // Without rows the cursor is still at the title height, so the height is 52 + 20 = 72.
    d.height = y + FlowDiagram::Bottom;
    return d;
}

}  // namespace lt
