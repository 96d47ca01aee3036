// Framing of one direction into PDUs and PDV items, and the hunt for a PDU boundary.
#include "decoder/DicomDecoder.h"

#include <algorithm>
#include <cstring>

namespace lt {

namespace {

constexpr std::uint32_t MaxAssociatePdu = 1'048'576;
constexpr std::uint64_t MaxUnfilteredHunt = 4'194'304;
constexpr std::size_t HuntCarry = 11;  // a P-DATA-TF candidate needs 12 bytes; fewer are carried to the next scan
constexpr int MaxHuntItems = 64;       // PDV items a P-DATA-TF candidate may hold
// Carried bytes are scanned again joined to the first new ones, which hold the item headers
// that follow a candidate.
constexpr std::size_t HuntJoinedHead = 52;
constexpr std::size_t HuntJoined = 1024;

std::uint32_t Be32(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Whether a PDU the hunt can take starts at b, with `avail` bytes from b on: an A-RELEASE-RQ/RP
// (10 bytes), or a P-DATA-TF whose PDV items fill it exactly, each item with a valid header (an
// odd presentation context ID, a message control header of 0 to 3). Some peers put a command and
// its data set into one P-DATA-TF. Item headers past the bytes at hand make no boundary: the hunt
// takes a later PDU.
bool IsBoundary(const std::uint8_t* b, std::size_t avail) {
    if (avail < 10 || b[1] != 0) return false;
    if (b[0] == 5 || b[0] == 6) return Be32(b + 2) == 4 && Be32(b + 6) == 0;
    if (b[0] != 4) return false;
    const std::uint64_t len = Be32(b + 2);
    std::uint64_t used = 0;  // bytes of the PDU body that whole items cover
    for (int items = 0; items < MaxHuntItems; ++items) {
        const std::uint64_t at = 6 + used;  // the item header's offset from b
        if (at + 6 > avail) return false;
        const std::uint32_t item = Be32(b + at);
        if (item < 2 || (b[at + 4] & 1) == 0 || b[at + 5] > 3) return false;
        used += 4 + std::uint64_t{item};
        if (used == len) return true;
        if (used > len) return false;
    }
    return false;
}

constexpr const char* TlsStatus = "Encrypted (TLS), not decodable";
constexpr const char* TlsDetails =
    "This connection is encrypted with TLS: its content (DICOM or HTTP) cannot be seen.";

}  // namespace

void DicomDecoder::ResetDir(DirDec& r, FrameState state) {
    r.frame = Framing{};
    r.frame.state = state;
    r.assembly = Assembly{};
    r.pixelRange = PixelRange{};
    ClearMessage(r);
}

void DicomDecoder::LoseStream(const TcpConn& c, ConnDec& d, int s, std::string_view reason) {
    DirDec& r = d.dirs[s];
    if (events_ && r.assembly.msgOpen && r.assembly.cmdDone) events_->MessageEnded(c, s, MessageOutcome::Lost, reason);
    ResetDir(r, FrameState::Hunting);
}

void DicomDecoder::ClearMessage(DirDec& r) {
    r.message = Message{};
    r.buffers.Clear();
}

bool DicomDecoder::LooksLikeTls(const std::uint8_t* b) {
    return b[0] >= 20 && b[0] <= 23 && b[1] == 3 && b[2] <= 4;
}

bool DicomDecoder::CheckPduHeader(TcpConn& c, ConnDec& d, int s, double t) {
    DirDec& r = d.dirs[s];
    const std::uint8_t type = r.frame.hdr[0];
    const std::uint32_t len = Be32(r.frame.hdr.data() + 2);
    bool valid = false;
    switch (type) {
    case 1:
    case 2: valid = len >= 68 && len <= MaxAssociatePdu; break;
    case 3:
    case 5:
    case 6:
    case 7: valid = len == 4; break;
    case 4: valid = len > 5; break;
    default: break;
    }
    // A connection seen from its start must open with an A-ASSOCIATE-RQ from the client. When
    // the client's first bytes were missed (held back behind a hole, or announced by OnGap),
    // the connection counts as joined in the middle.
    const TcpDir& client = c.dir[0];
    const bool clientStartMissing = client.bytes == 0 && !client.pending.empty();
    const bool fromStart = c.synSeen && !d.startLost && !clientStartMissing;
    if (valid && !d.isDicom && fromStart) valid = type == 1 && s == 0;
    if (valid) {
        d.isDicom = true;
        return true;
    }
    if (d.isDicom || !fromStart) {
        LoseStream(c, d, s, "an invalid PDU header");
        return false;
    }
    d.stopped = true;
    if (!ports.empty()) {
        if (r.frame.hdr[0] == 22 && r.frame.hdr[1] == 3)
            AddRow(NewRow(EventKind::TlsEncrypted, c, d, s, t, "TLS", TlsStatus, RowKind::Info, TlsDetails));
        else
            AddRow(NewRow(EventKind::NotDicom,
                          c, d, s, t, "Not DICOM", "The connection does not start with an A-ASSOCIATE-RQ", RowKind::Info,
                          "The first bytes of this connection are not a DICOM A-ASSOCIATE-RQ. Another protocol is "
                          "using this port."));
    }
    return false;
}

std::int64_t DicomDecoder::Hunt(const DirDec& r, const std::uint8_t* bytes, std::size_t n) const {
    const std::vector<std::uint8_t>& carry = r.frame.huntBytes;
    const std::size_t h = carry.size();
    // Offsets that start in the carry: their bytes may continue into `bytes`.
    if (h > 0) {
        std::uint8_t joined[HuntJoined];
        const std::size_t head = std::min(h, HuntJoinedHead);
        const std::size_t skip = h - head;  // never more than a few bytes are carried
        const std::size_t tail = std::min(n, sizeof joined - head);
        std::memcpy(joined, carry.data() + skip, head);
        std::memcpy(joined + head, bytes, tail);
        for (std::size_t i = 0; i < head && i + 10 <= head + tail; ++i)
            if (IsBoundary(joined + i, head + tail - i)) return static_cast<std::int64_t>(skip + i);
    }
    if (n >= 10) {
        const std::uint8_t* const last = bytes + (n - 10);
        for (const std::uint8_t* b = bytes; b <= last; ++b) {
            if (b[1] == 0 && b[0] >= 4 && b[0] <= 6 && IsBoundary(b, static_cast<std::size_t>(bytes + n - b)))
                return static_cast<std::int64_t>(h + static_cast<std::size_t>(b - bytes));
        }
    }
    return -1;
}

void DicomDecoder::FeedDirection(TcpConn& c, ConnDec& d, int s, const std::uint8_t* bytes, std::uint32_t n, double t) {
    DirDec& r = d.dirs[s];
    // After a boundary found inside the hunt carry, the carried bytes from the boundary on are
    // framed first, then `bytes`: the framing re-enters in place, without recursion.
    std::uint8_t carry[64];
    std::size_t carryLen = 0;
    std::size_t carryPos = 0;
    const std::uint8_t* p = bytes;
    std::size_t left = n;

    while (!d.stopped) {
        const std::size_t carryLeft = carryLen - carryPos;
        if (carryLeft == 0 && left == 0) break;
        const bool fromCarry = carryLeft > 0;
        const std::uint8_t* cur = fromCarry ? carry + carryPos : p;
        const std::size_t avail = fromCarry ? carryLeft : left;
        const std::size_t remaining = carryLeft + left;
        std::size_t used = 0;

        switch (r.frame.state) {
        case FrameState::AwaitHeader: {
            used = std::min<std::size_t>(6u - r.frame.hdrCount, avail);
            std::memcpy(r.frame.hdr.data() + r.frame.hdrCount, cur, used);
            r.frame.hdrCount = static_cast<std::uint8_t>(r.frame.hdrCount + used);
            if (r.frame.hdrCount < 6) break;
            const std::array<std::uint8_t, 6> hdr = r.frame.hdr;
            if (CheckPduHeader(c, d, s, t)) {
                r.frame.pduType = hdr[0];
                r.frame.pduLeft = Be32(hdr.data() + 2);
                if (r.frame.pduType == 4) {
                    r.frame.state = FrameState::InPData;
                    r.frame.pdvHdrCount = 0;
                    r.frame.pdvLeft = 0;
                } else {
                    r.frame.state = FrameState::InPdu;
                    r.frame.pduBytes.assign(hdr.begin(), hdr.end());
                }
            } else if (r.frame.state == FrameState::Hunting) {
                r.frame.huntBytes.assign(hdr.begin() + 1, hdr.end());
            }
            break;
        }

        case FrameState::InPData: {
            bool headerDone = false;
            if (r.frame.pdvHdrCount < 6) {
                if (r.frame.pdvHdrCount == 0 && r.frame.pduLeft < 6) {
                    LoseStream(c, d, s, "an invalid PDV item");
                    break;
                }
                used = std::min<std::size_t>(6u - r.frame.pdvHdrCount, avail);
                std::memcpy(r.frame.pdvHdr.data() + r.frame.pdvHdrCount, cur, used);
                r.frame.pdvHdrCount = static_cast<std::uint8_t>(r.frame.pdvHdrCount + used);
                r.frame.pduLeft -= static_cast<std::uint32_t>(used);
                if (r.frame.pdvHdrCount < 6) break;
                const std::uint32_t len = Be32(r.frame.pdvHdr.data());
                if (len < 2 || r.frame.pduLeft < len - 2) {
                    LoseStream(c, d, s, "an invalid PDV item");
                    break;
                }
                r.frame.pdvLeft = len - 2;
                PdvBegin(c, d, s, t);
                headerDone = true;
            }
            bool passed = false;
            if (r.frame.pdvLeft > 0 && avail > used) {
                const std::size_t m = std::min<std::size_t>(r.frame.pdvLeft, avail - used);
                const std::uint32_t seq = r.streamEnd - static_cast<std::uint32_t>(remaining - used);
                PdvData(c, d, s, cur + used, m, seq);
                MarkDataBytes(c, d, s, seq, m);
                r.frame.pdvLeft -= static_cast<std::uint32_t>(m);
                r.frame.pduLeft -= static_cast<std::uint32_t>(m);
                used += m;
                passed = true;
            }
            if (headerDone || passed) {
                PdvMark(r, r.streamEnd - static_cast<std::uint32_t>(remaining - used));
                if (r.frame.pdvHdrCount == 6 && r.frame.pdvLeft == 0) {
                    PdvEnd(c, d, s, t);
                    r.frame.pdvHdrCount = 0;
                    if (r.frame.pduLeft == 0) {
                        r.frame.state = FrameState::AwaitHeader;
                        r.frame.hdrCount = 0;
                    }
                }
            }
            break;
        }

        case FrameState::InPdu: {
            used = std::min<std::size_t>(r.frame.pduLeft, avail);
            r.frame.pduBytes.insert(r.frame.pduBytes.end(), cur, cur + used);
            r.frame.pduLeft -= static_cast<std::uint32_t>(used);
            if (r.frame.pduLeft == 0) {
                HandleAssocPdu(c, d, s, t);
                r.frame.pduBytes.clear();
                r.frame.state = FrameState::AwaitHeader;
                r.frame.hdrCount = 0;
            }
            break;
        }

        case FrameState::Hunting: {
            if (r.huntTotal < 3 && !d.isDicom) {
                // The first three bytes hunted through decide, however they were cut into deliveries.
                std::size_t k = r.huntTotal;
                for (std::size_t i = 0; k < 3 && i < remaining; ++i, ++k)
                    r.huntFirst[k] = i < carryLeft ? cur[i] : p[i - carryLeft];
                if (k == 3 && LooksLikeTls(r.huntFirst)) {
                    d.stopped = true;
                    if (!ports.empty()) AddRow(NewRow(EventKind::TlsEncrypted,
                                                      c, d, s, t, "TLS", TlsStatus, RowKind::Info, TlsDetails));
                    return;
                }
            }
            // Carried bytes join the hunt buffer; the new bytes are scanned where they lie.
            if (fromCarry) {
                r.frame.huntBytes.insert(r.frame.huntBytes.end(), cur, cur + carryLeft);
                carryPos = carryLen;
            }
            r.huntTotal += remaining;
            const std::int64_t found = Hunt(r, p, left);
            if (found < 0) {
                MarkHunted(c, d, s, r.streamEnd - static_cast<std::uint32_t>(left), left > HuntCarry ? left - HuntCarry : 0);
                const std::size_t h = r.frame.huntBytes.size();
                if (left >= HuntCarry) {
                    r.frame.huntBytes.assign(p + (left - HuntCarry), p + left);
                } else {
                    const std::size_t keep = std::min(h, HuntCarry - left);
                    r.frame.huntBytes.erase(r.frame.huntBytes.begin(), r.frame.huntBytes.begin() + static_cast<std::ptrdiff_t>(h - keep));
                    r.frame.huntBytes.insert(r.frame.huntBytes.end(), p, p + left);
                }
                if (ports.empty() && !d.isDicom && r.huntTotal > MaxUnfilteredHunt) d.stopped = true;
                return;
            }
            const std::size_t at = static_cast<std::size_t>(found);
            const std::size_t h = r.frame.huntBytes.size();
            if (at < h) {
                carryLen = std::min(h - at, sizeof carry);
                std::memcpy(carry, r.frame.huntBytes.data() + at, carryLen);
                carryPos = 0;
            } else {
                MarkHunted(c, d, s, r.streamEnd - static_cast<std::uint32_t>(left), at - h);
                p += at - h;
                left -= at - h;
            }
            ResetDir(r, FrameState::AwaitHeader);
            r.huntTotal = 0;
            d.isDicom = true;
            continue;
        }
        }

        if (fromCarry)
            carryPos += used;
        else {
            p += used;
            left -= used;
        }
    }
}

}  // namespace lt
