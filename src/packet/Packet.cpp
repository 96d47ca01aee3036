#include "packet/Packet.h"

#include <cstring>
#include <ctime>
#include <limits>

#include "base/ByteOrder.h"
#include "base/Text.h"

namespace lt {

bool ParseIpv4Tcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg) {
    if (bytes == nullptr || length < 20 || (bytes[0] >> 4) != 4) return false;
    const std::uint32_t ipHeader = (bytes[0] & 0x0Fu) * 4u;
    if (ipHeader < 20 || bytes[9] != 6) return false;
    if ((bytes[6] & 0x20) != 0 || ((bytes[6] & 0x1Fu) << 8 | bytes[7]) != 0) return false;
    // A total length of 0 comes from segmentation offload; one above the captured length from a
    // capture that cut the datagram short. Either way the captured bytes are what there is.
    const std::uint32_t total = LoadBe16(bytes + 2);
    const std::uint32_t effective = (total != 0 && total <= length) ? total : length;
    if (effective < ipHeader + 20u) return false;
    const std::uint8_t* tcp = bytes + ipHeader;
    const std::uint32_t tcpHeader = (tcp[12] >> 4) * 4u;
    if (tcpHeader < 20 || ipHeader + tcpHeader > effective) return false;
    const std::uint32_t payloadLen = effective - ipHeader - tcpHeader;
    // The record counts payload in a signed 32-bit field.
    if (payloadLen > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;

    seg.srcIp = IpAddress::FromV4(bytes + 12);
    seg.dstIp = IpAddress::FromV4(bytes + 16);
    SetTcpFields(tcp, tcpHeader, payloadLen, time, seg);
    return true;
}

void SetTcpFields(const std::uint8_t* tcp, std::uint32_t tcpHeader, std::uint32_t payloadLen, double time,
                  TcpSegment& seg) {
    seg.time = time;
    seg.srcPort = LoadBe16(tcp);
    seg.dstPort = LoadBe16(tcp + 2);
    seg.seq = LoadBe32(tcp + 4);
    seg.flags = tcp[13];
    seg.window = LoadBe16(tcp + 14);
    seg.payload = tcp + tcpHeader;
    seg.payloadLen = static_cast<std::int32_t>(payloadLen);
}

double NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

bool IsListSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

}  // namespace

std::vector<std::string> SplitFilterList(std::string_view text) {
    // Comma-text rules: a NUL ends the text, bytes 1..32 are blanks, a doubled quote inside a
    // quoted entry stands for one quote, and a trailing comma adds an empty last entry.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsListSpace(text[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string entry;
        if (text[i] == ',' || text[i] == ';') {
            // An empty entry between two separators.
        } else if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        entry += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += text[i++];
            }
        } else {
            const std::size_t start = i;
            while (i < n && !IsListSpace(text[i]) && text[i] != ',' && text[i] != ';') ++i;
            entry.assign(text.substr(start, i - start));
        }
        out.push_back(std::move(entry));
        skipBlanks();
        if (i < n && (text[i] == ',' || text[i] == ';')) {
            if (i + 1 == n) out.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return out;
}

}  // namespace lt
