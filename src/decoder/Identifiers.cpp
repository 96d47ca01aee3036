#include "decoder/Identifiers.h"

#include <algorithm>
#include <array>

#include "dataset/BufData.h"
#include "dataset/DcmTag.h"
#include "dataset/Dictionary.h"
#include "dataset/ValueText.h"
#include "base/Contained.h"

namespace lt {

namespace {

constexpr std::size_t MaxKeysChars = 300;
constexpr int MaxKeysLevel = 9;

bool IsKeyTextVr(const std::string& vr) {
    static constexpr std::array<const char*, 17> textVrs = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                                            "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    for (const char* v : textVrs)
        if (vr == v) return true;
    return false;
}

std::uint16_t Load16(const std::uint8_t* p, bool big) {
    return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p, bool big) {
    return big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
               : std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                     (std::uint32_t{p[3]} << 24);
}

bool ExplicitVrFor(std::string_view ts) { return ts != ImplicitLittleUid; }
bool BigEndianFor(std::string_view ts) { return ts == ExplicitBigUid; }

struct KeysWalk {
    bool explicitVR = false;
    bool bigEndian = false;
    std::string text;
    std::uint32_t returnKeys = 0;

    // `inherited`: the character set of the data set or of the enclosing item; an item may
    // declare its own.
    void Walk(std::span<const std::uint8_t> bytes, int level, const CharacterSet& inherited) {
        if (bytes.empty() || level >= MaxKeysLevel) return;
        CharacterSet cs = inherited;
        BufData reader(bytes, bigEndian);
        while (reader.Remaining() > 0) {
            DcmTag tag;
            std::span<const std::uint8_t> value;
            if (!reader.ReadTagView(tag, explicitVR, value)) return;
            const bool hasValue = tag.length != 0 && !tag.UndefinedLength() && value.size() == tag.length;
            if (tag.group == 0xFFFE) {
                if (tag.element == 0xE000 && hasValue) Walk(value, level + 1, cs);
                continue;
            }
            if (!explicitVR) DictVR(tag);
            if (tag.UndefinedLength()) continue;
            if (tag.vr == "SQ" && hasValue) {
                Walk(value, level + 1, cs);
                continue;
            }
            if (tag.Is(0x0008, 0x0005)) {
                if (hasValue) cs = CharacterSet::FromValue(value);
                continue;
            }
            if (tag.element == 0x0000) continue;
            if (hasValue && IsKeyTextVr(tag.vr)) {
                const std::string v = ValueText(value, tag.vr, cs);
                if (v.empty()) continue;
                if (!text.empty()) text += ", ";
                const std::string_view name = DictName(tag.group, tag.element);
                if (name.empty())
                    text += TagKeyText(tag.group, tag.element);
                else
                    text += name;
                text += '=';
                text += v;
            } else if (!hasValue) {
                ++returnKeys;
            }
        }
    }
};

// Byte length of the first `chars` code points of UTF-8 text (all of it when shorter).
std::size_t Utf8Prefix(const std::string& text, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == chars) return i;
        ++count;
    }
    return text.size();
}

}  // namespace

std::string TrimText(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    return std::string(text.substr(b, e - b));
}

namespace {

// One element as the identifier scan sees it.
struct ScanElement {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    bool undefinedLength = false;
    std::span<const std::uint8_t> value;

    bool Is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

enum class Read { Ok, Failed, Unusual };

// The data set reader: Failed where it refuses an element (it logs why).
struct CheckedReader {
    BufData reader;
    bool explicitVR;

    Read Next(ScanElement& e) {
        DcmTag tag;
        if (!reader.ReadTagView(tag, explicitVR, e.value)) return Read::Failed;
        e.group = tag.group;
        e.element = tag.element;
        e.undefinedLength = tag.UndefinedLength();
        return Read::Ok;
    }
    std::size_t Position() const { return reader.Position(); }
    bool AtEnd() const { return reader.Remaining() == 0; }
};

// The same reading of well-formed elements without the reader's bookkeeping: Unusual for any
// element the reader would refuse or read in a way of its own (cut short, over the length
// limit, a VR of two zero bytes, a "UN" value of undefined length, whose content it reads as
// implicit VR).
struct PlainReader {
    std::span<const std::uint8_t> bytes;
    bool explicitVR;
    bool bigEndian;
    std::size_t pos = 0;

