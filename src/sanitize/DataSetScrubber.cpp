/*
 * Reads a DICOM data set as a stream and notes in plan_ which bytes are to be zeroed, filled or
 * given a replacement UID; the bytes themselves are not changed here. Start sets the syntax, Feed
 * takes pieces of any size in stream order with their offsets, and End closes the set. Feed
 * gathers header bytes until HeaderDone can judge the element, which opens or closes a level in
 * levels_ or lets BeginValue choose an action; FinishValue settles values that must be seen whole.
 * After a header that does not parse, Fail has the rest of the set zeroed.
 */
#include "sanitize/DataSetScrubber.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ByteOrder.h"
#include "dataset/Dictionary.h"
#include "report/PatientData.h"
#include "sanitize/Values.h"

namespace lt {

namespace {

constexpr std::uint32_t ItemTag = 0xFFFEE000;
constexpr std::uint32_t ItemEndTag = 0xFFFEE00D;
constexpr std::uint32_t SequenceEndTag = 0xFFFEE0DD;
constexpr std::uint32_t Undefined = 0xFFFFFFFF;
constexpr std::uint32_t MaxUidValue = 1024;  // longer UI values are overwritten without hashing
constexpr std::uint32_t MaxShortValue = 16;  // text values up to this long are looked at before they are replaced

bool IsKnownVr(const std::uint8_t* v) {
    static constexpr const char* Vrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                          "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                          "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    for (const char* vr : Vrs) {
        if (v[0] == vr[0] && v[1] == vr[1]) return true;
    }
    return false;
}

// VRs with the 2 reserved bytes and a 4-byte length in explicit VR.
bool HasLongLength(std::string_view vr) {
    static constexpr std::string_view Long[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UN", "UR", "UT", "SV", "UV"};
    for (std::string_view l : Long) {
        if (l == vr) return true;
    }
    return false;
}

// UI elements that name classes, syntaxes and coding schemes, never an instance: kept.
bool IsClassUidTag(std::uint32_t tag) {
    switch (tag) {
        case 0x00000002: case 0x00000003: case 0x00020002: case 0x00020010: case 0x00041510: case 0x00041512:
        case 0x00080016: case 0x0008001A: case 0x0008001B: case 0x00080062: case 0x0008010C: case 0x00080117:
        case 0x00081150: case 0x00400554: case 0x04000010:
            return true;
        default:
            return false;
    }
}

bool IsPixelTag(std::uint32_t tag) { return tag == 0x7FE00008 || tag == 0x7FE00009 || tag == 0x7FE00010; }

}  // namespace

void DataSetScrubber::Start(Syntax syntax) {
    levels_.clear();
    Level top;
    top.explicitVr = syntax == Syntax::ExplicitLittle || syntax == Syntax::ExplicitBig;
    top.bigEndian = syntax == Syntax::ExplicitBig;
    levels_.push_back(top);
    guess_ = syntax == Syntax::Guess;
    phase_ = Phase::Header;
    pos_ = 0;
    hlen_ = 0;
    uidPieces_.clear();
    uidValue_.clear();
}

void DataSetScrubber::Fail() {
    // Header bytes gathered so far are zeroed as well: a header that does not parse may be a value.
    for (std::uint32_t i = 0; i < hlen_; ++i) plan_.AddZero(hdrOffsets_[i], 1);
    summary_.zeroed[static_cast<int>(ZeroReason::DataSet)] += hlen_;
    hlen_ = 0;
    if (phase_ == Phase::Value && (action_ == Action::Uid || action_ == Action::FillShort)) {
        // The pieces of a UID cut short are overwritten with the digits of its replacement.
        FinishValue();
    }
    // Set last, because FinishValue leaves the phase at Header.
    phase_ = Phase::Failed;
}

void DataSetScrubber::Feed(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset) {
    if (levels_.empty()) phase_ = Phase::Failed;  // bytes outside a started set are not trusted
    while (n > 0) {
        switch (phase_) {
            case Phase::Failed:
                plan_.AddZero(offset, n);
                summary_.zeroed[static_cast<int>(ZeroReason::DataSet)] += n;
                return;
            case Phase::Header: {
                // Levels of defined length that end here are closed before the next header.
                if (hlen_ == 0) {
                    while (levels_.size() > 1 && Top().end == pos_) levels_.pop_back();
                    // Several levels may end at the same byte, such as a last item and its
                    // sequence, and are closed together above. An end already behind pos_ means
                    // that a header ran across it, and the set is given up.
                    if (levels_.size() > 1 && Top().end < pos_) {
                        Fail();
                        break;
                    }
                }
                // Each header byte keeps its own offset, since a header may be spread over pieces
                // that do not adjoin.
                hdrOffsets_[hlen_] = offset;
                hdr_[hlen_++] = *p;
                ++p;
                --n;
                ++offset;
                ++pos_;
                if (HeaderDone() && phase_ == Phase::Header) hlen_ = 0;
                if (phase_ == Phase::Value) hlen_ = 0;
                break;
            }
            case Phase::Value: {
                const std::uint32_t take = std::min(n, valueLen_ - valueDone_);
                switch (action_) {
                    case Action::Skip:
                        break;
                    case Action::Fill:
                        plan_.AddFill(offset, take, vr_, valueLen_, valueDone_);
                        break;
                    case Action::Zero:
                        plan_.AddZero(offset, take);
                        summary_.zeroed[static_cast<int>(ZeroReason::Pixels)] += take;
                        break;
                    case Action::Uid:
                    case Action::FillShort:
                        // Pieces are noted beyond MaxUidValue too, only their text is not kept;
                        // FinishValue sees from the shorter uidValue_ that the value was not held
                        // whole.
                        if (uidValue_.size() < MaxUidValue)
                            uidValue_.append(reinterpret_cast<const char*>(p),
                                             std::min<std::size_t>(take, MaxUidValue - uidValue_.size()));
                        uidPieces_.push_back(UidPiece{offset, take, valueDone_});
                        break;
                }
                p += take;
                n -= take;
                offset += take;
                pos_ += take;
                valueDone_ += take;
                if (valueDone_ == valueLen_) FinishValue();
                break;
            }
        }
    }
}

// Called after each header byte. True means the header was complete and acted on; false means that
// more bytes are needed or that Fail was called, so the caller looks at phase_ as well.
bool DataSetScrubber::HeaderDone() {
    if (hlen_ < 4) return false;
    Level& level = Top();
    // The first element settles the syntax when none was given: known VR letters at bytes 4 and 5
    // mean explicit VR, and the byte order then follows from the group, 08 00 being little-endian
    // and 00 08 big-endian for group 0008.
    if (guess_ && levels_.size() == 1 && !level.any) {
        if (hlen_ < 6) return false;
        level.explicitVr = IsKnownVr(hdr_ + 4);
        level.bigEndian = level.explicitVr && hdr_[0] == 0 && hdr_[1] != 0;
    }
    const bool big = level.bigEndian;
    const std::uint32_t tag = std::uint32_t{Load16(hdr_, big)} << 16 | Load16(hdr_ + 2, big);
    const bool delimiter = (tag >> 16) == 0xFFFE;
    // Headers take 8 bytes, or 12 for the long-length VRs in explicit VR. Delimiters have no VR in
    // any syntax and keep a 4-byte length.
    std::uint32_t need = 8;
    char vr[2] = {'U', 'N'};
    if (!delimiter && level.explicitVr) {
        if (hlen_ < 6) return false;
        if (!IsKnownVr(hdr_ + 4)) {
            Fail();
            return false;
        }
        vr[0] = static_cast<char>(hdr_[4]);
        vr[1] = static_cast<char>(hdr_[5]);
        if (HasLongLength(std::string_view(vr, 2))) need = 12;
    }
    if (hlen_ < need) return false;
    std::uint32_t length = 0;
    if (need == 12)
        length = Load32(hdr_ + 8, big);
    else if (!delimiter && level.explicitVr)
        length = Load16(hdr_ + 6, big);
    else
        length = Load32(hdr_ + 4, big);

    // Between the items of a sequence or the fragments of pixel data only item and end tags may
    // stand; anything else means that the reading has lost its place.
    if (level.type == LevelType::Sequence || level.type == LevelType::Fragments) {
        if (tag == SequenceEndTag) {
            // An end delimiter belongs to an undefined length, for which end is UINT64_MAX.
            if (level.end != UINT64_MAX) {
                Fail();
                return false;
            }
            levels_.pop_back();
            return true;
        }
        if (tag != ItemTag) {
            Fail();
            return false;
        }
        if (level.type == LevelType::Fragments) {
            if (length == Undefined) {
                Fail();
                return false;
            }
            BeginValue(0x7FE00010, "OB", length, true);
            return true;
        }
        Level item;
        item.type = LevelType::Item;
        item.explicitVr = level.explicitVr;
        item.bigEndian = level.bigEndian;
        item.sensitive = level.sensitive;
        if (length != Undefined) {
            // pos_ is already past the header: an item header starting at 100 leaves pos_ at 108,
            // and a length of 50 puts the end at 158. An item must not outlast the sequence around
            // it.
            item.end = pos_ + length;
            if (item.end > level.end) {
                Fail();
                return false;
            }
        }
        levels_.push_back(item);
        return true;
    }
    // An item or the set itself.
    if (delimiter) {
        if (tag == ItemEndTag && levels_.size() > 1 && level.end == UINT64_MAX) {
            levels_.pop_back();
            return true;
        }
        Fail();
        return false;
    }
    // Tags must rise within a level, so a repeated or smaller tag is taken as a sign of a misread
    // set.
    if (level.any && tag <= level.lastTag) {
        Fail();
        return false;
    }
    level.any = true;
    level.lastTag = tag;
    const auto group = static_cast<std::uint16_t>(tag >> 16);
    const auto element = static_cast<std::uint16_t>(tag & 0xFFFF);
    if (!level.explicitVr) {
        // Implicit VR sends no VR, so the dictionary supplies it; a tag it does not know stays UN.
        const DictStruct* entry = LookupDict(group, element);
        if (entry != nullptr && entry->vr != nullptr && entry->vr[0] != '\0') {
            vr[0] = entry->vr[0];
            vr[1] = entry->vr[1];
        }
    }
    const std::string_view vrText(vr, 2);
    // Elements up to 00FF of an odd group, where private creators stand, are not counted as
    // private here.
    const bool isPrivate = (group & 1) != 0 && element > 0x00FF;
    // Handed down through items and nested sequences, so a plain element inside a patient sequence
    // is overwritten too.
    const bool sensitive = level.sensitive || IsPatientTag(group, element) || IsStaffContactTag(group, element) ||
                           IsPersonTextTag(group, element) || isPrivate;
    // An undefined length marks a sequence even without SQ where the VR says little, in implicit
    // VR or as UN; pixel data is left to the fragment case below.
    const bool sequence = vrText == "SQ" || (length == Undefined && (!level.explicitVr || vrText == "UN") &&
                                             !IsPixelTag(tag));
    if (sequence) {
        Level seq;
        seq.type = LevelType::Sequence;
        // The content of a UN sequence is in implicit VR little-endian whatever the syntax around
        // it, as DICOM lays down.
        seq.explicitVr = level.explicitVr && vrText != "UN";
        seq.bigEndian = seq.explicitVr && level.bigEndian;
        seq.sensitive = sensitive;
        if (length != Undefined) {
            seq.end = pos_ + length;
            if (seq.end > level.end) {
                Fail();
                return false;
            }
        }
        levels_.push_back(seq);
        return true;
    }
    if (length == Undefined) {
        if (IsPixelTag(tag) || vrText == "OB" || vrText == "OW") {
            Level frags;
            frags.type = LevelType::Fragments;
            frags.explicitVr = level.explicitVr;
            frags.bigEndian = level.bigEndian;
            levels_.push_back(frags);
            return true;
        }
        Fail();
        return false;
    }
    if (level.end != UINT64_MAX && pos_ + length > level.end) {
        Fail();
        return false;
    }
    BeginValue(tag, vr, length, false);
    return true;
}

void DataSetScrubber::BeginValue(std::uint32_t tag, const char* vr, std::uint32_t length, bool fragment) {
    const auto group = static_cast<std::uint16_t>(tag >> 16);
    const auto element = static_cast<std::uint16_t>(tag & 0xFFFF);
    const std::string_view wireVr(vr, 2);
    // A value sent as UN is judged and replaced by the dictionary's VR.
    char fill[2] = {vr[0], vr[1]};
    if (wireVr == "UN" && !fragment) {
        const DictStruct* entry = LookupDict(group, element);
        if (entry != nullptr && entry->vr != nullptr && entry->vr[0] != '\0' && entry->vr[1] != '\0') {
            fill[0] = entry->vr[0];
            fill[1] = entry->vr[1];
        }
    }
    const std::string_view fillVr(fill, 2);
    const bool isPrivate = (group & 1) != 0 && element > 0x00FF;
    const Level& level = Top();
    action_ = Action::Skip;
    ValueKind kind = ValueKind::PatientData;
    // The order of the tests matters: a UID gets another UID rather than filler, even inside a
    // sensitive sequence, and a person name is counted as such before the patient tags are asked.
    if (fragment) {
        if (settings_.pixels) action_ = Action::Zero;
    } else if (fillVr == "UI") {
        if (settings_.uids && !IsClassUidTag(tag)) {
            action_ = Action::Uid;
            kind = ValueKind::Uid;
        }
    } else if (fillVr == "PN") {
        action_ = Action::Fill;
        kind = ValueKind::PersonName;
    } else if (level.sensitive || IsPatientTag(group, element) || IsStaffContactTag(group, element) ||
               IsPersonTextTag(group, element)) {
        action_ = Action::Fill;
    } else if (isPrivate) {
        action_ = Action::Fill;
        kind = ValueKind::Private;
    } else if (settings_.pixels && IsPixelTag(tag)) {
        action_ = Action::Zero;
    }
    vr_[0] = fill[0];
    vr_[1] = fill[1];
    valueLen_ = length;
    valueDone_ = 0;
    uidValue_.clear();
    uidPieces_.clear();
    // An empty value has no bytes to wait for, so the phase stays at Header and the next byte
    // starts a new header.
    if (length == 0) {
        action_ = Action::Skip;
        return;
    }
    // A short text value is seen whole first: a universal match of a query ("*", "?") stays.
    if (action_ == Action::Fill && length <= MaxShortValue && IsStringVr(fillVr)) action_ = Action::FillShort;
    // A short value is counted in FinishValue, once it is known whether it stays.
    if (action_ == Action::Fill || action_ == Action::Uid) ++summary_.values[static_cast<int>(kind)];
    if (action_ == Action::FillShort) shortKind_ = kind;
    phase_ = Phase::Value;
}

void DataSetScrubber::FinishValue() {
    if (action_ == Action::FillShort) {
        // A value of "* " stays, while "DOE*" is overwritten. A value cut short is overwritten
        // even if its bytes so far are wildcards, as the missing ones may not be.
        const bool wildcard = std::all_of(uidValue_.begin(), uidValue_.end(),
                                          [](char c) { return c == '*' || c == '?' || c == ' ' || c == '\0'; });
        if (!wildcard || uidValue_.size() != valueLen_) {
            for (const UidPiece& piece : uidPieces_) plan_.AddFill(piece.begin, piece.length, vr_, valueLen_, piece.valuePos);
            ++summary_.values[static_cast<int>(shortKind_)];
        }
    }
    if (action_ == Action::Uid && !uidPieces_.empty()) {
        // Only a value held whole is looked up, and its pieces share one index; a value cut short
        // or longer than MaxUidValue is filled as UI text instead.
        if (uidValue_.size() == valueLen_) {
            const std::uint32_t index = uids_.Replace(uidValue_);
            for (const UidPiece& piece : uidPieces_) plan_.AddUid(piece.begin, piece.length, index, piece.valuePos);
        } else {
            for (const UidPiece& piece : uidPieces_)
                plan_.AddFill(piece.begin, piece.length, "UI", valueLen_, piece.valuePos);
        }
    }
    uidPieces_.clear();
    uidValue_.clear();
    phase_ = Phase::Header;
}

// A value still open here was cut short: FinishValue puts its pieces on the plan, as until then
// they are only in uidPieces_. With levels_ empty, bytes fed before the next Start are zeroed.
void DataSetScrubber::End() {
    if (phase_ == Phase::Value && (action_ == Action::Uid || action_ == Action::FillShort)) FinishValue();
    phase_ = Phase::Header;
    levels_.clear();
    hlen_ = 0;
}

}  // namespace lt
