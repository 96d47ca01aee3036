// The row of one DIMSE message: status, identifiers, query keys, pairing with its request,
// duration, transfer rate and the statistics of the association.
#include "decoder/DicomDecoder.h"

#include <algorithm>
#include <array>

#include "decoder/Identifiers.h"
#include "vocabulary/CommandFields.h"
#include "vocabulary/DimseTexts.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace lt {

namespace {

constexpr double BytesPerMiB = 1'048'576.0;
// From this size on the kept part of a data set is handed to the row instead of copied.
constexpr std::size_t MinHandedOverBytes = 65'536;

// The names of the last few command fields, SOP class UIDs and statuses named on this thread: a request
// and its response alternate, and so do the associations of a busy capture. Each text stays
// valid until the next call.
constexpr std::size_t NamesKept = 4;

const std::string& CommandNameKept(std::uint16_t field) {
    struct Entry {
        std::uint16_t field = 0;
        std::string name;  // empty while unused
    };
    thread_local std::array<Entry, NamesKept> kept;
    thread_local std::size_t next = 0;
    for (const Entry& e : kept)
        if (e.field == field && !e.name.empty()) return e.name;
    Entry& e = kept[next];
    next = (next + 1) % NamesKept;
    e.field = field;
    e.name = CommandName(field);
    return e.name;
}

const std::string& UidNameKept(const std::string& uid) {
    struct Entry {
        std::string uid;
        std::string name;  // empty while unused
    };
    thread_local std::array<Entry, NamesKept> kept;
    thread_local std::size_t next = 0;
    for (const Entry& e : kept)
        if (!e.name.empty() && e.uid == uid) return e.name;
    Entry& e = kept[next];
    next = (next + 1) % NamesKept;
    e.uid = uid;
    e.name = UidName(uid);
    return e.name;
}

const std::string& StatusTextKept(std::uint16_t status, std::uint16_t field) {
    struct Entry {
        std::uint16_t status = 0;
        std::uint16_t field = 0;
        std::string text;  // empty while unused
    };
    thread_local std::array<Entry, NamesKept> kept;
    thread_local std::size_t next = 0;
    for (const Entry& e : kept)
        if (e.status == status && e.field == field && !e.text.empty()) return e.text;
    Entry& e = kept[next];
    next = (next + 1) % NamesKept;
    e.status = status;
    e.field = field;
    e.text = StatusText(status, field);
    return e.text;
}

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

// The pending request a response of side s answers.
std::uint32_t AnswerKey(int s, std::uint16_t respondedId) {
    return (static_cast<std::uint32_t>(1 - s) << 16) | respondedId;
}

std::string MatchText(std::int32_t m) {
    return " (" + std::to_string(m) + (m == 1 ? " match)" : " matches)");
}

}  // namespace

void DicomDecoder::EmitMessage(TcpConn& c, ConnDec& d, int s, std::string_view reason) {
    DirDec& r = d.dirs[s];
    const CmdInfo& cmd = r.message.cmd;
    const std::uint16_t field = cmd.commandField;
    const bool isResponse = IsResponse(field);

    auto row = NewRow(isResponse ? EventKind::DimseResponse : EventKind::DimseRequest, c, d, s, r.message.start);
    if (detailBytes_)
        row->cmdBytes = r.buffers.cmdBuf;
    else
        row->cmdBytes.swap(r.buffers.cmdBuf);  // given back after AddRow
    row->hasDataSet = cmd.dataSetType != NoDataSet;
    row->dataSetLength = r.message.dataLength;
    row->differText = TakeDifferText(c, r, s);
    row->commandField = field;
    if (cmd.hasMessageId) row->messageId = cmd.messageId;
    if (cmd.hasRespondedId) row->respondedId = cmd.respondedId;
    row->incomplete = !reason.empty();
    row->cols[ColCommand] = CommandNameKept(field);
    if (field == CMoveRq && !cmd.moveDestination.empty()) row->cols[ColCommand] += " to " + cmd.moveDestination;
    if (!cmd.sopClassUid.empty()) row->cols[ColSopClass] = UidNameKept(cmd.sopClassUid);

    // A pending status is never final, also when the message is incomplete.
    const bool final = !(isResponse && cmd.hasStatus && !cmd.statusUnreadable && StatusClass(cmd.status) == StatusPending);
    row->finalResponse = isResponse && final;
    SetStatusColumn(*row, d, s, reason);
    if (row->hasDataSet) SetDataSetColumns(*row, d, r);
    // Query keys of C-FIND, C-MOVE and C-GET requests.
    if (reason.empty() && (field == CFindRq || field == CMoveRq || field == CGetRq)) {
        const std::string keys = KeysText(row->dataBytes, row->transferSyntax);
        if (!keys.empty()) row->cols[ColStatus] = (field == CFindRq ? "Query: " : "Retrieve: ") + keys;
    }
    if (isResponse)
        AnswerRequest(*row, d, s, final);
    else if (field != CCancelRq)
        CountRequest(*row, c, d, s, reason.empty());
    // A response without SOP class and without its request: the class its context was learnt with.
    if (isResponse && row->cols[ColSopClass].empty()) {
        if (const auto learnt = d.learntPcs.find(r.message.pcId); learnt != d.learntPcs.end()) {
            row->cols[ColSopClass] = UidName(learnt->second.abstractSyntax);
            if (row->sopClassUid.empty()) row->sopClassUid = learnt->second.abstractSyntax;
        }
    }

    // Copied: the row's string (a spare row's) and the command's keep their room.
    if (!cmd.sopClassUid.empty()) row->sopClassUid = cmd.sopClassUid;
    AddRow(std::move(row));
    if (!detailBytes_) {
        // The row has been made: the direction's buffers take their bytes back (the data set's
        // part is cleared, as after a large part handed over).
        MsgRow& added = *newRows.back();
        added.cmdBytes.swap(r.buffers.cmdBuf);
        if (added.dataBytes.capacity() != 0) {
            added.dataBytes.swap(r.buffers.dataBuf);
            r.buffers.dataBuf.clear();
        }
    }
    if (events_) events_->MessageEnded(c, s, reason.empty() ? MessageOutcome::Complete : MessageOutcome::Incomplete, reason);
}

