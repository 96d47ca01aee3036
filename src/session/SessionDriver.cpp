#include "session/SessionDriver.h"

#include <exception>
#include <mutex>
#include <utility>

#include "base/Contained.h"
#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"

namespace lt {

namespace {

constexpr const char* UnknownFailure = "The capture ended with an unexpected error.";

// The tracker's feed, with a call before each segment.
class HookedFeed final : public SegmentSink {
public:
    HookedFeed(TcpTracker& tracker, const std::function<void(double time)>& before_) : feed(tracker), before(before_) {}
    void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) override {
        before(seg.time);
        feed.Segment(datagram, length, seg);
    }

private:
    TrackerFeed feed;
    const std::function<void(double time)>& before;
};

}  // namespace

SessionDriver::SessionDriver(ThreadFactory factory_) : factory(std::move(factory_)) {
    if (!factory) {
        factory = [](TcpTracker& tracker, const std::string& recordPath, const std::string& fileName) {
            return std::make_unique<TCaptureThread>(tracker, recordPath, fileName);
        };
    }
}

SessionDriver::~SessionDriver() { Drop(); }

TCaptureThread& SessionDriver::Start(const std::string& recordPath, const std::string& fileName,
                                     const std::function<void(TCaptureThread&)>& setUp) {
    Drop();
    thread = factory(decoder, recordPath, fileName);
    if (setUp) setUp(*thread);
    thread->Start();
    return *thread;
}

void SessionDriver::Stop() {
    if (!thread) return;
    thread->Terminate();
    thread->WaitFor();
}

void SessionDriver::Drop() {
    Stop();
    thread.reset();
}

SessionDriver::TickFacts SessionDriver::Tick(double now, bool live, std::vector<std::unique_ptr<MsgRow>>& rows) {
    TickFacts facts;
    {
        TcpTracker::Hold guard(decoder);
        DicomDecoder::HandOver how;
        how.noAnswerCheck = live;
        how.noAnswerAt = now;
        decoder.HandOverRows(rows, how);
        facts.packets = how.packets;
        facts.associations = how.associations;
        // Written under the tracker's lock when the recording stops.
        if (thread && thread->recordFailed.load()) facts.recordFailure = thread->recordFailureText;
    }
    if (thread) facts.notices = thread->TakeNotices();
    return facts;
}

void SessionDriver::TakeRows(std::vector<std::unique_ptr<MsgRow>>& rows) {
    TcpTracker::Hold guard(decoder);
    DicomDecoder::HandOver how;
    decoder.HandOverRows(rows, how);
}

bool SessionDriver::EndOfFile(std::size_t maxRows) {
    TcpTracker::Hold guard(decoder);
    return decoder.NoAnswerCheck(decoder.lastTime, maxRows);
}

std::vector<OtherPortCounter::PortCount> SessionDriver::OtherPorts() {
    TcpTracker::Hold guard(decoder);
    return decoder.otherPorts.Counts();
}

std::string SessionDriver::ReadFile(const std::string& path, const CaptureFileReader::StopFn& stop,
                                    const CaptureFileReader::IdleFn& idle,
                                    const std::function<void(double time)>& beforeSegment) {
    TrackerFeed plain(decoder);
    HookedFeed hooked(decoder, beforeSegment);
    FrameReader frames(beforeSegment ? static_cast<SegmentSink&>(hooked) : plain);
    std::string errorText;
    try {
        errorText = frames.ReadFile(path, stop, idle);
    } catch (const std::exception& e) {
        errorText = (e.what() != nullptr && *e.what() != '\0') ? e.what() : UnknownFailure;
    } catch (...) {
        NoteContained("ReadRows");
        errorText = UnknownFailure;
    }
    fileEndedInsideRecord = frames.EndedInsideRecord();
    ipv6FragmentsDropped = frames.Ipv6FragmentsDropped();
    return errorText;
}

}  // namespace lt
