/*
 * Checks the text helpers behind the JSON rows: strings are escaped and repaired into valid UTF-8,
 * and numbers and times keep one fixed format. Locale and TZ belong to the whole process, so the
 * second test changes them step by step and each check depends on the setting just before it.
 */
#include "cli/JsonText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace lt {
namespace {

TEST(JsonText, StringsAreEscapedAndMadeValidUtf8) {
    struct Case {
        std::string in, out;
    };
    // Inputs holding control bytes or a NUL carry an explicit length, as a plain literal would end
    // at its first NUL. Each byte of a bad sequence becomes its own U+FFFD: the two bad sequences
    // C0 AF and ED A0 80 give five.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {std::string("t\tn\nr\r\x01\x1f\x7f", 9), "\"t\\tn\\nr\\r\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", "\"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xFF\xC3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // stray and cut sequences
        {"\xC0\xAF\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong, surrogate
        {"a\xE2\x80\xA8z", "\"a\\u2028z\""},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonText, NumbersAndTimesIgnoreTheLocale) {
    // A locale with a decimal comma, when the machine has one; the output must not change.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    std::string out;
    AppendJsonFixed(out, 1234.5678, 3);
    out += ' ';
    // Rounds to zero and must lose its sign: 0.000, not -0.000.
    AppendJsonFixed(out, -0.0001, 3);
    out += ' ';
    AppendJsonNumber(out, std::uint64_t{1234567});
    EXPECT_EQ(out, "1234.568 0.000 1234567");
    std::setlocale(LC_ALL, "C");

    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-12-20 04:36:51.2335 UTC (rounds up to .234), then a summer time.
    EXPECT_EQ(IsoTimeText(1797741411.2335), "2026-12-20T05:36:51.234+01:00");
    // The rounding carries into the seconds: 40.9996 becomes 41.000.
    EXPECT_EQ(IsoTimeText(1783000000.9996), "2026-07-02T15:46:41.000+02:00");
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    // A negative offset that is not a whole hour: 04:36:51 UTC less 3:30 is 01:06:51.
    EXPECT_EQ(IsoTimeText(1797741411.0), "2026-12-20T01:06:51.000-03:30");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(IsoTimeText(0), "");
}

}  // namespace
}  // namespace lt
