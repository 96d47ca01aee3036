// DIMSE message assembly from PDV items: command and data set fragments, the pixel data range
// and the command fields.
#include "decoder/DicomDecoder.h"

#include <algorithm>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "decoder/Identifiers.h"

namespace lt {

namespace {

constexpr std::size_t MaxCommandBytes = 65'536;
constexpr std::size_t MaxKeptDataBytes = 1'048'576;
constexpr std::size_t PixelSearchLimit = 65'536;

}  // namespace

void DicomDecoder::PdvBegin(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    const std::uint8_t control = r.pdvHdr[5];
    r.pdvIsCommand = (control & 1) != 0;
    r.pdvIsLast = (control & 2) != 0;
    r.pdvSkip = false;
    r.pixelRangeSet = false;

    if (!r.pdvIsCommand) {
        r.cmdDropped = false;
        if (!r.msgOpen || !r.cmdDone) r.pdvSkip = true;
        return;
    }
    // The rest of a command that was dropped for its size is no new message.
    if (r.cmdDropped) {
        r.pdvSkip = true;
        if (r.pdvIsLast) r.cmdDropped = false;
        return;
    }
    if (r.msgOpen && !r.cmdDone) return;
    if (r.msgOpen && r.cmdDone) EmitMessage(c, d, s, "a new command started before the data set ended");

    r.msgOpen = true;
    r.cmdDone = false;
    r.cmdBuf.clear();
    r.dataBuf.clear();
    r.dataLength = 0;
    r.pixelFound = false;
    r.pixelOffset = 0;
    r.pixelLength = 0;
    r.pixelScan = PixelScan{};
    r.msgPcId = r.pdvHdr[4];
    r.msgStart = t;
    r.msgEnd = 0;
    r.retransAtStart = c.dir[s].retransmissions;
    r.segmentsAtStart = c.dir[s].segments;
    r.stallsAtStart = c.dir[1 - s].zeroWindowCount;
    r.stallTimeAtStart = StallTime(c, 1 - s, t);
    r.cmd = CmdInfo{};
}

void DicomDecoder::PdvData(ConnDec& d, int s, const std::uint8_t* bytes, std::size_t n) {
    DirDec& r = d.dirs[s];
    if (r.pdvSkip) return;
    if (r.pdvIsCommand) {
        if (r.cmdBuf.size() + n <= MaxCommandBytes) {
            r.cmdBuf.insert(r.cmdBuf.end(), bytes, bytes + n);
        } else {
            r.pdvSkip = true;
            r.msgOpen = false;
            r.cmdDropped = !r.pdvIsLast;
        }
        return;
    }
    if (!r.msgOpen) return;
    r.dataLength += n;
    const bool search = !r.pixelFound && r.dataBuf.size() < PixelSearchLimit;
    if (r.dataBuf.size() < MaxKeptDataBytes) {
        const std::size_t take = std::min(n, MaxKeptDataBytes - r.dataBuf.size());
        r.dataBuf.insert(r.dataBuf.end(), bytes, bytes + take);
    }
    if (search) LocatePixelData(d, r);
}

void DicomDecoder::LocatePixelData(const ConnDec& d, DirDec& r) {
    const auto it = d.pcs.find(r.msgPcId);
    if (it == d.pcs.end() || it->second.result != 0 || it->second.acceptedTs.empty()) return;
    const std::string& ts = it->second.acceptedTs;
    if (ts == DeflatedUid) return;
    const bool explicitVR = ts != ImplicitLittleUid;
    const bool bigEndian = ts == ExplicitBigUid;

    // Only where the scan stops at the top level: the Pixel Data of an icon inside a sequence
    // is not the image.
    std::uint32_t length = 0;
    std::size_t header = 0;
    if (FindPixelData(r.dataBuf, explicitVR, bigEndian, r.pixelScan, length, header) != PixelSearch::Found) return;
    const std::size_t at = r.pixelScan.offset;
    const std::size_t h = explicitVR ? 12 : 8;
    if (r.dataBuf.size() < at + h || header != h) return;
    const std::uint8_t* p = r.dataBuf.data() + at;
    const bool tagOk = bigEndian ? (p[0] == 0x7F && p[1] == 0xE0 && p[2] == 0x00 && p[3] == 0x10)
                                 : (p[0] == 0xE0 && p[1] == 0x7F && p[2] == 0x10 && p[3] == 0x00);
    if (!tagOk) return;
    if (explicitVR) {
        const bool vrOk = (p[4] == 'O' && (p[5] == 'B' || p[5] == 'W')) || (p[4] == 'U' && p[5] == 'N');
        if (!vrOk) return;
    }
    r.pixelFound = true;
    r.pixelOffset = static_cast<std::uint32_t>(at + h);
    r.pixelLength = length;
}

void DicomDecoder::PdvMark(DirDec& r, std::uint32_t nextSeq) {
    r.pixelRangeSet = false;
    if (r.state != FrameState::InPData || r.pdvHdrCount != 6 || r.pdvIsCommand || r.pdvSkip || !r.msgOpen ||
        !r.pixelFound || r.pdvLeft == 0)
        return;
    const std::uint64_t start = r.pixelOffset > r.dataLength ? r.pixelOffset - r.dataLength : 0;
    if (start >= r.pdvLeft) return;
    std::uint64_t end = r.pdvLeft;
    // A Pixel Data value of defined length ends before what follows it (padding, signatures,
    // private groups), which stays in the recording.
    if (r.pixelLength != 0xFFFFFFFFu) {
        const std::uint64_t valueEnd = std::uint64_t{r.pixelOffset} + r.pixelLength;
        if (valueEnd <= r.dataLength) return;
        end = std::min(end, valueEnd - r.dataLength);
        if (end <= start) return;
    }
    r.pixelStart = nextSeq + static_cast<std::uint32_t>(start);
    r.pixelEnd = nextSeq + static_cast<std::uint32_t>(end);
    r.pixelRangeSet = true;
}

void DicomDecoder::PdvEnd(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    if (r.pdvSkip || !r.pdvIsLast || !r.msgOpen) return;
    if (r.pdvIsCommand) {
        r.cmdDone = true;
        ParseCommand(r);
        if (r.cmd.dataSetType != 0x0101) return;
    }
    r.msgEnd = t;
    EmitMessage(c, d, s, "");
    r.msgOpen = false;
}

void DicomDecoder::ParseCommand(DirDec& r) {
    CmdInfo& cmd = r.cmd;
    cmd = CmdInfo{};
    if (r.cmdBuf.empty()) return;
    BufData reader(r.cmdBuf, false);
    DcmObj obj;  // implicit VR little endian, whatever the presentation context says
    ReadDataSet(reader, obj);

    cmd.sopClassUid = GetText(obj, 0x0000, 0x0002);
    if (cmd.sopClassUid.empty()) cmd.sopClassUid = GetText(obj, 0x0000, 0x0003);
    cmd.commandField = GetUS(obj, 0x0000, 0x0100);
    cmd.messageId = GetUS(obj, 0x0000, 0x0110);
    cmd.respondedId = GetUS(obj, 0x0000, 0x0120);
    cmd.moveDestination = GetText(obj, 0x0000, 0x0600);
    if (HasTag(obj, 0x0000, 0x0800)) cmd.dataSetType = GetUS(obj, 0x0000, 0x0800);
    if (const DcmTag* status = FindTag(obj, 0x0000, 0x0900)) {
        cmd.hasStatus = true;
        if (status->length == 2 && status->data.size() == 2) {
            cmd.status = GetUS(obj, 0x0000, 0x0900);
        } else {
            // Read as 0 it would show a failed response as "0000 Success".
            cmd.statusUnreadable = true;
            cmd.statusLength = status->UndefinedLength() ? 0 : status->length;
        }
    }
    cmd.errorComment = GetText(obj, 0x0000, 0x0902);
    if (HasTag(obj, 0x0000, 0x1021) || HasTag(obj, 0x0000, 0x1020)) {
        if (HasTag(obj, 0x0000, 0x1020)) cmd.subOpText = "remaining " + std::to_string(GetUS(obj, 0x0000, 0x1020)) + ", ";
        cmd.subOpText += "completed " + std::to_string(GetUS(obj, 0x0000, 0x1021)) + ", failed " +
                         std::to_string(GetUS(obj, 0x0000, 0x1022)) + ", warning " +
                         std::to_string(GetUS(obj, 0x0000, 0x1023));
    }
}

}  // namespace lt
