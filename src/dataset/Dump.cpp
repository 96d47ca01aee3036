/*
 * Turns elements into indented text: tag, VR, length, dictionary name, then a value form chosen by
 * VR. Nesting reaches the dump in two ways. Content of defined length lies inside one value and is
 * parsed again by two functions that call each other, while content of undefined length is already
 * spread over the list and is followed with a stack of open containers. Both ways put items one
 * level and their elements two levels below the sequence, and both hand the character set in force
 * down to the text values.
 */
#include "dataset/Dump.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "dataset/BufData.h"
#include "dataset/Dictionary.h"
#include "dataset/ValueText.h"

namespace lt {
namespace {

// Defined-length content is dumped down to the level that 32 nested sequences reach.
constexpr int kMaxNestLevel = 2 * kMaxDumpContainers;
constexpr std::size_t kMaxTextChars = 64;
constexpr std::size_t kMaxValues = 16;
constexpr std::size_t kMaxHexBytes = 16;

// An element header with a view of its value; the dump never copies values.
struct Elem {
    // The VR and value are borrowed from the tag or buffer they were made from, so an Elem must
    // not outlive it or be used after that tag is read into again.
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::string_view vr;
    std::uint32_t length = 0;
    std::span<const std::uint8_t> value;
    bool bigEndian = false;

    bool Is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
    // Undefined length counts as no content here, because such content follows as separate
    // elements.
    bool HasContent() const { return length != 0 && length != kUndefinedLength && !value.empty(); }
};

Elem Ref(const DcmTag& t) { return {t.group, t.element, t.vr, t.length, t.data, t.bigEndian}; }

void Indent(int level, std::string& out) {
    if (level > 0) out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Stops at `from`, so that trimming one element's line cannot eat into text appended before it.
void TrimRight(std::string& out, std::size_t from) {
    std::size_t end = out.size();
    while (end > from && static_cast<unsigned char>(out[end - 1]) <= 0x20) --end;
    out.resize(end);
}

// Appends `text`, then spaces up to `width` characters.
void AppendPadded(std::string_view text, std::size_t width, std::string& out) {
    out.append(text);
    const std::size_t n = CodePoints(text);
    if (n < width) out.append(width - n, ' ');
}

// Joins two 32-bit loads; in big-endian order the first four bytes are the high half, otherwise
// the low half.
std::uint64_t Load64(const std::uint8_t* p, bool be) {
    const std::uint64_t a = Load32(p, be);
    const std::uint64_t b = Load32(p + 4, be);
    return be ? (a << 32) | b : (b << 32) | a;
}

// Formats like printf's %.<precision>g in the C locale, whatever the process locale.
void AppendFloat(double v, int precision, std::string& out) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, precision);
    out.append(text, r.ptr);
}

// Trailing NULs and spaces dropped, decoded in the data set's character set (values of the
// VRs it applies to) or by the default rule (UTF-8 when the bytes look like UTF-8, else
// Windows-1252), cut at 64 characters and passed through the text gate.
void TextForm(std::span<const std::uint8_t> v, std::string_view vr, const CharacterSet& cs, std::string& out,
              std::string* plain = nullptr) {
    std::size_t end = v.size();
    while (end > 0 && (v[end - 1] == 0 || v[end - 1] == ' ')) --end;
    const std::span<const std::uint8_t> b = v.first(end);
    // Hands back the trimmed bytes before decoding and cutting, so a UID can be looked up by its
    // full value.
    if (plain) plain->assign(reinterpret_cast<const char*>(b.data()), b.size());
    std::string text;
    if (cs.Declared() && CharacterSet::AppliesTo(vr))
        cs.Decode(b, vr == "PN", text);
    else
        AppendDecoded(b, LooksLikeUtf8(b), text);
    std::size_t chars = 0;
    std::size_t cut = 0;
    // Counts only bytes that start a UTF-8 character and stops at the start of the 65th, so no
    // character is split. For 70 ASCII letters the cut is 64 and the suffix reads "... (70
    // bytes)", a count that includes trailing padding.
    for (; cut < text.size(); ++cut) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 && ++chars > kMaxTextChars) break;
    }
    AppendSafeText(std::string_view(text).substr(0, cut), out);
    if (cut < text.size()) out += "... (" + std::to_string(v.size()) + " bytes)";
}

