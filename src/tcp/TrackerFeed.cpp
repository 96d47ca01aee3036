#include "tcp/TrackerFeed.h"

#include <mutex>

namespace lt {

void TrackerFeed::Segment(const std::uint8_t*, std::uint32_t, const TcpSegment& seg) {
    std::lock_guard<std::recursive_mutex> guard(tracker.lock);
    tracker.ProcessSegment(seg);
}

}  // namespace lt
