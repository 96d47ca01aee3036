// One capture session as every front end runs it: the decoder and the capture thread that feeds
// it, the periodic tick that hands the new rows over, the stop, and the end of a file. The window
// session and the command line's modes drive their captures through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"
#include "frames/CaptureFile.h"

namespace lt {

class SessionDriver {
public:
    using ThreadFactory =
        std::function<std::unique_ptr<TCaptureThread>(TcpTracker&, const std::string& recordPath, const std::string& fileName)>;

    // `factory` makes the capture threads (tests give one of their own); by default a plain one.
    explicit SessionDriver(ThreadFactory factory = {});
    // Stops the thread and waits for it.
    ~SessionDriver();
    SessionDriver(const SessionDriver&) = delete;
    SessionDriver& operator=(const SessionDriver&) = delete;

    DicomDecoder decoder;

    // Makes a capture thread (live when `fileName` is empty) that feeds the decoder, lets
    // `setUp` set it up, and starts it; a thread still there is stopped and dropped first.
    TCaptureThread& Start(const std::string& recordPath, const std::string& fileName,
                          const std::function<void(TCaptureThread&)>& setUp = {});
    // The thread of the last Start until Drop, stopped or not; nullptr when none.
    TCaptureThread* Thread() const { return thread.get(); }
    // Asks the thread to stop and waits until its body (and onTerminate) returned. Its results
    // (errorText and the rest) stay readable until Drop.
    void Stop();
    // Stop, then the thread is gone.
    void Drop();

    // What one tick gathered besides the rows.
    struct TickFacts {
        std::uint64_t packets = 0;  // segments that passed the filter
        std::int32_t associations = 0;
        // While the thread's recording is stopped by a failure: why (every tick; "" otherwise).
        std::string recordFailure;
        // The thread's notices since the last tick, oldest first.
        std::vector<std::string> notices;
    };
    // One tick, under the decoder's lock: with `live` the check for unanswered connection
    // requests at `now` (a live capture's clock), then the rows made since the last tick appended
    // to `rows`, and the thread's state.
    TickFacts Tick(double now, bool live, std::vector<std::unique_ptr<MsgRow>>& rows);
    // Only the rows made since the last hand-over, appended to `rows` (between ticks while a file
    // is read).
    void TakeRows(std::vector<std::unique_ptr<MsgRow>>& rows);

    // The end of a file: connection requests that got no answer before its last packet get their
    // rows, as a live capture would report them once their time was up, at most `maxRows` of them
    // per call (true while more are due); the next Tick hands them over.
    bool EndOfFile(std::size_t maxRows = std::numeric_limits<std::size_t>::max());
    // The other ports association requests went to since the last reset (under the lock).
    std::vector<OtherPortCounter::PortCount> OtherPorts();

    // Reads `path` ("-": standard input) into the decoder on the calling thread, without a
    // capture thread; `beforeSegment` (if set) is called before each segment with its time.
    // A failure inside the decoding ends the reading with its text, as it would end a capture
    // thread. The result is the text that ended the reading, "" when the file was read (or
    // `stop` ended it).
    std::string ReadFile(const std::string& path, const CaptureFileReader::StopFn& stop,
                         const CaptureFileReader::IdleFn& idle = {},
                         const std::function<void(double time)>& beforeSegment = {});
    // After ReadFile: the file ended inside a record.
    bool FileEndedInsideRecord() const { return fileEndedInsideRecord; }
    // After ReadFile: the IPv6 fragments left out (Ipv6FragmentsNotice).
    std::uint64_t Ipv6FragmentsDropped() const { return ipv6FragmentsDropped; }

private:
    ThreadFactory factory;
    std::unique_ptr<TCaptureThread> thread;
    bool fileEndedInsideRecord = false;
    std::uint64_t ipv6FragmentsDropped = 0;
};

}  // namespace lt
