// Text dump of a data set: one line per element, with tag, VR, length, name and value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/CharacterSet.h"
#include "dataset/DcmObj.h"
#include "dataset/DcmTag.h"

namespace lt {

// Open undefined-length containers tracked by DumpDataSet; defined-length content is
// dumped down to the same depth (two indentation levels per sequence) and summarised
// in one line below it.
inline constexpr int kMaxDumpContainers = 32;

// Appends one entry per element of `dataSet` (not per item or delimitation tag) to
// `lines`. An entry holds several lines, separated by "\r\n", when the element is a
// sequence or item of defined length. A line at level n starts with 2·n spaces. String
// values are decoded in the character set of the data set's Specific Character Set.
void DumpDataSet(const DcmObj& dataSet, std::vector<std::string>& lines, int startLevel);

// The line of one element at `level`, with the content of a defined-length sequence
// on the following lines.
std::string DumpElement(const DcmTag& element, int level, bool explicitVR, const CharacterSet& cs = {});

// The value part of an element line.
std::string ValueDumpText(const DcmTag& element, const CharacterSet& cs = {});

// The elements held in the value of a defined-length sequence or item, each line
// preceded by "\r\n". Elements before a read failure are kept.
std::string NestedDump(std::span<const std::uint8_t> bytes, int level, bool explicitVR, bool bigEndian,
                       const CharacterSet& cs = {});

// The dump's own name of a UID (transfer syntaxes and common SOP classes), or nullptr.
const char* DumpUidName(std::string_view uid);

}  // namespace lt
