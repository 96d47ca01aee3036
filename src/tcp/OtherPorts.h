// Connections on ports the "Ports:" list leaves out whose client opens with what looks like an
// A-ASSOCIATE-RQ, counted per server port, so that a front end can say where else DICOM went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Packet.h"

namespace lt {

// True when `payload` begins like an A-ASSOCIATE-RQ: PDU type 1, a reserved zero byte, a PDU
// length that can hold the fixed fields and one item, protocol version 1, two AE titles of
// printable characters and the Application Context item right after them. Needs 75 bytes.
bool LooksLikeAssociateRequest(const std::uint8_t* payload, std::size_t length);

class OtherPortCounter {
public:
    // At most this many server ports are counted (a port scan cannot grow the table), and the
    // endpoints of this many recent requests are kept to count a retransmitted request once.
    static constexpr std::size_t MaxPorts = 16;
    static constexpr std::size_t RecentRequests = 1024;

    struct PortCount {
        std::uint16_t port = 0;
        std::uint64_t connections = 0;
    };

    // A segment the port filter left out: counted when its payload begins an association request.
    void Note(const TcpSegment& s);
    // The ports seen, in increasing order.
    std::vector<PortCount> Counts() const;
    void Clear();

private:
    using Endpoints = std::tuple<decltype(TcpSegment::srcIp), decltype(TcpSegment::dstIp), std::uint16_t, std::uint16_t>;
    std::map<std::uint16_t, std::uint64_t> counts;
    std::set<Endpoints> recent;
    std::deque<Endpoints> recentOrder;
};

// "DICOM was also seen on port 4242 (3 connections), not shown: add it to Ports." for one port;
// one such sentence per port, joined by `separator`. Empty when there are none.
std::string OtherPortsNotice(const std::vector<OtherPortCounter::PortCount>& counts, const std::string& separator);

}  // namespace lt
