#include "dataset/ValueText.h"

#include <algorithm>

#include "base/Text.h"

namespace lt {
namespace {

bool IsPlainAscii(std::uint8_t c) { return c >= 0x20 && c < 0x7F; }

// The text up to its first NUL, trimmed, through the gate.
std::string Finish(const std::string& text) {
    // Printable ASCII passes the gate as it is.
    if (std::all_of(text.begin(), text.end(), [](char c) { return IsPlainAscii(static_cast<std::uint8_t>(c)); }))
        return std::string(TrimBlanks(text));
    std::size_t end = text.find('\0');
    if (end == std::string::npos) end = text.size();
    return SafeText(TrimBlanks(std::string_view(text).substr(0, end)));
}

// The common value, printable ASCII up to its end or first NUL, comes out of every step below
// as it is, only trimmed: it is copied once.
bool PlainAscii(std::span<const std::uint8_t> value, std::size_t& end) {
    std::size_t i = 0;
    while (i < value.size() && IsPlainAscii(value[i])) ++i;
    end = i;
    return i == value.size() || value[i] == 0;
}

}  // namespace

std::string ValueText(std::span<const std::uint8_t> value) {
    if (std::size_t end = 0; PlainAscii(value, end))
        return std::string(TrimBlanks(std::string_view(reinterpret_cast<const char*>(value.data()), end)));
    // Drop ISO 2022 designations: ESC, one or more intermediate bytes 0x20-0x2F and a final
    // byte 0x30-0x7E. Any other ESC stays, and the gate shows it.
    std::string copy;
    copy.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == 0x1B) {
            std::size_t k = i + 1;
            while (k < value.size() && value[k] >= 0x20 && value[k] <= 0x2F) ++k;
            if (k > i + 1 && k < value.size() && value[k] >= 0x30 && value[k] <= 0x7E) {
                i = k;
                continue;
            }
        }
        copy.push_back(static_cast<char>(value[i]));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size());
    std::string text;
    text.reserve(copy.size() + copy.size() / 2);
    AppendDecoded(bytes, LooksLikeUtf8(bytes), text);
    return Finish(text);
}

void AssignValueText(std::string& out, std::span<const std::uint8_t> value) {
    if (std::size_t end = 0; PlainAscii(value, end))
        out.assign(TrimBlanks(std::string_view(reinterpret_cast<const char*>(value.data()), end)));
    else
        out = ValueText(value);
}

std::string ValueText(std::span<const std::uint8_t> value, std::string_view vr, const CharacterSet& cs) {
    if (!cs.Declared() || !CharacterSet::AppliesTo(vr)) return ValueText(value);
    // A NUL ends the value before it is decoded: no set of these has a NUL inside a character.
    std::size_t end = 0;
    if (cs.KeepsPlainAscii() && PlainAscii(value, end))
        return std::string(TrimBlanks(std::string_view(reinterpret_cast<const char*>(value.data()), end)));
    end = 0;
    while (end < value.size() && value[end] != 0) ++end;
    std::string text;
    cs.Decode(value.first(end), vr == "PN", text);
    return Finish(text);
}

std::string ValueText(const DcmTag& tag) { return ValueText(tag.Value()); }

}  // namespace lt
