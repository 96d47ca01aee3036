/*
 * Decodes DICOM text to UTF-8 according to the value of Specific Character Set. FromValue turns
 * that value into a mode and, for ISO 2022, the sets in use at the start; Decode then either
 * converts the whole value at once or walks it with DecodeIso2022. The walk follows escape
 * sequences that switch G0 (bytes below 0x80) and G1 (bytes from 0x80 up), and collects runs of
 * one set for iconv. Bytes that cannot be converted become U+FFFD, so decoding goes on past them.
 */
#include "dataset/CharacterSet.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/Text.h"
#include "vocabulary/WireText.h"

namespace lt {
namespace {

using Graphic = CharacterSet::Graphic;

// Links a defined term's number to the set it selects. iconvName is null for the sets that
// DecodeIso2022 handles by name itself.
struct Term {
    std::string_view name;  // the number after "ISO_IR " or "ISO 2022 IR "
    Graphic graphic;
    const char* iconvName;  // for the Latin sets
};

constexpr Term kTerms[] = {
    {"6", Graphic::Ascii, nullptr},          {"100", Graphic::Latin, "ISO-8859-1"},
    {"101", Graphic::Latin, "ISO-8859-2"},   {"109", Graphic::Latin, "ISO-8859-3"},
    {"110", Graphic::Latin, "ISO-8859-4"},   {"144", Graphic::Latin, "ISO-8859-5"},
    {"127", Graphic::Latin, "ISO-8859-6"},   {"126", Graphic::Latin, "ISO-8859-7"},
    {"138", Graphic::Latin, "ISO-8859-8"},   {"148", Graphic::Latin, "ISO-8859-9"},
    {"203", Graphic::Latin, "ISO-8859-15"},  {"166", Graphic::Latin, "TIS-620"},
    {"13", Graphic::Katakana, nullptr},      {"87", Graphic::Jis0208, nullptr},
    {"159", Graphic::Jis0212, nullptr},      {"149", Graphic::Ksc5601, nullptr},
    {"58", Graphic::Gb2312, nullptr},
};

// The final bytes of "ESC - F", which designates a 96-character set to G1.
struct LatinFinal {
    // The byte after "ESC -", compared as it stands in the text; case matters, as 'B' and 'b'
    // select different sets.
    std::uint8_t final;
    const char* iconvName;
};
constexpr LatinFinal kLatinFinals[] = {
    {'A', "ISO-8859-1"}, {'B', "ISO-8859-2"}, {'C', "ISO-8859-3"}, {'D', "ISO-8859-4"},
    {'L', "ISO-8859-5"}, {'G', "ISO-8859-6"}, {'F', "ISO-8859-7"}, {'H', "ISO-8859-8"},
    {'M', "ISO-8859-9"}, {'b', "ISO-8859-15"}, {'T', "TIS-620"},
};

// Tells which sets are used through G0, and so cannot serve as the fallback for high bytes.
bool IsG0Set(Graphic g) { return g == Graphic::Ascii || g == Graphic::Jis0208 || g == Graphic::Jis0212; }
bool IsDoubleG0(Graphic g) { return g == Graphic::Jis0208 || g == Graphic::Jis0212; }

// Both spellings lead to the same entry: "ISO_IR 100" and "ISO 2022 IR 100" each leave "100". Null
// for any other prefix or an unlisted number.
const Term* FindTerm(std::string_view term) {
    std::string_view number;
    if (term.starts_with("ISO 2022 IR ")) {
        number = term.substr(12);
    } else if (term.starts_with("ISO_IR ")) {
        number = term.substr(7);
    } else {
        return nullptr;
    }
    for (const Term& t : kTerms) {
        if (t.name == number) return &t;
    }
    return nullptr;
}

// Open conversion descriptors of this thread, by source set; closed when the thread ends.
class Converters {
public:
    ~Converters() {
        for (auto& [name, cd] : open_) {
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    }
    // A failed iconv_open is stored as well, so an unsupported set is tried once per thread and
    // not for every value. Callers must test for (iconv_t)-1; the descriptor stays owned by this
    // object.
    iconv_t Get(const char* from) {
        auto it = open_.find(from);
        if (it == open_.end()) it = open_.emplace(from, iconv_open("UTF-8", from)).first;
        return it->second;
    }

private:
    // std::less<> lets Get look up a C string without building a std::string for it.
    std::map<std::string, iconv_t, std::less<>> open_;
};

// Bytes waiting for one conversion, so that a run of characters of one set is converted in
// one call.
struct Pending {
    // Not owned: it points to a literal or a table entry, both of which last for the whole
    // program.
    const char* from = nullptr;
    std::vector<std::uint8_t> bytes;

