// The link-layer headers of the capture link types read: where the IP datagram of a frame starts.
#pragma once

#include <cstdint>

#include "base/ByteOrder.h"

namespace lt {

inline constexpr std::uint16_t EtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t EtherTypeIpv6 = 0x86DD;

inline bool IsIpEtherType(std::uint16_t etherType) { return etherType == EtherTypeIpv4 || etherType == EtherTypeIpv6; }

// The IP version a link-layer type field names.
inline int IpVersionOfEtherType(std::uint16_t etherType) { return etherType == EtherTypeIpv6 ? 6 : 4; }

// Length of the link-layer header before the IP datagram, or -1 to drop the frame. `version` is
// the IP version the link layer names (a datagram of the other version is dropped, as the
// kernel filter drops it), 0 where the version nibble alone tells.
inline std::int64_t LinkHeaderLength(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, int& version) {
    version = 0;
    switch (linkType) {
        case 0:    // BSD loopback; the version nibble, not the address family, tells IPv4 from IPv6
        case 108:  // OpenBSD loopback
            return 4;
        case 1: {  // Ethernet, with any number of 802.1Q / 802.1ad tags
            if (capLen < 14) return -1;
            std::uint32_t header = 14;
            std::uint16_t etherType = LoadBe16(frame + 12);
            while ((etherType == 0x8100 || etherType == 0x88A8) && header + 4 <= capLen) {
                etherType = LoadBe16(frame + header + 2);
                header += 4;
            }
            if (!IsIpEtherType(etherType)) return -1;
            version = IpVersionOfEtherType(etherType);
            return header;
        }
        case 12:
        case 14:
        case 101:  // raw IP
            return 0;
        case 228:  // raw IPv4
            version = 4;
            return 0;
        case 229:  // raw IPv6
            version = 6;
            return 0;
        case 113:  // Linux cooked capture
            if (capLen < 16 || !IsIpEtherType(LoadBe16(frame + 14))) return -1;
            version = IpVersionOfEtherType(LoadBe16(frame + 14));
            return 16;
        case 276:  // Linux cooked capture v2
            if (capLen < 20 || !IsIpEtherType(LoadBe16(frame))) return -1;
            version = IpVersionOfEtherType(LoadBe16(frame));
            return 20;
        default:
            return -1;
    }
}

}  // namespace lt
