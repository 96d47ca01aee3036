/*
 * Plans overwrite ranges from stream bytes that may arrive cut at any point. Data compares each
 * chunk's offset with the expected one and passes it to Step, a state machine that goes from PDU
 * headers to association bodies or item data, which is fed to set_ or zeroed. A rejected header
 * goes through LoseFraming to Hunt, which zeroes up to the next plausible PDU and hands the rest
 * back to Step. AssociateDone fills the ContextTable that ItemHeaderDone reads, so association
 * PDUs must be delivered before the data sets that depend on them. Finish must follow the last
 * chunk, because the hunt may still hold bytes.
 */
#include "sanitize/StreamScrubber.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ByteOrder.h"

namespace lt {

namespace {

// Types 3, 5, 6 and 7 are known too, but have no constant: PduHeaderDone only skips their bodies.
constexpr std::uint8_t PduAssociateRq = 1;
constexpr std::uint8_t PduAssociateAc = 2;
constexpr std::uint8_t PduData = 4;
constexpr std::uint32_t MaxDataPdu = 1u << 28;  // a P-DATA-TF longer than this is taken for lost framing

// Unknown falls to Guess. Unreadable does not get here, because ItemHeaderDone turns such a set
// into ZeroData first.
DataSetScrubber::Syntax SetSyntax(ContextTable::Syntax s) {
    switch (s) {
        case ContextTable::Syntax::Implicit: return DataSetScrubber::Syntax::ImplicitLittle;
        case ContextTable::Syntax::ExplicitLittle: return DataSetScrubber::Syntax::ExplicitLittle;
        case ContextTable::Syntax::ExplicitBig: return DataSetScrubber::Syntax::ExplicitBig;
        default: return DataSetScrubber::Syntax::Guess;
    }
}

}  // namespace

// Trailing NULs and spaces are padding and are cut first, so "1.2.840.10008.1.2" followed by a NUL
// still matches Implicit.
ContextTable::Syntax ContextTable::Of(const std::uint8_t* uid, std::size_t length) {
    std::string_view text(reinterpret_cast<const char*>(uid), length);
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    // The exact matches must come before the prefix test below: the big endian and deflated UIDs
    // begin with that prefix too and would be read as explicit little endian.
    if (text == "1.2.840.10008.1.2") return Syntax::Implicit;
    if (text == "1.2.840.10008.1.2.2") return Syntax::ExplicitBig;
    if (text == "1.2.840.10008.1.2.1.99") return Syntax::Unreadable;  // deflated
    // Every other standard syntax (explicit little endian, the compressed pixel syntaxes) encodes
    // the data set in explicit VR little endian.
    if (text.starts_with("1.2.840.10008.1.2.")) return Syntax::ExplicitLittle;
    // A syntax outside the standard prefix, such as a private one, has an unknown encoding, so its
    // data sets are zeroed instead of parsed.
    return Syntax::Unreadable;
}

// An accepted entry wins. Before any answer the proposal stands in: one proposed syntax is used as
// it is, several leave Unknown and the set is guessed.
ContextTable::Syntax ContextTable::For(std::uint8_t id) const {
    if (accepted[id] != Syntax::Unknown) return accepted[id];
    if (answered) return Syntax::Unreadable;  // a context the answer did not accept
    return proposed[id];
}

// The references are kept, so the objects must outlive the scrubber. Both directions need the same
// `contexts`, since the answer travels against the request. Without `fromStart` the first bytes
// may lie inside a PDU and inside a set, hence the hunt and joinedMidSet_.
StreamScrubber::StreamScrubber(const ScrubSettings& settings, DirPlan& plan, SanitizeSummary& summary, UidMap& uids,
                               ContextTable& contexts, bool fromStart)
    : settings_(settings),
      plan_(plan),
      summary_(summary),
      contexts_(contexts),
      set_(settings, plan, summary, uids),
      state_(fromStart ? State::PduHeader : State::Hunting),
      joinedMidSet_(!fromStart) {}

// Plans the range and counts its bytes under `why` together, so the summary agrees with the plan
// for these ranges.
void StreamScrubber::ZeroBytes(std::uint64_t offset, std::uint64_t n, ZeroReason why) {
    plan_.AddZero(offset, n);
    summary_.zeroed[static_cast<int>(why)] += n;
}

void StreamScrubber::Data(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset) {
    if (n == 0) return;
    if (started_ && offset != next_) {
        // A gap: what follows is framed only once a boundary is found again.
        if (state_ == State::Hunting) {
            // A possible boundary among the held bytes can no longer be checked across the gap, so
            // they are all given up.
            ZeroBytes(huntAt_, hunt_.size(), ZeroReason::Framing);
            hunt_.clear();
            huntScanned_ = 0;
        } else {
            LoseFraming();
        }
        joinedMidSet_ = true;
    }
    started_ = true;
    next_ = offset + n;
    Step(p, n, offset);
}

// Bytes held by the hunt are not in the plan yet; with no more input to decide them they are
// zeroed. A set still open is then closed.
void StreamScrubber::Finish() {
    if (state_ == State::Hunting) {
        ZeroBytes(huntAt_, hunt_.size(), ZeroReason::Framing);
        hunt_.clear();
    }
    EndSet();
}

// Does nothing when no set is open. A ZeroData set never called set_.Start, so it must not reach
// set_.End.
void StreamScrubber::EndSet() {
    if (setKind_ == SetKind::Command || setKind_ == SetKind::Data) set_.End();
    setKind_ = SetKind::None;
}

void StreamScrubber::LoseFraming() {
    EndSet();
    // The bytes gathered for a header or an association PDU go back into the hunt.
    hunt_.clear();
    huntScanned_ = 0;
    // hlen_ is already 0 in this state while hdr_ still holds the PDU header, so the case needs
    // its own test. The header goes in first because huntAt_ is its offset.
    if (state_ == State::Associate) {
        huntAt_ = hdrAt_;
        hunt_.assign(hdr_, hdr_ + 6);
        hunt_.insert(hunt_.end(), body_.begin(), body_.end());
    } else if (hlen_ > 0) {
        huntAt_ = hdrAt_;
        hunt_.assign(hdr_, hdr_ + hlen_);
    }
    // The first byte of what was taken for a boundary cannot start the next one.
    if (!hunt_.empty()) huntScanned_ = 1;
    body_.clear();
    hlen_ = 0;
    state_ = State::Hunting;
    joinedMidSet_ = true;
}

// p, n and offset advance together. All progress is kept in members, so a header or body may be
// split over several calls.
void StreamScrubber::Step(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset) {
    // Declared outside the loop because p points into it after a hunt and later turns still read
    // from there.
    std::vector<std::uint8_t> own;  // bytes the hunt handed back after a boundary
    while (n > 0) {
        switch (state_) {
            case State::Hunting: {
                if (hunt_.empty()) huntAt_ = offset;
                hunt_.insert(hunt_.end(), p, p + n);
                std::vector<std::uint8_t> rest;
                // The hunt has taken the whole chunk, held or zeroed. On success it sets `offset`
                // to that of the first byte in `rest`.
                if (!Hunt(rest, offset)) return;
                own.swap(rest);
                p = own.data();
                n = static_cast<std::uint32_t>(own.size());
                break;
            }
            case State::PduHeader:
            case State::ItemHeader: {
                if (hlen_ == 0) hdrAt_ = offset;
                // With 4 header bytes gathered and 10 at hand, 2 complete the header and 8 remain
                // for the next state.
                const std::uint32_t take = std::min<std::uint32_t>(n, 6 - hlen_);
                std::memcpy(hdr_ + hlen_, p, take);
                hlen_ += take;
                p += take;
                n -= take;
                offset += take;
                // A PDU's length counts its item headers but not its own 6-byte header.
                if (state_ == State::ItemHeader) pduLeft_ -= take;
                if (hlen_ < 6) return;
                if (state_ == State::PduHeader)
                    PduHeaderDone();
                else
                    ItemHeaderDone();
                break;
            }
            case State::Associate: {
                const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, pduLeft_));
                body_.insert(body_.end(), p, p + take);
                p += take;
                n -= take;
                offset += take;
                pduLeft_ -= take;
                if (pduLeft_ == 0) AssociateDone();
                break;
            }
            case State::SkipPdu: {
                const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, pduLeft_));
                p += take;
                n -= take;
                offset += take;
                pduLeft_ -= take;
                if (pduLeft_ == 0) state_ = State::PduHeader;
                break;
            }
            case State::ItemData: {
                const std::uint32_t take = std::min(n, itemLeft_);
                if (setKind_ == SetKind::ZeroData) {
                    // The same zeroing has two causes: the set's start was missed, or its syntax
                    // cannot be read.
                    ZeroBytes(offset, take, joinedMidSet_ ? ZeroReason::Framing : ZeroReason::Syntax);
                } else if (setKind_ != SetKind::None) {
                    set_.Feed(p, take, offset);
                }
                p += take;
                n -= take;
                offset += take;
                itemLeft_ -= take;
                pduLeft_ -= take;
                if (itemLeft_ == 0) {
                    // Bit 1 marks the last fragment of a set; without it the set stays open into
                    // the next item or PDU.
                    if ((itemControl_ & 2) != 0) {
                        // The end of a data set was seen, so the next one starts at a known place
                        // and can be parsed again.
                        if (setKind_ == SetKind::ZeroData && (itemControl_ & 1) == 0) joinedMidSet_ = false;
                        EndSet();
                    }
                    state_ = pduLeft_ == 0 ? State::PduHeader : State::ItemHeader;
                }
                break;
            }
        }
    }
}

