// A classic BPF program that lets the kernel drop, before copying, frames the capture filter
// would drop anyway. It only ever passes a superset of what ProcessFrame and Accepts keep.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <set>
#include <vector>

#include "base/IpAddress.h"

namespace lt {

// The program for frames of `linkType` (a pcap DLT value) under the port and address sets, or an
// empty vector when no program is made for that link type (every frame then reaches the capture).
// It passes IPv4 and IPv6 TCP frames (Ethernet with up to three VLAN tags, or raw IP) that are
// not IPv4 fragments and whose ports and addresses meet the sets as Accepts does. IPv6 frames with
// extension headers pass on their addresses alone (the decoding walks the headers), and so do
// frames whose link header it cannot follow (deeper tag stacks). Sets too large for a program are
// left to Accepts.
// Accepted frames are kept up to `snapLength` bytes.
std::vector<bpf_insn> KernelFilter(int linkType, const std::set<std::uint16_t>& ports,
                                   const std::set<IpAddress>& ips, std::uint32_t snapLength);

}  // namespace lt
