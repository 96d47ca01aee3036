// Where the TCP segments decoded from captured frames go.
#pragma once

#include <cstdint>

#include "packet/Packet.h"

namespace lt {

class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    // One segment and the IPv4 datagram it was decoded from (`length` bytes, zeros that restore
    // a left-out payload included). Both are valid only during the call.
    virtual void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) = 0;
};

}  // namespace lt
