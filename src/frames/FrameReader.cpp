#include "frames/FrameReader.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "frames/LinkLayer.h"
#include "packet/Ipv6.h"

namespace lt {

namespace {

constexpr std::uint32_t MaxRestoredLength = 0x4000000;  // 64 MiB
}  // namespace

FrameReader::FrameReader(SegmentSink& sink_) : sink(sink_) {}

void FrameReader::ProcessFrame(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen,
                                  std::uint32_t wireLen, double time) {
    if (frame == nullptr) return;
    int version = 0;
    const std::int64_t header = LinkHeaderLength(linkType, frame, capLen, version);
    if (header < 0 || header >= capLen) return;
    const std::uint8_t* datagram = frame + header;
    if (version != 0 && (datagram[0] >> 4) != version) return;
    std::uint32_t length = capLen - static_cast<std::uint32_t>(header);
    TcpSegment seg;
    Ipv6Drop drop = Ipv6Drop::None;
    if (!ParseIpTcp(datagram, length, time, seg, &drop)) {
        if (drop == Ipv6Drop::Fragment) ipv6FragmentsDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // A recording made without images keeps the headers and the wire length of a left-out
    // payload, or of its left-out end (raw IP records, as the recorder writes them); zeros of
    // the right length keep the sequence numbers continuous for the tracker.
    if ((seg.payloadLen == 0 || linkType == 101) && wireLen > capLen && wireLen <= MaxRestoredLength) {
        std::uint32_t restored = wireLen - static_cast<std::uint32_t>(header);
        // Bytes past the IP header's own length would be ignored by the decoding; do not make them.
        const std::uint32_t total = IpDatagramLength(datagram, length);
        if (total != 0 && total < restored) restored = std::max(total, length);
        if (restored > length) {
            if (frameBuffer.size() < restored) frameBuffer.resize(restored);
            std::memcpy(frameBuffer.data(), datagram, length);
            std::memset(frameBuffer.data() + length, 0, restored - length);
            const std::int32_t captured = seg.payloadLen;
            if (!ParseIpTcp(frameBuffer.data(), restored, time, seg)) return;
            seg.restoredLen = seg.payloadLen > captured ? seg.payloadLen - captured : 0;
            datagram = frameBuffer.data();
            length = restored;
        }
    }
    sink.Segment(datagram, length, seg);
}

std::string FrameReader::ReadFile(const std::string& path, const CaptureFileReader::StopFn& stop,
                                  const CaptureFileReader::IdleFn& idle) {
    return reader.Read(
        path,
        [this](std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, std::uint32_t wireLen,
               double time) { ProcessFrame(linkType, frame, capLen, wireLen, time); },
        stop, idle);
}

}  // namespace lt