void StreamScrubber::PduHeaderDone() {
    hlen_ = 0;
    pduType_ = hdr_[0];
    const std::uint32_t length = LoadBe32(hdr_ + 2);
    pduLeft_ = length;
    const bool known = pduType_ >= 1 && pduType_ <= 7 && hdr_[1] == 0;
    // A P-DATA-TF needs at least one 6-byte item header, an association PDU its 68 fixed bytes.
    // The upper limit on association PDUs also bounds what a misread length can make body_ gather.
    if (!known || (pduType_ == PduData && (length < 6 || length > MaxDataPdu)) ||
        ((pduType_ == PduAssociateRq || pduType_ == PduAssociateAc) && (length < 68 || length > MaxAssociatePdu))) {
        // Restores the count cleared above, so that LoseFraming returns these 6 bytes to the hunt:
        // a real PDU may start within them.
        hlen_ = 6;
        LoseFraming();
        return;
    }
    if (pduType_ == PduAssociateRq || pduType_ == PduAssociateAc) {
        body_.clear();
        bodyAt_ = hdrAt_ + 6;
        state_ = State::Associate;
    } else if (pduType_ == PduData) {
        state_ = State::ItemHeader;
    } else {
        // An empty body leaves nothing to skip, so the next byte already belongs to a PDU header.
        state_ = length == 0 ? State::PduHeader : State::SkipPdu;
    }
}

