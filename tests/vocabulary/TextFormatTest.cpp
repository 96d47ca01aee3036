#include "vocabulary/TextFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <limits>
#include <locale.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// glibc's newlocale does not free its copy of LOCPATH, which only the private
// locale tests set.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace lt {
namespace {

const TextSeparators plain;                               // "," "." ":"
const TextSeparators german{".", ",", ":"};
const TextSeparators nordic{"\u202F", ",", "."};     // multi-byte thousands separator

// Sets TZ for one test and restores it afterwards.
class TimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void Use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

struct TimeCase {
    double t;
    const char* text;
};

TEST_F(TimeZone, NoTimeGivesEmptyText) {
    Use("UTC");
    for (double t : {0.0, -1.0, -0.0005, -1e300, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(TimeText(t, plain), "") << t;
}

TEST_F(TimeZone, UtcWithMillisecondsRounded) {
    Use("UTC");
    const TimeCase cases[] = {
        {1.0, "1970-01-01 00:00:01.000"},
        {0.0004, "1970-01-01 00:00:00.000"},
        {1700000000.0, "2023-11-14 22:13:20.000"},
        {1700000000.1234, "2023-11-14 22:13:20.123"},
        {1700000000.1235, "2023-11-14 22:13:20.124"},  // half a millisecond rounds up
        {1700000000.123499, "2023-11-14 22:13:20.123"},
        {1700000000.0995, "2023-11-14 22:13:20.100"},
        {1700000000.9994, "2023-11-14 22:13:20.999"},
        {1700000000.9996, "2023-11-14 22:13:21.000"},  // carries into the seconds
        {1704067199.9995, "2024-01-01 00:00:00.000"},  // and through minute, day and year
        {1709208000.5, "2024-02-29 12:00:00.500"},
        {253402300799.0, "9999-12-31 23:59:59.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeText(c.t, plain), c.text) << std::fixed << c.t;
}

TEST_F(TimeZone, BerlinAcrossDaylightSavingChanges) {
    Use("Europe/Berlin");
    const TimeCase cases[] = {
        {1704067199.0, "2024-01-01 00:59:59.000"},     // CET, +1
        {1711846799.0, "2024-03-31 01:59:59.000"},     // last second of CET
        {1711846800.0, "2024-03-31 03:00:00.000"},     // first second of CEST, +2
        {1711846799.9996, "2024-03-31 03:00:00.000"},  // carry before the conversion
        {1720000000.25, "2024-07-03 11:46:40.250"},
        {1729990799.0, "2024-10-27 02:59:59.000"},     // last second of CEST
        {1729990800.0, "2024-10-27 02:00:00.000"},     // the hour repeats in CET
    };
    for (const auto& c : cases) EXPECT_EQ(TimeText(c.t, plain), c.text) << std::fixed << c.t;
}

TEST_F(TimeZone, ColonsAreTheTimeSeparator) {
    Use("UTC");
    EXPECT_EQ(TimeText(1700000000.5, nordic), "2023-11-14 22.13.20.500");
    EXPECT_EQ(TimeText(1700000000.5, german), "2023-11-14 22:13:20.500");
    // The same second again with other milliseconds, then in another zone.
    EXPECT_EQ(TimeText(1700000000.123, german), "2023-11-14 22:13:20.123");
    Use("Asia/Tokyo");
    EXPECT_EQ(TimeText(1700000000.123, german), "2023-11-15 07:13:20.123");
}

TEST(CountText, GroupsDigitsByThree) {
    const struct {
        std::uint64_t n;
        const char* plain;
        const char* german;
    } cases[] = {
        {0, "0", "0"},
        {7, "7", "7"},
        {999, "999", "999"},
        {1000, "1,000", "1.000"},
        {65535, "65,535", "65.535"},
        {100000, "100,000", "100.000"},
        {1234567, "1,234,567", "1.234.567"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615",
         "18.446.744.073.709.551.615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountText(c.n, plain), c.plain);
        EXPECT_EQ(CountText(c.n, german), c.german);
    }
    EXPECT_EQ(CountText(1234567, nordic), "1\u202F234\u202F567");
}

TEST(DurationText, MillisecondsBelowTenSecondsThenSeconds) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0.0, "0 ms"},
        {0.0004, "0 ms"},
        {0.0005, "1 ms"},   // halves away from zero
        {0.0025, "3 ms"},
        {0.0015, "2 ms"},
        {0.1234, "123 ms"},
        {-5.0, "0 ms"},     // negative counts as 0
        {-0.0001, "0 ms"},
        {std::nan(""), "0 ms"},
        {std::numeric_limits<double>::infinity(), "0 ms"},
        {9.9994, "9999 ms"},
        {9.9996, "10000 ms"},
        {10.0, "10.0 s"},
        {10.25, "10.3 s"},  // an exact binary half
        {10.45, "10.5 s"},  // a decimal half stored just below it
        {12.34, "12.3 s"},
        {99.96, "100.0 s"},
        {86400.04, "86400.0 s"},  // no grouping
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.x, plain), c.text) << c.x;
    EXPECT_EQ(DurationText(12.34, german), "12,3 s");
    EXPECT_EQ(DurationText(12345.6, german), "12345,6 s");
}

TEST(SizeText, BytesKilobytesMegabytes) {
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1075, "1.0 KB"},
        {1280, "1.3 KB"},      // 1.25 rounds away from zero
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1310720, "1.3 MB"},
        {5368709120, "5120.0 MB"},  // no grouping
        {std::numeric_limits<std::uint64_t>::max(), "17592186044416.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeText(c.n, plain), c.text) << c.n;
    EXPECT_EQ(SizeText(1536, german), "1,5 KB");
    EXPECT_EQ(SizeText(5368709120, german), "5120,0 MB");
}

TEST(TimesText, OnceOrCountTimes) {
    EXPECT_EQ(TimesText(0, plain), "0 times");
    EXPECT_EQ(TimesText(1, plain), "once");
    EXPECT_EQ(TimesText(2, plain), "2 times");
    EXPECT_EQ(TimesText(1234, plain), "1,234 times");
    EXPECT_EQ(TimesText(1234, german), "1.234 times");
    EXPECT_EQ(TimesText(std::numeric_limits<std::uint32_t>::max(), plain), "4,294,967,295 times");
}

TEST(RateText, OneDecimal) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},     {0.04, "0.0"},     {0.05, "0.1"},    {0.15, "0.2"},
        {0.25, "0.3"},    {12.345, "12.3"},  {99.96, "100.0"}, {1234.5, "1234.5"},
        {-0.04, "0.0"},   {-1.25, "-1.3"},   {1e-300, "0.0"},  {std::nan(""), "0.0"},
        {123456789.06, "123456789.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(RateText(c.x, plain), c.text) << c.x;
    EXPECT_EQ(RateText(2.5, german), "2,5");
}

