#include "cli/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace lt {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (shortest form, no surrogates,
// at most U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i, char32_t& code) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, code = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, code = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, code = lead & 0x07, min = 0x10000;
    else return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b(k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape: copy runs of it at once.
        std::size_t run = i;
        while (run < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[run]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(text, i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += Hex[c >> 4];
                        out += Hex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t n = Utf8Length(text, i, code);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (code == 0x2028 || code == 0x2029) {
            out += code == 0x2028 ? "\\u2028" : "\\u2029";
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, std::uint64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendJsonNumber(std::string& out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendJsonFixed(std::string& out, double value, int decimals) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        out += "null";
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    if (text.starts_with("-") && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
    out += text;
}

std::string IsoTimeText(double t) {
    std::string out;
    AppendIsoTime(out, t);
    return out;
}

bool AppendIsoTime(std::string& out, double t) {
    if (!(t > 0) || t >= 9.2e18) return false;
    double whole = std::floor(t);
    // As the rows' times: microseconds first, then milliseconds.
    const long long micros = std::llround((t - whole) * 1e6);
    long long millis = (micros + 500) / 1000;
    if (millis >= 1000) {
        whole += 1;
        millis -= 1000;
    }
    // Rows come in time order: most share the second converted last (in the same time zone),
    // whose date, time and offset are kept as text.
    thread_local std::time_t lastSecs = -1;
    thread_local long lastZone = 0;
    thread_local const char* lastName = nullptr;
    thread_local char date[64];   // "2026-12-20T04:36:51."
    thread_local char offset[16];  // "+01:00"
    const std::time_t secs = static_cast<std::time_t>(whole);
    if (secs != lastSecs || lastZone != timezone || lastName != tzname[0]) {
        lastSecs = -1;
        std::tm tm{};
        if (localtime_r(&secs, &tm) == nullptr) return false;
        const long gmtoff = tm.tm_gmtoff;
        const long absOffset = gmtoff < 0 ? -gmtoff : gmtoff;
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", gmtoff < 0 ? '-' : '+', absOffset / 3600 % 100,
                      absOffset / 60 % 60);
        lastSecs = secs;
        lastZone = timezone;
        lastName = tzname[0];
    }
    out += date;
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += offset;
    return true;
}

void AppendAddress(std::string& out, const IpAddress& ip) {
    if (ip.IsV6()) {
        out += ip.Text();
        return;
    }
    // The common case without a temporary string: the four numbers written in place (a row
    // without an address, as a test makes, reads 0.0.0.0 as before).
    const std::uint8_t* b = ip.Data();
    char buf[16];
    char* p = buf;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *p++ = '.';
        p = std::to_chars(p, buf + sizeof buf, static_cast<unsigned>(b[i])).ptr;
    }
    out.append(buf, p);
}

}  // namespace lt
