// Removal of patient data from the texts of an association report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lt {

// What a removed value is replaced with.
inline constexpr std::string_view RemovedText = "(removed)";

// The alias tables of one report: category ("PATIENT", "STUDY") -> column text -> alias.
using Aliases = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// Elements whose values identify the patient or name a person: the whole of group 0010, the
// accession number, the physicians' and operators' names, admission and order numbers.
bool IsPatientTag(std::uint16_t group, std::uint16_t element);

// The contact data of staff: the referring physician's address and telephone numbers, a person's
// address, telephone numbers and telecom information.
bool IsStaffContactTag(std::uint16_t group, std::uint16_t element);

// Further elements that hold text about a person, the study or the institution (the names and IDs
// of staff, institution name, address and department, station name, descriptions, comments,
// protocol and procedure texts, admission and visit data): with IsPatientTag and
// IsStaffContactTag, the elements a capture without patient data overwrites. A sequence among
// them has every value in it overwritten.
bool IsPersonTextTag(std::uint16_t group, std::uint16_t element);

// True when the tag's value is removed from a dump line: IsPatientTag, IsStaffContactTag, a
// private element (odd group, private creators too), or the dictionary gives the tag the person
// name VR "PN" (a person's name, wherever it appears).
bool IsRemovedTag(std::uint16_t group, std::uint16_t element);

// A query key name as the query summary writes it (a dictionary name, or "(GGGG,EEEE)" for a tag
// the dictionary does not name) whose value is removed: a name containing "Patient", "Accession"
// or "Physician", or the name of an element that IsRemovedTag holds for.
bool IsPatientKey(std::string_view key);

// One details entry with the value of every removed element replaced by "(removed)"; tag, VR and
// length columns stay. The entry may hold several lines separated by "\r\n" (a defined-length
// sequence); each line is judged alone. A sequence line itself always stays. The user identity
// line of an association keeps the identity's type and the name's length, not the name.
std::string ScrubDumpLine(std::string_view line);

// The patient values one association carried (names with their components, IDs, accession
// numbers), gathered from its rows, so that free texts can be cleared of them.
class PatientValues {
public:
    // Notes the values of the name and ID elements among the lines of one details entry.
    void NoteDetailsEntry(std::string_view entry);
    // Notes a value; a person name adds its component groups and components as well.
    void Note(std::string_view value, bool personName);

    // A free text (an error comment, a query summary, a status) with every noted value, found as
    // a whole word and whatever its case, and every word that contains "^" (the person name
    // component separator) replaced by "(removed)"; the rest of the wording stays.
    std::string Scrub(std::string_view text) const;

    // One details entry (after ScrubDumpLine) with its free texts scrubbed: the values of text
    // elements and the lines that are not element lines. Other element values (UIDs, dates,
    // numbers) stay.
    std::string ScrubEntry(std::string_view entry) const;

private:
    std::unordered_set<std::string> values_;  // in upper case
    std::vector<std::size_t> lengths_;        // the values' lengths, longest first
};

// A "Query: " or "Retrieve: " summary with the values of patient keys replaced by "(removed)";
// any other text unchanged.
std::string ScrubQueryText(std::string_view text);

// The alias of a column text within one report: "PATIENT 1", "PATIENT 2", ... in the order the
// texts are first met; the same text always gets the same alias. An empty text stays empty.
std::string AliasFor(std::string_view text, Aliases& aliases, std::string_view category);

}  // namespace lt
