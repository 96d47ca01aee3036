// The capture worker thread: reads a capture file or captures live, and hands every TCP segment
// to the tracker.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureFile.h"
#include "capture/Packet.h"
#include "capture/PrivateFolder.h"
#include "tcp/TcpTracker.h"

struct pcap_pkthdr;

namespace lt {

class TCaptureThread {
public:
    // Created idle; nothing runs until Start. A non-empty fileName selects file mode.
    TCaptureThread(TcpTracker& tracker, std::string recordPath, std::string fileName);
    // Requests termination and waits for the body to return.
    ~TCaptureThread();
    TCaptureThread(const TCaptureThread&) = delete;
    TCaptureThread& operator=(const TCaptureThread&) = delete;

    void Start();
    // Asks the body to stop at its next record, block or wait (a live capture's wait ends at
    // once); returns at once. Safe from any thread.
    void Terminate();
    bool Terminated() const { return terminated.load(); }
    // Waits until the body (and onTerminate) has returned. Not to be called from onTerminate.
    void WaitFor();

    // Strips the link-layer header of one frame, restores a left-out payload with zeros, decodes
    // the datagram and hands it on. Frames of unknown link types or that fail a check are dropped.
    void ProcessFrame(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen,
                      std::uint32_t wireLen, double time);
    // Under the tracker's lock: the recorder, then the tracker.
    void HandleSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg);

    // The live recording (a classic pcap of raw IPv4 records). Continue appends to a recording of
    // at least a header's length and starts a fresh one otherwise; any open recording is closed
    // first. Nothing happens when recordPath is empty. Callers hold the tracker's lock.
    enum class RecordMode { Fresh, Continue };
    void OpenRecording(RecordMode mode);
    // Clear during a live capture: close, then open fresh.
    void RestartRecording();
    void CloseRecording();
    // One record with a single write; not written when there is no file, nothing to store, or the
    // file would pass 2 GiB. A write that fails cuts the file back to its last whole record and
    // stops recording (recordFailed).
    void WriteRecord(const std::uint8_t* bytes, std::int64_t storedLen, std::uint32_t wireLen, double time);

    TcpTracker& tracker;
    const std::string recordPath;
    const std::string fileName;

    // Runs on the capture thread once the body has returned (errorText is final by then); each
    // front end forwards it to its own main thread. Set before Start.
    std::function<void()> onTerminate;

    std::string errorText;                      // read after the end only
    std::string interfacesText;                 // live mode; written before capturing turns true
    std::atomic<bool> capturing{false};
    std::atomic<std::uint64_t> recordedBytes{0};
    std::atomic<bool> recordImages{true};
    // Set when a write failed and recording stopped; recordFailureText says why, for the front
    // end to show. Both are written under the tracker's lock; read the text under it too.
    std::atomic<bool> recordFailed{false};
    std::string recordFailureText;
    // Live mode: frames libpcap handed over, and frames the kernel dropped because the capture
    // did not keep up (libpcap's count, updated about every 200 ms and at the end), over all
    // interfaces.
    std::atomic<std::uint64_t> packetsReceived{0};
    std::atomic<std::uint64_t> packetsDropped{0};
    // Live mode: notices about an interface lost while capturing and opened again when it came
    // back, oldest first, for the front end to show once; each call takes those made since the
    // last. Safe from any thread.
    std::vector<std::string> TakeNotices();

private:
    void Run();
    void Execute();
    void ReadCaptureFile();
    void CaptureLive();
    struct LiveHandle;
    bool OpenLive(const std::string& device, LiveHandle& handle, std::string& failure);
    void DrainAfterStop(const std::vector<std::unique_ptr<LiveHandle>>& handles);
    static void PcapFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes);
    // Writes the datagram when a recording is open and the filter passes it; with images left
    // out, a payload the tracker names is cut after the TCP header (the wire length keeps its size).
    void RecordSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg);

    std::thread thread;
    std::atomic<bool> terminated{false};
    int wakeFd = -1;                        // eventfd that ends a live capture's wait; -1 if none
    CaptureFileReader reader;
    std::vector<std::uint8_t> frameBuffer;  // rebuilt datagrams; only grows
    int recordFd = -1;                      // the open recording, -1 when none
    std::vector<std::uint8_t> recordBuffer; // one record; only grows
    std::exception_ptr liveFailure;         // raised in a frame handler during a libpcap call
    void AddNotice(std::string text);
    std::mutex noticeLock;
    std::vector<std::string> notices;       // under noticeLock
};

}  // namespace lt