    void Add(const char* set, std::initializer_list<std::uint8_t> b, std::string& out) {
        // A change of set converts what is waiting first, so the output keeps the order of the
        // input. Names are compared by content, not by pointer.
        if (from != nullptr && std::strcmp(from, set) != 0) Flush(out);
        from = set;
        bytes.insert(bytes.end(), b);
    }
    void Flush(std::string& out) {
        if (from != nullptr && !bytes.empty()) AppendConverted(from, bytes, out);
        bytes.clear();
        from = nullptr;
    }
};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Converters is per thread because an iconv descriptor holds conversion state and must not be used
// by two threads at once. If the set cannot be opened, each byte gives one U+FFFD.
void AppendConverted(const char* from, std::span<const std::uint8_t> bytes, std::string& out) {
    thread_local Converters converters;
    iconv_t cd = converters.Get(from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) AppendCodePoint(kReplacement, out);
        return;
    }
    // The descriptor is shared by successive calls, so it is put back to its initial state before
    // each text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Appended before the result is examined, since iconv may have converted part of the input
        // before it stopped.
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1)) break;
        // The buffer was full: `in` and `inLeft` already point past what was converted, so the
        // loop goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        // A byte that is not valid in the set (EILSEQ) or a character cut off at the end (EINVAL).
        AppendCodePoint(kReplacement, out);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
    }
}

CharacterSet CharacterSet::FromValue(std::span<const std::uint8_t> value) {
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    std::vector<std::string_view> terms;
    std::size_t start = 0;
    // The "<=" makes an empty value give one empty term, so terms.front() below is always valid,
    // and a trailing backslash gives a last empty term.
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        terms.push_back(TrimBlanks(text.substr(start, end - start)));
        start = end + 1;
    }
    CharacterSet cs;
    const std::string_view first = terms.front();
    // This term and the next two use no code extensions, so they decide the mode alone and any
    // further terms are ignored.
    if (first == "ISO_IR 192") {
        cs.mode_ = Mode::Utf8;
        return cs;
    }
    if (first == "GB18030") {
        cs.mode_ = Mode::Gb18030;
        return cs;
    }
    if (first == "GBK") {
        cs.mode_ = Mode::Gbk;
        return cs;
    }
    if (first.empty() && terms.size() == 1) return cs;  // no term: the default rule
    // The first term's sets are in use from the start; the others need their escape sequence.
    if (!first.empty()) {
        const Term* t = FindTerm(first);
        // With an unknown first term the object is returned before a mode is set, the same result
        // as for an empty value.
        if (t == nullptr) return cs;
        if (t->graphic == Graphic::Latin) {
            cs.initial_.g1 = Graphic::Latin;
            cs.initial_.g1Name = t->iconvName;
        } else if (t->graphic == Graphic::Katakana || t->graphic == Graphic::Ksc5601 || t->graphic == Graphic::Gb2312) {
            cs.initial_.g1 = t->graphic;
        }
    }
    // If the first term gives no G1 set, the first later term that names one is kept as a fallback
    // for high bytes that come without an escape sequence. For "\ISO 2022 IR 149" that is Ksc5601;
    // for "\ISO 2022 IR 87" there is none, as 87 belongs to G0.
    for (std::size_t k = 1; k < terms.size() && cs.initial_.g1 == Graphic::None; ++k) {
        const Term* t = FindTerm(terms[k]);
        if (t == nullptr || IsG0Set(t->graphic)) continue;
        cs.fallbackG1_ = t->graphic;
        cs.fallbackName_ = t->iconvName;
        break;
    }
    cs.mode_ = Mode::Iso2022;
    return cs;
}

