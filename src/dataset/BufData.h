// Reader of data element headers and values over a caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dataset/DcmTag.h"

namespace lt {

// Values above this length are refused whatever the bytes hold.
inline constexpr std::uint32_t kMaxValueLength = 0x80000000;

// Whether the VR `ab` has an explicit-VR header with a 16-bit length directly after the VR:
// AE AS AT CS DA DS DT FL FD IS LO LT PN SH SL SS ST TM UI UL US.
constexpr bool IsShortLengthVr(char a, char b) {
    switch (a) {
        case 'A': return b == 'E' || b == 'S' || b == 'T';
        case 'C': return b == 'S';
        case 'D': return b == 'A' || b == 'S' || b == 'T';
        case 'F': return b == 'L' || b == 'D';
        case 'I': return b == 'S';
        case 'L': return b == 'O' || b == 'T';
        case 'P': return b == 'N';
        case 'S': return b == 'H' || b == 'L' || b == 'S' || b == 'T';
        case 'T': return b == 'M';
        case 'U': return b == 'I' || b == 'L' || b == 'S';
        default: return false;
    }
}

// A reader over bytes it does not own: they must stay alive and unchanged while
// the reader (and any value view it returned) is used. Copying a BufData copies the view.
class BufData {
public:
    BufData() = default;
    explicit BufData(std::span<const std::uint8_t> bytes, bool bigEndian = false)
        : bigEndian(bigEndian), bytes_(bytes) {}

    bool bigEndian = false;  // byte order of the element headers (and of the tags it fills)
    bool error = false;      // set by a read that got fewer bytes than asked; cleared per element

    std::size_t Size() const { return bytes_.size(); }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    // Moves to `pos` (at most the end) and forgets any "UN" sequence being read.
    void SetPosition(std::size_t pos) {
        pos_ = pos < bytes_.size() ? pos : bytes_.size();
        unDepth_ = 0;
    }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

    // Reads one element header and copies its value into tag.data. explicitVR selects
    // the explicit VR header form (group 0000 and FFFE always use the implicit form).
    // In the implicit form tag.vr is left empty. False when the element is unusable
    // (the reason went to DiagLog); the caller stops reading then.
    // In explicit VR, the content of a "UN" element of undefined length (a sequence
    // whose VR the writer did not know) is implicit VR little endian (DICOM PS3.5
    // 6.2.2): up to its sequence delimitation item, elements are read that way and get
    // their VR from the dictionary ("SQ" for unknown ones of undefined length).
    bool ReadTag(DcmTag& tag, bool explicitVR);

    // As ReadTag, but leaves tag.data empty and points `value` at the value bytes
    // inside the reader's bytes instead of copying them.
    bool ReadTagView(DcmTag& tag, bool explicitVR, std::span<const std::uint8_t>& value);

private:
    bool ReadHeader(DcmTag& tag, bool explicitVR);
    bool ReadPlainHeader(DcmTag& tag, bool explicitVR);
    bool CheckValue(const DcmTag& tag);
    bool Take(std::size_t n, const std::uint8_t*& p);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    int unDepth_ = 0;  // open undefined-length levels inside a "UN" sequence; 0 outside
};

}  // namespace lt
