// DIMSE message assembly from PDV items: command and data set fragments, the pixel data range
// and the command fields.
#include "decoder/DicomDecoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "decoder/Identifiers.h"
#include "vocabulary/CommandFields.h"

namespace lt {

namespace {

constexpr std::size_t MaxCommandBytes = 65'536;
constexpr std::size_t MaxKeptDataBytes = 1'048'576;
constexpr std::size_t PixelSearchLimit = 65'536;

}  // namespace

void DicomDecoder::PdvBegin(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    const std::uint8_t control = r.frame.pdvHdr[5];
    r.assembly.pdvIsCommand = (control & 1) != 0;
    r.assembly.pdvIsLast = (control & 2) != 0;
    r.assembly.pdvSkip = false;
    r.pixelRange.set = false;

    if (!r.assembly.pdvIsCommand) {
        r.assembly.cmdDropped = false;
        if (!r.assembly.msgOpen || !r.assembly.cmdDone) r.assembly.pdvSkip = true;
        return;
    }
    // The rest of a command that was dropped for its size is no new message.
    if (r.assembly.cmdDropped) {
        r.assembly.pdvSkip = true;
        if (r.assembly.pdvIsLast) r.assembly.cmdDropped = false;
        return;
    }
    if (r.assembly.msgOpen && !r.assembly.cmdDone) return;
    if (r.assembly.msgOpen && r.assembly.cmdDone) EmitMessage(c, d, s, "a new command started before the data set ended");

    r.assembly.msgOpen = true;
    r.assembly.cmdDone = false;
    ClearMessage(r);
    r.message.pcId = r.frame.pdvHdr[4];
    r.message.start = t;
    r.message.retransAtStart = c.dir[s].retransmissions;
    r.message.segmentsAtStart = c.dir[s].segments;
    r.message.stallsAtStart = c.dir[1 - s].zeroWindowCount;
    r.message.stallTimeAtStart = StallTime(c, 1 - s, t);
}

void DicomDecoder::PdvData(const TcpConn& c, ConnDec& d, int s, const std::uint8_t* bytes, std::size_t n,
                           std::uint32_t seq) {
    DirDec& r = d.dirs[s];
    if (r.assembly.pdvSkip) return;
    if (r.assembly.pdvIsCommand) {
        if (r.buffers.cmdBuf.size() + n <= MaxCommandBytes) {
            r.buffers.cmdBuf.insert(r.buffers.cmdBuf.end(), bytes, bytes + n);
        } else {
            r.assembly.pdvSkip = true;
            r.assembly.msgOpen = false;
            r.assembly.cmdDropped = !r.assembly.pdvIsLast;
        }
        return;
    }
    if (!r.assembly.msgOpen) return;
    r.message.dataLength += n;
    if (events_) {
        DataSetFragment fragment;
        fragment.bytes = {bytes, n};
        fragment.offset = r.message.dataLength - n;
        fragment.restored = c.dir[s].Restored(seq, static_cast<std::uint32_t>(n));
        events_->DataSetBytes(c, s, fragment);
    }
    const bool search = !r.message.pixelFound && r.buffers.dataBuf.size() < PixelSearchLimit;
    if (r.buffers.dataBuf.size() < MaxKeptDataBytes) {
        const std::size_t take = std::min(n, MaxKeptDataBytes - r.buffers.dataBuf.size());
        r.buffers.dataBuf.insert(r.buffers.dataBuf.end(), bytes, bytes + take);
    }
    if (search) LocatePixelData(d, r);
}

bool DicomDecoder::SearchEncoding(const ConnDec& d, DirDec& r, bool& explicitVR, bool& bigEndian) {
    const auto it = d.pcs.find(r.message.pcId);
    if (it != d.pcs.end() && it->second.result == 0 && !it->second.acceptedTs.empty()) {
        const std::string& ts = it->second.acceptedTs;
        explicitVR = ts != ImplicitLittleUid;
        bigEndian = ts == ExplicitBigUid;
        return ts != DeflatedUid;
    }
    if (!GuessesSyntax(d, r.message.pcId)) return false;
    // Guessed once the first bytes tell; a deflated data set is searched no further.
    GuessedSyntax& guess = r.message.searchGuess;
    if (guess == GuessedSyntax::None) guess = GuessDataSetSyntax(r.buffers.dataBuf, 0).syntax;
    explicitVR = guess != GuessedSyntax::ImplicitLittle;
    bigEndian = guess == GuessedSyntax::ExplicitBig;
    return guess != GuessedSyntax::None && guess != GuessedSyntax::Deflated;
}

void DicomDecoder::LocatePixelData(const ConnDec& d, DirDec& r) {
    bool explicitVR = false;
    bool bigEndian = false;
    if (!SearchEncoding(d, r, explicitVR, bigEndian)) return;

    // Only where the scan stops at the top level: the Pixel Data of an icon inside a sequence
    // is not the image.
    std::uint32_t length = 0;
    std::size_t header = 0;
    if (FindPixelData(r.buffers.dataBuf, explicitVR, bigEndian, r.message.pixelScan, length, header) != PixelSearch::Found) return;
    const std::size_t at = r.message.pixelScan.offset;
    const std::size_t h = explicitVR ? 12 : 8;
    if (r.buffers.dataBuf.size() < at + h || header != h) return;
    const std::uint8_t* p = r.buffers.dataBuf.data() + at;
    const bool tagOk = bigEndian ? (p[0] == 0x7F && p[1] == 0xE0 && p[2] == 0x00 && p[3] == 0x10)
                                 : (p[0] == 0xE0 && p[1] == 0x7F && p[2] == 0x10 && p[3] == 0x00);
    if (!tagOk) return;
    if (explicitVR) {
        const bool vrOk = (p[4] == 'O' && (p[5] == 'B' || p[5] == 'W')) || (p[4] == 'U' && p[5] == 'N');
        if (!vrOk) return;
    }
    r.message.pixelFound = true;
    r.message.pixelOffset = static_cast<std::uint32_t>(at + h);
    r.message.pixelLength = length;
}

void DicomDecoder::PdvMark(DirDec& r, std::uint32_t nextSeq) {
    r.pixelRange.set = false;
    if (r.frame.state != FrameState::InPData || r.frame.pdvHdrCount != 6 || r.assembly.pdvIsCommand || r.assembly.pdvSkip || !r.assembly.msgOpen ||
        !r.message.pixelFound || r.frame.pdvLeft == 0)
        return;
    const std::uint64_t start = r.message.pixelOffset > r.message.dataLength ? r.message.pixelOffset - r.message.dataLength : 0;
    if (start >= r.frame.pdvLeft) return;
    std::uint64_t end = r.frame.pdvLeft;
    // A Pixel Data value of defined length ends before what follows it (padding, signatures,
    // private groups), which stays in the recording.
    if (r.message.pixelLength != 0xFFFFFFFFu) {
        const std::uint64_t valueEnd = std::uint64_t{r.message.pixelOffset} + r.message.pixelLength;
        if (valueEnd <= r.message.dataLength) return;
        end = std::min(end, valueEnd - r.message.dataLength);
        if (end <= start) return;
    }
    r.pixelRange.start = nextSeq + static_cast<std::uint32_t>(start);
    r.pixelRange.end = nextSeq + static_cast<std::uint32_t>(end);
    r.pixelRange.set = true;
}

void DicomDecoder::PdvEnd(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    if (r.assembly.pdvSkip || !r.assembly.pdvIsLast || !r.assembly.msgOpen) return;
    if (r.assembly.pdvIsCommand) {
        r.assembly.cmdDone = true;
        ParseCommand(r);
        LearnContext(c, d, s, r.message.start);
        if (events_) RaiseMessageStarted(c, d, s, r.message.start);
        if (r.message.cmd.dataSetType != NoDataSet) return;
    }
    r.message.end = t;
    EmitMessage(c, d, s, "");
    r.assembly.msgOpen = false;
}

namespace {

// The command elements ParseCommand reads, as FindTag finds them: the first top-level one of
// each tag.
enum CmdElementIndex : int {
    CmdAffectedSopClass,
    CmdRequestedSopClass,
    CmdCommandField,
    CmdMessageId,
    CmdRespondedId,
    CmdMoveDestination,
    CmdDataSetType,
    CmdStatus,
    CmdErrorComment,
    CmdRemaining,
    CmdCompleted,
    CmdFailed,
    CmdWarning,
    CmdAffectedSopInstance,
    CmdRequestedSopInstance,
    CmdElementCount,
};

constexpr std::uint16_t CmdElementTags[CmdElementCount] = {
    0x0002, 0x0003, 0x0100, 0x0110, 0x0120, 0x0600, 0x0800, 0x0900, 0x0902, 0x1020, 0x1021, 0x1022, 0x1023,
    0x1000, 0x1001,
};

int CmdElementOf(std::uint16_t element) {
    switch (element) {
        case 0x0002: return CmdAffectedSopClass;
        case 0x0003: return CmdRequestedSopClass;
        case 0x0100: return CmdCommandField;
        case 0x0110: return CmdMessageId;
        case 0x0120: return CmdRespondedId;
        case 0x0600: return CmdMoveDestination;
        case 0x0800: return CmdDataSetType;
        case 0x0900: return CmdStatus;
        case 0x0902: return CmdErrorComment;
        case 0x1020: return CmdRemaining;
        case 0x1021: return CmdCompleted;
        case 0x1022: return CmdFailed;
        case 0x1023: return CmdWarning;
        case 0x1000: return CmdAffectedSopInstance;
        case 0x1001: return CmdRequestedSopInstance;
        default: return -1;
    }
}

struct CmdElement {
    bool present = false;
    std::uint32_t length = 0;                // as in the header; kUndefinedLength possible
    std::span<const std::uint8_t> value;     // the value bytes; empty for length 0 or undefined
};
using CmdElements = std::array<CmdElement, CmdElementCount>;

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// One pass over the implicit VR little endian elements of a plain command set. False for
// anything a plain command set does not hold (a header cut short, a length past the end, an
// undefined length, an item or delimiter): the caller reads those with the data set reader,
// which knows what to make of them.
bool ScanCommandElements(std::span<const std::uint8_t> bytes, CmdElements& found) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        if (left < 8) return false;
        const std::uint16_t group = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        const std::uint16_t element = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        const std::uint32_t length = Le32(p + 4);
        p += 8;
        left -= 8;
        if (group == 0 && element == 0 && length == 0) return true;  // padding: the rest is ignored
        if (length == kUndefinedLength || length > left || group == 0xFFFE) return false;
        if (group == 0) {
            const int index = CmdElementOf(element);
            if (index >= 0 && !found[index].present) found[index] = CmdElement{true, length, {p, length}};
        }
        p += length;
        left -= length;
    }
    return true;
}

