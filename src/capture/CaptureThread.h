// The capture worker thread: reads a capture file or captures live, and hands every TCP segment
// to the tracker and the recorder. Frames become segments in the frame reader (frames/).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "capture/PrivateFolder.h"
#include "frames/FrameReader.h"
#include "packet/Packet.h"
#include "packet/SegmentSink.h"
#include "tcp/TcpTracker.h"

struct pcap_pkthdr;

namespace lt {

class TCaptureThread final : public SegmentSink {
public:
    // Created idle; nothing runs until Start. A non-empty fileName selects file mode.
    TCaptureThread(TcpTracker& tracker, std::string recordPath, std::string fileName);
    // Requests termination and waits for the body to return.
    ~TCaptureThread() override;
    TCaptureThread(const TCaptureThread&) = delete;
    TCaptureThread& operator=(const TCaptureThread&) = delete;

    void Start();
    // Asks the body to stop at its next record, block or wait (a live capture's wait ends at
    // once); returns at once. Safe from any thread.
    void Terminate();
    bool Terminated() const { return terminated.load(); }
    // Waits until the body (and onTerminate) has returned. Not to be called from onTerminate.
    void WaitFor();

    // Under the tracker's lock: the tracker, then the recorder (which asks what the tracker
    // made of the segment's payload). The thread's frame reader calls it; a FrameReader over
    // this object feeds it frames without the thread (tests of the recorder).
    void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) override;

    // The live recording (a classic pcap of raw IPv4 records). Continue appends to a recording of
    // at least a header's length and starts a fresh one otherwise; any open recording is closed
    // first; Fresh starts again at the first file of a split recording. Nothing happens when
    // recordPath is empty. A file that cannot be opened, is locked by another recording or whose
    // header cannot be written stops recording (recordFailed). Callers hold the tracker's lock.
    enum class RecordMode { Fresh, Continue };
    void OpenRecording(RecordMode mode);
    // Clear during a live capture: close, then open fresh.
    void RestartRecording();
    // Writes the copies still kept aside (their held bytes given up), then closes.
    void CloseRecording();
    // One record with a single write; not written when there is no file or nothing to store. With
    // recordRotateBytes set, a record that would take the file past it goes to the next numbered
    // file (NumberedRecordingName). A record that would take the file past recordLimitBytes stops
    // recording, and so does a write that fails, after cutting the file back to its last whole
    // record (recordFailed, each with its text).
    void WriteRecord(const std::uint8_t* bytes, std::int64_t storedLen, std::uint32_t wireLen, double time);

    TcpTracker& tracker;
    const std::string recordPath;
    const std::string fileName;

    // Runs on the capture thread once the body has returned (errorText is final by then); each
    // front end forwards it to its own main thread. Set before Start.
    std::function<void()> onTerminate;

