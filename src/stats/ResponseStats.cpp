/*
 * Turns the decoder's rows into a table of response times. Add files a request in waiting_ under
 * its row's seq; a final response, a report that none came or the end of its association takes it
 * out and books the outcome in the request's group. Rows must therefore come in order, as a
 * response whose request is not waiting is dropped. Groups are referred to by index because
 * groups_ moves its elements as it grows. Grouping by association also keeps times in assocs_, and
 * Lines works on copies, so it can be called between rows.
 */
#include "stats/ResponseStats.h"

#include <algorithm>

#include "vocabulary/DimseTexts.h"

namespace lt {

namespace {

// The rate rule of the rows: C-STORE data sets of at least 100 KiB, in MiB per second.
constexpr std::uint64_t MinRateBytes = 102'400;
// Shorter durations are left out of the rates, which also keeps the division away from zero.
constexpr double MinRateSeconds = 0.001;
constexpr double BytesPerMiB = 1'048'576.0;

bool IsRequest(const MsgRow& row) {
    return row.event == EventKind::DimseRequest && row.commandField != 0x0FFF;  // C-CANCEL-RQ waits for nothing
}

// On a row with side 1 the calling AE is the destination, otherwise the source, so rows of both
// directions come under the same pair.
const std::string& CallingAe(const MsgRow& row) { return row.side == 1 ? row.destination.ae : row.source.ae; }
const std::string& CalledAe(const MsgRow& row) { return row.side == 1 ? row.source.ae : row.destination.ae; }

}  // namespace

// Names match exactly, case included; `by` is left as it was when none does.
bool ParseStatsBy(std::string_view name, StatsBy& by) {
    static constexpr std::pair<std::string_view, StatsBy> Names[] = {
        {"request", StatsBy::Request}, {"peer", StatsBy::Peer},
        {"command", StatsBy::Command}, {"sop", StatsBy::Sop},
        {"association", StatsBy::Association},
    };
    for (const auto& [text, value] : Names) {
        if (text == name) {
            by = value;
            return true;
        }
    }
    return false;
}

ResponseStats::ResponseStats(StatsBy by) : by_(by) {}

std::size_t ResponseStats::GroupOf(const MsgRow& row) {
    StatsLine line;
    std::string key;
    const std::string command = CommandName(row.commandField);
    const std::string& sop = row.cols[ColSopClass];
    // The UID identifies the class when there is one; the displayed name is the fallback.
    const std::string& sopKey = row.sopClassUid.empty() ? sop : row.sopClassUid;
    switch (by_) {
        case StatsBy::Request:
            line.callingAe = CallingAe(row);
            line.calledAe = CalledAe(row);
            line.command = command;
            line.sopClass = sop;
            line.sopClassUid = row.sopClassUid;
            // The line breaks keep the parts apart: without them "AB" with "C" and "A" with "BC"
            // would share a group.
            key = line.callingAe + '\n' + line.calledAe + '\n' + command + '\n' + sopKey;
            break;
        case StatsBy::Peer:
            line.callingAe = CallingAe(row);
            line.calledAe = CalledAe(row);
            key = line.callingAe + '\n' + line.calledAe;
            break;
        case StatsBy::Command:
            line.command = command;
            key = command;
            break;
        case StatsBy::Sop:
            line.sopClass = sop;
            line.sopClassUid = row.sopClassUid;
            key = sopKey;
            break;
        case StatsBy::Association:
            line.connection = row.connection;
            key = std::to_string(row.connection);
            break;
    }
    // The index is that of the element pushed next. For a known key nothing is added and the new
    // line is discarded, so a group keeps the texts of its first row.
    const auto [it, added] = groupIndex_.emplace(std::move(key), groups_.size());
    if (added) groups_.push_back(Group{std::move(line), {}, {}});
    return it->second;
}

ResponseStats::Assoc& ResponseStats::AssocOf(const MsgRow& row) {
    auto [it, added] = assocs_.try_emplace(row.connection);
    Assoc& a = it->second;
    if (added) {
        a.group = GroupOf(row);
        a.first = a.last = row.time;
        StatsLine& line = groups_[a.group].line;
        line.startTime = row.time;
        line.outcome = "open";
    }
    StatsLine& line = groups_[a.group].line;
    // The first row of a connection may carry no AE titles; a later one then fills them in.
    if (line.callingAe.empty() && line.calledAe.empty()) {
        line.callingAe = CallingAe(row);
        line.calledAe = CalledAe(row);
    }
    // A time of 0 counts as unknown: it does not move the start, and a start of 0 gives way to the
    // first real time.
    if (row.time > 0 && (a.first == 0 || row.time < a.first)) a.first = line.startTime = row.time;
    if (row.time > a.last) a.last = row.time;
    return a;
}

// A request left its waiting at `endTime`: the association's busy span ends with its last one.
void ResponseStats::Failed(std::size_t group, std::int32_t connection, double endTime) {
    StatsLine& line = groups_[group].line;
    ++line.count;
    ++line.failed;
    // Finished reads only the connection, so the command and length can be 0.
    Finished(Waiting{group, connection, 0, 0}, endTime);
}

void ResponseStats::Finished(const Waiting& request, double endTime) {
    if (by_ != StatsBy::Association) return;
    const auto it = assocs_.find(request.connection);
    if (it == assocs_.end() || it->second.waiting == 0) return;
    Assoc& a = it->second;
    // Overlapping requests count once, as a span closes when the last of them ends. With requests
    // at 10 s and 11 s, answered at 12 s and 14 s, waiting goes 1, 2, 1, 0 and active grows by 14
    // - 10 = 4 s.
    if (--a.waiting == 0 && endTime > a.busySince) a.active += endTime - a.busySince;
    if (endTime > a.last) a.last = endTime;
}

void ResponseStats::Add(const MsgRow& row) {
    // The pointer stays good throughout Add because a std::map does not move its elements.
    // Connection 0 gets no association record.
    Assoc* assoc = by_ == StatsBy::Association && row.connection != 0 ? &AssocOf(row) : nullptr;
    if (assoc != nullptr) {
        StatsLine& line = groups_[assoc->group].line;
        switch (row.event) {
            case EventKind::DimseRequest:
            case EventKind::DimseResponse: ++line.messages; break;
            case EventKind::AssociationReleased: line.outcome = "released"; break;
            case EventKind::AssociationAborted: line.outcome = "aborted"; break;
            case EventKind::AssociationCut: line.outcome = "cut"; break;
            case EventKind::AssociationRejected: line.outcome = "rejected"; break;
            case EventKind::AssociationUnanswered: line.outcome = "unanswered"; break;
            case EventKind::ReleaseUnanswered: line.outcome = "release unanswered"; break;
            default: break;
        }
        // Copied only when present, so a later row without totals does not wipe them out.
        if (row.retransmissions) line.retransmissions = row.retransmissions;
        if (row.stallSeconds) line.stalledSeconds = row.stallSeconds;
    }

    if (IsRequest(row)) {
        const std::size_t group = assoc != nullptr ? assoc->group : GroupOf(row);
        StatsLine& line = groups_[group].line;
        if (row.hasDataSet) line.dataBytes += row.dataSetLength;
        // A request cut before its end is never answered: it counts as failed at once.
        if (row.incomplete) {
            ++line.count;
            ++line.failed;
            return;
        }
        waiting_[row.seq] = Waiting{group, row.connection, row.commandField, row.dataSetLength};
        // Only the first outstanding request opens a busy span; those that join it leave its start
        // alone.
        if (assoc != nullptr && assoc->waiting++ == 0) assoc->busySince = row.time;
        return;
    }

    if (row.event == EventKind::DimseResponse) {
        const auto it = waiting_.find(row.requestSeq);
        if (row.requestSeq == 0 || it == waiting_.end()) return;  // its request was not seen
        Group& g = groups_[it->second.group];
        if (row.hasDataSet) g.line.dataBytes += row.dataSetLength;
        // A response that is not final adds its data bytes but leaves the request waiting.
        if (!row.finalResponse) return;
        const double seconds = row.duration.value_or(0);
        const double ms = seconds * 1000;
        ++g.line.count;
        ++g.line.timed;
        if (row.kind == RowKind::Error) ++g.line.failed;
        // Compared before the duration is added, since Max would include it afterwards. The count
        // test lets a first duration of 0 ms name its row, and on a tie the earlier row stays.
        if (g.durations.Count() == 0 || ms > g.durations.Max()) g.line.slowestRow = row.seq;
        g.durations.Add(ms);
        // A copy, because erasing the entry invalidates `it` while the request is still needed.
        const Waiting request = it->second;
        // The mask drops the bit that marks a response, leaving C-STORE. A data set of 10,485,760
        // bytes in 2 s gives 10 MiB / 2 = 5.
        if ((request.commandField & 0x7FFF) == 0x0001 && request.dataLength >= MinRateBytes && seconds > MinRateSeconds)
            g.rates.Add(static_cast<double>(request.dataLength) / BytesPerMiB / seconds);
        waiting_.erase(it);
        Finished(request, row.time);
        // Called last, so a callback that reads Lines finds this request already booked.
        if (onTimed) onTimed(TimedRequest{request.group, row.time, ms, row.statusClass, row.kind == RowKind::Error, row.seq});
        return;
    }

    if (row.event == EventKind::NoFinalResponse) {
        const double end = row.time + row.duration.value_or(0);
        const auto it = waiting_.find(row.requestSeq);
        // A row that names a request no longer waiting is ignored, so a request already booked is
        // not counted twice. A row that names none counts as a failure by itself.
        if (row.requestSeq != 0 && it != waiting_.end()) {
            const Waiting request = it->second;
            waiting_.erase(it);
            Failed(request.group, request.connection, end);
        } else if (row.requestSeq == 0) {
            Failed(assoc != nullptr ? assoc->group : GroupOf(row), row.connection, end);
        }
        return;
    }

    // An association that ends takes its waiting requests with it (the decoder reports them
    // first; this covers a connection whose rows came otherwise).
    if (row.event == EventKind::AssociationAborted || row.event == EventKind::AssociationCut) {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->second.connection != row.connection) {
                ++it;
                continue;
            }
            const Waiting request = it->second;
            // Erasing returns the next entry, so the loop advances by itself only past requests of
            // other connections.
            it = waiting_.erase(it);
            Failed(request.group, request.connection, row.time);
        }
    }
}

