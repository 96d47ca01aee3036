#include "report/PatientData.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Text.h"
#include "dataset/Dictionary.h"

namespace lt {

namespace {

// Patient-identifying elements outside group 0010, and the person names the VR rule misses when a
// dictionary lacks them.
struct TagRef {
    std::uint16_t group;
    std::uint16_t element;
};
constexpr TagRef PatientTags[] = {
    {0x0008, 0x0050},  // Accession Number
    {0x0008, 0x0090},  // Referring Physician's Name
    {0x0008, 0x1050},  // Performing Physician's Name
    {0x0008, 0x1070},  // Operators' Name
    {0x0032, 0x1032},  // Requesting Physician
    {0x0040, 0x0006},  // Scheduled Performing Physician's Name
    {0x0038, 0x0010},  // Admission ID
    {0x0038, 0x0060},  // Service Episode ID
    {0x0038, 0x0300},  // Current Patient Location
    {0x0038, 0x0400},  // Patient's Institution Residence
    {0x0040, 0x2016},  // Placer Order Number / Imaging Service Request
    {0x0040, 0x2017},  // Filler Order Number / Imaging Service Request
};

// The contact data of staff.
constexpr TagRef StaffContactTags[] = {
    {0x0008, 0x0092},  // Referring Physician's Address
    {0x0008, 0x0094},  // Referring Physician's Telephone Numbers
    {0x0040, 0x1102},  // Person's Address
    {0x0040, 0x1103},  // Person's Telephone Numbers
    {0x0040, 0x1104},  // Person's Telecom Information
};

// Texts about persons, the study and the institution beyond the two tables above.
constexpr TagRef PersonTextTags[] = {
    {0x0008, 0x0080},  // Institution Name
    {0x0008, 0x0081},  // Institution Address
    {0x0008, 0x0082},  // Institution Code Sequence
    {0x0008, 0x0096},  // Referring Physician Identification Sequence
    {0x0008, 0x009C},  // Consulting Physician's Name
    {0x0008, 0x009D},  // Consulting Physician Identification Sequence
    {0x0008, 0x1010},  // Station Name
    {0x0008, 0x1030},  // Study Description
    {0x0008, 0x103E},  // Series Description
    {0x0008, 0x1040},  // Institutional Department Name
    {0x0008, 0x1048},  // Physician(s) of Record
    {0x0008, 0x1049},  // Physician(s) of Record Identification Sequence
    {0x0008, 0x1052},  // Performing Physician Identification Sequence
    {0x0008, 0x1060},  // Name of Physician(s) Reading Study
    {0x0008, 0x1062},  // Physician(s) Reading Study Identification Sequence
    {0x0008, 0x1072},  // Operator Identification Sequence
    {0x0008, 0x1080},  // Admitting Diagnoses Description
    {0x0008, 0x1084},  // Admitting Diagnoses Code Sequence
    {0x0008, 0x2111},  // Derivation Description
    {0x0008, 0x4000},  // Identifying Comments
    {0x0018, 0x1030},  // Protocol Name
    {0x0018, 0x4000},  // Acquisition Comments
    {0x0018, 0x9424},  // Acquisition Protocol Description
    {0x0018, 0xA003},  // Contribution Description
    {0x0020, 0x0010},  // Study ID
    {0x0020, 0x4000},  // Image Comments
    {0x0020, 0x9158},  // Frame Comments
    {0x0032, 0x0012},  // Study ID Issuer
    {0x0032, 0x1020},  // Scheduled Study Location
    {0x0032, 0x1030},  // Reason for Study
    {0x0032, 0x1033},  // Requesting Service
    {0x0032, 0x1060},  // Requested Procedure Description
    {0x0032, 0x1070},  // Requested Contrast Agent
    {0x0032, 0x4000},  // Study Comments
    {0x0038, 0x0004},  // Referenced Patient Alias Sequence
    {0x0038, 0x0011},  // Issuer of Admission ID
    {0x0038, 0x0014},  // Issuer of Admission ID Sequence
    {0x0038, 0x001E},  // Scheduled Patient Institution Residence
    {0x0038, 0x0040},  // Discharge Diagnosis Description
    {0x0038, 0x0050},  // Special Needs
    {0x0038, 0x0061},  // Issuer of Service Episode ID
    {0x0038, 0x0062},  // Service Episode Description
    {0x0038, 0x0500},  // Patient State
    {0x0038, 0x4000},  // Visit Comments
    {0x0040, 0x0007},  // Scheduled Procedure Step Description
    {0x0040, 0x0009},  // Scheduled Procedure Step ID
    {0x0040, 0x000B},  // Scheduled Performing Physician Identification Sequence
    {0x0040, 0x0010},  // Scheduled Station Name
    {0x0040, 0x0011},  // Scheduled Procedure Step Location
    {0x0040, 0x0242},  // Performed Station Name
    {0x0040, 0x0243},  // Performed Location
    {0x0040, 0x0253},  // Performed Procedure Step ID
    {0x0040, 0x0254},  // Performed Procedure Step Description
    {0x0040, 0x0275},  // Request Attributes Sequence
    {0x0040, 0x0280},  // Comments on the Performed Procedure Step
    {0x0040, 0x0400},  // Comments on the Scheduled Procedure Step
    {0x0040, 0x1001},  // Requested Procedure ID
    {0x0040, 0x1004},  // Patient Transport Arrangements
    {0x0040, 0x1005},  // Requested Procedure Location
    {0x0040, 0x1010},  // Names of Intended Recipients of Results
    {0x0040, 0x1011},  // Intended Recipients of Results Identification Sequence
    {0x0040, 0x1101},  // Person Identification Code Sequence
    {0x0040, 0x1400},  // Requested Procedure Comments
    {0x0040, 0x2001},  // Reason for the Imaging Service Request
    {0x0040, 0x2008},  // Order Entered By
    {0x0040, 0x2009},  // Order Enterer's Location
    {0x0040, 0x2010},  // Order Callback Phone Number
    {0x0040, 0x2011},  // Order Callback Telecom Information
    {0x0040, 0x2400},  // Imaging Service Request Comments
    {0x0040, 0x3001},  // Confidentiality Constraint on Patient Data Description
    {0x0040, 0xA073},  // Verifying Observer Sequence
    {0x0040, 0xA075},  // Verifying Observer Name
    {0x0040, 0xA078},  // Author Observer Sequence
    {0x0040, 0xA088},  // Verifying Observer Identification Code Sequence
    {0x0040, 0xA123},  // Person Name
    {0x4008, 0x010C},  // Interpretation Author
    {0x4008, 0x0114},  // Physician Approving Interpretation
    {0x4008, 0x0119},  // Distribution Name
    {0x4008, 0x011A},  // Distribution Address
    {0x4008, 0x0300},  // Impressions
    {0x4008, 0x4000},  // Results Comments
};

// Identifiers noted as patient values besides the person names: patient IDs, accession, admission
// and order numbers.
constexpr TagRef IdTags[] = {
    {0x0010, 0x0020},  // Patient ID
    {0x0010, 0x1000},  // Other Patient IDs
    {0x0008, 0x0050},  // Accession Number
    {0x0038, 0x0010},  // Admission ID
    {0x0040, 0x2016},  // Placer Order Number / Imaging Service Request
    {0x0040, 0x2017},  // Filler Order Number / Imaging Service Request
};

bool InTable(std::span<const TagRef> table, std::uint16_t group, std::uint16_t element) {
    for (const TagRef& tag : table) {
        if (tag.group == group && tag.element == element) return true;
    }
    return false;
}

constexpr std::string_view LineBreak = "\r\n";

// Whether a dictionary name's value is removed, by name; built once from the dictionary.
const std::unordered_map<std::string_view, bool>& NameIndex() {
    static const std::unordered_map<std::string_view, bool> index = [] {
        std::unordered_map<std::string_view, bool> names;
        for (const DictStruct& entry : DictEntries()) {
            if (entry.name == nullptr || entry.name[0] == '\0') continue;
            bool& removed = names[entry.name];
            removed = removed || IsRemovedTag(entry.group, entry.element);
        }
        return names;
    }();
    return index;
}

bool ParseHex4(std::string_view text, std::uint16_t& value) {
    if (text.size() != 4) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + 4, value, 16);
    return ec == std::errc() && end == text.data() + 4;
}

// A "(GGGG,EEEE)" key, as the query summary names tags the dictionary does not know.
bool ParseTagKey(std::string_view key, std::uint16_t& group, std::uint16_t& element) {
    return key.size() == 11 && key[0] == '(' && key[5] == ',' && key[10] == ')' &&
           ParseHex4(key.substr(1, 4), group) && ParseHex4(key.substr(6, 4), element);
}

// A key the query summary can write: a dictionary name or a "(GGGG,EEEE)" tag.
bool IsKnownKey(std::string_view key) {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    return NameIndex().contains(key) || ParseTagKey(key, group, element);
}

// The parts of a dump line: "(GGGG,EEEE) VR LLLLLLLL  " in the first 25 characters after the
// indent, the dictionary name padded to 32 characters, two spaces, the value.
struct DumpLine {
    std::string_view indent;
    std::string_view text;  // the line after the indent
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::string_view vr;
    std::size_t valueStart = 0;  // in `text`; may lie past its end when the value is empty
};

bool ParseDumpLine(std::string_view line, DumpLine& d) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    d.indent = line.substr(0, start);
    d.text = line.substr(start);
    if (d.text.size() <= 25 || !ParseTagKey(d.text.substr(0, 11), d.group, d.element)) return false;
    d.vr = d.text.substr(12, 2);
    const std::string_view name = DictName(d.group, d.element);
    d.valueStart = 25 + std::max<std::size_t>(32, name.size()) + 2;
    return true;
}

