// A copy of a capture with every patient-identifying value overwritten in place: lengths,
// sequence numbers, timing and every PDU stay as they were. Two passes over the file: the first
// follows every TCP connection and parses its DICOM streams into overwrite ranges by stream
// offset (memory grows with the ranges, never with the bytes); the second overwrites every copy
// of those bytes, fixes the TCP checksums that were valid and writes the records.
#pragma once

#include <string>

#include "sanitize/Plan.h"

namespace lt {

struct SanitizeOptions {
    std::string input;             // a capture file (it is read twice, so not a pipe)
    std::string output;
    bool force = false;            // replace an existing output file
    bool uids = false;             // --sanitize-uids
    std::string key;               // --sanitize-key; empty: a random key
    bool pixels = false;           // --sanitize-pixels
    std::string ports = "104,11112";  // the DICOM ports ("" all): framing lost there is zeroed
};

// Writes the sanitised copy. Returns "" on success, else the reason (no output file is left
// then). `summary` holds the counts either way.
std::string SanitizeCapture(const SanitizeOptions& options, SanitizeSummary& summary);

}  // namespace lt