// The same elements from the data set reader, for the command sets the scan leaves to it; the
// values point into `obj`.
void ReadCommandElements(std::span<const std::uint8_t> bytes, DcmObj& obj, CmdElements& found) {
    BufData reader(bytes, false);
    ReadDataSet(reader, obj);  // implicit VR little endian, whatever the presentation context says
    for (int i = 0; i < CmdElementCount; ++i) {
        if (const DcmTag* tag = FindTag(obj, 0x0000, CmdElementTags[i])) {
            found[i] = CmdElement{true, tag->length, tag->Value()};
        }
    }
}

// What GetText gives: the value's text, empty when absent or without value bytes.
std::string CmdText(const CmdElement& e) { return e.present && !e.value.empty() ? ValueText(e.value) : std::string(); }

// CmdText into `out`.
void AssignCmdText(std::string& out, const CmdElement& e) {
    if (e.present && !e.value.empty())
        AssignValueText(out, e.value);
    else
        out.clear();
}

// What GetUS gives: the value when it is exactly 2 bytes long, else 0.
std::uint16_t CmdUS(const CmdElement& e) {
    if (!e.present || e.length != 2 || e.value.size() != 2) return 0;
    return static_cast<std::uint16_t>(e.value[0] | e.value[1] << 8);
}

bool HasUS(const CmdElement& e) { return e.present && e.length == 2 && e.value.size() == 2; }

