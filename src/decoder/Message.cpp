// The row of one DIMSE message: status, identifiers, query keys, pairing with its request,
// duration, transfer rate and the statistics of the association.
#include "decoder/DicomDecoder.h"

#include <algorithm>

#include "decoder/Identifiers.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace lt {

namespace {

constexpr std::uint64_t MinRateBytes = 102'400;
constexpr double MinRateSeconds = 0.001;
constexpr double BytesPerMiB = 1'048'576.0;
// From this size on the kept part of a data set is handed to the row instead of copied.
constexpr std::size_t MinHandedOverBytes = 65'536;

DimseStatusClass StatusClassOf(StatusKind kind) {
    switch (kind) {
        case StatusSuccess: return DimseStatusClass::Success;
        case StatusWarning: return DimseStatusClass::Warning;
        case StatusFailure: return DimseStatusClass::Failure;
        case StatusPending: return DimseStatusClass::Pending;
        case StatusCancel: return DimseStatusClass::Cancel;
    }
    return DimseStatusClass::Failure;
}

std::string MatchText(std::int32_t m) {
    return " (" + std::to_string(m) + (m == 1 ? " match)" : " matches)");
}

}  // namespace

void DicomDecoder::EmitMessage(TcpConn& c, ConnDec& d, int s, std::string_view reason) {
    DirDec& r = d.dirs[s];
    const CmdInfo& cmd = r.message.cmd;
    const std::uint16_t field = cmd.commandField;
    const bool isResponse = (field & 0x8000) != 0;
    const std::uint32_t answerKey = (static_cast<std::uint32_t>(1 - s) << 16) | cmd.respondedId;

    auto row = NewRow(isResponse ? EventKind::DimseResponse : EventKind::DimseRequest, c, d, s, r.message.start);
    row->cmdBytes = r.buffers.cmdBuf;
    row->hasDataSet = cmd.dataSetType != 0x0101;
    row->dataSetLength = r.message.dataLength;
    row->differText = TakeDifferText(c, r, s);
    row->commandField = field;
    if (cmd.hasMessageId) row->messageId = cmd.messageId;
    if (cmd.hasRespondedId) row->respondedId = cmd.respondedId;
    row->incomplete = !reason.empty();
    auto& cols = row->cols;
    cols[ColCommand] = CommandName(field);
    if (field == 0x0021 && !cmd.moveDestination.empty()) cols[ColCommand] += " to " + cmd.moveDestination;
    if (!cmd.sopClassUid.empty()) cols[ColSopClass] = UidName(cmd.sopClassUid);

    // Status. A pending status is never final, also when the message is incomplete.
    bool final = !(isResponse && cmd.hasStatus && !cmd.statusUnreadable && StatusClass(cmd.status) == StatusPending);
    if (isResponse && cmd.hasStatus) {
        row->hasStatus = true;
        row->status = cmd.statusUnreadable ? 0 : cmd.status;
        row->statusClass = cmd.statusUnreadable ? DimseStatusClass::Failure : StatusClassOf(StatusClass(cmd.status));
    }
    row->finalResponse = isResponse && final;
    if (!reason.empty()) {
        cols[ColStatus] = "Incomplete: ";
        cols[ColStatus] += reason;
        row->kind = RowKind::Error;
    } else if (isResponse && cmd.hasStatus && cmd.statusUnreadable) {
        std::string text = "Status unreadable (" + std::to_string(cmd.statusLength) + " bytes instead of 2)";
        if (!cmd.errorComment.empty()) text += " - " + cmd.errorComment;
        cols[ColStatus] = text;
        row->kind = RowKind::Error;
        ++d.failedCount;
    } else if (isResponse && cmd.hasStatus) {
        const StatusKind kind = StatusClass(cmd.status);
        std::string text = StatusText(cmd.status, field);
        if (!cmd.subOpText.empty()) text += " (" + cmd.subOpText + ")";
        if (field == 0x8020) {
            const auto it = d.pendingRqs.find(answerKey);
            if (it != d.pendingRqs.end()) {
                const std::int32_t m = it->second.matches;
                if (kind == StatusPending)
                    ++it->second.matches;
                else if (kind == StatusSuccess || kind == StatusCancel || m >= 1)
                    text += MatchText(m);
            }
        }
        if (!cmd.errorComment.empty()) text += " - " + cmd.errorComment;
        cols[ColStatus] = text;
        if (kind == StatusFailure || kind == StatusCancel) {
            row->kind = RowKind::Error;
            ++d.failedCount;
        } else if (kind == StatusPending) {
            row->kind = RowKind::Pending;
        }
    }

    // Data set.
    if (row->hasDataSet) {
        cols[ColSize] = CountText(r.message.dataLength);
        const auto pc = d.pcs.find(r.message.pcId);
        if (pc != d.pcs.end() && pc->second.result == 0 && !pc->second.acceptedTs.empty()) {
            row->transferSyntax = pc->second.acceptedTs;
            if (row->transferSyntax != DeflatedUid) {
                const IdentifierScan scan = ScanIdentifiers(r.buffers.dataBuf, row->transferSyntax);
                const std::size_t kept = std::min(scan.offset, r.buffers.dataBuf.size());
                // The scan stops before a Pixel Data value cut by the size limit without seeing it
                // whole; the search made while the data set arrived has found it then.
                row->keptToPixelData = scan.atPixelData || r.message.pixelFound;
                if (kept >= MinHandedOverBytes && kept * 2 >= r.buffers.dataBuf.capacity()) {
                    // A large kept part goes to the row with its buffer (nothing reads dataBuf
                    // again before the next message clears it); the direction starts a new one
                    // of the same size.
                    const std::size_t capacity = r.buffers.dataBuf.capacity();
                    row->dataBytes.swap(r.buffers.dataBuf);
                    row->dataBytes.resize(kept);
                    r.buffers.dataBuf.clear();
                    r.buffers.dataBuf.reserve(capacity);
                } else {
                    row->dataBytes.assign(r.buffers.dataBuf.begin(), r.buffers.dataBuf.begin() + static_cast<std::ptrdiff_t>(kept));
                }
                cols[ColPatient] = scan.patient;
                cols[ColStudy] = scan.study;
            }
        }
    }

    // Query keys of C-FIND, C-MOVE and C-GET requests.
    if (reason.empty() && (field == 0x0020 || field == 0x0021 || field == 0x0010)) {
        const std::string keys = KeysText(row->dataBytes, row->transferSyntax);
        if (!keys.empty()) cols[ColStatus] = (field == 0x0020 ? "Query: " : "Retrieve: ") + keys;
    }

    if (isResponse) {
        const auto it = d.pendingRqs.find(answerKey);
        if (it != d.pendingRqs.end()) {
            const PendingRq& q = it->second;
            // Some peers leave the Affected SOP Class UID out of their responses.
            if (cols[ColSopClass].empty()) cols[ColSopClass] = q.sopClassText;
            if (cmd.sopClassUid.empty()) row->sopClassUid = q.sopClassUid;
            const double duration = r.message.start - q.start;
            cols[ColDuration] = DurationText(duration);
            row->duration = duration;
            row->requestSeq = q.rowSeq;
            if (final) {
                row->timingText = TimingText(q, r.message.start);
                AddWaitSpan(d, q.start, r.message.start);
                if (r.message.start > d.lastAnswerTime) d.lastAnswerTime = r.message.start;
                if ((field & 0x7FFF) == 0x0001 && q.dataLength >= MinRateBytes && duration > MinRateSeconds)
                    cols[ColSize] = RateText(static_cast<double>(q.dataLength) / BytesPerMiB / duration) + " MB/s";
                d.pendingRqs.erase(it);
            }
        }
    } else if (field != 0x0FFF && reason.empty()) {
        const std::uint32_t key = (static_cast<std::uint32_t>(s) << 16) | cmd.messageId;
        PendingRq& q = d.pendingRqs[key];
        q = PendingRq{};
        q.start = r.message.start;
        q.commandText = cols[ColCommand];
        q.sopClassText = cols[ColSopClass];
        q.rowSeq = row->seq;
        q.commandField = field;
        q.sopClassUid = cmd.sopClassUid;
        q.dataLength = r.message.dataLength;
        q.hasDataSet = row->hasDataSet;
        q.end = r.message.end;
        q.retransmissions = c.dir[s].retransmissions - r.message.retransAtStart;
        q.segments = c.dir[s].segments - r.message.segmentsAtStart;
        q.stalls = c.dir[1 - s].zeroWindowCount - r.message.stallsAtStart;
        q.stallTime = StallTime(c, 1 - s, r.message.end) - r.message.stallTimeAtStart;
        q.matches = 0;
        ++d.cmdCounts[field];
        d.dataSetBytes[s] += r.message.dataLength;
        if (d.firstRequestTime == 0 || d.firstRequestTime > r.message.start) d.firstRequestTime = r.message.start;
    } else if (field != 0x0FFF) {
        // A request cut before its end still counts in the traffic summary, with what it sent.
        ++d.cmdCounts[field];
        ++d.incompleteCount;
        d.dataSetBytes[s] += r.message.dataLength;
    }

    // Nothing reads the command's SOP Class UID after its message: the row takes it.
    if (!cmd.sopClassUid.empty()) row->sopClassUid = std::move(r.message.cmd.sopClassUid);
    AddRow(std::move(row));
}

}  // namespace lt