// The VRs whose text Specific Character Set governs in DICOM; codes, dates, numbers and UIDs are
// not affected by it.
bool CharacterSet::AppliesTo(std::string_view vr) {
    return vr == "PN" || vr == "LO" || vr == "SH" || vr == "ST" || vr == "LT" || vr == "UT" || vr == "UC";
}

// False only if text starts in a double-byte G0 set, where bytes in the ASCII range are halves of
// characters.
bool CharacterSet::KeepsPlainAscii() const { return mode_ != Mode::Iso2022 || !IsDoubleG0(initial_.g0); }

void CharacterSet::Decode(std::span<const std::uint8_t> bytes, bool personName, std::string& out) const {
    switch (mode_) {
        case Mode::Default: AppendDecoded(bytes, LooksLikeUtf8(bytes), out); return;
        case Mode::Utf8: AppendDecoded(bytes, true, out); return;
        case Mode::Gb18030: AppendConverted("GB18030", bytes, out); return;
        case Mode::Gbk: AppendConverted("GBK", bytes, out); return;
        case Mode::Iso2022:
            // Printable ASCII (no escape sequence) in a single-byte G0 set stays as it is.
            if (KeepsPlainAscii() &&
                std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; })) {
                // An escape byte is 0x1B, below the accepted range, so text with escape sequences
                // never takes this shortcut.
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return;
            }
            DecodeIso2022(bytes, personName, out);
            return;
    }
}

