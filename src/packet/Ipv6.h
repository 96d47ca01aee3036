// IPv6/TCP decoding of one captured datagram, and the choice between the two IP versions.
#pragma once

#include <cstdint>
#include <string>

#include "packet/Packet.h"

namespace lt {

// Why an IPv6 datagram gave no segment.
enum class Ipv6Drop : std::uint8_t {
    None,
    NotIpv6,        // shorter than the fixed header, or another version
    NotTcp,         // the header chain ends in another protocol
    Fragment,       // a fragment: its TCP header, if any, is not trusted
    Jumbogram,      // payload length 0: the length is in a hop-by-hop option
    HeaderChain,    // an extension header cut short, or more of them than are followed
    BadTcpHeader,   // the TCP header does not fit
};

// Where the TCP header of an IPv6 datagram is, once the extension headers are walked.
struct Ipv6Tcp {
    IpAddress src;
    IpAddress dst;
    std::uint32_t tcpOffset = 0;  // from the start of the IPv6 header
    std::uint32_t end = 0;        // effective length: the payload length's end, or the captured end
    Ipv6Drop drop = Ipv6Drop::None;
};

// The extension headers followed before TCP (hop-by-hop, routing, destination options); a chain
// longer than this is dropped.
inline constexpr int MaxIpv6ExtensionHeaders = 8;

// Walks the fixed header and the extension headers of the datagram at `bytes` (`length`
// captured bytes). A drop other than None gives no TCP header.
Ipv6Tcp LocateIpv6Tcp(const std::uint8_t* bytes, std::uint32_t length);

// Decodes an IPv6 datagram into a segment under the same rules as ParseIpv4Tcp; on false `drop`
// (when given) says why.
bool ParseIpv6Tcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg,
                  Ipv6Drop* drop = nullptr);

// An IP datagram of either version, chosen by the version nibble.
bool ParseIpTcp(const std::uint8_t* bytes, std::uint32_t length, double time, TcpSegment& seg,
                Ipv6Drop* drop = nullptr);

// The length the datagram's own header gives (IPv4 total length, IPv6 fixed header plus payload
// length); 0 when it gives none. `length` (captured) must hold the field.
std::uint32_t IpDatagramLength(const std::uint8_t* bytes, std::uint32_t length);

// The note on IPv6 fragments dropped from a capture ("" for none).
std::string Ipv6FragmentsNotice(std::uint64_t count);

}  // namespace lt
