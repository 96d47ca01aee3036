// The start of a DICOM file: the 128-byte preamble, "DICM" and the file meta information group
// in explicit VR little endian, with its group length.
#pragma once

#include <string>
#include <string_view>

namespace lt {

// This program's implementation class UID (fixed, under the 2.25 root from one UUID) and its
// implementation version name (at most 16 characters).
inline constexpr std::string_view ImplementationClassUid = "2.25.301254756259246165742145288312198185748";
std::string ImplementationVersionName();

struct FileMetaFacts {
    std::string_view sopClassUid;     // left out when empty
    std::string_view sopInstanceUid;
    std::string_view transferSyntaxUid;
    std::string_view sourceAe;        // left out when empty
};

// Digits and dots, at most 64 characters, no empty component, no leading zero in a component.
bool IsValidUid(std::string_view uid);

// Preamble, "DICM" and the meta group. UIDs are padded with a NUL, texts with a space.
std::string FileMetaHeader(const FileMetaFacts& facts);

// A new UID under the 2.25 root from 128 random bits.
std::string RandomUid();

}  // namespace lt
