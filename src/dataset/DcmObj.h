// A parsed command set or data set: a flat list of elements in stream order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/BufData.h"
#include "dataset/DcmTag.h"
#include "dataset/ValueText.h"
#include "vocabulary/TransferSyntaxes.h"

namespace lt {

// Sequences and items of undefined length are list entries of their own, followed by
// their content and their delimitation items; a sequence or item of defined length is
// one entry whose value holds its whole content (parse it again with a fresh BufData).
struct DcmObj {
    std::vector<DcmTag> elements;
    std::string transferSyntax = std::string(ImplicitVrLittleEndian);
    bool explicitVR = false;
    bool bigEndian = false;  // informative: the reader takes the byte order from the BufData
};

// Reads elements from the reader's position to its end into `dataSet`, with the data
// set's explicit-VR flag. True at the end of the bytes or at a zero tag of zero length
// (padding: what follows is ignored); false when an element failed. Elements read
// before a failure stay in the list. Group 0002 elements are dropped. For implicit VR
// every element gets its VR from the dictionary ("UN" of undefined length becomes "SQ").
bool ReadDataSet(BufData& reader, DcmObj& dataSet);

// The first top-level element with the tag: elements inside undefined-length
// sequences and items are not top level; neither is one that opens such a level.
const DcmTag* FindTag(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element);
bool HasTag(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element);
// The top-level element's value when it is exactly 2 bytes long, in its byte order; else 0.
std::uint16_t GetUS(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element);
// ValueText of the top-level element; empty when it is absent or has no value bytes.
std::string GetText(const DcmObj& dataSet, std::uint16_t group, std::uint16_t element);

}  // namespace lt