void StreamScrubber::ItemHeaderDone() {
    hlen_ = 0;
    const std::uint32_t length = LoadBe32(hdr_);
    itemContext_ = hdr_[4];
    itemControl_ = hdr_[5];
    // pduLeft_ already excludes the item header.
    if (length < 2 || length - 2 > pduLeft_ || (itemControl_ & 0xFC) != 0) {
        hlen_ = 6;
        LoseFraming();
        return;
    }
    // The item length includes the context id and control byte, already read. One item of length
    // 16 in a PDU of length 20 leaves itemLeft_ 14, which is also pduLeft_ (20 - 6).
    itemLeft_ = length - 2;
    const bool command = (itemControl_ & 1) != 0;
    const SetKind kind = command ? SetKind::Command : SetKind::Data;
    // A change between command and data ends the open set even if its last fragment was never
    // flagged.
    if (setKind_ != SetKind::None && (setKind_ == SetKind::Command) != command) EndSet();
    if (setKind_ == SetKind::None) {
        if (command) {
            set_.Start(DataSetScrubber::Syntax::ImplicitLittle);
            setKind_ = kind;
            // The data set after this command will be seen from its start, so it need not be
            // zeroed.
            joinedMidSet_ = false;
        } else if (joinedMidSet_) {
            setKind_ = SetKind::ZeroData;  // its start was not seen
        } else {
            const ContextTable::Syntax syntax = contexts_.For(itemContext_);
            if (syntax == ContextTable::Syntax::Unreadable) {
                setKind_ = SetKind::ZeroData;
            } else {
                set_.Start(SetSyntax(syntax));
                setKind_ = kind;
            }
        }
    }
    state_ = itemLeft_ == 0 ? (pduLeft_ == 0 ? State::PduHeader : State::ItemHeader) : State::ItemData;
    // An empty item does not pass through ItemData, so its last-fragment bit is handled here.
    if (itemLeft_ == 0 && (itemControl_ & 2) != 0) EndSet();
}

