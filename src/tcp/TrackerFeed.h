// Segments from a frame reader into a tracker, on the thread that reads the frames.
#pragma once

#include <cstdint>

#include "packet/SegmentSink.h"
#include "tcp/TcpTracker.h"

namespace lt {

class TrackerFeed final : public SegmentSink {
public:
    explicit TrackerFeed(TcpTracker& tracker_) : tracker(tracker_) {}
    // The segment through the tracker, under its lock.
    void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) override;

private:
    TcpTracker& tracker;
};

}  // namespace lt
