/*
 * Builds the header of a DICOM file, which is the 128-byte preamble, the DICM mark and the group
 * 0002 elements, and also makes and checks UIDs. FileMetaHeader gathers the elements in a string
 * of their own first, because the group length written ahead of them needs their total size. It
 * writes UIDs as given, without calling IsValidUid.
 */
#include "export/FileMeta.h"

#include <cstdint>
#include <random>

namespace lt {

namespace {

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// One element with a short (16-bit) length; the value padded to even length with `pad`.
void ShortElement(std::string& out, std::uint16_t element, const char* vr, std::string_view value, char pad) {
    // An odd value gets one pad byte, and the length written counts it: the UID "1.2" goes out as
    // 4 bytes.
    std::string v(value);
    if (v.size() % 2 != 0) v += pad;
    Put16(out, 0x0002);
    Put16(out, element);
    out += vr;
    Put16(out, static_cast<std::uint32_t>(v.size()));
    out += v;
}

}  // namespace

std::string ImplementationVersionName() {
    std::string name = "LINNAVO_" LT_VERSION;
    if (name.size() > 16) name.resize(16);
    return name;
}

// A zero may stand alone but not lead a longer part: "1.0" passes, "1.02" fails. A final dot
// leaves an empty part, which fails too.
bool IsValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = uid.find('.', start);
        const std::string_view part = uid.substr(start, dot == std::string_view::npos ? uid.npos : dot - start);
        if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string FileMetaHeader(const FileMetaFacts& facts) {
    std::string group;
    Put16(group, 0x0002);
    Put16(group, 0x0001);
    group += "OB";
    // OB has two reserved bytes and a 32-bit length, so this element cannot go through
    // ShortElement.
    Put16(group, 0);
    Put32(group, 2);
    group += std::string("\0\1", 2);
    if (!facts.sopClassUid.empty()) ShortElement(group, 0x0002, "UI", facts.sopClassUid, '\0');
    ShortElement(group, 0x0003, "UI", facts.sopInstanceUid, '\0');
    ShortElement(group, 0x0010, "UI", facts.transferSyntaxUid, '\0');
    ShortElement(group, 0x0012, "UI", ImplementationClassUid, '\0');
    ShortElement(group, 0x0013, "SH", ImplementationVersionName(), ' ');
    if (!facts.sourceAe.empty()) ShortElement(group, 0x0016, "AE", facts.sourceAe, ' ');

    std::string out(128, '\0');
    out += "DICM";
    Put16(out, 0x0002);
    Put16(out, 0x0000);
    out += "UL";
    Put16(out, 4);
    Put32(out, static_cast<std::uint32_t>(group.size()));
    out += group;
    return out;
}

std::string RandomUid() {
    std::random_device device;
    // Four 32-bit draws fill 128 bits, at most 39 digits, so the UID has at most 44 characters.
    unsigned __int128 n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 32) | device();
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return "2.25." + digits;
}

}  // namespace lt