void HexForm(std::span<const std::uint8_t> v, std::string& out) {
    // Sixteen bytes are still written out as hex pairs; from 17 on only the size is given.
    if (v.size() > kMaxHexBytes) {
        out += "binary, " + std::to_string(v.size()) + " bytes";
        return;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out.push_back(' ');
        AppendHex2(out, v[i]);
    }
}

void NumbersForm(const Elem& e, std::string& out) {
    const std::size_t size = e.vr == "FD" ? 8 : IsOneOf(e.vr, {"UL", "SL", "FL", "AT"}) ? 4 : 2;
    // Integer division drops an incomplete last value: 7 bytes of US give 3 numbers, and a single
    // byte gives none.
    const std::size_t count = e.value.size() / size;
    for (std::size_t i = 0; i < count && i < kMaxValues; ++i) {
        if (i > 0) out.push_back('\\');
        const std::uint8_t* p = e.value.data() + i * size;
        if (e.vr == "AT") {
            AppendTagKeyText(out, Load16(p, e.bigEndian), Load16(p + 2, e.bigEndian));
        } else if (e.vr == "SS") {
            out += std::to_string(static_cast<std::int16_t>(Load16(p, e.bigEndian)));
        } else if (e.vr == "UL") {
            out += std::to_string(Load32(p, e.bigEndian));
        } else if (e.vr == "SL") {
            out += std::to_string(static_cast<std::int32_t>(Load32(p, e.bigEndian)));
        } else if (e.vr == "FL") {
            AppendFloat(std::bit_cast<float>(Load32(p, e.bigEndian)), 6, out);
        } else if (e.vr == "FD") {
            AppendFloat(std::bit_cast<double>(Load64(p, e.bigEndian)), 10, out);
        } else {
            out += std::to_string(Load16(p, e.bigEndian));
        }
    }
    // The count is that of the whole value: 20 US numbers print as the first 16, then "\... (20
    // values)".
    if (count > kMaxValues) out += "\\... (" + std::to_string(count) + " values)";
}

bool AllPrintable(std::span<const std::uint8_t> v) {
    for (std::uint8_t b : v) {
        // NUL, tab, line feed and carriage return pass, as do 0x7F and all bytes with the high bit
        // set, so padded or non-ASCII text still counts as text.
        if ((b >= 0x01 && b <= 0x08) || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F)) return false;
    }
    return true;
}

void ValueDumpInto(const Elem& e, const CharacterSet& cs, std::string& out) {
    // Tested before the content check, since encapsulated pixel data has undefined length and
    // would otherwise print nothing.
    if (e.Is(0x7FE0, 0x0010)) {
        out += e.length == kUndefinedLength ? std::string("encapsulated")
                                             : "binary, " + std::to_string(e.length) + " bytes";
        return;
    }
    if (!e.HasContent()) return;
    if (IsOneOf(e.vr, {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI",
                    "UR", "UT"})) {
        std::string plain;
        TextForm(e.value, e.vr, cs, out, &plain);
        if (e.vr == "UI") {
            if (const char* name = DumpUidName(plain)) out += std::string(" (") + name + ")";
        }
    } else if (IsOneOf(e.vr, {"US", "SS", "UL", "SL", "FL", "FD", "AT"})) {
        NumbersForm(e, out);
    } else if (e.vr.empty() || e.vr == "UN") {
        // With no known VR the bytes decide: one disallowed control byte switches the whole value
        // to the hex form.
        if (AllPrintable(e.value)) {
            TextForm(e.value, e.vr, cs, out);
        } else {
            HexForm(e.value, out);
        }
    } else {
        HexForm(e.value, out);
    }
}

