/*
 * Turns the text of an openssl trace into a list of TraceRecord values, one for each "Sent Record"
 * or "Received Record" line. The lines after such a line fill in the newest record, recognised by
 * their indentation and fixed prefixes. List entries carry no label of their own, so the reader
 * remembers which list is open until a line that does not fit it. Lines that match nothing are
 * skipped, and the number helpers return -1 instead of failing when the text has another shape.
 */
#include "tls/OpensslTrace.h"

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace lt::test {
namespace {

enum class List { None, Suites, Versions, Alpn };

bool Starts(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

std::size_t Indent(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// The decimal number in the parentheses that end the text ("Handshake (22)"), or -1.
int TrailingNumber(std::string_view text) {
    // The parenthesis must be the very last character. For "unknown CA(48)" the '(' is at 10 of 14
    // characters, so the two characters from 11 are read and the result is 48.
    if (text.empty() || text.back() != ')') return -1;
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos || open + 2 > text.size()) return -1;
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    if (digits.empty()) return -1;
    int v = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A cipher suite written "{0xC0, 0x2C}" at `pos`, or -1.
int SuitePair(std::string_view line, std::size_t pos) {
    // The 12 characters hold the high byte's digits at offset 3 and the low byte's at offset 9.
    // "{0xC0, 0x2C}" joins to "C02C", read as 0xC02C.
    if (line.size() < pos + 12 || line.substr(pos, 3) != "{0x" || line.substr(pos + 5, 4) != ", 0x") return -1;
    return std::stoi(std::string(line.substr(pos + 3, 2)) + std::string(line.substr(pos + 9, 2)), nullptr, 16);
}

}  // namespace

std::vector<TraceRecord> ReadOpensslTrace(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<TraceRecord> records;
    List list = List::None;
    std::string text;
    while (std::getline(in, text)) {
        const std::string_view line = text;
        if (line == "Sent Record" || line == "Received Record") {
            records.emplace_back();
            records.back().side = line[0] == 'S' ? 0 : 1;
            list = List::None;
            continue;
        }
        // Whatever precedes the first record line has no record to go to.
        if (records.empty()) continue;
        TraceRecord& r = records.back();
        const std::size_t indent = Indent(line);
        const std::string_view body = line.substr(indent);

        // A line here that is not a suite falls through, closes the list and is then tried as a
        // label.
        if (list == List::Suites && indent == 8) {
            if (int suite = SuitePair(line, 8); suite >= 0) {
                r.suites.push_back(static_cast<std::uint16_t>(suite));
                continue;
            }
        }
        if (list == List::Versions && (Starts(body, "TLS ") || Starts(body, "SSL "))) {
            r.supportedVersions.push_back(static_cast<std::uint16_t>(TrailingNumber(body)));
            continue;
        }
        if (list == List::Alpn && indent == 10 && body.find(' ') == std::string_view::npos) {
            r.alpn.emplace_back(body);
            continue;
        }
        // Closing the list comes before the label tests, since one of them may open the next list.
        list = List::None;

        if (Starts(line, "  Content Type = ")) {
            r.contentType = TrailingNumber(line);
        } else if (Starts(line, "  Inner Content Type")) {
            r.inner = true;
        } else if (indent == 4 && !body.empty() && std::isupper(static_cast<unsigned char>(body[0])) &&
                   body.find(", Length=") != std::string_view::npos) {
            r.handshakes.emplace_back(body.substr(0, body.find(',')));
        } else if (Starts(line, "      client_version=0x") || Starts(line, "      server_version=0x")) {
            // The hex digits start at 23: six spaces and the 17 characters of "client_version=0x".
            // stoi stops at the first character that is not a hex digit.
            r.helloVersion = std::stoi(std::string(line.substr(23)), nullptr, 16);
        } else if (Starts(line, "      cipher_suites (len=")) {
            list = List::Suites;
        } else if (Starts(line, "      cipher_suite {")) {
            r.suite = SuitePair(line, 19);
        } else if (body.find("extension_type=supported_versions(43)") != std::string_view::npos) {
            list = List::Versions;
        } else if (body.find("extension_type=application_layer_protocol_negotiation(16)") != std::string_view::npos) {
            list = List::Alpn;
        } else if (Starts(line, "    Level=")) {
            // "    Level=fatal(2), description=unknown CA(48)"
            const std::size_t comma = line.find(", description=");
            if (comma != std::string_view::npos) {
                // The text before the comma ends in the level's parentheses and the whole line in
                // the description's, so the example gives 2 and 48.
                r.alertLevel = TrailingNumber(line.substr(0, comma));
                r.alertDescription = TrailingNumber(line);
            }
        }
    }
    return records;
}

}  // namespace lt::test