    Read Next(ScanElement& e) {
        const std::uint8_t* p = bytes.data() + pos;
        const std::size_t left = bytes.size() - pos;
        if (left < 8) return Read::Unusual;
        e.group = Load16(p, bigEndian);
        e.element = Load16(p + 2, bigEndian);
        std::size_t header = 8;
        std::uint32_t length = 0;
        if (explicitVR && e.group != 0x0000 && e.group != 0xFFFE) {
            const char v0 = static_cast<char>(p[4]);
            const char v1 = static_cast<char>(p[5]);
            if (v0 == 0 && v1 == 0) return Read::Unusual;
            if (IsShortLengthVr(v0, v1)) {
                length = Load16(p + 6, bigEndian);
            } else {
                if (left < 12) return Read::Unusual;
                header = 12;
                length = Load32(p + 8, bigEndian);
                if (length == kUndefinedLength && v0 == 'U' && v1 == 'N') return Read::Unusual;
            }
        } else {
            length = Load32(p + 4, bigEndian);
        }
        e.undefinedLength = length == kUndefinedLength;
        e.value = {};
        if (length != 0 && !e.undefinedLength) {
            if (length > kMaxValueLength || length > left - header) return Read::Unusual;
            e.value = bytes.subspan(pos + header, length);
            pos += length;
        }
        pos += header;
        return Read::Ok;
    }
    std::size_t Position() const { return pos; }
    bool AtEnd() const { return pos == bytes.size(); }
};

// The scan with either reader; false when the plain one met an unusual element.
// A value found by the scan, made into text only when the row shows it.
struct FoundValue {
    bool found = false;
    std::span<const std::uint8_t> bytes;
    CharacterSet cs;  // the character set in force where it was found

