#include "capture/LiveCapture.h"

#include <ifaddrs.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "capture/CaptureThread.h"
#include "capture/KernelFilter.h"
#include "capture/PrivateFolder.h"

namespace lt {

namespace {

// An interface's alias label ("eth0:1") names the interface before the colon.
std::string DeviceOf(const char* name) {
    std::string device = name != nullptr ? name : "";
    const std::size_t colon = device.find(':');
    if (colon != std::string::npos) device.resize(colon);
    return device;
}

// libpcap's message as one sentence without its final full stop (the caller adds ". ").
std::string PcapText(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "unknown error" : s;
}

struct PcapCloser {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

}  // namespace

std::vector<CaptureAddress> CaptureAddresses() {
    std::vector<CaptureAddress> list;
    const IpAddress loopback = IpAddress::FromV4(127, 0, 0, 1);
    std::string loopbackDevice;
    std::string loopbackInterface;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
            if ((a->ifa_flags & IFF_LOOPBACK) != 0 && loopbackInterface.empty()) loopbackInterface = DeviceOf(a->ifa_name);
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            sockaddr_in in{};
            std::memcpy(&in, a->ifa_addr, sizeof in);
            std::uint8_t bytes[4];
            std::memcpy(bytes, &in.sin_addr.s_addr, 4);
            const IpAddress ip = IpAddress::FromV4(bytes);
            if (ip == loopback) {
                if (loopbackDevice.empty()) loopbackDevice = DeviceOf(a->ifa_name);
                continue;
            }
            if ((a->ifa_flags & IFF_UP) == 0) continue;
            bool seen = false;
            for (const CaptureAddress& c : list) seen = seen || c.ip == ip;
            if (!seen) list.push_back({ip, DeviceOf(a->ifa_name)});
        }
        freeifaddrs(all);
    }
    if (loopbackDevice.empty()) loopbackDevice = loopbackInterface.empty() ? "lo" : loopbackInterface;
    list.push_back({loopback, loopbackDevice});
    return list;
}

void DropCapabilities(bool keepNetRaw) {
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) return;
    const bool keep = keepNetRaw && (caps[0].permitted & (1u << CAP_NET_RAW)) != 0;
    // The bounding set first: leaving it needs CAP_SETPCAP, which goes with the rest below.
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        if (!(keep && cap == CAP_NET_RAW)) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    caps[0] = caps[1] = __user_cap_data_struct{};
    if (keep) caps[0].effective = caps[0].permitted = 1u << CAP_NET_RAW;
    syscall(SYS_capset, &header, caps);
}

// One opened interface.
struct TCaptureThread::LiveHandle {
    std::unique_ptr<pcap_t, PcapCloser> pcap;
    std::string device;
    std::uint32_t linkType = 0;
    int fd = -1;
    std::vector<std::string> addresses;  // the captured addresses it holds, as text
    bool failed = false;                 // a read failed; no longer waited on
    std::string failure;                 // libpcap's message for that
    TCaptureThread* thread = nullptr;
};

void TCaptureThread::PcapFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes) {
    auto* handle = reinterpret_cast<LiveHandle*>(user);
    // The kernel's receive time is the moment the datagram arrived, however long it then waited
    // in the ring; it is CLOCK_REALTIME, the clock NowSeconds reads. In microseconds, as the
    // recording keeps it, and computed as the file reader does, so that a recording read back
    // gives the very same times and durations as the live capture.
    double time = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) / 1e6;
    if (header->ts.tv_sec <= 0) time = NowSeconds();
    TCaptureThread& self = *handle->thread;
    self.packetsReceived.store(self.packetsReceived.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    try {
        self.ProcessFrame(handle->linkType, bytes, header->caplen, header->len, time);
    } catch (...) {
        // Exceptions must not unwind through libpcap.
        self.liveFailure = std::current_exception();
        pcap_breakloop(handle->pcap.get());
    }
}