void StreamScrubber::AssociateDone() {
    state_ = State::PduHeader;
    const std::uint8_t* b = body_.data();
    const std::size_t size = body_.size();
    const bool request = pduType_ == PduAssociateRq;
    // Set even if the answer lists no context: from now on For treats unlisted ids as Unreadable.
    if (!request) contexts_.answered = true;
    // The variable items follow 68 bytes of fixed fields; PduHeaderDone has ensured that the body
    // is at least that long.
    std::size_t at = 68;
    while (at + 4 <= size) {
        const std::uint8_t type = b[at];
        const std::size_t len = LoadBe16(b + at + 2);
        const std::size_t end = std::min(size, at + 4 + len);
        if ((type == 0x20 || type == 0x21) && at + 8 <= end) {
            const std::uint8_t id = b[at + 4];
            const std::uint8_t result = b[at + 6];
            // Skips the 4-byte item header, then the id, result and reserved bytes, to reach the
            // sub-items.
            std::size_t sub = at + 8;
            int syntaxes = 0;
            ContextTable::Syntax first = ContextTable::Syntax::Unknown;
            while (sub + 4 <= end) {
                const std::size_t subLen = LoadBe16(b + sub + 2);
                if (sub + 4 + subLen > end) break;
                if (b[sub] == 0x40) {
                    if (syntaxes++ == 0) first = ContextTable::Of(b + sub + 4, subLen);
                }
                sub += 4 + subLen;
            }
            if (type == 0x20) {
                // With several syntaxes proposed, the request does not tell which will be used, so
                // the entry stays Unknown until the answer.
                contexts_.proposed[id] = syntaxes == 1 ? first : ContextTable::Syntax::Unknown;
            } else {
                // A refused context, or one accepted without naming a syntax, is marked
                // Unreadable, so its data sets are zeroed.
                contexts_.accepted[id] = result == 0 && syntaxes >= 1 ? first : ContextTable::Syntax::Unreadable;
            }
        } else if (type == 0x50) {
            // User information: the user identity's name and passcode, and the server's answer.
            std::size_t sub = at + 4;
            while (sub + 4 <= end) {
                const std::uint8_t subType = b[sub];
                const std::size_t subLen = LoadBe16(b + sub + 2);
                // An overlong length is clamped here, not rejected, so the identity bytes that are
                // present still get overwritten.
                const std::size_t subEnd = std::min(end, sub + 4 + subLen);
                if (subType == 0x58 && sub + 8 <= subEnd) {
                    // Two fields, each with a 2-byte length, follow the type and response bytes.
                    // With `field` at 106 and a name of 5 bytes, the name is at 108 to 112 and the
                    // passcode's length at 113.
                    std::size_t field = sub + 6;
                    for (int i = 0; i < 2 && field + 2 <= subEnd; ++i) {
                        const std::size_t fieldLen = std::min<std::size_t>(LoadBe16(b + field), subEnd - field - 2);
                        // The length prefixes stay and only the values are planned. bodyAt_ turns
                        // the body index into a stream offset.
                        plan_.AddFill(bodyAt_ + field + 2, static_cast<std::uint32_t>(fieldLen), "LO",
                                      static_cast<std::uint32_t>(fieldLen), 0);
                        field += 2 + fieldLen;
                    }
                    ++summary_.values[static_cast<int>(ValueKind::UserIdentity)];
                } else if (subType == 0x59 && sub + 6 <= subEnd) {
                    const std::size_t fieldLen = std::min<std::size_t>(LoadBe16(b + sub + 4), subEnd - sub - 6);
                    // Bypasses ZeroBytes on purpose of counting: this is tallied as an identity
                    // value, not as zeroed bytes.
                    plan_.AddZero(bodyAt_ + sub + 6, fieldLen);
                    ++summary_.values[static_cast<int>(ValueKind::UserIdentity)];
                }
                sub += 4 + subLen;
            }
        }
        at += 4 + len;
    }
    body_.clear();
}