void NestedDumpInto(std::span<const std::uint8_t> bytes, int level, bool explicitVR, bool bigEndian,
                    const CharacterSet& cs, std::string& out);

void DumpElementInto(const Elem& e, int level, bool explicitVR, const CharacterSet& cs, std::string& out) {
    // Marks where this element's line begins, as `out` may already hold the lines of its parents.
    const std::size_t start = out.size();
    Indent(level, out);
    char text[40];
    AppendTagKeyText(out, e.group, e.element);
    out.push_back(' ');
    // VR bytes come off the wire: shown as Windows-1252, through the gate.
    std::string vr;
    for (char c : e.vr) AppendWindows1252(static_cast<std::uint8_t>(c), vr);
    vr = SafeText(vr);
    AppendPadded(vr, 2, out);
    if (e.length == kUndefinedLength) {
        std::snprintf(text, sizeof text, " %8s  ", "undef");
    } else {
        std::snprintf(text, sizeof text, " %8u  ", static_cast<unsigned>(e.length));
    }
    out += text;
    AppendPadded(DictName(e.group, e.element), 32, out);
    out += "  ";
    if (e.vr != "SQ") {
        ValueDumpInto(e, cs, out);
        TrimRight(out, start);
        return;
    }
    // The heading must be trimmed before the nested lines are added, because they go into the same
    // string. A sequence of undefined length ends here, and the caller meets its items as later
    // elements.
    TrimRight(out, start);
    if (e.HasContent()) NestedDumpInto(e.value, level + 1, explicitVR, e.bigEndian, cs, out);
}

void NestedDumpInto(std::span<const std::uint8_t> bytes, int level, bool explicitVR, bool bigEndian,
                    const CharacterSet& cs, std::string& out) {
    // Each nested sequence uses two levels, one for its items and one for their elements, which is
    // why the limit is twice the container count. The check also bounds the recursion.
    if (level > kMaxNestLevel) {
        // Deeper nesting is summarised: a crafted value can nest thousands of levels.
        out += "\r\n";
        Indent(level, out);
        out += "> Nested deeper than " + std::to_string(kMaxDumpContainers) + " sequences, " +
               std::to_string(bytes.size()) + " bytes not shown";
        return;
    }
    BufData reader(bytes, bigEndian);
    DcmTag tag;
    std::span<const std::uint8_t> value;
    bool inItem = false;
    int items = 0;
    // An item may declare a character set of its own for the elements after it.
    CharacterSet current = cs;
    while (reader.Position() < reader.Size()) {
        // A failed read ends this nested value only; the lines already appended stay, and the
        // caller goes on with its next element.
        if (!reader.ReadTagView(tag, explicitVR, value)) break;
        tag.bigEndian = bigEndian;
        if (!explicitVR) DictVR(tag);
        // Built after the dictionary lookup, because `vr` is a view of `tag.vr`, which that lookup
        // may replace.
        Elem e{tag.group, tag.element, tag.vr, tag.length, value, bigEndian};
        if (e.Is(0xFFFE, 0xE000)) {
            out += "\r\n";
            Indent(level, out);
            out += "> Item " + std::to_string(++items);
            // Elements of an undefined-length item follow in this same loop and are indented one
            // level more. Those of a defined-length item come from the recursive call at level +
            // 1, so both kinds line up.
            inItem = e.length == kUndefinedLength;
            // Each item starts again from the enclosing set, so a declaration in one item does not
            // carry over to the next.
            current = cs;
            if (e.HasContent()) NestedDumpInto(e.value, level + 1, explicitVR, bigEndian, cs, out);
        } else if (e.Is(0xFFFE, 0xE00D) || e.Is(0xFFFE, 0xE0DD)) {
            inItem = false;
            current = cs;
        } else {
            // Takes effect before the element is dumped and holds for the elements after it,
            // including sequences nested in them.
            if (e.Is(0x0008, 0x0005) && e.HasContent()) current = CharacterSet::FromValue(e.value);
            out += "\r\n";
            DumpElementInto(e, inItem ? level + 1 : level, explicitVR, current, out);
        }
    }
}

