// Removal of patient data from the texts of an association report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lt {

// What a removed value is replaced with.
inline constexpr std::string_view RemovedText = "(removed)";

// The alias tables of one report: category ("PATIENT", "STUDY") -> column text -> alias.
using Aliases = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// Elements whose values identify the patient or name a person: the whole of group 0010, the
// accession number, the physicians' and operators' names, admission and order numbers.
bool IsPatientTag(std::uint16_t group, std::uint16_t element);

// True when the tag's value is removed from a dump line: IsPatientTag, or the dictionary gives the
// tag the person name VR "PN" (a person's name, wherever it appears).
bool IsRemovedTag(std::uint16_t group, std::uint16_t element);

// A query key name as the query summary writes it (a dictionary name, or "(GGGG,EEEE)" for a tag
// the dictionary does not name) whose value is removed: a name containing "Patient", "Accession"
// or "Physician", or the name of an element that IsRemovedTag holds for.
bool IsPatientKey(std::string_view key);

// One details entry with the value of every removed element replaced by "(removed)"; tag, VR and
// length columns stay. The entry may hold several lines separated by "\r\n" (a defined-length
// sequence); each line is judged alone. A sequence line itself always stays.
std::string ScrubDumpLine(std::string_view line);

// A "Query: " or "Retrieve: " summary with the values of patient keys replaced by "(removed)";
// any other text unchanged.
std::string ScrubQueryText(std::string_view text);

// The alias of a column text within one report: "PATIENT 1", "PATIENT 2", ... in the order the
// texts are first met; the same text always gets the same alias. An empty text stays empty.
std::string AliasFor(std::string_view text, Aliases& aliases, std::string_view category);

}  // namespace lt