std::string_view ValueOf(const DumpLine& d) {
    return d.valueStart < d.text.size() ? d.text.substr(d.valueStart) : std::string_view();
}

// VRs whose values are free text that may mention a patient.
bool IsTextVr(std::string_view vr) { return IsOneOf(vr, {"LO", "LT", "SH", "ST", "UT", "UC", "UN"}); }

// The association summary's "User identity" line: the type and the name's length stay.
bool ScrubUserIdentity(std::string_view line, std::string& out) {
    if (!TrimBlanks(line).starts_with("User identity")) return false;
    constexpr std::string_view Marker = "user \"";
    const std::size_t at = line.find(Marker);
    const std::size_t close = line.rfind('"');
    if (at == std::string_view::npos || close == std::string_view::npos || close < at + Marker.size()) return false;
    const std::size_t length = CodePoints(line.substr(at + Marker.size(), close - at - Marker.size()));
    out.append(line.substr(0, at));
    out.append("user ");
    out.append(RemovedText);
    out.append(" (" + std::to_string(length) + (length == 1 ? " character)" : " characters)"));
    out.append(line.substr(close + 1));
    return true;
}

// One line of a dump entry.
void ScrubOneLine(std::string_view line, std::string& out) {
    DumpLine d;
    if (ParseDumpLine(line, d)) {
        if (d.vr != "SQ" && (IsRemovedTag(d.group, d.element) || d.vr == "PN")) {
            out.append(d.indent);
            out.append(d.text.substr(0, 25));
            out.append(DictName(d.group, d.element));
            out.append("  ");
            out.append(RemovedText);
            return;
        }
    } else if (ScrubUserIdentity(line, out)) {
        return;
    }
    out.append(line);
}