// The command elements of a command set; the values point into `bytes` or `obj`.
[[gnu::always_inline]] inline void FindCommandElements(std::span<const std::uint8_t> bytes, std::optional<DcmObj>& obj, CmdElements& found) {
    if (!ScanCommandElements(bytes, found)) {
        found = CmdElements{};
        ReadCommandElements(bytes, obj.emplace(), found);
    }
}

}  // namespace

void DicomDecoder::RaiseMessageStarted(const TcpConn& c, const ConnDec& d, int s, double t) {
    const DirDec& r = d.dirs[s];
    const CmdInfo& cmd = r.message.cmd;
    // The SOP Instance UID is read only for the sink: the rows do not show it.
    std::string instance;
    if (!r.buffers.cmdBuf.empty()) {
        CmdElements found;
        std::optional<DcmObj> obj;
        FindCommandElements(r.buffers.cmdBuf, obj, found);
        instance = CmdText(found[CmdAffectedSopInstance]);
        if (instance.empty()) instance = CmdText(found[CmdRequestedSopInstance]);
    }
    MessageFacts facts;
    facts.commandField = cmd.commandField;
    facts.messageId = cmd.messageId;
    facts.respondedId = cmd.respondedId;
    facts.hasMessageId = cmd.hasMessageId;
    facts.hasRespondedId = cmd.hasRespondedId;
    facts.hasStatus = cmd.hasStatus;
    facts.status = cmd.statusUnreadable ? 0 : cmd.status;
    facts.sopClassUid = cmd.sopClassUid;
    facts.sopInstanceUid = instance;
    facts.presentationContextId = r.message.pcId;
    facts.hasDataSet = cmd.dataSetType != NoDataSet;
    facts.contextLearnt = GuessesSyntax(d, r.message.pcId);
    events_->MessageStarted(c, s, t, facts);
}