// Each value starts from a copy of initial_, so no designation carries over from one value to the
// next. For example, ESC $ B selects Jis0208 for G0; the bytes 3B 33 then become BB B3 and go to
// iconv as EUC-JP.
void CharacterSet::DecodeIso2022(std::span<const std::uint8_t> b, bool personName, std::string& out) const {
    State st = initial_;
    Pending pending;
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = b[i];
        if (c == 0x1B) {
            // The escape sequences of the sets above; any other escape byte is left in the text.
            const auto at = [&](std::size_t k) -> int { return i + k < n ? b[i + k] : -1; };
            // `at` gives -1 past the end, so a sequence cut off there matches nothing and len
            // stays 0.
            std::size_t len = 0;
            if (at(1) == '(' && at(2) == 'B') {
                st.g0 = Graphic::Ascii, len = 3;
            } else if (at(1) == '(' && at(2) == 'J') {
                st.g0 = Graphic::JisRoman, len = 3;
            } else if (at(1) == ')' && at(2) == 'I') {
                st.g1 = Graphic::Katakana, len = 3;
            } else if (at(1) == '$' && (at(2) == 'B' || at(2) == '@')) {
                st.g0 = Graphic::Jis0208, len = 3;
            } else if (at(1) == '$' && at(2) == '(' && at(3) == 'D') {
                st.g0 = Graphic::Jis0212, len = 4;
            } else if (at(1) == '$' && at(2) == ')' && at(3) == 'C') {
                st.g1 = Graphic::Ksc5601, len = 4;
            } else if (at(1) == '$' && at(2) == ')' && at(3) == 'A') {
                st.g1 = Graphic::Gb2312, len = 4;
            } else if (at(1) == '-') {
                for (const LatinFinal& f : kLatinFinals) {
                    if (at(2) == f.final) {
                        st.g1 = Graphic::Latin, st.g1Name = f.iconvName, len = 3;
                        break;
                    }
                }
            }
            // Waiting bytes come before the escape in the text, so they must be written before a
            // literal ESC is.
            pending.Flush(out);
            if (len == 0) {
                // Only the ESC itself is skipped; the bytes after it are read as text in the
                // current sets.
                out.push_back('\x1B');
                ++i;
            } else {
                i += len;
            }
            continue;
        }
        if (c < 0x80) {
            // A space or control character is not part of a pair and falls through to the
            // single-byte path, even in a double-byte set.
            if (IsDoubleG0(st.g0) && c >= 0x21 && c <= 0x7E) {
                if (i + 1 < n && b[i + 1] >= 0x21 && b[i + 1] <= 0x7E) {
                    const std::uint8_t a = static_cast<std::uint8_t>(c | 0x80);
                    const std::uint8_t z = static_cast<std::uint8_t>(b[i + 1] | 0x80);
                    // EUC-JP marks a JIS X 0212 character with the prefix 0x8F; without it the
                    // pair would be read as JIS X 0208.
                    if (st.g0 == Graphic::Jis0212)
                        pending.Add("EUC-JP", {0x8F, a, z}, out);
                    else
                        pending.Add("EUC-JP", {a, z}, out);
                    i += 2;
                } else {
                    // A first byte without a valid second gives one U+FFFD and advances by one, so
                    // the next byte is read afresh.
                    pending.Flush(out);
                    AppendCodePoint(kReplacement, out);
                    ++i;
                }
                continue;
            }
            pending.Flush(out);
            // JisRoman is written as ASCII too, so its 0x5C stays a backslash.
            out.push_back(static_cast<char>(c));
            // Delimiters return the code extensions to the initial state.
            const bool delimiter = c == '\\' || c == '\r' || c == '\n' || c == '\f' || c == '\t' ||
                                   (personName && (c == '^' || c == '='));
            // After a delimiter a G1 set needs its escape sequence again, unless it is the initial
            // or fallback one. In a double-byte G0 set the bytes of '\', '^' and '=' are taken as
            // character halves above, so only control characters get here, and they leave the
            // state alone.
            if (delimiter && !IsDoubleG0(st.g0)) st = initial_;
            ++i;
            continue;
        }
        // Applies only while nothing is designated to G1, so an escape sequence in the text takes
        // precedence.
        if (st.g1 == Graphic::None && fallbackG1_ != Graphic::None) {
            st.g1 = fallbackG1_;
            st.g1Name = fallbackName_;
        }
        switch (st.g1) {
            case Graphic::Latin: pending.Add(st.g1Name, {c}, out); ++i; break;
            case Graphic::Katakana:
                pending.Flush(out);
                // Halfwidth katakana map by a fixed offset, without iconv: 0xB1 is 0x10 past 0xA1
                // and gives U+FF71.
                AppendCodePoint(c >= 0xA1 && c <= 0xDF ? char32_t{0xFF61} + (c - 0xA1) : kReplacement, out);
                ++i;
                break;
            case Graphic::Ksc5601:
            case Graphic::Gb2312:
                // Both bytes must be 0xA1 or above. Otherwise only the first is replaced, so an
                // ASCII character or escape after a stray lead byte is not swallowed.
                if (c >= 0xA1 && i + 1 < n && b[i + 1] >= 0xA1) {
                    pending.Add(st.g1 == Graphic::Ksc5601 ? "EUC-KR" : "GB2312", {c, b[i + 1]}, out);
                    i += 2;
                } else {
                    pending.Flush(out);
                    AppendCodePoint(kReplacement, out);
                    ++i;
                }
                break;
            // A high byte with neither a designated set nor a fallback has no known meaning.
            default:
                pending.Flush(out);
                AppendCodePoint(kReplacement, out);
                ++i;
                break;
        }
    }
    // Without this, text that ends in a run of converted characters would lose that run.
    pending.Flush(out);
}

}  // namespace lt
