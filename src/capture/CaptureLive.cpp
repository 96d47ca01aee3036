#include "capture/CaptureThread.h"

#include <pcap/pcap.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "capture/LiveCapture.h"

namespace lt {

// The frame's time: the kernel's receive time is the moment the datagram arrived, however long
// it then waited in the ring; it is CLOCK_REALTIME, the clock NowSeconds reads. In microseconds,
// as the recording keeps it, and computed as the file reader does, so that a recording read back
// gives the very same times and durations as the live capture.
double TCaptureThread::FrameTime(const pcap_pkthdr& header) {
    if (header.ts.tv_sec <= 0) return NowSeconds();
    return static_cast<double>(header.ts.tv_sec) + static_cast<double>(header.ts.tv_usec) / 1e6;
}

// The interfaces are open: the front ends may show the capture as running.
void TCaptureThread::StartLiveCapture(const std::string& addresses) {
    interfacesText = addresses;
    capturing = true;
}

// Captures in this process with the handles of LiveInterfaces (tests and tools that hold the
// right themselves; the front ends capture through the helper).
void TCaptureThread::CaptureInProcess() {
    LiveInterfaces live;
    LiveInterfaces::Hooks hooks;
    hooks.frame = [this](std::size_t, std::uint32_t linkType, const pcap_pkthdr& header, const std::uint8_t* bytes) {
        packetsReceived.store(packetsReceived.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        frames.ProcessFrame(linkType, bytes, header.caplen, header.len, FrameTime(header));
    };
    hooks.notice = [this](const std::string& text) { AddNotice(text); };
    hooks.stop = [this] { return Terminated(); };
    if (wakeFd.Valid()) hooks.wakeFds.push_back(pollfd{wakeFd.Get(), POLLIN, 0});
    auto nextStats = std::chrono::steady_clock::now();
    hooks.turn = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextStats) return;
        packetsDropped = live.Dropped();
        nextStats = now + std::chrono::milliseconds(LiveWaitMilliseconds);
    };
    std::set<std::uint16_t> ports;
    std::set<IpAddress> ips;
    {
        TcpTracker::Hold guard(tracker);
        ports = tracker.ports;
        ips = tracker.ips;
    }
    errorText = live.Open(ports, ips, hooks);
    if (!errorText.empty()) return;
    StartLiveCapture(live.AddressesText());
    LiveSession session(*this);
    // Everything is open: the decoding of captured traffic runs with no capability but the one
    // that opens an interface again when it comes back.
    DropCapabilities(true);
    errorText = live.Run(hooks);
    if (errorText.empty()) live.Drain(hooks);
    packetsDropped = live.Dropped();
}

// While a live capture runs: nothing lists its closed connections (their records are freed as
// they close), and the recording is open; both are put back however the capture ends.
TCaptureThread::LiveSession::LiveSession(TCaptureThread& t_) : t(t_) {
    TcpTracker::Hold guard(t.tracker);
    keepClosedRecords = std::exchange(t.tracker.keepClosedRecords, false);
    t.OpenRecording(RecordMode::Continue);
}

TCaptureThread::LiveSession::~LiveSession() {
    TcpTracker::Hold guard(t.tracker);
    t.CloseRecording();
    t.tracker.keepClosedRecords = keepClosedRecords;
}

}  // namespace lt
