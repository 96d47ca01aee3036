/*
 * Runs a capture session around one decoder, which is fed either by a capture thread (Start, Stop,
 * Drop) or on the caller's own thread (ReadFile). Tick, TakeRows, EndOfFile and OtherPorts take
 * results out, holding the tracker's lock while they touch the decoder, so they can be called
 * while the capture runs. BatchedFeed is the feeding side of that lock for ReadFile.
 */
#include "session/SessionDriver.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Contained.h"
#include "frames/FrameReader.h"

namespace lt {

namespace {

constexpr const char* UnknownFailure = "The capture ended with an unexpected error.";

// Segments into the tracker with its lock taken once for a run of them: it is let go after
// every SegmentsPerHold segments and whenever the reader waits for a stream's bytes (Release),
// so that another thread waits at most that long for it. `before` (if set) is called before
// each segment, under the lock.
class BatchedFeed final : public SegmentSink {
public:
    static constexpr std::uint32_t SegmentsPerHold = 64;

    BatchedFeed(TcpTracker& tracker_, const std::function<void(double time)>& before_)
        : tracker(tracker_), before(before_) {}
    void Segment(const std::uint8_t*, std::uint32_t, const TcpSegment& seg) override {
        // Taken lazily: after a Release the lock stays free until the next segment really arrives.
        if (!held) held.emplace(tracker);
        if (before) before(seg.time);
        tracker.ProcessSegment(seg);
        if (++count >= SegmentsPerHold) Release();
    }
    void Release() {
        held.reset();
        count = 0;
    }

private:
    TcpTracker& tracker;
    const std::function<void(double time)>& before;
    std::optional<TcpTracker::Hold> held;
    std::uint32_t count = 0;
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
    // The previous thread has to be finished before another one is given the same decoder.
    Drop();
    thread = factory(decoder, recordPath, fileName);
    // Set-up comes before Start, so the thread's body does not run beside it.
    if (setUp) setUp(*thread);
    thread->Start();
    return *thread;
}

void SessionDriver::Stop() {
    if (!thread) return;
    // Terminate only asks; WaitFor is what guarantees that the body has ended. The pointer is
    // kept, so a Drop after a Stop makes both calls again on the finished thread.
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
        // The block limits the lock to the hand-over and the failure text; the notices are fetched
        // after it is let go.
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
    // A file has no running clock, so the time of its last packet serves as now.
    return decoder.NoAnswerCheck(decoder.lastTime, maxRows);
}

std::vector<OtherPortCounter::PortCount> SessionDriver::OtherPorts() {
    TcpTracker::Hold guard(decoder);
    return decoder.otherPorts.Counts();
}

std::string SessionDriver::ReadFile(const std::string& path, const CaptureFileReader::StopFn& stop,
                                    const CaptureFileReader::IdleFn& idle,
                                    const std::function<void(double time)>& beforeSegment) {
    BatchedFeed feed(decoder, beforeSegment);
    FrameReader frames(feed);
    // The stream waits for its bytes without the lock.
    CaptureFileReader::IdleFn idleUnlocked;
    // Without an idle function the wrapper stays empty too, and the lock is then let go after a
    // full run of segments or when feed is destroyed at the return.
    if (idle) {
        idleUnlocked = [&feed, &idle] {
            feed.Release();
            return idle();
        };
    }
    std::string errorText;
    try {
        errorText = frames.ReadFile(path, stop, idleUnlocked);
    } catch (const std::exception& e) {
        // An empty result means the file was read, so an exception without a text has to be given
        // one.
        errorText = (e.what() != nullptr && *e.what() != '\0') ? e.what() : UnknownFailure;
    } catch (...) {
        NoteContained("ReadRows");
        errorText = UnknownFailure;
    }
    // Set after the handlers, so both facts also describe a reading that ended in an exception.
    fileEndedInsideRecord = frames.EndedInsideRecord();
    ipv6FragmentsDropped = frames.Ipv6FragmentsDropped();
    return errorText;
}

}  // namespace lt
