// The one set of formats for times, counts, sizes, durations, repetitions, rates
// and padded labels in rows and details texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lt {

// The separators the number and time formats use (UTF-8).
struct TextSeparators {
    std::string thousands = ",";
    std::string decimal = ".";
    std::string time = ":";
};

// The separators of the environment's locale (LANG, LC_NUMERIC, LC_TIME, LC_ALL),
// read once on first use without touching the process-wide locale; "," "." and ":"
// where the locale defines none (C, POSIX). Safe to call from any thread.
const TextSeparators& LocaleSeparators();

// The separators of the named locale ("" for the environment's); the defaults for
// what it does not define, all of them when it is not installed.
TextSeparators SeparatorsOfLocale(const char* name);

// The separator between hours and minutes of a strftime time format ("%H.%M.%S"
// gives "."); ":" unless the format has ":" or "." there.
std::string TimeSeparatorOf(std::string_view format);

// Local date and time "yyyy-mm-dd hh:nn:ss.zzz" of a capture time (seconds since
// 1970-01-01 UTC), milliseconds rounded to the nearest; empty when t <= 0 or when
// the time cannot be converted. The colons are the locale's time separator.
std::string TimeText(double t);
std::string TimeText(double t, const TextSeparators& seps);
// TimeText into `out` (its room used again).
void AssignTimeText(std::string& out, double t, const TextSeparators& seps);

// The integer with digits grouped by three: 1234567 -> "1,234,567".
std::string CountText(std::uint64_t n);
std::string CountText(std::uint64_t n, const TextSeparators& seps);

// "<ms> ms" below 10 seconds, "<s with one decimal> s" from 10 seconds on;
// negative (and non-finite) durations count as 0.
std::string DurationText(double seconds);
std::string DurationText(double seconds, const TextSeparators& seps);

// "<n> B" below 1024, else one decimal and " KB" below 1 MiB, else " MB".
std::string SizeText(std::uint64_t bytes);
std::string SizeText(std::uint64_t bytes, const TextSeparators& seps);

// "once" for 1, otherwise CountText(n) + " times" (also for 0).
std::string TimesText(std::uint32_t n);
std::string TimesText(std::uint32_t n, const TextSeparators& seps);

// The rate with one decimal; the caller adds the unit (" MB/s").
// Whether a transfer of `bytes` in `seconds` is long enough for its rate to mean something
// (100 KiB and more than 1 ms): shorter ones show no rate.
bool ShowsRate(std::uint64_t bytes, double seconds);
std::string RateText(double rate);
std::string RateText(double rate, const TextSeparators& seps);

// The text padded with spaces to `width` characters, or followed by two spaces
// when it is not shorter than that. Characters are counted as UTF-8 code points.
std::string Pad(std::string_view text, std::size_t width);

}  // namespace lt