// Stricter than PduHeaderDone, because arbitrary data can look like a header. It reads only bytes
// at hand and answers -1 when the verdict depends on later ones.
int StreamScrubber::Candidate(std::size_t i) const {
    const std::size_t avail = hunt_.size() - i;
    const std::uint8_t* b = hunt_.data() + i;
    if (avail < 6) return -1;
    if (b[1] != 0) return 0;
    const std::uint32_t length = LoadBe32(b + 2);
    switch (b[0]) {
        case PduAssociateRq:
        case PduAssociateAc:
            if (length < 68 || length > MaxAssociatePdu) return 0;
            if (avail < 8) return -1;
            return LoadBe16(b + 6) == 1 ? 1 : 0;
        case 5:
        case 6:
        case 7:
            if (length != 4) return 0;
            if (avail < 10) return -1;
            // The four body bytes must be zero for the release PDUs 5 and 6; in an abort (7) they
            // can carry a source and reason, so they are not checked.
            return b[0] != 7 && (b[6] | b[7] | b[8] | b[9]) != 0 ? 0 : 1;
        case PduData: {
            if (length < 6 || length > MaxDataPdu) return 0;
            // The PDV items must fill the PDU exactly, as far as the bytes at hand tell; a PDU
            // of one item is told by its first item header alone.
            std::size_t item = 6;
            const std::size_t end = 6 + std::size_t{length};
            while (item < end) {
                // Only item headers are needed, not their data. For length 100 with two items of
                // length 46, the headers are at 6 and 56, and the second item ends at 106, the
                // PDU's end.
                if (avail < item + 6) return -1;
                const std::uint32_t itemLen = LoadBe32(b + item);
                const std::uint8_t context = b[item + 4];
                const std::uint8_t control = b[item + 5];
                if (itemLen < 2 || item + 4 + std::size_t{itemLen} > end || (context & 1) == 0 || (control & 0xFC) != 0)
                    return 0;
                // For length 100 a first item of length 96 fills the PDU, so there is no need to
                // wait for more bytes.
                if (item == 6 && itemLen + 4 == length) return 1;
                item += 4 + itemLen;
            }
            return 1;
        }
        default:
            return 0;
    }
}

bool StreamScrubber::Hunt(std::vector<std::uint8_t>& rest, std::uint64_t& restAt) {
    for (;;) {
        // Resumes where the last call stopped, so rejected positions are not tested again.
        std::size_t i = huntScanned_;
        int found = 0;
        for (; i < hunt_.size(); ++i) {
            found = Candidate(i);
            // An undecided position stops the scan as well: a later match must not be taken while
            // an earlier one may still be a PDU.
            if (found != 0) break;
        }
        if (found == 1) {
            ZeroBytes(huntAt_, i, ZeroReason::Framing);
            rest.assign(hunt_.begin() + static_cast<std::ptrdiff_t>(i), hunt_.end());
            restAt = huntAt_ + i;
            hunt_.clear();
            huntScanned_ = 0;
            state_ = State::PduHeader;
            hlen_ = 0;
            return true;
        }
        huntScanned_ = i;
        // Nothing found yet: bytes that can no longer start a boundary are zeroed and dropped,
        // and the window never grows past its bound.
        std::size_t drop = huntScanned_;
        // The oldest position is still undecided, as a long PDU of many items can leave it. It is
        // given up as a boundary to keep the window bounded.
        if (hunt_.size() > HuntWindow && drop == 0) {
            drop = 1;
            huntScanned_ = 1;
        }
        // Erasing from the front moves all the bytes behind, so small drops wait until the window
        // is over its bound, everything is rejected or more than 65536 bytes have gathered.
        if (drop > 0 && (hunt_.size() > HuntWindow || drop == hunt_.size() || drop > 65536)) {
            ZeroBytes(huntAt_, drop, ZeroReason::Framing);
            hunt_.erase(hunt_.begin(), hunt_.begin() + static_cast<std::ptrdiff_t>(drop));
            huntAt_ += drop;
            huntScanned_ -= drop;
            // Still over the bound: the scan goes on from the next position, which may be a
            // boundary itself.
            if (hunt_.size() > HuntWindow) continue;
        }
        return false;
    }
}

}  // namespace lt