// Opens one interface, or returns false with the text that follows the address in the summary.
bool TCaptureThread::OpenLive(const std::string& device, LiveHandle& h, std::string& failure) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_create(device.c_str(), errbuf);
    if (p == nullptr) {
        failure = ": socket() error " + PcapText(errbuf) + ". ";
        return false;
    }
    h.pcap.reset(p);
    h.device = device;
    h.thread = this;
    // Snapshot length 256 KiB keeps offloaded datagrams above 64 KiB whole; the block ring packs
    // frames by their own size and hands each block over within LiveBlockMilliseconds.
    pcap_set_snaplen(p, static_cast<int>(LiveSnapshotLength));
    pcap_set_promisc(p, 1);
    pcap_set_immediate_mode(p, 0);
    pcap_set_timeout(p, LiveBlockMilliseconds);
    pcap_set_buffer_size(p, LiveBufferBytes);
    pcap_set_tstamp_precision(p, PCAP_TSTAMP_PRECISION_MICRO);
    const int rc = pcap_activate(p);
    if (rc < 0) {
        const char* text = pcap_geterr(p);
        failure = ": error " + PcapText(text != nullptr && *text != '\0' ? text : pcap_statustostr(rc)) + ". ";
        return false;
    }
    // A blocking handle would hang the drain loop, so this is not optional here.
    if (pcap_setnonblock(p, 1, errbuf) != 0) {
        failure = ": error " + PcapText(errbuf) + ". ";
        return false;
    }
    h.fd = pcap_get_selectable_fd(p);
    if (h.fd < 0) {
        failure = ": error no descriptor to wait on. ";
        return false;
    }
    h.linkType = static_cast<std::uint32_t>(pcap_datalink(p));

    // The kernel drops what the filter would drop before copying it; Accepts still decides.
    std::vector<bpf_insn> program;
    {
        std::lock_guard<std::recursive_mutex> guard(tracker.lock);
        program = KernelFilter(static_cast<int>(h.linkType), tracker.ports, tracker.ips, LiveSnapshotLength);
    }
    if (!program.empty()) {
        bpf_program bpf{static_cast<unsigned>(program.size()), program.data()};
        pcap_setfilter(p, &bpf);  // without it every frame reaches Accepts; nothing is lost
    }
    return true;
}

