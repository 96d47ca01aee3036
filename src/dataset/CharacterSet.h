// Decoding of string values in the character set a data set declares in Specific Character
// Set (0008,0005): the single-byte sets, the ISO 2022 code extensions with their escape
// sequences, UTF-8, GB18030 and GBK.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class CharacterSet {
public:
    // The default: no term declared, values decoded by the default rule.
    CharacterSet() = default;

    // The set named by the value bytes of (0008,0005). A term this decoder does not know
    // leaves the set undeclared.
    static CharacterSet FromValue(std::span<const std::uint8_t> value);

    // Whether a known set is declared (values of the VRs it applies to use it).
    bool Declared() const { return mode_ != Mode::Default; }

    // Appends the value bytes decoded as UTF-8 (not yet through the text gate). Bytes that
    // are not valid in the set become U+FFFD. `personName`: "^" and "=" end a component,
    // which returns the code extensions to their initial state as "\\" and line ends do.
    void Decode(std::span<const std::uint8_t> bytes, bool personName, std::string& out) const;

    // Whether printable ASCII without escape sequences decodes to itself: in every set but one
    // whose code extensions start with a two-byte set in G0.
    bool KeepsPlainAscii() const;

    // The VRs whose values are in the declared set: PN, LO, SH, ST, LT, UT, UC.
    static bool AppliesTo(std::string_view vr);

    // One graphic set that a code extension can designate.
    enum class Graphic : std::uint8_t {
        None,
        Ascii,
        JisRoman,     // JIS X 0201 Romaji in G0
        Katakana,     // JIS X 0201 Katakana in G1
        Jis0208,      // two bytes in G0
        Jis0212,      // two bytes in G0
        Ksc5601,      // two bytes in G1
        Gb2312,       // two bytes in G1
        Latin,        // a single-byte ISO 8859 or TIS 620 set in G1; `latin_` names it
    };

private:
    enum class Mode : std::uint8_t { Default, Iso2022, Utf8, Gb18030, Gbk };
    struct State {
        Graphic g0 = Graphic::Ascii;
        Graphic g1 = Graphic::None;
        const char* g1Name = nullptr;  // iconv name of a Latin G1 set
    };
    void DecodeIso2022(std::span<const std::uint8_t> bytes, bool personName, std::string& out) const;

    Mode mode_ = Mode::Default;
    State initial_;
    // The first G1 set of the other terms: used for bytes with the high bit set before any
    // escape sequence designated a G1 set, as some writers leave the designation out.
    Graphic fallbackG1_ = Graphic::None;
    const char* fallbackName_ = nullptr;
};

// Appends the bytes converted from the iconv character set `from` to UTF-8; a byte that does
// not convert becomes U+FFFD.
void AppendConverted(const char* from, std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace lt
