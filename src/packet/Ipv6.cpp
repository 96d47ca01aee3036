#include "packet/Ipv6.h"

#include <limits>

#include "base/ByteOrder.h"

namespace lt {

namespace {

constexpr std::uint32_t FixedHeader = 40;
constexpr std::uint8_t HopByHop = 0;
constexpr std::uint8_t Tcp = 6;
constexpr std::uint8_t Routing = 43;
constexpr std::uint8_t FragmentHeader = 44;
constexpr std::uint8_t DestinationOptions = 60;

}  // namespace

Ipv6Tcp LocateIpv6Tcp(const std::uint8_t* bytes, std::uint32_t length) {
    Ipv6Tcp r;
    if (bytes == nullptr || length < FixedHeader || (bytes[0] >> 4) != 6) {
        r.drop = Ipv6Drop::NotIpv6;
        return r;
    }
    const std::uint32_t payload = LoadBe16(bytes + 4);
    if (payload == 0) {
        r.drop = Ipv6Drop::Jumbogram;
        return r;
    }
    // As for IPv4: bytes past the stated length are link fill; a capture cut short keeps what it has.
    r.end = FixedHeader + payload <= length ? FixedHeader + payload : length;
    r.src = IpAddress::FromV6(bytes + 8);
    r.dst = IpAddress::FromV6(bytes + 24);
    std::uint8_t next = bytes[6];
    std::uint32_t at = FixedHeader;
    for (int headers = 0;; ++headers) {
        if (next == Tcp) break;
        if (next != HopByHop && next != Routing && next != DestinationOptions && next != FragmentHeader) {
            r.drop = Ipv6Drop::NotTcp;
            return r;
        }
        if (headers == MaxIpv6ExtensionHeaders || at + 8 > r.end) {
            r.drop = Ipv6Drop::HeaderChain;
            return r;
        }
        std::uint32_t size = (std::uint32_t{bytes[at + 1]} + 1) * 8;
        if (next == FragmentHeader) {
            // An atomic fragment (offset 0, no more fragments) is a whole datagram; any other
            // fragment is part of one, and its TCP header is not trusted.
            if ((LoadBe16(bytes + at + 2) & 0xFFF9u) != 0) {
                r.drop = Ipv6Drop::Fragment;
                return r;
            }
            size = 8;
        }
        if (at + size > r.end) {
            r.drop = Ipv6Drop::HeaderChain;
            return r;
        }
        next = bytes[at];
        at += size;
    }
    if (at + 20 > r.end) {
        r.drop = Ipv6Drop::BadTcpHeader;
        return r;
    }
    const std::uint32_t tcpHeader = (bytes[at + 12] >> 4) * 4u;
    if (tcpHeader < 20 || at + tcpHeader > r.end) {
        r.drop = Ipv6Drop::BadTcpHeader;
        return r;
    }
    r.tcpOffset = at;
    return r;
}

bool ParseIpv6Tcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg, Ipv6Drop* drop) {
    const Ipv6Tcp r = LocateIpv6Tcp(bytes, length);
    if (drop != nullptr) *drop = r.drop;
    if (r.drop != Ipv6Drop::None) return false;
    const std::uint8_t* tcp = bytes + r.tcpOffset;
    const std::uint32_t tcpHeader = (tcp[12] >> 4) * 4u;
    const std::uint32_t payloadLen = r.end - r.tcpOffset - tcpHeader;
    if (payloadLen > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
    seg.srcIp = r.src;
    seg.dstIp = r.dst;
    SetTcpFields(tcp, tcpHeader, payloadLen, time, seg);
    return true;
}

bool ParseIpTcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg, Ipv6Drop* drop) {
    if (drop != nullptr) *drop = Ipv6Drop::None;
    if (bytes == nullptr || length == 0) return false;
    if ((bytes[0] >> 4) == 6) return ParseIpv6Tcp(bytes, length, time, seg, drop);
    return ParseIpv4Tcp(bytes, length, time, seg);
}

std::uint32_t IpDatagramLength(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) return 0;
    if ((bytes[0] >> 4) == 6) {
        if (length < FixedHeader) return 0;
        const std::uint32_t payload = LoadBe16(bytes + 4);
        return payload == 0 ? 0 : FixedHeader + payload;
    }
    return length >= 4 ? LoadBe16(bytes + 2) : 0;
}

std::string Ipv6FragmentsNotice(std::uint64_t count) {
    if (count == 0) return {};
    return std::to_string(count) + (count == 1 ? " IPv6 fragment of a TCP segment was" : " IPv6 fragments of TCP segments were") +
           " left out: TCP over IPv6 is not fragmented in practice, and the parts are not put together.";
}

}  // namespace lt
