// The capture worker thread: reads a capture file (or, later, captures live) and hands every
// TCP segment to the tracker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureFile.h"
#include "capture/Packet.h"
#include "tcp/TcpTracker.h"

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
    // Asks the body to stop at its next record, block or wait; returns at once.
    void Terminate() { terminated.store(true); }
    bool Terminated() const { return terminated.load(); }
    // Waits until the body (and onTerminate) has returned. Not to be called from onTerminate.
    void WaitFor();

    // Strips the link-layer header of one frame, restores a left-out payload with zeros, decodes
    // the datagram and hands it on. Frames of unknown link types or that fail a check are dropped.
    void ProcessFrame(std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen,
                      std::uint32_t wireLen, double time);
    // Under the tracker's lock: the recorder, then the tracker.
    void HandleSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg);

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

private:
    void Run();
    void Execute();
    void ReadCaptureFile();
    // The recorder's call point: writes the datagram when a recording file is open.
    void RecordSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg);

    std::thread thread;
    std::atomic<bool> terminated{false};
    CaptureFileReader reader;
    std::vector<std::uint8_t> frameBuffer;  // rebuilt datagrams; only grows
    int recordFd = -1;                      // the open recording, -1 when none
};

}  // namespace lt
