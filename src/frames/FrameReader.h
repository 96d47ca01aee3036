// Captured frames in, TCP segments out: the link-layer header stripped, a payload a recording
// left out restored with zeros, the datagram decoded and handed to a sink. Reads capture files
// frame by frame too. No capture library and no tracker: whatever takes segments plugs in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frames/CaptureFile.h"
#include "packet/SegmentSink.h"

namespace lt {

class FrameReader {
public:
    explicit FrameReader(SegmentSink& sink);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Strips the link-layer header of one frame, restores a left-out payload with zeros, decodes
    // the datagram and hands it on. Frames of unknown link types or that fail a check are dropped.
    void ProcessFrame(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen,
                      std::uint32_t wireLen, double time);

    // Every frame of the capture file `path` ("-": standard input) through ProcessFrame, on the
    // calling thread; the result is CaptureFileReader::Read's.
    std::string ReadFile(const std::string& path, const CaptureFileReader::StopFn& stop,
                         const CaptureFileReader::IdleFn& idle = {});
    // After ReadFile: the file ended inside a record.
    bool EndedInsideRecord() const { return reader.EndedInsideRecord(); }
    // IPv6 fragments left out so far (Ipv6FragmentsNotice). Safe from any thread.
    std::uint64_t Ipv6FragmentsDropped() const { return ipv6FragmentsDropped.load(std::memory_order_relaxed); }

private:
    SegmentSink& sink;
    CaptureFileReader reader;
    std::vector<std::uint8_t> frameBuffer;  // rebuilt datagrams; only grows
    std::atomic<std::uint64_t> ipv6FragmentsDropped{0};
};

}  // namespace lt