void DicomDecoder::SetStatusColumn(MsgRow& row, ConnDec& d, int s, std::string_view reason) {
    const CmdInfo& cmd = d.dirs[s].message.cmd;
    const std::uint16_t field = cmd.commandField;
    const bool isResponse = IsResponse(field);
    auto& cols = row.cols;
    if (isResponse && cmd.hasStatus) {
        row.hasStatus = true;
        row.status = cmd.statusUnreadable ? 0 : cmd.status;
        row.statusClass = cmd.statusUnreadable ? DimseStatusClass::Failure : StatusClassOf(StatusClass(cmd.status));
    }
    if (!reason.empty()) {
        cols[ColStatus] = "Incomplete: ";
        cols[ColStatus] += reason;
        row.kind = RowKind::Error;
    } else if (isResponse && cmd.hasStatus && cmd.statusUnreadable) {
        std::string text = "Status unreadable (" + std::to_string(cmd.statusLength) + " bytes instead of 2)";
        if (!cmd.errorComment.empty()) text += " - " + cmd.errorComment;
        cols[ColStatus] = text;
        row.kind = RowKind::Error;
        ++d.failedCount;
    } else if (isResponse && cmd.hasStatus) {
        const StatusKind kind = StatusClass(cmd.status);
        std::string& text = cols[ColStatus];
        text = StatusTextKept(cmd.status, field);
        if (!cmd.subOpText.empty()) text += " (" + cmd.subOpText + ")";
        if (field == CFindRsp) {
            const auto it = d.pendingRqs.find(AnswerKey(s, cmd.respondedId));
            if (it != d.pendingRqs.end()) {
                const std::int32_t m = it->second.matches;
                if (kind == StatusPending)
                    ++it->second.matches;
                else if (kind == StatusSuccess || kind == StatusCancel || m >= 1)
                    text += MatchText(m);
            }
        }
        if (!cmd.errorComment.empty()) text += " - " + cmd.errorComment;
        if (kind == StatusFailure || kind == StatusCancel) {
            row.kind = RowKind::Error;
            ++d.failedCount;
        } else if (kind == StatusPending) {
            row.kind = RowKind::Pending;
        }
    }
}

