// What the sanitiser does to one direction of a connection, by stream offset: the bytes the first
// pass saw delivered in order, and the ranges to overwrite there. Every copy of a byte (first
// copy, retransmission, overlap) is overwritten from the same record, so all copies agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

class UidMap;

// Why bytes were zeroed; the summary counts each.
enum class ZeroReason : std::uint8_t {
    Framing,       // the PDU framing was lost or never found (mid-message start, a broken PDU)
    Syntax,        // a data set in a transfer syntax that could not be read (deflated, unknown)
    DataSet,       // a data set that did not parse (the rest of it)
    Pixels,        // pixel data, when asked
    Unseen,        // bytes the stream never delivered in order (gaps, stale or held-back copies)
    NotDecoded,    // what follows the IP header of a fragment or of an IPv6 header chain not followed
    Count,
};

// Kinds of replaced values, for the summary.
enum class ValueKind : std::uint8_t { PersonName, PatientData, Private, Uid, UserIdentity, Count };

struct Edit {
    enum Kind : std::uint8_t { Zero, Fill, Uid };
    std::uint64_t begin = 0;   // stream offset of the first byte
    std::uint64_t length = 0;
    Kind kind = Zero;
    char vr[2] = {0, 0};       // Fill: the VR whose replacement is written
    std::uint32_t valueLen = 0;  // Fill: the whole value's length; Uid: unused
    std::uint32_t valuePos = 0;  // Fill, Uid: position in the value of the edit's first byte
    std::uint32_t uid = 0;       // Uid: the UidMap index
};

struct DirPlan {
    bool keep = false;  // left as it is (TLS records, or not DICOM on a port outside the list)
    std::vector<Edit> edits;  // ascending, not overlapping
    // Delivered stream ranges [first, second), ascending and joined.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;

    void NoteSeen(std::uint64_t begin, std::uint64_t end);
    void AddZero(std::uint64_t begin, std::uint64_t length);
    void AddFill(std::uint64_t begin, std::uint32_t length, const char* vr, std::uint32_t valueLen,
                 std::uint32_t valuePos);
    void AddUid(std::uint64_t begin, std::uint32_t length, std::uint32_t uid, std::uint32_t valuePos);

    // Whether Apply would change any of the `n` bytes from stream offset `offset` on (edits or
    // bytes not seen there).
    bool Touches(std::uint64_t offset, std::uint32_t n) const;
    // Overwrites `n` payload bytes at `p` whose first byte has stream offset `offset`: bytes
    // outside `seen` become zeros (counted in `unseen`), edits are applied. Returns whether a
    // byte changed.
    bool Apply(std::uint8_t* p, std::uint32_t n, std::uint64_t offset, const UidMap& uids,
               std::uint64_t& unseen) const;
};

struct SanitizeSummary {
    std::uint64_t values[static_cast<int>(ValueKind::Count)] = {};
    std::uint64_t zeroed[static_cast<int>(ZeroReason::Count)] = {};  // bytes, first pass's count per stream
    std::uint64_t packets = 0;          // records written
    std::uint64_t changedPackets = 0;   // of them, with bytes overwritten
    std::uint64_t checksumsKept = 0;    // changed segments whose checksum was not valid and stays as it was
    std::uint64_t tlsDirections = 0;    // directions kept as TLS records
    std::uint64_t otherDirections = 0;  // directions kept as not DICOM (ports outside the list)
    std::uint64_t dicomConnections = 0;

    // The lines written to standard error at the end.
    std::string Text() const;
};

}  // namespace lt