void DicomDecoder::ParseCommand(DirDec& r) {
    CmdInfo& cmd = r.message.cmd;
    cmd = CmdInfo{};
    if (r.buffers.cmdBuf.empty()) return;
    CmdElements found;
    std::optional<DcmObj> obj;
    FindCommandElements(r.buffers.cmdBuf, obj, found);

    // Written into the room of the message before's UID.
    AssignCmdText(cmd.sopClassUid, found[CmdAffectedSopClass]);
    if (cmd.sopClassUid.empty()) AssignCmdText(cmd.sopClassUid, found[CmdRequestedSopClass]);
    cmd.commandField = CmdUS(found[CmdCommandField]);
    cmd.messageId = CmdUS(found[CmdMessageId]);
    cmd.respondedId = CmdUS(found[CmdRespondedId]);
    cmd.hasMessageId = HasUS(found[CmdMessageId]);
    cmd.hasRespondedId = HasUS(found[CmdRespondedId]);
    cmd.moveDestination = CmdText(found[CmdMoveDestination]);
    if (found[CmdDataSetType].present) cmd.dataSetType = CmdUS(found[CmdDataSetType]);
    if (const CmdElement& status = found[CmdStatus]; status.present) {
        cmd.hasStatus = true;
        if (status.length == 2 && status.value.size() == 2) {
            cmd.status = CmdUS(status);
        } else {
            // Read as 0 it would show a failed response as "0000 Success".
            cmd.statusUnreadable = true;
            cmd.statusLength = status.length == kUndefinedLength ? 0 : status.length;
        }
    }
    cmd.errorComment = CmdText(found[CmdErrorComment]);
    if (found[CmdCompleted].present || found[CmdRemaining].present) {
        if (found[CmdRemaining].present) cmd.subOpText = "remaining " + std::to_string(CmdUS(found[CmdRemaining])) + ", ";
        cmd.subOpText += "completed " + std::to_string(CmdUS(found[CmdCompleted])) + ", failed " +
                         std::to_string(CmdUS(found[CmdFailed])) + ", warning " +
                         std::to_string(CmdUS(found[CmdWarning]));
    }
}

}  // namespace lt
