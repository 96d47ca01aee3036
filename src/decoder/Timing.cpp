// Timing of a request and its final response, and the traffic summary of an association.
#include "decoder/DicomDecoder.h"

#include <algorithm>

#include "tcp/ConnectionText.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"

namespace lt {

namespace {

// Rates are divided by this, so the "MB/s" shown counts 1,048,576 bytes: 5,242,880 bytes in 2
// seconds give 2.5.
constexpr double BytesPerMiB = 1'048'576.0;
// Closed-window time is summed per direction over the connection; a sum of exactly this much
// already brings the hint.
constexpr double HintStallSeconds = 1.0;
// Merged waiting spans kept per association; beyond this the older half is folded into the total.
constexpr std::size_t MaxWaitSpans = 1024;

// Divides by `seconds`, so callers ask ShowsRate about the same bytes and time first.
std::string Rate(std::uint64_t bytes, double seconds) {
    return RateText(static_cast<double>(bytes) / BytesPerMiB / seconds) + " MB/s";
}

void TrimEnd(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

}  // namespace

// Splits the time from request to response into transfer and server wait where the times allow it,
// else gives the total alone. The total is clamped at 0 for a response stamped before its request.
std::string DicomDecoder::TimingText(const PendingRq& q, double responseStart) {
    // Appended piece by piece into a buffer kept for the next response, then copied once at
    // its size: this text is made for every final response.
    const double total = std::max(responseStart - q.start, 0.0);
    thread_local std::string s;
    s.clear();
    s += "Timing of ";
    s += q.commandText;
    s += "\r\n";
    // A response that began before the data set ended would make the server wait negative, so it
    // takes the short form below. With start 10.0, end 12.0 and response 12.5, the transfer is
    // 2.0, the wait 0.5 and the total 2.5 seconds.
    if (q.hasDataSet && q.end > q.start && responseStart >= q.end) {
        const double transfer = q.end - q.start;
        s += "  Transfer          ";
        s += DurationText(transfer);
        s += "  (";
        s += SizeText(q.dataLength);
        if (ShowsRate(q.dataLength, transfer)) {
            s += ", ";
            s += Rate(q.dataLength, transfer);
        }
        s += ")\r\n  Server wait       ";
        s += DurationText(responseStart - q.end);
        s += "  (last byte of the data set to the response)\r\n  Total             ";
        s += DurationText(total);
        if (ShowsRate(q.dataLength, total)) {
            s += "  (";
            s += Rate(q.dataLength, total);
            s += ")";
        }
        s += "\r\n";
        // Without counted segments the line is left out, as "none in 0 segments" would say nothing
        // about the network.
        if (q.segments != 0) {
            s += "  Retransmissions   ";
            if (q.retransmissions != 0) {
                s += CountText(q.retransmissions);
                s += " of ";
                s += CountText(q.segments);
                s += " segments while the data set was sent\r\n";
            } else {
                s += "none in ";
                s += CountText(q.segments);
                s += " segments\r\n";
            }
        }
        if (q.stalls != 0) {
            s += "  Receiver stalls   ";
            s += TimesText(static_cast<std::uint32_t>(q.stalls));
            s += ", ";
            s += DurationText(q.stallTime);
            s += " with its TCP window closed (it was not reading fast enough)\r\n";
        }
    } else {
        s += "  Total             ";
        s += DurationText(total);
        s += "  (request to response)\r\n";
    }
    TrimEnd(s);
    return std::string(s);
}

// Adds one request's waiting time to the association's, counting overlapping requests once.
// waitSpans holds the union of the spans so far and waitTime its length, folded spans included.
// With [1,3] and [5,7] held, a new [2,6] adds only the 2 seconds from 3 to 5, and [1,7] replaces
// both.
void DicomDecoder::AddWaitSpan(ConnDec& d, double start, double end) {
    // Time before the folded spans' end may already be counted: it is left out.
    start = std::max(start, d.waitFoldedEnd);
    // Also ends the call for a span wholly inside the folded time, which the line above has turned
    // empty or reversed.
    if (end <= start) return;
    auto& spans = d.waitSpans;
    // The spans are disjoint and ascending, so their ends ascend too: the first one that reaches
    // `start` is the first the new span can touch.
    auto first = std::lower_bound(spans.begin(), spans.end(), start,
                                  [](const std::pair<double, double>& span, double t) { return span.second < t; });
    // Nothing touches the new span, so inserting it before `first` keeps the order. A span that
    // merely meets it at an end point is merged instead, so neighbours never share a boundary.
    if (first == spans.end() || first->first > end) {
        spans.insert(first, {start, end});
        d.waitTime += end - start;
    } else {
        // Only the stretches of [start, end] no span covers are new waiting time.
        double added = 0;
        // `covered` is how far [start, end] is accounted for; each gap between it and the next
        // span is new time.
        double covered = start;
        auto last = first;
        for (; last != spans.end() && last->first <= end; ++last) {
            if (last->first > covered) added += last->first - covered;
            covered = std::max(covered, last->second);
        }
        if (end > covered) added += end - covered;
        // `last - 1` is valid because `first` touches the new span, so the loop ran at least once.
        // The merged bounds must be read before the erase below invalidates these iterators.
        const std::pair<double, double> merged{std::min(start, first->first), std::max(end, (last - 1)->second)};
        first = spans.erase(first, last);
        spans.insert(first, merged);
        d.waitTime += added;
    }
    // At 1025 spans the oldest 512 go. Their time is already in waitTime, so only the end of the
    // last one is kept, as the limit before which no later span may add time.
    if (spans.size() > MaxWaitSpans) {
        const std::size_t fold = spans.size() / 2;
        d.waitFoldedEnd = spans[fold - 1].second;
        spans.erase(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(fold));
    }
}

// Without counted commands only the text of the learnt contexts is returned. Otherwise the text
// opens with a blank line, ready to follow other text.
std::string DicomDecoder::TrafficSummary(const TcpConn& c, const ConnDec& d) {
    if (d.cmdCounts.empty()) {
        std::string learnt = LearntContextsText(d);
        TrimEnd(learnt);
        return learnt;
    }
    std::string s = "\r\n\r\nTraffic summary\r\n";
    s += "  Requests          ";
    bool first = true;
    for (const auto& [field, count] : d.cmdCounts) {
        if (!first) s += ", ";
        first = false;
        s += CommandName(field) + " x " + std::to_string(count);
    }
    if (d.failedCount > 0) s += "; " + std::to_string(d.failedCount) + " failed";
    if (d.incompleteCount > 0) s += "; " + std::to_string(d.incompleteCount) + " incomplete";
    s += "\r\n";
    const std::uint64_t bytes = d.dataSetBytes[0] + d.dataSetBytes[1];
    if (bytes > 0)
        s += "  Data sets sent    " + SizeText(d.dataSetBytes[0]) + " by the requestor, " + SizeText(d.dataSetBytes[1]) +
             " by the acceptor\r\n";
    const double active = d.lastAnswerTime - d.firstRequestTime;
    // A first request time of 0 stands for no request seen; without this test the span would count
    // from time 0.
    if (d.firstRequestTime > 0 && active > 0) {
        s += "  Active span       " + DurationText(active) + "  (first request to last response)\r\n";
        s += "  Waiting response  " + DurationText(d.waitTime) + ", idle " +
             DurationText(std::max(active - d.waitTime, 0.0)) + "\r\n";
        if (ShowsRate(bytes, active))
            s += "  Average speed     " + Rate(bytes, active) + "  (data sets over the active span)\r\n";
    }
    for (int i = 0; i < 2; ++i) {
        const TcpDir& dir = c.dir[i];
        // A closed window is kept with the side that announced it, so the stalls that held up data
        // of direction i are found in the opposite direction's record.
        const TcpDir& receiver = c.dir[1 - i];
        s += std::string("  TCP ") + (i == 0 ? "requestor->acceptor  " : "acceptor->requestor  ") +
             CountText(dir.segments) + " segments, " + CountText(dir.retransmissions) + " retransmitted";
        if (dir.gaps != 0) s += ", " + CountText(static_cast<std::uint64_t>(dir.gaps)) + " capture gaps";
        if (receiver.zeroWindowCount != 0)
            s += ", receiver closed its window " + TimesText(static_cast<std::uint32_t>(receiver.zeroWindowCount)) +
                 " (" + DurationText(receiver.zeroWindowTime) + ")";
        s += "\r\n";
        const std::string differ = RetransmissionDifferText(dir);
        if (!differ.empty()) s += "    " + differ + "\r\n";
    }
    for (int n = 0; n < 2; ++n) {
        // Here n is the side that closed its own window, so the endpoint named is the slow reader,
        // not the sender.
        if (c.dir[n].zeroWindowTime >= HintStallSeconds)
            s += "Hint: " + EndpointText(c, d, n) + " kept its TCP window closed for " +
                 DurationText(c.dir[n].zeroWindowTime) +
                 ": it was not reading the data fast enough (disk, database, CPU or antivirus on that computer). "
                 "The network was not the limit then.\r\n";
    }
    // Nothing is put between the summary and the contexts text, so any line break there has to
    // come from that text. The second trim covers its end.
    TrimEnd(s);
    s += LearntContextsText(d);
    TrimEnd(s);
    return s;
}

}  // namespace lt