// Calls `f` with each piece of `text` between the separators.
template <class F>
void ForEachPiece(std::string_view text, char separator, F f) {
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        f(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Letters, digits and the bytes of non-ASCII characters make words.
bool IsWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Whether a word may start at `i`: a dot between word characters (a UID, a number) joins them.
bool WordStartsAt(std::string_view text, std::size_t i) {
    if (i == 0) return true;
    if (IsWordByte(text[i - 1])) return false;
    return !(text[i - 1] == '.' && i >= 2 && IsWordByte(text[i - 2]));
}

bool WordEndsAt(std::string_view text, std::size_t i) {
    if (i >= text.size()) return true;
    if (IsWordByte(text[i])) return false;
    return !(text[i] == '.' && i + 1 < text.size() && IsWordByte(text[i + 1]));
}

void AppendUpper(std::string_view text, std::string& out) {
    for (char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

// Characters that end a word for the "^" rule; "^" itself, "." and "-" stay inside.
bool IsWordSeparator(char c) {
    return IsBlank(c) || std::string_view(",;:=\"()[]{}<>\\|").find(c) != std::string_view::npos;
}

// Every word with "^" replaced by "(removed)".
std::string ScrubCarets(std::string_view text) {
    std::string cleared;
    cleared.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (IsWordSeparator(text[i])) {
            cleared.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !IsWordSeparator(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        cleared.append(word.find('^') != std::string_view::npos ? RemovedText : word);
        i = end;
    }
    return cleared;
}

}  // namespace

bool IsPatientTag(std::uint16_t group, std::uint16_t element) {
    return group == 0x0010 || InTable(PatientTags, group, element);
}

bool IsStaffContactTag(std::uint16_t group, std::uint16_t element) {
    return InTable(StaffContactTags, group, element);
}

bool IsPersonTextTag(std::uint16_t group, std::uint16_t element) {
    return InTable(PersonTextTags, group, element);
}

bool IsRemovedTag(std::uint16_t group, std::uint16_t element) {
    if (IsPatientTag(group, element) || IsStaffContactTag(group, element)) return true;
    if ((group & 1) != 0) return true;  // private
    const DictStruct* entry = LookupDict(group, element);
    return entry != nullptr && entry->vr != nullptr && std::string_view(entry->vr) == "PN";
}

bool IsPatientKey(std::string_view key) {
    for (std::string_view word : {"Patient", "Accession", "Physician"}) {
        if (key.find(word) != std::string_view::npos) return true;
    }
    const auto& names = NameIndex();
    if (const auto it = names.find(key); it != names.end()) return it->second;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    return ParseTagKey(key, group, element) && IsRemovedTag(group, element);
}

std::string ScrubDumpLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(LineBreak, start);
        ScrubOneLine(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), out);
        if (end == std::string_view::npos) break;
        out.append(LineBreak);
        start = end + LineBreak.size();
    }
    return out;
}

std::string ScrubQueryText(std::string_view text) {
    std::string_view prefix;
    for (std::string_view p : {std::string_view("Query: "), std::string_view("Retrieve: ")}) {
        if (text.starts_with(p)) {
            prefix = p;
            break;
        }
    }
    if (prefix.empty()) return std::string(text);
    std::string_view rest = text.substr(prefix.size());

    // "; 5 return keys" at the end is not a key.
    std::string_view suffix;
    const std::size_t semicolon = rest.rfind(';');
    const std::size_t returnKey = rest.find("return key");
    if (semicolon != std::string_view::npos && returnKey != std::string_view::npos && semicolon < returnKey) {
        suffix = rest.substr(semicolon);
        rest = rest.substr(0, semicolon);
    }

    std::string out;
    bool removing = false;
    auto appendItem = [&out](std::string_view item) {
        if (!out.empty()) out.append(", ");
        out.append(item);
    };
    std::size_t start = 0;
    for (bool more = true; more;) {
        const std::size_t end = rest.find(", ", start);
        more = end != std::string_view::npos;
        const std::string_view item = rest.substr(start, more ? end - start : std::string_view::npos);
        start = more ? end + 2 : rest.size();

        const std::size_t eq = item.find('=');
        // A removed value may itself hold ", " and "=" (a person name's component groups): while
        // removing, only a key the summary can write starts a new item.
        if (eq == std::string_view::npos || (removing && !IsKnownKey(item.substr(0, eq)))) {
            if (!removing) appendItem(item);
            continue;
        }
        const std::string_view key = item.substr(0, eq);
        removing = IsPatientKey(key);
        if (removing) {
            appendItem(key);
            out.append("=");
            out.append(RemovedText);
        } else {
            appendItem(item);
        }
    }
    return std::string(prefix) + out + std::string(suffix);
}

void PatientValues::Note(std::string_view value, bool personName) {
    auto add = [this](std::string_view v) {
        v = TrimBlanks(v);
        // Too short to be told from ordinary words, or a query's wildcard pattern.
        if (v.size() < 2 || v.find_first_of("*?") != std::string_view::npos) return;
        if (std::none_of(v.begin(), v.end(), IsWordByte)) return;
        std::string upper;
        AppendUpper(v, upper);
        if (!values_.insert(std::move(upper)).second) return;
        if (std::find(lengths_.begin(), lengths_.end(), v.size()) != lengths_.end()) return;
        lengths_.insert(std::upper_bound(lengths_.begin(), lengths_.end(), v.size(), std::greater<>()), v.size());
    };
    ForEachPiece(value, '\\', [&](std::string_view one) {
        add(one);
        if (!personName) return;
        ForEachPiece(one, '=', [&](std::string_view group) {
            add(group);
            // Family, given and middle names; a prefix or suffix ("MR", "JR") names nobody.
            int component = 0;
            ForEachPiece(group, '^', [&](std::string_view part) {
                if (component++ < 3) add(part);
            });
        });
    });
}

void PatientValues::NoteDetailsEntry(std::string_view entry) {
    ForEachPiece(entry, '\n', [this](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        DumpLine d;
        if (!ParseDumpLine(line, d) || d.vr == "SQ") return;
        if (d.vr == "PN") {
            Note(ValueOf(d), true);
        } else if (InTable(IdTags, d.group, d.element)) {
            Note(ValueOf(d), false);
        }
    });
}

std::string PatientValues::Scrub(std::string_view text) const {
    // Words with "^" first: a noted name inside one must not split it.
    const std::string cleared = ScrubCarets(text);
    std::string out;
    out.reserve(cleared.size());
    const std::string_view in = cleared;
    std::string candidate;
    for (std::size_t i = 0; i < in.size();) {
        bool found = false;
        if (WordStartsAt(in, i)) {
            // The longest noted value that starts here and ends a word.
            for (const std::size_t length : lengths_) {
                if (i + length > in.size() || !WordEndsAt(in, i + length)) continue;
                candidate.clear();
                AppendUpper(in.substr(i, length), candidate);
                if (!values_.contains(candidate)) continue;
                out.append(RemovedText);
                i += length;
                found = true;
                break;
            }
        }
        if (!found) out.push_back(in[i++]);
    }
    return out;
}

std::string PatientValues::ScrubEntry(std::string_view entry) const {
    std::string out;
    out.reserve(entry.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = entry.find(LineBreak, start);
        const std::string_view line =
            entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        DumpLine d;
        if (!ParseDumpLine(line, d)) {
            // The program's own wording, with endpoints and UIDs: only a person name can be told.
            out.append(ScrubCarets(line));
        } else if (IsTextVr(d.vr) && d.valueStart < d.text.size()) {
            out.append(line.substr(0, d.indent.size() + d.valueStart));
            out.append(Scrub(ValueOf(d)));
        } else {
            out.append(line);
        }
        if (end == std::string_view::npos) break;
        out.append(LineBreak);
        start = end + LineBreak.size();
    }
    return out;
}

std::string AliasFor(std::string_view text, Aliases& aliases, std::string_view category) {
    if (text.empty()) return {};
    auto table = aliases.find(category);
    if (table == aliases.end()) table = aliases.emplace(std::string(category), std::map<std::string, std::string>{}).first;
    std::map<std::string, std::string>& map = table->second;
    if (const auto it = map.find(std::string(text)); it != map.end()) return it->second;
    std::string alias = std::string(category) + " " + std::to_string(map.size() + 1);
    map.emplace(std::string(text), alias);
    return alias;
}

}  // namespace lt
