#include "vocabulary/TextFormat.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "base/Text.h"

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

// Appends `x` rounded to `decimals` decimals (at most MaxDecimals), halves away from
// zero, without grouping. The halves are those of the number written with 15
// significant digits, so that 0.15 rounds to 0.2 as written and not by its binary
// neighbour 0.1499...
constexpr int MaxDecimals = 16;
constexpr int SignificantDigits = 15;

// The common case without the 15-digit form: |x| * 10^keep below 1e9 and not within 1e-4 of a
// half. The 15-digit form and the product then differ by less than 1e-6 there, so both round
// to the same integer.
bool AppendFixedShort(std::string& out, double x, int keep, const std::string& decimalMark) {
    static constexpr std::uint64_t Pow10[10] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    if (keep > 8) return false;
    const double y = std::fabs(x) * static_cast<double>(Pow10[keep]);
    if (!(y < 1e9)) return false;
    const double whole = std::floor(y);
    const double fraction = y - whole;
    if (std::fabs(fraction - 0.5) < 1e-4) return false;
    const std::uint64_t n = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (x < 0 && n != 0) out += '-';
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n / Pow10[keep]).ptr;
    out.append(digits, end);
    if (keep > 0) {
        out += decimalMark;
        std::uint64_t part = n % Pow10[keep];
        char* p = digits + keep;
        for (int i = 0; i < keep; ++i, part /= 10) *--p = static_cast<char>('0' + part % 10);
        out.append(digits, static_cast<std::size_t>(keep));
    }
    return true;
}

void AppendFixed(std::string& out, double x, int decimals, const std::string& decimalMark) {
    if (!std::isfinite(x)) x = 0;
    if (AppendFixedShort(out, x, std::clamp(decimals, 0, MaxDecimals), decimalMark)) return;
    const bool negative = x < 0;
    // d.dddddddddddddde[+-]xx[x], as printf's "%.14e" writes it
    char sci[32];
    const auto written = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific,
                                       SignificantDigits - 1);
    char digits[SignificantDigits];
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, SignificantDigits - 1);
    int exponent = 0;
    std::from_chars(sci + SignificantDigits + 3, written.ptr, exponent);
    if (sci[SignificantDigits + 2] == '-') exponent = -exponent;
    const int pointPos = exponent + 1;  // digits before the decimal point; at most 309
    const int keep = std::clamp(decimals, 0, MaxDecimals);
    // The digit of the 15-digit form at place j (0 the first significant one), 0 outside it.
    auto digitAt = [&](int j) { return j >= 0 && j < SignificantDigits ? digits[j] : '0'; };

    // The integer digits (at least one) and the kept decimals, with room for a carry in front.
    const int intLen = pointPos > 0 ? pointPos : 1;
    const int firstPlace = pointPos > 0 ? 0 : pointPos - 1;  // place of all[1]
    char all[1 + 310 + MaxDecimals];
    const int len = intLen + keep;
    all[0] = '0';
    for (int i = 0; i < len; ++i) all[1 + i] = digitAt(firstPlace + i);
    if (digitAt(pointPos + keep) >= '5') {
        int i = len;
        while (all[i] == '9') all[i--] = '0';
        ++all[i];  // all[0] takes the carry past the first digit
    }
    int begin = 0;  // the whole part without leading zeros, "0" when it is all zeros
    while (begin < intLen && all[begin] == '0') ++begin;
    bool nonZero = all[begin] != '0';
    for (int i = intLen + 1; !nonZero && i <= len; ++i) nonZero = all[i] != '0';
    if (negative && nonZero) out += '-';
    out.append(all + begin, static_cast<std::size_t>(intLen + 1 - begin));
    if (keep > 0) {
        out += decimalMark;
        out.append(all + intLen + 1, static_cast<std::size_t>(keep));
    }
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

