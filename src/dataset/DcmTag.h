// One DICOM data element as read from a command set or data set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lt {

inline constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;

struct DcmTag {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::string vr;                  // up to two characters; empty until known
    std::uint32_t length = 0;        // kUndefinedLength for undefined length
    std::vector<std::uint8_t> data;  // exactly `length` bytes; empty for length 0 or undefined
    bool bigEndian = false;          // byte order of the value bytes

    bool Is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
    bool UndefinedLength() const { return length == kUndefinedLength; }
    bool HasValue() const { return !data.empty(); }
    std::span<const std::uint8_t> Value() const { return data; }
    // "(GGGG,EEEE)" with upper-case hexadecimal digits.
    std::string KeyText() const;
};

// "(GGGG,EEEE)" with upper-case hexadecimal digits.
std::string TagKeyText(std::uint16_t group, std::uint16_t element);
void AppendTagKeyText(std::string& out, std::uint16_t group, std::uint16_t element);

}  // namespace lt
