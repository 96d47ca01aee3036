/*
 * Passes each segment to the tracker while holding the tracker's lock.
 */
#include "tcp/TrackerFeed.h"

#include <mutex>

namespace lt {

void TrackerFeed::Segment(const std::uint8_t*, std::uint32_t, const TcpSegment& seg) {
    TcpTracker::Hold guard(tracker);
    tracker.ProcessSegment(seg);
}

}  // namespace lt