namespace {

// The broken-down local time of the whole second converted last on this thread, with
// what the conversion depended on: rows come in time order, so most rows reuse it.
struct LocalSecond {
    bool valid = false;
    std::time_t secs = 0;
    long zoneOffset = 0;  // the time zone as tzset last set it
    int zoneDaylight = 0;
    const char* zoneNames[2] = {nullptr, nullptr};
    std::tm tm{};
    unsigned generation = 0;  // counts the conversions
};

bool SameZone(const LocalSecond& cached) {
    return cached.zoneOffset == timezone && cached.zoneDaylight == daylight && cached.zoneNames[0] == tzname[0] &&
           cached.zoneNames[1] == tzname[1];
}

// `generation` tells whether the result is the one of the call before.
const std::tm* LocalTimeOf(std::time_t secs, unsigned& generation) {
    thread_local LocalSecond cached;
    if (cached.valid && cached.secs == secs && SameZone(cached)) {
        generation = cached.generation;
        return &cached.tm;
    }
    cached.valid = false;
    if (localtime_r(&secs, &cached.tm) == nullptr) return nullptr;
    cached.valid = true;
    generation = ++cached.generation;
    cached.secs = secs;
    cached.zoneOffset = timezone;
    cached.zoneDaylight = daylight;
    cached.zoneNames[0] = tzname[0];
    cached.zoneNames[1] = tzname[1];
    return &cached.tm;
}

char* Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

char* PutText(char* p, const std::string& text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

}  // namespace

std::string TimeText(double t, const TextSeparators& seps) {
    std::string s;
    AssignTimeText(s, t, seps);
    return s;
}

void AssignTimeText(std::string& out, double t, const TextSeparators& seps) {
    out.clear();
    // Outside the range of time_t (and NaN) there is no date to show.
    if (!(t > 0) || t >= 9.2e18) return;
    double whole = std::floor(t);
    // Capture times carry microseconds; rounding to them first keeps a stamp that
    // ends in exactly half a millisecond from being decided by binary noise.
    long long micros = std::llround((t - whole) * 1e6);
    long long millis = (micros + 500) / 1000;
    if (millis >= 1000) {
        whole += 1;
        millis -= 1000;
    }
    unsigned generation = 0;
    const std::tm* tm = LocalTimeOf(static_cast<std::time_t>(whole), generation);
    if (tm == nullptr) return;
    // "yyyy-mm-dd hh:nn:ss." of the second converted last, kept for the rows of that second.
    struct SecondText {
        unsigned generation = 0;
        std::string separator;
        std::string text;
    };
    thread_local SecondText second;
    if (second.generation != generation || second.text.empty() || second.separator != seps.time) {
        char year[16];
        const int y = tm->tm_year + 1900;
        int yearLen = 4;
        if (y >= 0 && y <= 9999) {
            Put2(Put2(year, y / 100), y % 100);
        } else {
            yearLen = std::snprintf(year, sizeof year, "%04d", y);
        }
        std::string& s = second.text;
        s.assign(static_cast<std::size_t>(yearLen) + 14 + 2 * seps.time.size(), '\0');
        char* p = s.data();
        std::memcpy(p, year, static_cast<std::size_t>(yearLen));
        p += yearLen;
        *p++ = '-';
        p = Put2(p, tm->tm_mon + 1);
        *p++ = '-';
        p = Put2(p, tm->tm_mday);
        *p++ = ' ';
        p = Put2(p, tm->tm_hour);
        p = PutText(p, seps.time);
        p = Put2(p, tm->tm_min);
        p = PutText(p, seps.time);
        p = Put2(p, tm->tm_sec);
        *p = '.';
        second.generation = generation;
        second.separator = seps.time;
    }
    // yyyy-mm-dd hh:nn:ss.zzz
    out.resize(second.text.size() + 3);
    char* p = out.data();
    std::memcpy(p, second.text.data(), second.text.size());
    p += second.text.size();
    *p++ = static_cast<char>('0' + millis / 100);
    Put2(p, static_cast<int>(millis % 100));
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
    std::string s;
    if (seconds < 10) {
        AppendFixed(s, seconds * 1000, 0, seps.decimal);
        s += " ms";
    } else {
        AppendFixed(s, seconds, 1, seps.decimal);
        s += " s";
    }
    return s;
}

std::string SizeText(std::uint64_t bytes) { return SizeText(bytes, LocaleSeparators()); }

std::string SizeText(std::uint64_t bytes, const TextSeparators& seps) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    std::string s;
    if (bytes < 1048576) {
        AppendFixed(s, static_cast<double>(bytes) / 1024, 1, seps.decimal);
        s += " KB";
    } else {
        AppendFixed(s, static_cast<double>(bytes) / 1048576, 1, seps.decimal);
        s += " MB";
    }
    return s;
}

std::string TimesText(std::uint32_t n) { return TimesText(n, LocaleSeparators()); }

std::string TimesText(std::uint32_t n, const TextSeparators& seps) {
    if (n == 1) return "once";
    return CountText(n, seps) + " times";
}

bool ShowsRate(std::uint64_t bytes, double seconds) { return bytes >= 102'400 && seconds > 0.001; }

std::string RateText(double rate) { return RateText(rate, LocaleSeparators()); }

std::string RateText(double rate, const TextSeparators& seps) {
    std::string s;
    AppendFixed(s, rate, 1, seps.decimal);
    return s;
}

std::string Pad(std::string_view text, std::size_t width) {
    const std::size_t chars = CodePoints(text);
    std::string s(text);
    s.append(chars < width ? width - chars : 2, ' ');
    return s;
}

}  // namespace lt