void TCaptureThread::CaptureLive() {
    std::vector<std::unique_ptr<LiveHandle>> handles;
    std::vector<std::pair<std::string, std::string>> failures;  // device, text after the address
    std::string errors;
    std::string opened;
    for (const CaptureAddress& address : CaptureAddresses()) {
        const std::string text = address.ip.Text();
        LiveHandle* open = nullptr;
        for (const auto& h : handles) {
            if (h->device == address.device) open = h.get();
        }
        const std::string* failed = nullptr;
        for (const auto& f : failures) {
            if (f.first == address.device) failed = &f.second;
        }
        if (failed != nullptr) {
            errors += text + *failed;
            continue;
        }
        if (open == nullptr) {
            auto h = std::make_unique<LiveHandle>();
            std::string failure;
            if (!OpenLive(address.device, *h, failure)) {
                failures.emplace_back(address.device, failure);
                errors += text + failure;
                continue;
            }
            open = h.get();
            handles.push_back(std::move(h));
        }
        open->addresses.push_back(text);
        opened += (opened.empty() ? "" : ", ") + text;
    }
    if (handles.empty()) {
        errorText = "Could not capture on any interface. " + errors;
        return;
    }
    interfacesText = opened;
    capturing = true;

    // Nothing lists a live capture's closed connections: their records are freed as they close.
    struct ClosedRecordsGuard {
        TcpTracker& t;
        bool keep;
        ~ClosedRecordsGuard() {
            std::lock_guard<std::recursive_mutex> guard(t.lock);
            t.keepClosedRecords = keep;
        }
    } closedRecordsGuard{tracker, [this] {
        std::lock_guard<std::recursive_mutex> guard(tracker.lock);
        return std::exchange(tracker.keepClosedRecords, false);
    }()};

    // The recording is closed under the lock however the loop ends.
    struct RecordingGuard {
        TCaptureThread& t;
        ~RecordingGuard() {
            std::lock_guard<std::recursive_mutex> guard(t.tracker.lock);
            t.CloseRecording();
        }
    } recordingGuard{*this};
    {
        std::lock_guard<std::recursive_mutex> guard(tracker.lock);
        OpenRecording(RecordMode::Continue);
    }
    // Everything is open: the decoding of captured traffic runs with no capability but the one
    // that opens an interface again when it comes back.
    DropCapabilities(true);

    std::uint64_t droppedBefore = 0;  // by handles since replaced
    auto updateStats = [&] {
        std::uint64_t dropped = droppedBefore;
        for (const auto& h : handles) {
            pcap_stat st{};
            if (pcap_stats(h->pcap.get(), &st) == 0) dropped += st.ps_drop;
        }
        packetsDropped = dropped;
    };

    // An interface lost while capturing (deleted, or gone with its driver) is named once; the
    // address list is looked at every few seconds, and the interface opened again once it is back.
    auto lose = [&](LiveHandle& h, std::string why) {
        h.failed = true;
        h.failure = std::move(why);
        std::string names;
        for (const std::string& a : h.addresses) names += (names.empty() ? "" : ", ") + a;
        AddNotice("Lost interface " + h.device + " (" + names + "): " + h.failure +
                  ". It is captured again when it comes back.");
    };
    auto reopen = [&] {
        bool any = false;
        for (const auto& h : handles) any = any || h->failed;
        if (!any) return;
        const std::vector<CaptureAddress> now = CaptureAddresses();
        for (auto& h : handles) {
            if (!h->failed) continue;
            bool back = false;
            for (const CaptureAddress& a : now) back = back || a.device == h->device;
            if (!back) continue;
            auto fresh = std::make_unique<LiveHandle>();
            std::string failure;
            if (!OpenLive(h->device, *fresh, failure)) continue;  // tried again at the next look
            fresh->addresses = h->addresses;
            pcap_stat st{};
            if (pcap_stats(h->pcap.get(), &st) == 0) droppedBefore += st.ps_drop;
            h = std::move(fresh);
            std::string names;
            for (const std::string& a : h->addresses) names += (names.empty() ? "" : ", ") + a;
            AddNotice("Capturing on " + h->device + " (" + names + ") again.");
        }
    };

    std::vector<pollfd> fds;
    std::vector<LiveHandle*> waited;
    auto nextStats = std::chrono::steady_clock::now();
    auto nextReopen = nextStats + std::chrono::seconds(LiveReopenSeconds);
    while (!Terminated()) {
        fds.clear();
        waited.clear();
        for (const auto& h : handles) {
            if (h->failed) continue;
            fds.push_back(pollfd{h->fd, POLLIN, 0});
            waited.push_back(h.get());
        }
        const bool anyInterface = !waited.empty();
        if (wakeFd.Valid()) fds.push_back(pollfd{wakeFd.Get(), POLLIN, 0});  // last: not an interface
        if (!anyInterface) {
            // Every interface failed while reading (gone or down): the capture cannot go on.
            errorText = "Could not capture on any interface. ";
            for (const auto& h : handles) {
                for (const std::string& text : h->addresses) errorText += text + ": error " + h->failure + ". ";
            }
            break;
        }
        const int ready = ::poll(fds.data(), fds.size(), LiveWaitMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            errorText = std::string("select() error ") + std::strerror(errno);
            break;
        }
        // Drain every ready interface in turns of a bounded number of frames, so that a busy
        // link neither starves the others nor hides the stop request.
        for (bool more = ready > 0; more && !Terminated();) {
            more = false;
            for (std::size_t i = 0; i < waited.size() && !Terminated(); ++i) {
                if (fds[i].revents == 0) continue;
                LiveHandle& h = *waited[i];
                const int got = pcap_dispatch(h.pcap.get(), LivePacketsPerDispatch, PcapFrame,
                                              reinterpret_cast<unsigned char*>(&h));
                if (liveFailure) std::rethrow_exception(std::exchange(liveFailure, nullptr));
                if (got >= LivePacketsPerDispatch) {
                    more = true;
                } else {
                    const short events = fds[i].revents;
                    fds[i].revents = 0;
                    if (got < 0) {
                        lose(h, PcapText(pcap_geterr(h.pcap.get())));
                    } else if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0 && got == 0) {
                        // The socket reports an error the ring read did not take: take it here,
                        // so that the wait does not keep ending at once.
                        int error = 0;
                        socklen_t size = sizeof error;
                        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                        if (if_nametoindex(h.device.c_str()) == 0) {
                            lose(h, "the interface disappeared");
                        } else if ((events & (POLLHUP | POLLNVAL)) != 0) {
                            lose(h, error != 0 ? std::strerror(error) : "the capture was hung up");
                        }
                    }
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextStats) {
            updateStats();
            nextStats = now + std::chrono::milliseconds(LiveWaitMilliseconds);
        }
        if (now >= nextReopen) {
            reopen();
            nextReopen = now + std::chrono::seconds(LiveReopenSeconds);
        }
    }
    if (errorText.empty()) DrainAfterStop(handles);
    updateStats();
}

// A stop request ends the wait, not the frames the kernel already holds: they are read until
// every interface has been empty for a short wait (a block the kernel is still filling is handed
// over by then), for at most LiveDrainMilliseconds, so that the last rows before the stop (the
// release of a store that just ended) are still made.
void TCaptureThread::DrainAfterStop(const std::vector<std::unique_ptr<LiveHandle>>& handles) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LiveDrainMilliseconds);
    std::vector<pollfd> fds;
    std::vector<LiveHandle*> waited;
    for (;;) {
        // Everything that is ready now.
        for (bool more = true; more && std::chrono::steady_clock::now() < until;) {
            more = false;
            for (const auto& h : handles) {
                if (h->failed) continue;
                const int got = pcap_dispatch(h->pcap.get(), LivePacketsPerDispatch, PcapFrame,
                                              reinterpret_cast<unsigned char*>(h.get()));
                if (liveFailure) std::rethrow_exception(std::exchange(liveFailure, nullptr));
                if (got > 0) more = true;
                if (got < 0) {
                    h->failed = true;
                    h->failure = PcapText(pcap_geterr(h->pcap.get()));
                }
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        fds.clear();
        waited.clear();
        for (const auto& h : handles) {
            if (h->failed) continue;
            fds.push_back(pollfd{h->fd, POLLIN, 0});
            waited.push_back(h.get());
        }
        if (fds.empty()) return;
        const int wait = static_cast<int>(std::min<long long>(left.count(), LiveDrainQuietMilliseconds));
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready == 0) return;  // quiet: nothing more was held
        if (ready < 0 && errno != EINTR) return;
    }
}

}  // namespace lt
