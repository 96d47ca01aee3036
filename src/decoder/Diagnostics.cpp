// Connection diagnostics: unanswered and refused connection requests, associations and
// releases cut by the end of the connection, requests left without answer, receive-window stalls.
#include "decoder/DicomDecoder.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "packet/Packet.h"
#include "base/Contained.h"
#include "vocabulary/TextFormat.h"

namespace lt {

namespace {

// Age at which an unanswered request becomes due in NoAnswerCheck; one exactly 5.0 s old is
// already reported. AbandonRequest does not wait for it, so a row's own waiting time can be
// shorter.
constexpr double NoAnswerSeconds = 5.0;
constexpr double StallReportSeconds = 1.0;

}  // namespace

double DicomDecoder::StallTime(const TcpConn& c, int x, double t) {
    const TcpDir& dir = c.dir[x];
    const double open = dir.zeroWindow && t > dir.zeroWindowSince ? t - dir.zeroWindowSince : 0.0;
    return open + dir.zeroWindowTime;
}

// Both figures add up the two directions, so the row tells the trouble of the whole connection and
// not which side caused it. `t` matters because a stall may still be open.
void DicomDecoder::SetConnectionTotals(MsgRow& row, const TcpConn& c, double t) {
    row.retransmissions = c.dir[0].retransmissions + c.dir[1].retransmissions;
    row.stallSeconds = StallTime(c, 0, t) + StallTime(c, 1, t);
}

// The row is dated at the connection's first packet, not at `now`, and belongs to the client side.
// `d` may be a default-made state, because a request without data usually has none. Setting the
// reported mark is left to the caller.
void DicomDecoder::AddNoAnswerRow(const TcpConn& c, const ConnDec& d, double now) {
    const double waited = now - c.firstTime;
    auto row = NewRow(EventKind::NoAnswer,
                      c, d, 0, c.firstTime, "Connection failed", "No answer to the connection request", RowKind::Error,
                      "The connection request (SYN) to " + c.serverIp.TextWithPort(c.serverPort) + " got no reply in " +
                          DurationText(waited) +
                          ".\r\nUsual causes: wrong IP address or port, the server is off or unreachable, or a "
                          "firewall drops the packets without answering.");
    row->cols[ColDuration] = DurationText(waited);
    AddRow(std::move(row));
}

// Merges two sources into one run of rows ordered by connection id: connections with decoder
// state, and the queue of those without. GetConnDec removes a connection from synOnly when it
// makes its state and carries the reported mark over, so none is told twice. Returns true when due
// requests remain because `maxRows` was reached. HandOverRows calls it with the lock held.
bool DicomDecoder::NoAnswerCheck(double now, std::size_t maxRows) {
    // OnOpen queues requests only while a port filter is set, so without one there is nothing to
    // look at.
    if (ports.empty()) return false;
    // A known server sequence number counts as an answer even when no data followed.
    auto unanswered = [](const TcpConn& c) {
        return c.synSeen && !c.closed && !c.dir[1].seqKnown && c.dir[0].bytes == 0 && c.dir[1].bytes == 0;
    };
    std::size_t next = 0;  // the queue entries before `next` have been looked at
    std::size_t kept = 0;  // ... and those still to be looked at later moved to the front
    std::size_t made = 0;
    bool more = false;
    try {
        // Connections with decoder state are due only in odd cases (their data never reached
        // the decoder); those waiting without one are in the queue, in creation order.
        std::vector<std::pair<const TcpConn*, ConnDec*>> due;
        for (auto& [conn, dec] : connDecs) {
            if (dec->stopped || dec->noAnswerReported || !unanswered(*conn)) continue;
            if (now - conn->firstTime < NoAnswerSeconds) continue;
            due.emplace_back(conn, dec.get());
        }
        // The queue is in creation order already; sorting these by id lets the loop below slot
        // them in between.
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
        std::size_t nextDue = 0;
        // Reports the due connections older than `id` while the row limit allows, and returns
        // whether there is room for one more row.
        auto reportDueBefore = [&](std::int32_t id) {
            for (; nextDue < due.size() && due[nextDue].first->id < id && made < maxRows; ++nextDue, ++made) {
                // Marked before the row is made: if making it throws, the request is not tried
                // again on the next call.
                due[nextDue].second->noAnswerReported = true;
                AddNoAnswerRow(*due[nextDue].first, *due[nextDue].second, now);
            }
            return made < maxRows;
        };

        // Using GetConnDec here instead would create a state for the connection and take it out of
        // synOnly, whose iterator the loop still holds.
        const ConnDec fresh;  // what a connection without decoder state shows in its row
        for (; next < noAnswerQueue.size(); ++next) {
            const QueuedRequest q = noAnswerQueue[next];
            // The queued pointer is only a key until it is found. A later connection may live at
            // the same address, which the stored id tells apart.
            const auto it = synOnly.find(q.conn);
            // Gone from synOnly (it carried data or closed), reported, or answered: never due again.
            // Only a connection in synOnly is sure to be alive, so its number is read after the find.
            if (it == synOnly.end() || q.conn->id != q.id || it->second || !unanswered(*q.conn)) continue;
            const TcpConn* c = q.conn;
            if (now - c->firstTime < NoAnswerSeconds) {
                // `kept` never exceeds `next`, so this overwrites only entries already read. For a
                // closed A, a B due and a C too young, C moves to the front, `kept` is 1 and
                // `next` is 3, and the erase at the end leaves just C.
                noAnswerQueue[kept++] = q;
                continue;
            }
            // Older connections with state go first, and they may use up the limit. Breaking
            // before `next` advances keeps this entry in the queue.
            if (!reportDueBefore(c->id) || made == maxRows) {
                more = true;  // this one and the rest wait for the next call
                break;
            }
            it->second = true;
            ++made;
            AddNoAnswerRow(*c, fresh, now);
        }
        // The queue is done; what is left are due connections newer than its last reported entry,
        // again within the limit.
        if (!more) more = !reportDueBefore(std::numeric_limits<std::int32_t>::max()) && nextDue < due.size();
    } catch (...) {
        NoteContained("NoAnswerCheck");
        // Nothing escapes to the window's timer; what was reported stays reported.
    }
    // The entries not looked at stay, after the ones kept.
    noAnswerQueue.erase(noAnswerQueue.begin() + static_cast<std::ptrdiff_t>(kept),
                        noAnswerQueue.begin() + static_cast<std::ptrdiff_t>(next));
    return more;
}

// OnData calls this before framing each piece of data, and CloseDiagnosis calls it once more, so a
// stall that no later data followed is still told.
void DicomDecoder::StallCheck(TcpConn& c, ConnDec& d, double t) {
    // Without an open zero window the stall time is the closed episodes' total: the common case
    // of no stall at all is told from that alone.
    if (!c.dir[0].zeroWindow && !c.dir[1].zeroWindow && c.dir[0].zeroWindowTime < StallReportSeconds &&
        c.dir[1].zeroWindowTime < StallReportSeconds)
        return;
    for (int i = 0; i < 2; ++i) {
        const double stalled = StallTime(c, i, t);
        // Each side is judged alone: 0.6 s on both sides makes no row, although
        // SetConnectionTotals would show 1.2 s.
        if (d.stallReported[i] || stalled < StallReportSeconds) continue;
        d.stallReported[i] = true;
        AddRow(NewRow(EventKind::ZeroWindow, c, d, i, t, "TCP zero window",
                      "Receiver not keeping up: it stopped the sender for " + DurationText(stalled), RowKind::Info,
                      EndpointText(c, d, i) + " closed its TCP receive window: it told " + EndpointText(c, d, 1 - i) +
                          " to stop sending, because it was not reading the data it had already received.\r\nHint: "
                          "the cause is in the receiving program or computer (slow disk or database, CPU, "
                          "antivirus), not in the network.\r\nThis is reported once per connection and side, when "
                          "the stops add up to 1 s. The totals are in the detail of the row that ends the "
                          "association, and the ones of each request in the detail of its response."));
    }
}

// Turns each request still waiting into an error row, dated at the request and linked to its row
// by `requestSeq`. `closing` is a phrase that goes into both the status and the detail.
void DicomDecoder::ReportPending(TcpConn& c, ConnDec& d, double t, std::string_view closing) {
    for (const auto& [key, q] : d.pendingRqs) {
        // The key holds the sender's side above the 16 bits of the message ID: 0x10007 is message
        // 7 sent by the server.
        const int side = static_cast<int>(key >> 16);
        const std::string after = DurationText(t - q.start);
        auto row = NewRow(EventKind::NoFinalResponse,
                          c, d, side, q.start, q.commandText, "No final response: " + std::string(closing),
                          RowKind::Error,
                          "The " + q.commandText + " (message ID " + std::to_string(key & 0xFFFF) + ") sent by " +
                              EndpointText(c, d, side) + " never got its final response: " + std::string(closing) +
                              " after " + after + ".");
        row->cols[ColSopClass] = q.sopClassText;
        row->cols[ColDuration] = after;
        row->commandField = q.commandField;
        row->messageId = static_cast<std::uint16_t>(key & 0xFFFF);
        row->sopClassUid = q.sopClassUid;
        row->duration = t - q.start;
        row->requestSeq = q.rowSeq;
        AddRow(std::move(row));
    }
    // Emptied so that a second call for the same connection does not repeat the rows.
    d.pendingRqs.clear();
}

// Stalls and pending requests are told first, then at most one row on how the connection ended:
// each of the first three cases returns. OnClose skips this for TLS and stopped connections, and
// has already taken `d` out of connDecs.
void DicomDecoder::CloseDiagnosis(TcpConn& c, ConnDec& d, double t) {
    StallCheck(c, d, t);
    EndOfAssociationMessages(c, d);
    const std::string how = c.reset ? "reset" : c.reused ? "reused" : "closed";
    ReportPending(c, d, t, "the connection was " + how);

    // A reset counts as a refusal only if the server showed no sequence number and neither side
    // sent data. A request already reported as unanswered gets no second row.
    if (c.reset && c.synSeen && !d.rqSeen && !d.noAnswerReported && !c.dir[1].seqKnown && c.dir[0].bytes == 0 &&
        c.dir[1].bytes == 0) {
        auto row = NewRow(EventKind::ConnectionRefused, c, d, 0, c.firstTime, "Connection refused",
                          "Refused: nothing is listening on port " + std::to_string(c.serverPort), RowKind::Error,
                          "The connection request to " + c.serverIp.TextWithPort(c.serverPort) +
                              " was answered with a reset (RST).\r\nUsual causes: the program is not running or "
                              "listens on another port, or a firewall rejects the connection.");
        row->cols[ColDuration] = DurationText(t - c.firstTime);
        AddRow(std::move(row));
        return;
    }
    // The request never got a verdict: neither accepted, rejected nor aborted. The TLS hint is
    // added only when the server sent no byte at all, since any reply would make that guess
    // doubtful.
    if (d.rqSeen && !d.acSeen && !d.rjSeen && !d.abortSeen) {
        const bool silent = c.dir[1].bytes == 0;
        std::string status = "No response: connection " + how;
        std::string outcome = "No response: the connection was " + how + " before an A-ASSOCIATE-AC or -RJ arrived.";
        if (silent) {
            status += " (is the server using TLS?)";
            outcome += "\r\nHint: the server did not send a single byte. If this port is configured for TLS and the "
                       "client is not using it, the server drops the connection like this. A plain DICOM server "
                       "would answer with an A-ASSOCIATE-RJ or an A-ABORT.";
        }
        auto row = NewRow(EventKind::AssociationUnanswered,
                          c, d, 0, d.rqTime, "A-ASSOCIATE", status, RowKind::Error, AssociationSummary(c, d, outcome));
        row->cols[ColDuration] = DurationText(t - d.rqTime);
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
        return;
    }
    // Dated at the close, unlike the other closing rows, which carry the time of the request left
    // open.
    if (d.acSeen && !d.releaseRqSeen && !d.abortSeen) {
        const std::string explanation =
            c.reused ? "A new connection used the same ports while this association was open: its close was not "
                       "captured (packets missed by the capture, or only one direction is visible). The association "
                       "ended without A-RELEASE or A-ABORT, or they were among the missed packets."
                     : "The TCP connection was " + how +
                           " while the association was open, without A-RELEASE or A-ABORT. Usually one of the two "
                           "programs stopped, crashed or timed out.";
        auto row = NewRow(EventKind::AssociationCut,
                          c, d, 0, t, "Connection " + how, "Association ended without A-RELEASE", RowKind::Error,
                          explanation + TrafficSummary(c, d));
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
        return;
    }
    // Only information, not an error: the association was already being ended in order. The row
    // belongs to the side that asked for the release.
    if (d.releaseRqSeen && !d.releaseRpSeen && !d.abortSeen) {
        auto row = NewRow(EventKind::ReleaseUnanswered,
                          c, d, d.releaseRqSide, d.releaseRqTime, "A-RELEASE", "No A-RELEASE-RP: connection " + how,
                          RowKind::Info,
                          "An A-RELEASE-RQ was sent but the connection was " + how + " before the A-RELEASE-RP.");
        SetConnectionTotals(*row, c, t);
        AddRow(std::move(row));
    }
}

}  // namespace lt
