// Reading a data set for the message rows: patient and study identifiers, the start of
// top-level Pixel Data, and the query keys of C-FIND, C-MOVE and C-GET requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lt {

inline constexpr std::string_view ImplicitLittleUid = "1.2.840.10008.1.2";
inline constexpr std::string_view ExplicitBigUid = "1.2.840.10008.1.2.2";
inline constexpr std::string_view DeflatedUid = "1.2.840.10008.1.2.1.99";

struct IdentifierScan {
    std::string patient;       // Patient's Name, else Patient ID
    std::string study;         // Accession Number, else Study Instance UID
    std::size_t offset = 0;    // where the scan stopped
    bool atPixelData = false;  // it stopped at a top-level (7FE0,0010)
};

// Reads the elements of a data set encoded in the transfer syntax `ts` up to the top-level
// Pixel Data, the first element that cannot be read, or the end.
IdentifierScan ScanIdentifiers(std::span<const std::uint8_t> bytes, std::string_view ts);

enum class PixelSearch { Found, NeedMore };

// Where the pixel data search over a data set that is still arriving stands: the offset of the
// next element, its nesting level, and the open undefined-length levels of a "UN" value (whose
// content is implicit VR little endian, as the data set reader reads it).
struct PixelScan {
    std::size_t offset = 0;
    std::int32_t depth = 0;
    std::int32_t unDepth = 0;
};

// The incremental form of the scan's stop at Pixel Data: advances `scan` over the elements that
// are complete in `bytes` and reports Found with `scan.offset` at a top-level (7FE0,0010).
// Elements that are cut short (or never readable) stop it quietly at their offset; the next
// call resumes there. `valueLength` receives the Pixel Data length field and `headerLength` its
// header size.
PixelSearch FindPixelData(std::span<const std::uint8_t> bytes, bool explicitVR, bool bigEndian, PixelScan& scan,
                          std::uint32_t& valueLength, std::size_t& headerLength);

// The same search for a caller that keeps only the offset and the level: a search that stops
// inside a "UN" value of undefined length stops at the element that opened it.
PixelSearch FindPixelData(std::span<const std::uint8_t> bytes, bool explicitVR, bool bigEndian, std::size_t& offset,
                          std::int32_t& depth, std::uint32_t& valueLength, std::size_t& headerLength);

// "Patient's Name=DOE^JOHN, Modality=CT; 3 return keys": the values of the query's string
// keys (nested sequences down to level 8 included), cut at 300 characters, and the number
// of empty keys that ask for an attribute.
std::string KeysText(std::span<const std::uint8_t> bytes, std::string_view ts);

// Text without leading and trailing spaces and control characters.
std::string TrimText(std::string_view text);

}  // namespace lt
