#include "dataset/SyntaxGuess.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "dataset/Dictionary.h"
#include "vocabulary/TransferSyntaxes.h"

namespace lt {

namespace {

constexpr std::uint32_t Undefined = 0xFFFFFFFF;
constexpr int MaxDepth = 12;
// Of a deflated data set, this much is inflated to be read.
constexpr std::size_t InflatedBytes = 65'536;

// How the walk over one encoding ended.
enum class Walked {
    Bad,        // not a data set in this encoding
    Done,       // every element read, up to the end of its level
    Stop,       // the bytes ended inside the data set (only for a prefix)
    Pixel,      // at the top-level Pixel Data, of defined length
    Encapsulated,
};

bool IsGood(Walked w) { return w != Walked::Bad; }

struct Walk {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    bool explicitVR = false;
    bool big = false;
    bool whole = false;
    std::uint64_t total = 0;  // the data set's length when known, else 0
    int elements = 0;

    std::uint16_t U16(std::size_t o) const {
        return big ? static_cast<std::uint16_t>(p[o] << 8 | p[o + 1]) : static_cast<std::uint16_t>(p[o] | p[o + 1] << 8);
    }
    std::uint32_t U32(std::size_t o) const {
        return big ? (std::uint32_t{p[o]} << 24 | std::uint32_t{p[o + 1]} << 16 | std::uint32_t{p[o + 2]} << 8 | p[o + 3])
                   : (std::uint32_t{p[o]} | std::uint32_t{p[o + 1]} << 8 | std::uint32_t{p[o + 2]} << 16 |
                      std::uint32_t{p[o + 3]} << 24);
    }
    // Running out of bytes: the end of a prefix, or a data set that is not whole.
    Walked OutOfBytes() const { return whole ? Walked::Bad : Walked::Stop; }
};

// What the walk checks of a VR: known at all, the explicit header's long form, a text or UID
// value, the size its values come in.
struct VrTraits {
    bool known = false;
    bool longForm = false;
    bool text = false;
    bool uid = false;
    std::uint8_t unit = 1;
};

constexpr std::size_t VrIndex(char a, char b) { return static_cast<std::size_t>(a - 'A') * 26 + static_cast<std::size_t>(b - 'A'); }

constexpr std::array<VrTraits, 26 * 26> MakeVrTraits() {
    std::array<VrTraits, 26 * 26> t{};
    for (const char* vr : {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF",
                           "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN",
                           "UR", "US", "UT", "UV"})
        t[VrIndex(vr[0], vr[1])].known = true;
    for (const char* vr : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UN", "UR", "UT", "SV", "UV"})
        t[VrIndex(vr[0], vr[1])].longForm = true;
    for (const char* vr : {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"})
        t[VrIndex(vr[0], vr[1])].text = true;
    t[VrIndex('U', 'I')].uid = true;
    for (const char* vr : {"US", "SS"}) t[VrIndex(vr[0], vr[1])].unit = 2;
    for (const char* vr : {"UL", "SL", "FL", "AT"}) t[VrIndex(vr[0], vr[1])].unit = 4;
    for (const char* vr : {"FD", "SV", "UV"}) t[VrIndex(vr[0], vr[1])].unit = 8;
    return t;
}

constexpr std::array<VrTraits, 26 * 26> AllVrTraits = MakeVrTraits();

// The traits of a known VR; nullptr for anything else.
const VrTraits* TraitsOf(const char* vr) {
    if (vr == nullptr || vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z') return nullptr;
    const VrTraits& t = AllVrTraits[VrIndex(vr[0], vr[1])];
    return t.known ? &t : nullptr;
}

bool VrIs(const char* vr, const char* name) { return vr != nullptr && vr[0] == name[0] && vr[1] == name[1]; }

// Whether the value's bytes are what the VR holds: UIDs of digits and dots, texts without
// control characters (escape, tab and line breaks allowed), each padded at the end; and a
// length its values' size divides.
bool ValueFits(const VrTraits* t, const std::uint8_t* v, std::uint32_t length) {
    if (t == nullptr) return true;
    if (length % t->unit != 0) return false;
    if (!t->uid && !t->text) return true;
    std::uint32_t end = length;
    while (end > 0 && (v[end - 1] == 0 || v[end - 1] == ' ')) --end;
    if (t->uid) {
        for (std::uint32_t i = 0; i < end; ++i)
            if (!((v[i] >= '0' && v[i] <= '9') || v[i] == '.' || v[i] == '\\')) return false;
        return true;
    }
    for (std::uint32_t i = 0; i < end; ++i) {
        const std::uint8_t ch = v[i];
        if (ch < 0x20 && ch != 0x1B && ch != '\t' && ch != '\r' && ch != '\n' && ch != '\f') return false;
    }
    return true;
}

Walked Items(Walk& w, std::size_t& o, std::uint64_t seqEnd, int depth);

// The elements of one level, from o to `end` (the end of a defined-length item or of the top
// level), or up to the item delimitation item when `delimited`.
Walked Elements(Walk& w, std::size_t& o, std::uint64_t end, bool delimited, bool top, int depth) {
    if (depth > MaxDepth) return Walked::Bad;
    std::uint32_t last = 0;
    bool any = false;
    for (;;) {
        if (!delimited && o == end) return Walked::Done;
        if (o + 8 > w.n) return w.OutOfBytes();
        if (!delimited && o + 8 > end) return Walked::Bad;
        const std::uint16_t group = w.U16(o);
        const std::uint16_t element = w.U16(o + 2);
        if (group == 0xFFFE) {
            if (delimited && element == 0xE00D && w.U32(o + 4) == 0) {
                o += 8;
                return Walked::Done;
            }
            return Walked::Bad;
        }
        // Zeros after the last element: padding, as the data set reader takes them.
        if (top && any && group == 0 && element == 0 && w.U32(o + 4) == 0) return Walked::Done;
        if (group < 0x0004) return Walked::Bad;
        const std::uint32_t tag = std::uint32_t{group} << 16 | element;
        if (any && tag <= last) return Walked::Bad;
        last = tag;
        any = true;

        std::size_t header = 8;
        std::uint32_t length = 0;
        const char* vr = nullptr;
        char vrText[3] = {};
        const VrTraits* traits = nullptr;
        if (w.explicitVR) {
            vrText[0] = static_cast<char>(w.p[o + 4]);
            vrText[1] = static_cast<char>(w.p[o + 5]);
            vr = vrText;
            traits = TraitsOf(vr);
            if (traits == nullptr) return Walked::Bad;
            if (traits->longForm) {
                header = 12;
                if (o + 12 > w.n) return w.OutOfBytes();
                if (w.U16(o + 6) != 0) return Walked::Bad;
                length = w.U32(o + 8);
            } else {
                length = w.U16(o + 6);
            }
        } else {
            length = w.U32(o + 4);
            if (const DictStruct* entry = LookupDict(group, element)) {
                vr = entry->vr;
                traits = TraitsOf(vr);
            }
        }
        ++w.elements;

        if (top && tag == 0x7FE00010) {
            if (w.explicitVR && !(VrIs(vr, "OB") || VrIs(vr, "OW") || VrIs(vr, "UN"))) return Walked::Bad;
            if (length == Undefined) return w.explicitVR && VrIs(vr, "OB") ? Walked::Encapsulated : Walked::Bad;
            return Walked::Pixel;
        }
        if (length == Undefined) {
            if (w.explicitVR && !VrIs(vr, "SQ") && !VrIs(vr, "UN")) return Walked::Bad;
            o += header;
            Walked inner;
            if (w.explicitVR && VrIs(vr, "UN")) {
                // The content of a "UN" of undefined length is implicit VR little endian.
                Walk plain = w;
                plain.explicitVR = false;
                plain.big = false;
                inner = Items(plain, o, Undefined, depth + 1);
                w.elements = plain.elements;
            } else {
                inner = Items(w, o, Undefined, depth + 1);
            }
            if (inner != Walked::Done) return inner;
            continue;
        }
        if (length % 2 != 0) return Walked::Bad;
        const std::uint64_t valueEnd = std::uint64_t{o} + header + length;
        if (!delimited && valueEnd > end) return Walked::Bad;
        if (w.total != 0 && valueEnd > w.total) return Walked::Bad;
        if (valueEnd > w.n) return w.OutOfBytes();
        if (!ValueFits(traits, w.p + o + header, length)) return Walked::Bad;
        if (VrIs(vr, "SQ")) {
            o += header;
            const Walked inner = Items(w, o, valueEnd, depth + 1);
            if (inner != Walked::Done) return inner;
            if (o != valueEnd) return Walked::Bad;
            continue;
        }
        o = static_cast<std::size_t>(valueEnd);
    }
}

// The items of a sequence, up to seqEnd or, when it is Undefined, the sequence delimitation item.
Walked Items(Walk& w, std::size_t& o, std::uint64_t seqEnd, int depth) {
    if (depth > MaxDepth) return Walked::Bad;
    const bool delimited = seqEnd == Undefined;
    for (;;) {
        if (!delimited && o == seqEnd) return Walked::Done;
        if (o + 8 > w.n) return w.OutOfBytes();
        if (!delimited && o + 8 > seqEnd) return Walked::Bad;
        const std::uint16_t group = w.U16(o);
        const std::uint16_t element = w.U16(o + 2);
        const std::uint32_t length = w.U32(o + 4);
        if (group != 0xFFFE) return Walked::Bad;
        if (element == 0xE0DD && delimited && length == 0) {
            o += 8;
            return Walked::Done;
        }
        if (element != 0xE000) return Walked::Bad;
        o += 8;
        Walked inner;
        if (length == Undefined) {
            inner = Elements(w, o, 0, true, false, depth + 1);
        } else {
            const std::uint64_t itemEnd = std::uint64_t{o} + length;
            if (!delimited && itemEnd > seqEnd) return Walked::Bad;
            // An item that runs past the bytes at hand is read as far as they go.
            inner = Elements(w, o, itemEnd, false, false, depth + 1);
        }
        if (inner != Walked::Done) return inner;
    }
}

// How the bytes read in one encoding; `elements` receives the number of elements read.
Walked WalkAs(std::span<const std::uint8_t> bytes, bool whole, std::uint64_t total, bool explicitVR, bool big,
              int& elements) {
    Walk w;
    w.total = whole ? 0 : total;
    w.p = bytes.data();
    w.n = bytes.size();
    w.explicitVR = explicitVR;
    w.big = big;
    w.whole = whole;
    std::size_t o = 0;
    // The top level of a prefix has no end of its own: its last element may run past the bytes.
    const std::uint64_t end = whole ? w.n : std::numeric_limits<std::uint64_t>::max();
    Walked result = Elements(w, o, end, false, true, 0);
    elements = w.elements;
    // A prefix that holds one element only is too little to tell an encoding by.
    if (result == Walked::Stop && elements < 2) result = Walked::Bad;
    if (elements == 0) result = Walked::Bad;
    return result;
}

// Whether the bytes inflate (raw deflate, as the deflated transfer syntax has it) to an explicit
// VR little endian data set.
bool InflatesToDataSet(std::span<const std::uint8_t> bytes) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::vector<std::uint8_t> out(InflatedBytes);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    int elements = 0;
    const bool whole = rc == Z_STREAM_END;
    return IsGood(WalkAs(std::span<const std::uint8_t>(out.data(), made), whole, 0, true, false, elements));
}

}  // namespace

SyntaxGuess GuessDataSetSyntax(std::span<const std::uint8_t> bytes, std::uint64_t totalLength) {
    if (bytes.empty()) return {};
    const bool whole = totalLength == bytes.size();
    int elements = 0;
    const Walked implicitLe = WalkAs(bytes, whole, totalLength, false, false, elements);
    const Walked explicitLe = WalkAs(bytes, whole, totalLength, true, false, elements);
    const Walked explicitBe = WalkAs(bytes, whole, totalLength, true, true, elements);
    const int good = int{IsGood(implicitLe)} + int{IsGood(explicitLe)} + int{IsGood(explicitBe)};
    if (good > 1) return {};
    if (IsGood(implicitLe)) return {GuessedSyntax::ImplicitLittle, ImplicitVrLittleEndian};
    if (explicitLe == Walked::Encapsulated) return {GuessedSyntax::Encapsulated, ExplicitVrLittleEndian};
    if (IsGood(explicitLe)) return {GuessedSyntax::ExplicitLittle, ExplicitVrLittleEndian};
    if (IsGood(explicitBe)) return {GuessedSyntax::ExplicitBig, ExplicitVrBigEndian};
    if (InflatesToDataSet(bytes)) return {GuessedSyntax::Deflated, DeflatedExplicitVrLittleEndian};
    return {};
}

}  // namespace lt