    void Set(std::span<const std::uint8_t> value, const CharacterSet& set) {
        found = true;
        bytes = value;
        cs = set;
    }
    std::string Text(const char* vr) const { return found ? ValueText(bytes, vr, cs) : std::string(); }
    std::string Text() const { return found ? ValueText(bytes) : std::string(); }
};

template <class Reader>
bool Scan(Reader& reader, std::size_t size, IdentifierScan& result) {
    FoundValue name, id, accession, studyUid;
    std::int32_t depth = 0;
    CharacterSet cs;
    result.offset = size;
    while (!reader.AtEnd()) {
        const std::size_t at = reader.Position();
        ScanElement e;
        const Read read = reader.Next(e);
        if (read == Read::Unusual) return false;
        if (read == Read::Failed) {
            result.offset = at;
            break;
        }
        if (depth == 0 && e.Is(0x7FE0, 0x0010)) {
            result.offset = at;
            result.atPixelData = true;
            break;
        }
        if (depth == 0 && !e.undefinedLength) {
            // Implicit VR data carries no VR: these elements' own VRs decide how they are read.
            if (e.Is(0x0008, 0x0005))
                cs = CharacterSet::FromValue(e.value);
            else if (e.Is(0x0010, 0x0010))
                name.Set(e.value, cs);
            else if (e.Is(0x0010, 0x0020))
                id.Set(e.value, cs);
            else if (e.Is(0x0008, 0x0050))
                accession.Set(e.value, cs);
            else if (e.Is(0x0020, 0x000D))
                studyUid.Set(e.value, cs);
        }
        if (e.group == 0xFFFE) {
            if (e.element == 0xE0DD && depth > 0) --depth;
        } else if (e.undefinedLength) {
            ++depth;
        }
    }
    result.patient = name.Text("PN");
    if (result.patient.empty()) result.patient = id.Text("LO");
    result.study = accession.Text("SH");
    if (result.study.empty()) result.study = studyUid.Text();
    return true;
}

}  // namespace

IdentifierScan ScanIdentifiers(std::span<const std::uint8_t> bytes, std::string_view ts) {
    const bool explicitVR = ExplicitVrFor(ts);
    const bool bigEndian = BigEndianFor(ts);
    // Well-formed data sets, nearly all of them, are read without the reader's bookkeeping;
    // at anything unusual the reader reads the data set again from its start.
    IdentifierScan result;
    PlainReader plain{bytes, explicitVR, bigEndian};
    if (Scan(plain, bytes.size(), result)) return result;
    result = IdentifierScan{};
    CheckedReader checked{BufData(bytes, bigEndian), explicitVR};
    Scan(checked, bytes.size(), result);
    return result;
}

namespace {

// One step of the pixel data search: the element at `scan.offset`. Returns Found at a top-level
// (7FE0,0010), NeedMore when the element is cut short (or never readable), and otherwise moves
// `scan` past it.
enum class Step { Found, NeedMore, Next };

Step PixelSearchStep(std::span<const std::uint8_t> bytes, bool explicitVR, bool bigEndian, PixelScan& scan,
                     std::uint32_t& valueLength, std::size_t& headerLength) {
    const std::uint8_t* p = bytes.data() + scan.offset;
    const std::size_t left = bytes.size() - scan.offset;
    if (left < 8) return Step::NeedMore;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::size_t header = 8;
    std::uint32_t length = 0;
    std::int32_t unChange = 0;
    if (scan.unDepth > 0) {
        // Inside a "UN" value of undefined length the elements are implicit VR little endian.
        group = Load16(p, false);
        element = Load16(p + 2, false);
        length = Load32(p + 4, false);
        if (group == 0xFFFE && (element == 0xE00D || element == 0xE0DD))
            unChange = -1;
        else if (length == kUndefinedLength)
            unChange = 1;
    } else {
        group = Load16(p, bigEndian);
        element = Load16(p + 2, bigEndian);
        if (explicitVR && group != 0x0000 && group != 0xFFFE) {
            if (p[4] == 0 && p[5] == 0)
                length = Load32(p + 4, bigEndian);
            else if (IsShortLengthVr(static_cast<char>(p[4]), static_cast<char>(p[5])))
                length = Load16(p + 6, bigEndian);
            else {
                if (left < 12) return Step::NeedMore;
                header = 12;
                length = Load32(p + 8, bigEndian);
                if (length == kUndefinedLength && p[4] == 'U' && p[5] == 'N') unChange = 1;
            }
        } else {
            length = Load32(p + 4, bigEndian);
        }
    }
    if (scan.depth == 0 && group == 0x7FE0 && element == 0x0010) {
        valueLength = length;
        headerLength = header;
        return Step::Found;
    }
    if (length == kUndefinedLength) {
        if (group == 0xFFFE) {
            if (element == 0xE0DD && scan.depth > 0) --scan.depth;
        } else {
            ++scan.depth;
        }
        scan.unDepth += unChange;
        scan.offset += header;
        return Step::Next;
    }
    if (length > kMaxValueLength || length > left - header) return Step::NeedMore;
    if (group == 0xFFFE && element == 0xE0DD && scan.depth > 0) --scan.depth;
    scan.unDepth = std::max(scan.unDepth + unChange, 0);
    scan.offset += header + length;
    return Step::Next;
}

}  // namespace

PixelSearch FindPixelData(std::span<const std::uint8_t> bytes, bool explicitVR, bool bigEndian, PixelScan& scan,
                          std::uint32_t& valueLength, std::size_t& headerLength) {
    // The same element layout as BufData::ReadTag, read without copying or logging: a data set
    // that is still arriving ends in an element cut short, which is no error.
    while (scan.offset < bytes.size()) {
        const Step step = PixelSearchStep(bytes, explicitVR, bigEndian, scan, valueLength, headerLength);
        if (step == Step::Found) return PixelSearch::Found;
        if (step == Step::NeedMore) return PixelSearch::NeedMore;
    }
    return PixelSearch::NeedMore;
}

PixelSearch FindPixelData(std::span<const std::uint8_t> bytes, bool explicitVR, bool bigEndian, std::size_t& offset,
                          std::int32_t& depth, std::uint32_t& valueLength, std::size_t& headerLength) {
    // Without the "UN" level in the caller's state, a search that stops inside such a value
    // resumes at the element that opened it.
    PixelScan scan{offset, depth, 0};
    PixelScan outside = scan;
    PixelSearch result = PixelSearch::NeedMore;
    while (scan.offset < bytes.size()) {
        const Step step = PixelSearchStep(bytes, explicitVR, bigEndian, scan, valueLength, headerLength);
        if (step == Step::Found) {
            result = PixelSearch::Found;
            break;
        }
        if (step == Step::NeedMore) break;
        if (scan.unDepth == 0) outside = scan;
    }
    if (result == PixelSearch::NeedMore) scan = outside;
    offset = scan.offset;
    depth = scan.depth;
    return result;
}

std::string KeysText(std::span<const std::uint8_t> bytes, std::string_view ts) {
    if (bytes.empty()) return {};
    KeysWalk walk;
    walk.explicitVR = ExplicitVrFor(ts);
    walk.bigEndian = BigEndianFor(ts);
    try {
        walk.Walk(bytes, 0, CharacterSet{});
    } catch (...) {
        NoteContained("KeysText");
        // What was collected before the failure is shown.
    }
    std::string text = std::move(walk.text);
    const std::size_t cut = Utf8Prefix(text, MaxKeysChars);
    if (cut < text.size()) {
        text.resize(cut);
        text += "...";
    }
    if (walk.returnKeys > 0) {
        if (!text.empty()) text += "; ";
        text += std::to_string(walk.returnKeys);
        text += walk.returnKeys == 1 ? " return key" : " return keys";
    }
    return text;
}

}  // namespace lt