std::vector<StatsLine> ResponseStats::Lines(bool final) const {
    std::vector<StatsLine> lines;
    lines.reserve(groups_.size());
    for (const Group& g : groups_) {
        StatsLine line = g.line;
        // A group without a final response keeps zeros here, and its median rate stays absent.
        if (g.durations.Count() > 0) {
            line.medianMs = g.durations.Percentile(50);
            line.p95Ms = g.durations.Percentile(95);
            line.p99Ms = g.durations.Percentile(99);
            line.maxMs = g.durations.Max();
        }
        if (g.rates.Count() > 0) line.medianRate = g.rates.Percentile(50);
        lines.push_back(std::move(line));
    }
    // Counted in the copies only, so repeated calls do not add up and rows may still follow.
    if (final) {
        for (const auto& [seq, request] : waiting_) {
            ++lines[request.group].count;
            ++lines[request.group].failed;
        }
    }
    for (const auto& [connection, a] : assocs_) {
        StatsLine& line = lines[a.group];
        double active = a.active;
        // The span still open is added up to the last row, without closing it in the stored
        // record.
        if (a.waiting > 0 && a.last > a.busySince) active += a.last - a.busySince;  // still waiting at its last row
        line.durationSeconds = std::max(0.0, a.last - a.first);
        // Capped at the duration so that idle time cannot go negative: 4 s active in 20 s leaves
        // 16 s idle.
        line.activeSeconds = std::min(active, line.durationSeconds);
        line.idleSeconds = line.durationSeconds - line.activeSeconds;
    }
    return lines;
}

}  // namespace lt
