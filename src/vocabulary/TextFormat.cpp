#include "vocabulary/TextFormat.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace lt {
namespace {

// A separator of the current thread's LC_NUMERIC locale in UTF-8, converted from
// that locale's own character set (0xA0 is a no-break space in ISO-8859-1 but
// 0x9A in KOI8-R); empty when it cannot be converted.
std::string NumericText(const char* text) {
    std::string_view in(text);
    if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(in);
#if defined(__GLIBC__)
    const char* codeset = nl_langinfo(_NL_NUMERIC_CODESET);
#else
    const char* codeset = nl_langinfo(CODESET);
#endif
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t done = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || srcLeft != 0) return {};
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

std::string TimeSeparatorOf(std::string_view format) {
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        if (format[j] == 'E' || format[j] == 'O') ++j;
        if (j >= format.size()) break;
        const char conv = format[j];
        if (conv == 'T' || conv == 'R' || conv == 'r') return ":";
        if (conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') {
            if (j + 2 < format.size() && format[j + 2] == '%') {
                const char sep = format[j + 1];
                if (sep == ':' || sep == '.') return std::string(1, sep);
            }
            return ":";
        }
        i = j;
    }
    return ":";
}

namespace {

// Reads one category of a named locale ("" for the environment's) on this thread
// only, so the process-wide locale stays as it is.
template <typename Read>
void WithLocale(int mask, const char* name, Read read) {
    locale_t loc = newlocale(mask, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return;
    locale_t old = uselocale(loc);
    read();
    uselocale(old);
    freelocale(loc);
}

// `x` rounded to `decimals` decimals, halves away from zero, without grouping.
// The halves are those of the number written with 15 significant digits, so that
// 0.15 rounds to 0.2 as written and not by its binary neighbour 0.1499...
std::string FixedText(double x, int decimals, const std::string& decimalMark) {
    if (!std::isfinite(x)) x = 0;
    const bool negative = x < 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    // buf: d.dddddddddddddde[+-]xx
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(buf + 17);
    const int pointPos = exponent + 1;  // digits before the decimal point

    std::string intPart, fracPart;
    if (pointPos <= 0) {
        intPart = "0";
        fracPart = std::string(static_cast<std::size_t>(-pointPos), '0') + digits;
    } else if (static_cast<std::size_t>(pointPos) >= digits.size()) {
        intPart = digits + std::string(static_cast<std::size_t>(pointPos) - digits.size(), '0');
    } else {
        intPart = digits.substr(0, static_cast<std::size_t>(pointPos));
        fracPart = digits.substr(static_cast<std::size_t>(pointPos));
    }
    const auto keep = static_cast<std::size_t>(decimals);
    const bool roundUp = fracPart.size() > keep && fracPart[keep] >= '5';
    fracPart.resize(keep, '0');
    std::string all = intPart + fracPart;
    if (roundUp) {
        std::size_t i = all.size();
        while (i > 0 && all[i - 1] == '9') all[--i] = '0';
        if (i == 0) all.insert(all.begin(), '1');
        else ++all[i - 1];
    }
    std::string whole = all.substr(0, all.size() - keep);
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
    std::string out;
    if (negative && all.find_first_not_of('0') != std::string::npos) out += '-';
    out += whole;
    if (keep > 0) {
        out += decimalMark;
        out += all.substr(all.size() - keep);
    }
    return out;
}

void Append2(std::string& s, int v) {
    s += static_cast<char>('0' + v / 10 % 10);
    s += static_cast<char>('0' + v % 10);
}

}  // namespace

TextSeparators SeparatorsOfLocale(const char* name) {
    TextSeparators seps;
    WithLocale(LC_NUMERIC_MASK, name, [&] {
        const lconv* lc = localeconv();
        if (lc->thousands_sep != nullptr && *lc->thousands_sep != '\0')
            if (std::string t = NumericText(lc->thousands_sep); !t.empty()) seps.thousands = t;
        if (lc->decimal_point != nullptr && *lc->decimal_point != '\0')
            if (std::string d = NumericText(lc->decimal_point); !d.empty()) seps.decimal = d;
    });
    WithLocale(LC_TIME_MASK, name, [&] {
        if (const char* format = nl_langinfo(T_FMT)) seps.time = TimeSeparatorOf(format);
    });
    return seps;
}

const TextSeparators& LocaleSeparators() {
    static const TextSeparators seps = SeparatorsOfLocale("");
    return seps;
}

std::string TimeText(double t) { return TimeText(t, LocaleSeparators()); }

std::string TimeText(double t, const TextSeparators& seps) {
    // Outside the range of time_t (and NaN) there is no date to show.
    if (!(t > 0) || t >= 9.2e18) return {};
    double whole = std::floor(t);
    // Capture times carry microseconds; rounding to them first keeps a stamp that
    // ends in exactly half a millisecond from being decided by binary noise.
    long long micros = std::llround((t - whole) * 1e6);
    long long millis = (micros + 500) / 1000;
    if (millis >= 1000) {
        whole += 1;
        millis -= 1000;
    }
    const auto secs = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) return {};
    char year[16];
    std::snprintf(year, sizeof year, "%04d", tm.tm_year + 1900);
    std::string s = year;
    s += '-';
    Append2(s, tm.tm_mon + 1);
    s += '-';
    Append2(s, tm.tm_mday);
    s += ' ';
    Append2(s, tm.tm_hour);
    s += seps.time;
    Append2(s, tm.tm_min);
    s += seps.time;
    Append2(s, tm.tm_sec);
    s += '.';
    s += static_cast<char>('0' + millis / 100);
    Append2(s, static_cast<int>(millis % 100));
    return s;
}

std::string CountText(std::uint64_t n) { return CountText(n, LocaleSeparators()); }

std::string CountText(std::uint64_t n, const TextSeparators& seps) {
    const std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += seps.thousands;
        s += digits[i];
    }
    return s;
}

std::string DurationText(double seconds) { return DurationText(seconds, LocaleSeparators()); }

std::string DurationText(double seconds, const TextSeparators& seps) {
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
    if (seconds < 10) return FixedText(seconds * 1000, 0, seps.decimal) + " ms";
    return FixedText(seconds, 1, seps.decimal) + " s";
}

std::string SizeText(std::uint64_t bytes) { return SizeText(bytes, LocaleSeparators()); }

std::string SizeText(std::uint64_t bytes, const TextSeparators& seps) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return FixedText(static_cast<double>(bytes) / 1024, 1, seps.decimal) + " KB";
    return FixedText(static_cast<double>(bytes) / 1048576, 1, seps.decimal) + " MB";
}

std::string TimesText(std::uint32_t n) { return TimesText(n, LocaleSeparators()); }

std::string TimesText(std::uint32_t n, const TextSeparators& seps) {
    if (n == 1) return "once";
    return CountText(n, seps) + " times";
}

std::string RateText(double rate) { return RateText(rate, LocaleSeparators()); }

std::string RateText(double rate, const TextSeparators& seps) {
    return FixedText(rate, 1, seps.decimal);
}

std::string Pad(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    std::string s(text);
    s.append(chars < width ? width - chars : 2, ' ');
    return s;
}

}  // namespace lt