// `x` (not negative) with one decimal, rounded on its 15-significant-digit form written by printf:
// the rule the texts follow, worked out on the decimal digits.
std::string OneDecimalOf15Digits(double x) {
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.14e", x);
    std::string digits = std::string(1, sci[0]) + std::string(sci + 2, 14);
    const int exponent = std::atoi(sci + 17);
    // The digits as an integer of tenths and the digit after them.
    const int tenths = exponent + 2;  // digits that make the tenths
    std::string kept;
    for (int i = 0; i < tenths; ++i) kept += i < 15 ? digits[static_cast<std::size_t>(i)] : '0';
    const char next = tenths >= 0 && tenths < 15 ? digits[static_cast<std::size_t>(tenths)] : '0';
    std::uint64_t n = kept.empty() ? 0 : std::stoull(kept);
    if (next >= '5') ++n;
    return std::to_string(n / 10) + "." + std::to_string(n % 10);
}

TEST(RateText, AgreesWithTheDigitRuleOverAWideSweep) {
    // Decimal halves, their binary neighbours, and values of every size up to where the
    // shortcut stops.
    for (int i = 0; i < 200000; ++i) {
        const double base = i / 20.0;  // every .x5 and .x0
        for (const double x : {base, std::nextafter(base, 0.0), std::nextafter(base, 1e300), base * 1.000001,
                               base * 1234.5678, i * 0.0001}) {
            ASSERT_EQ(RateText(x, plain), OneDecimalOf15Digits(x)) << std::hexfloat << x;
        }
    }
    for (double x = 1e-6; x < 1e12; x *= 1.37) ASSERT_EQ(RateText(x, plain), OneDecimalOf15Digits(x)) << x;
}

TEST(Pad, FillsToWidthOrAddsTwoSpaces) {
    EXPECT_EQ(Pad("abcde", 22), "abcde" + std::string(17, ' '));
    EXPECT_EQ(Pad(std::string(30, 'x'), 22), std::string(30, 'x') + "  ");
    EXPECT_EQ(Pad(std::string(22, 'x'), 22), std::string(22, 'x') + "  ");
    EXPECT_EQ(Pad(std::string(21, 'x'), 22), std::string(21, 'x') + " ");
    EXPECT_EQ(Pad("", 3), "   ");
    EXPECT_EQ(Pad("", 0), "  ");
    EXPECT_EQ(Pad("M\xC3\xBCller", 10), "M\xC3\xBCller    ");  // six characters, seven bytes
}

