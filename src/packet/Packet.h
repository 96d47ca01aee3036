// IPv4/TCP decoding of one captured datagram, the packet time base and the filter list texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/IpAddress.h"

namespace lt {

// TCP header flag bits used by the tracker (byte 13 of the TCP header).
inline constexpr std::uint8_t TcpFin = 0x01;
inline constexpr std::uint8_t TcpSyn = 0x02;
inline constexpr std::uint8_t TcpRst = 0x04;
inline constexpr std::uint8_t TcpAck = 0x10;

// One decoded TCP segment. The payload is not owned: it points
// into the source's packet buffer and is valid only until the hand-off returns.
struct TcpSegment {
    double time = 0;                     // seconds since 1970-01-01 00:00:00 UTC
    IpAddress srcIp;
    IpAddress dstIp;
    std::uint16_t srcPort = 0;           // host order
    std::uint16_t dstPort = 0;
    std::uint32_t seq = 0;
    std::uint8_t flags = 0;              // TCP byte 13, unchanged
    std::uint16_t window = 0;            // unscaled
    const std::uint8_t* payload = nullptr;
    std::int32_t payloadLen = 0;         // captured payload bytes
    // The last restoredLen bytes of the payload are zeros that stand for bytes a recording left
    // out (the frame reader put them in place); 0 when every byte was captured.
    std::int32_t restoredLen = 0;
};

// Fills the TCP fields of `seg` from a TCP header of `tcpHeader` bytes followed by `payloadLen`
// payload bytes; both IP versions decode through it.
void SetTcpFields(const std::uint8_t* tcp, std::uint32_t tcpHeader, std::uint32_t payloadLen, double time,
                  TcpSegment& seg);

// Decodes an IPv4 datagram (no link-layer header) of `length` captured bytes. False for anything
// that is not a usable, unfragmented IPv4 TCP segment.
bool ParseIpv4Tcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg);

// The current time (CLOCK_REALTIME) in seconds since 1970.
double NowSeconds();

// Splits the "Ports:" / "IPs:" list texts: ";" counts as ",", commas and blanks outside double
// quotes separate entries, double quotes may enclose an entry. Entries are returned untrimmed of
// nothing but their quotes; empty entries between two commas are kept.
std::vector<std::string> SplitFilterList(std::string_view text);

}  // namespace lt