struct Container {
    int items = 0;
    bool pixel = false;
};

}  // namespace

std::string ValueDumpText(const DcmTag& element, const CharacterSet& cs) {
    std::string out;
    ValueDumpInto(Ref(element), cs, out);
    return out;
}

std::string DumpElement(const DcmTag& element, int level, bool explicitVR, const CharacterSet& cs) {
    std::string out;
    DumpElementInto(Ref(element), level, explicitVR, cs, out);
    return out;
}

std::string NestedDump(std::span<const std::uint8_t> bytes, int level, bool explicitVR, bool bigEndian,
                       const CharacterSet& cs) {
    std::string out;
    NestedDumpInto(bytes, level, explicitVR, bigEndian, cs, out);
    return out;
}

// Adds one string for each element or item shown; a string can hold several lines joined by CR LF
// when defined-length content is nested in it. Delimiters add no string.
void DumpDataSet(const DcmObj& dataSet, std::vector<std::string>& lines, int startLevel) {
    std::vector<Container> open;
    open.reserve(kMaxDumpContainers);
    CharacterSet cs;
    // Only a top-level declaration counts here; one inside an undefined-length item is not picked
    // up as the default for the whole data set.
    if (const DcmTag* sc = FindTag(dataSet, 0x0008, 0x0005); sc != nullptr && !sc->data.empty())
        cs = CharacterSet::FromValue(sc->data);
    int level = startLevel;
    for (const DcmTag& t : dataSet.elements) {
        Elem e = Ref(t);
        if (t.group == 0x0000) {
            // Command elements carry no VR in the stream.
            const DictStruct* d = LookupDict(t.group, t.element);
            e.vr = d ? d->vr : "UN";
        }
        if (t.group != 0xFFFE) {
            std::string line;
            DumpElementInto(e, level, dataSet.explicitVR, cs, line);
            lines.push_back(std::move(line));
            const bool pixel = t.Is(0x7FE0, 0x0010);
            const bool sequence = e.vr == "SQ" || e.vr == "UN";  // UN: a sequence of unknown VR
            if (t.UndefinedLength() && (sequence || pixel) && open.size() < kMaxDumpContainers) {
                open.push_back({0, pixel});
                // From level 0 the elements inside move to level 2, and item lines are written at
                // level - 1, which is 1.
                level += 2;
            }
        } else if (t.Is(0xFFFE, 0xE000) && !open.empty()) {
            Container& c = open.back();
            ++c.items;
            std::string line;
            Indent(level - 1, line);
            if (c.pixel) {
                line += "> ";
                // The first item of encapsulated pixel data is the offset table, so fragment
                // numbers run one behind the item count: the third item is "Fragment 2".
                line += c.items == 1 ? std::string("Offset table") : "Fragment " + std::to_string(c.items - 1);
                line += ": " + std::to_string(t.length) + " bytes";
            } else {
                line += "> Item " + std::to_string(c.items);
                // Adds nothing for an undefined-length item, whose elements come later in the list
                // at this same level.
                if (e.HasContent()) NestedDumpInto(e.value, level, dataSet.explicitVR, t.bigEndian, cs, line);
            }
            lines.push_back(std::move(line));
        } else if (t.Is(0xFFFE, 0xE0DD) && !open.empty()) {
            // Undoes the push and its two levels together, so the level cannot fall below
            // `startLevel`. Item delimiters need no such step, as items do not change the level.
            open.pop_back();
            level -= 2;
        }
    }
}

}  // namespace lt