    std::string errorText;                      // read after the end only
    bool fileEndedInsideRecord = false;         // file mode, read after the end only: the file was cut short
    std::string interfacesText;                 // live mode; written before capturing turns true
    std::atomic<bool> capturing{false};
    std::atomic<std::uint64_t> recordedBytes{0};
    std::atomic<bool> recordImages{true};
    std::uint64_t recordLimitBytes = 2147483648ull;  // 2 GiB, the most one recording file holds
    std::uint64_t recordRotateBytes = 0;             // 0: one file; set before Start
    // Set when a write failed and recording stopped; recordFailureText says why, for the front
    // end to show. Both are written under the tracker's lock; read the text under it too.
    std::atomic<bool> recordFailed{false};
    std::string recordFailureText;
    // Live mode: frames libpcap handed over, and frames the kernel dropped because the capture
    // did not keep up (libpcap's count, updated about every 200 ms and at the end), over all
    // interfaces.
    std::atomic<std::uint64_t> packetsReceived{0};
    std::atomic<std::uint64_t> packetsDropped{0};
    // IPv6 fragments left out (Ipv6FragmentsNotice), in every mode. Safe from any thread.
    std::uint64_t Ipv6FragmentsDropped() const { return frames.Ipv6FragmentsDropped(); }
    // Live mode: true captures in this process (the thread must hold the right to capture);
    // false, the default, runs the capture helper (FindCaptureHelper) and decodes its stream.
    // Set before Start.
    bool captureInProcess = false;
    // Live mode through the helper: the helper's path, "" when none was found. Read after the end.
    std::string helperPath;
    // Live mode: notices about an interface lost while capturing and opened again when it came
    // back, oldest first, for the front end to show once; each call takes those made since the
    // last. Safe from any thread.
    std::vector<std::string> TakeNotices();

private:
    void Run();
    void Execute();
    void ReadCaptureFile();
    void CaptureInProcess();
    void CaptureThroughHelper();
    void HelperLine(const std::string& line);
    void SignalHelper(int signal);
    static double FrameTime(const pcap_pkthdr& header);
    void StartLiveCapture(const std::string& addresses);
    struct LiveSession {
        explicit LiveSession(TCaptureThread& t);
        ~LiveSession();
        LiveSession(const LiveSession&) = delete;
        LiveSession& operator=(const LiveSession&) = delete;
        TCaptureThread& t;
        bool keepClosedRecords = false;
    };
    // Writes the datagram when a recording is open and the filter passes it; with images left
    // out, the payload bytes the tracker names are zeroed, or cut when they end the payload (the
    // wire length keeps its size). Called after the tracker has handled the segment. A copy whose
    // payload the tracker held back is kept aside (see DeferredRecord) and written, just before
    // the segment that lets its bytes through, once the tracker can tell what they hold.
    void RecordSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg);
    // One datagram with the payload bytes of `leaveOut` zeroed, or cut at the end.
    void WriteMasked(const std::uint8_t* datagram, std::uint32_t length, std::uint32_t head, std::uint32_t payloadLen,
                     const PayloadRanges& leaveOut, double time);
    // Writes, in the order they came, the copies kept aside whose held bytes the last
    // ProcessSegment call delivered or gave up; with giveUp, all of them, held bytes as given up.
    void WriteDeferred(bool giveUp);
    void Defer(const std::uint8_t* datagram, std::uint32_t length, std::uint32_t head, std::uint32_t payloadLen,
               const PayloadRanges& leaveOut, const TcpTracker::HeldBytes& held, double time);
    void NoteDeferred(const TcpTracker::HeldBytes& held);
    void DropDeferred();
    void CloseRecordFile();
    // Opens file recordNumber of the recording; on failure stops recording with the reason.
    bool OpenRecordingNumber(bool fresh);
    void StopRecording(const std::string& why);

    std::thread thread;
    std::atomic<bool> terminated{false};
    UniqueFd wakeFd;                        // eventfd that ends a live capture's wait; none if not live
    FrameReader frames{*this};              // a file's frames, and those of a live capture
    CaptureFileReader helperStream;         // the capture helper's pcapng stream
    int recordFd = -1;                      // the open recording, -1 when none
    unsigned recordNumber = 0;              // which file of a split recording is open
    std::vector<std::uint8_t> recordBuffer; // one record; only grows
    std::vector<std::uint8_t> maskBuffer;   // a datagram with left-out payload bytes zeroed; only grows
    // A recorded copy whose payload end was held back by the tracker, kept until it is delivered.
    struct DeferredRecord {
        std::vector<std::uint8_t> datagram;
        std::uint32_t head = 0;        // payload offset in the datagram
        std::uint32_t payloadLen = 0;
        double time = 0;
        std::vector<PayloadRanges::Range> leaveOut;  // of the bytes before the held ones
        TcpTracker::HeldBytes held;
    };
    std::deque<DeferredRecord> deferred;    // in arrival order
    std::uint64_t deferredBytes = 0;        // their memory, bounded like the tracker's held-back bytes
    // Per connection direction: how many copies are kept, and the sequence number at which the
    // first of them can be told (the end of its held bytes nearest the stream's delivery point).
    struct DeferredDir {
        std::size_t count = 0;
        std::uint32_t firstEnd = 0;
    };
    std::map<std::pair<std::int32_t, int>, DeferredDir> deferredDirs;
    std::uint64_t deferredChanges = 0;      // the tracker's otherChanges when last looked at
    std::vector<std::vector<std::uint8_t>> spareDatagrams;  // buffers of written copies, for reuse
    std::mutex helperLock;
    int helperPid = -1;                     // under helperLock; -1 once it is being reaped
    std::string helperError;                // the helper's "Error: " line; under helperLock
    std::string helperOpened;               // the addresses of its "Capturing on " line; under helperLock
    void AddNotice(std::string text);
    std::mutex noticeLock;
    std::vector<std::string> notices;       // under noticeLock
};

}  // namespace lt