TEST(Separators, DefaultsWhereTheLocaleDefinesNone) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        const TextSeparators s = SeparatorsOfLocale(name);
        EXPECT_EQ(s.thousands, ",") << name;
        EXPECT_EQ(s.decimal, ".") << name;
        EXPECT_EQ(s.time, ":") << name;
    }
}

// Compiles locales into a private folder (LOCPATH) so that the reading of real
// locale data is tested without installing anything on the system. The folder lives in the
// build tree and is shared by the test processes, so each locale is compiled once per build.
class PrivateLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = std::string(LT_BINARY_DIR) + "/test-locales";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (std::filesystem::is_directory(dir, ec)) dir_ = dir;
    }
    static void TearDownTestSuite() { dir_.clear(); }
    void SetUp() override {
        if (dir_.empty()) GTEST_SKIP() << "no folder for the test locales";
        Save("LOCPATH");
        Save("LC_ALL");
        setenv("LOCPATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // Makes the locale "<source>.<charset>"; false when localedef or its sources are missing.
    // Compiled under a name of this process's own and renamed, so that tests running side by
    // side never read a half-written locale.
    static bool Have(const std::string& source, const std::string& charset) {
        const std::string name = source + "." + charset;
        const std::string final = dir_ + "/" + name;
        if (std::filesystem::exists(final)) return true;
        const std::string temp = dir_ + "/." + name + "." + std::to_string(getpid());
        const std::string cmd = "localedef -i " + source + " -f " + charset + " " + temp + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        std::error_code ec;
        std::filesystem::rename(temp, final, ec);
        if (ec) std::filesystem::remove_all(temp, ec);  // another process was first
        return std::filesystem::exists(final);
    }

private:
    void Save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    static inline std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrivateLocales, SeparatorsOfNamedLocales) {
    if (!Have("de_DE", "UTF-8") || !Have("fi_FI", "UTF-8")) GTEST_SKIP() << "localedef failed";
    const TextSeparators de = SeparatorsOfLocale("de_DE.UTF-8");
    EXPECT_EQ(de.thousands, ".");
    EXPECT_EQ(de.decimal, ",");
    EXPECT_EQ(de.time, ":");
    const TextSeparators fi = SeparatorsOfLocale("fi_FI.UTF-8");
    EXPECT_EQ(fi.thousands, "\u202F");
    EXPECT_EQ(fi.decimal, ",");
    EXPECT_EQ(fi.time, ".");
    EXPECT_EQ(CountText(1234567, fi), "1\u202F234\u202F567");
    EXPECT_EQ(DurationText(12.34, fi), "12,3 s");
}

TEST_F(PrivateLocales, EightBitLocalesGiveUtf8Separators) {
    if (!Have("fr_FR", "ISO-8859-1") || !Have("ru_RU", "KOI8-R")) GTEST_SKIP() << "localedef failed";
    // Both write the no-break space, as 0xA0 and as 0x9A.
    EXPECT_EQ(SeparatorsOfLocale("fr_FR.ISO-8859-1").thousands, "\u00A0");
    EXPECT_EQ(SeparatorsOfLocale("ru_RU.KOI8-R").thousands, "\u00A0");
    EXPECT_EQ(SeparatorsOfLocale("ru_RU.KOI8-R").decimal, ",");
}

TEST_F(PrivateLocales, EnvironmentLocaleWithoutChangingTheProcessLocale) {
    if (!Have("de_DE", "UTF-8")) GTEST_SKIP() << "localedef failed";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const TextSeparators env = SeparatorsOfLocale("");
    EXPECT_EQ(env.thousands, ".");
    EXPECT_EQ(env.decimal, ",");
    EXPECT_STREQ(localeconv()->decimal_point, ".");  // the process locale is still "C"
}

TEST(Separators, TimeSeparatorOfTimeFormats) {
    const struct {
        const char* format;
        const char* sep;
    } cases[] = {
        {"%H:%M:%S", ":"}, {"%H.%M.%S", "."}, {"%T", ":"},        {"%r", ":"},
        {"%I:%M:%S %p", ":"}, {"%OH.%OM", "."}, {"%k.%M", "."},  {"%H\xE6\x97\xB6%M\xE5\x88\x86", ":"},
        {"%Hh%M", ":"},    {"", ":"},         {"%", ":"},         {"%H", ":"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeSeparatorOf(c.format), c.sep) << c.format;
}

TEST(Separators, LocaleSeparatorsAreStable) {
    const TextSeparators& a = LocaleSeparators();
    EXPECT_EQ(&a, &LocaleSeparators());
    EXPECT_FALSE(a.thousands.empty());
    EXPECT_FALSE(a.decimal.empty());
    EXPECT_EQ(CountText(1234567), CountText(1234567, a));
}

}  // namespace
}  // namespace lt
