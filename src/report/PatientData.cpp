#include "report/PatientData.h"

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataset/Dictionary.h"

namespace lt {

namespace {

// Patient-identifying elements outside group 0010, and the person names the VR rule misses when a
// dictionary lacks them.
struct TagRef {
    std::uint16_t group;
    std::uint16_t element;
};
constexpr TagRef kPatientTags[] = {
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

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// One line of a dump entry.
void ScrubOneLine(std::string_view line, std::string& out) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    const std::string_view indent = line.substr(0, start);
    const std::string_view text = line.substr(start);

    // The dump's element head: "(GGGG,EEEE) VR LLLLLLLL  " in the first 25 characters.
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    if (text.size() > 25 && ParseTagKey(text.substr(0, 11), group, element)) {
        const std::string_view vr = text.substr(12, 2);
        if (vr != "SQ" && (IsRemovedTag(group, element) || vr == "PN")) {
            out.append(indent);
            out.append(text.substr(0, 25));
            out.append(DictName(group, element));
            out.append("  ");
            out.append(RemovedText);
            return;
        }
    }
    out.append(line);
}

}  // namespace

bool IsPatientTag(std::uint16_t group, std::uint16_t element) {
    if (group == 0x0010) return true;
    for (const TagRef& tag : kPatientTags) {
        if (tag.group == group && tag.element == element) return true;
    }
    return false;
}

bool IsRemovedTag(std::uint16_t group, std::uint16_t element) {
    if (IsPatientTag(group, element)) return true;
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
