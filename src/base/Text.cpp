/*
 * Builds fixed-width hexadecimal, high digit first; the returning forms wrap the appending ones.
 * Hex4(0x1F2) appends the byte 0x01, then 0xF2, giving "01F2", so leading zeros stay.
 */
#include "base/Text.h"

namespace lt {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendHex2(std::string& out, std::uint8_t v) {
    out.push_back(HexDigits[v >> 4]);
    out.push_back(HexDigits[v & 0x0F]);
}

void AppendHex4(std::string& out, std::uint16_t v) {
    AppendHex2(out, static_cast<std::uint8_t>(v >> 8));
    AppendHex2(out, static_cast<std::uint8_t>(v & 0xFF));
}

std::string Hex2(std::uint8_t v) {
    std::string s;
    AppendHex2(s, v);
    return s;
}

std::string Hex4(std::uint16_t v) {
    std::string s;
    AppendHex4(s, v);
    return s;
}

}  // namespace lt