void DicomDecoder::SetDataSetColumns(MsgRow& row, ConnDec& d, DirDec& r) const {
    row.cols[ColSize] = CountText(r.message.dataLength);
    const auto pc = d.pcs.find(r.message.pcId);
    if (pc != d.pcs.end() && pc->second.result == 0 && !pc->second.acceptedTs.empty())
        row.transferSyntax = pc->second.acceptedTs;
    else if (GuessesSyntax(d, r.message.pcId))
        GuessDataSet(row, d, r);
    if (row.transferSyntax.empty() || row.transferSyntax == DeflatedUid) return;
    std::vector<std::uint8_t>& kept = r.buffers.dataBuf;
    const IdentifierScan scan = ScanIdentifiers(kept, row.transferSyntax);
    const std::size_t keep = std::min(scan.offset, kept.size());
    // The scan stops before a Pixel Data value cut by the size limit without seeing it whole;
    // the search made while the data set arrived has found it then.
    row.keptToPixelData = scan.atPixelData || r.message.pixelFound;
    if (!detailBytes_) {
        // Lent to the row while it is made; EmitMessage takes the buffer back.
        row.dataBytes.swap(kept);
        row.dataBytes.resize(keep);
    } else if (keep >= MinHandedOverBytes && keep * 2 >= kept.capacity()) {
        // A large kept part goes to the row with its buffer (nothing reads dataBuf again before
        // the next message clears it); the direction starts a new one of the same size.
        const std::size_t capacity = kept.capacity();
        row.dataBytes.swap(kept);
        row.dataBytes.resize(keep);
        kept.clear();
        kept.reserve(capacity);
    } else {
        row.dataBytes.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    row.cols[ColPatient] = scan.patient;
    row.cols[ColStudy] = scan.study;
}

void DicomDecoder::AnswerRequest(MsgRow& row, ConnDec& d, int s, bool final) const {
    const DirDec& r = d.dirs[s];
    const CmdInfo& cmd = r.message.cmd;
    const auto it = d.pendingRqs.find(AnswerKey(s, cmd.respondedId));
    if (it == d.pendingRqs.end()) return;
    const PendingRq& q = it->second;
    auto& cols = row.cols;
    // Some peers leave the Affected SOP Class UID out of their responses.
    if (cols[ColSopClass].empty()) cols[ColSopClass] = q.sopClassText;
    if (cmd.sopClassUid.empty()) row.sopClassUid = q.sopClassUid;
    const double start = r.message.start;
    const double duration = start - q.start;
    cols[ColDuration] = DurationText(duration);
    row.duration = duration;
    row.requestSeq = q.rowSeq;
    if (!final) return;
    if (timingTexts_) row.timingText = TimingText(q, start);
    AddWaitSpan(d, q.start, start);
    if (start > d.lastAnswerTime) d.lastAnswerTime = start;
    if (RequestField(cmd.commandField) == CStoreRq && ShowsRate(q.dataLength, duration))
        cols[ColSize] = RateText(static_cast<double>(q.dataLength) / BytesPerMiB / duration) + " MB/s";
    d.spareRq = d.pendingRqs.extract(it);
}

void DicomDecoder::CountRequest(const MsgRow& row, const TcpConn& c, ConnDec& d, int s, bool whole) {
    const DirDec& r = d.dirs[s];
    const CmdInfo& cmd = r.message.cmd;
    const std::uint16_t field = cmd.commandField;
    ++d.cmdCounts[field];
    d.dataSetBytes[s] += r.message.dataLength;
    if (!whole) {
        // A request cut before its end still counts in the traffic summary, with what it sent.
        ++d.incompleteCount;
        return;
    }
    // Every field is set below: the entry may be the one a response freed last.
    const std::uint32_t key = (static_cast<std::uint32_t>(s) << 16) | cmd.messageId;
    auto it = d.pendingRqs.find(key);
    if (it == d.pendingRqs.end() && !d.spareRq.empty()) {
        d.spareRq.key() = key;
        it = d.pendingRqs.insert(std::move(d.spareRq)).position;
    } else if (it == d.pendingRqs.end()) {
        it = d.pendingRqs.try_emplace(key).first;
    }
    PendingRq& q = it->second;
    q.start = r.message.start;
    q.commandText = row.cols[ColCommand];
    q.sopClassText = row.cols[ColSopClass];
    q.rowSeq = row.seq;
    q.commandField = field;
    q.sopClassUid = cmd.sopClassUid;
    q.dataLength = r.message.dataLength;
    q.hasDataSet = row.hasDataSet;
    q.end = r.message.end;
    q.retransmissions = c.dir[s].retransmissions - r.message.retransAtStart;
    q.segments = c.dir[s].segments - r.message.segmentsAtStart;
    q.stalls = c.dir[1 - s].zeroWindowCount - r.message.stallsAtStart;
    q.stallTime = StallTime(c, 1 - s, r.message.end) - r.message.stallTimeAtStart;
    q.matches = 0;
    if (d.firstRequestTime == 0 || d.firstRequestTime > r.message.start) d.firstRequestTime = r.message.start;
}

}  // namespace lt
