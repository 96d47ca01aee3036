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
#include <set>
#include <utility>

#include "capture/KernelFilter.h"
#include "packet/Packet.h"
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
    std::vector<CaptureAddress> v4, v6;
    const IpAddress loopback = IpAddress::FromV4(127, 0, 0, 1);
    static constexpr std::uint8_t LoopbackV6Bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const IpAddress loopbackV6 = IpAddress::FromV6(LoopbackV6Bytes);
    std::string loopbackDevice;
    std::string loopbackV6Device;
    std::string loopbackInterface;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
            if ((a->ifa_flags & IFF_LOOPBACK) != 0 && loopbackInterface.empty()) loopbackInterface = DeviceOf(a->ifa_name);
            if (a->ifa_addr == nullptr) continue;
            IpAddress ip;
            if (a->ifa_addr->sa_family == AF_INET) {
                sockaddr_in in{};
                std::memcpy(&in, a->ifa_addr, sizeof in);
                std::uint8_t bytes[4];
                std::memcpy(bytes, &in.sin_addr.s_addr, 4);
                ip = IpAddress::FromV4(bytes);
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                sockaddr_in6 in6{};
                std::memcpy(&in6, a->ifa_addr, sizeof in6);
                ip = IpAddress::FromV6(in6.sin6_addr.s6_addr);
            } else {
                continue;
            }
            if (ip == loopback || ip == loopbackV6) {
                std::string& device = ip == loopback ? loopbackDevice : loopbackV6Device;
                if (device.empty()) device = DeviceOf(a->ifa_name);
                continue;
            }
            if ((a->ifa_flags & IFF_UP) == 0) continue;
            std::vector<CaptureAddress>& list = ip.IsV4() ? v4 : v6;
            bool seen = false;
            for (const CaptureAddress& c : list) seen = seen || c.ip == ip;
            if (!seen) list.push_back({ip, DeviceOf(a->ifa_name)});
        }
        freeifaddrs(all);
    }
    // 127.0.0.1 always; ::1 when the machine has it (IPv6 can be switched off).
    if (loopbackDevice.empty()) loopbackDevice = loopbackInterface.empty() ? "lo" : loopbackInterface;
    v4.push_back({loopback, loopbackDevice});
    if (!loopbackV6Device.empty()) v6.push_back({loopbackV6, loopbackV6Device});
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::string CaptureAddressesText(const std::vector<IpAddress>& opened) {
    std::string v4, v6;
    for (const IpAddress& ip : opened) {
        std::string& list = ip.IsV4() ? v4 : v6;
        list += (list.empty() ? "" : ", ") + ip.Text();
    }
    if (v4.empty() && v6.empty()) return {};
    if (v6.empty()) return "IPv4 " + v4 + " only";
    if (v4.empty()) return "IPv6 " + v6 + " only";
    return "IPv4 " + v4 + " and IPv6 " + v6;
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
struct LiveInterfaces::Handle {
    std::unique_ptr<pcap_t, PcapCloser> pcap;
    std::string device;
    std::uint32_t linkType = 0;
    int fd = -1;
    std::size_t index = 0;               // in the order of opening
    unsigned ifindex = 0;                // the interface's index when it was opened
    std::vector<std::string> addresses;  // the captured addresses it holds, as text
    bool failed = false;                 // a read failed; no longer waited on
    std::string failure;                 // libpcap's message for that
};

LiveInterfaces::LiveInterfaces() = default;
LiveInterfaces::~LiveInterfaces() = default;

namespace {

struct DispatchContext {
    const LiveInterfaces::Hooks* hooks;
    std::size_t index;
    std::uint32_t linkType;
    pcap_t* pcap;
    std::exception_ptr* failure;
};

void PcapFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes) {
    auto* c = reinterpret_cast<DispatchContext*>(user);
    try {
        c->hooks->frame(c->index, c->linkType, *header, bytes);
    } catch (...) {
        // Exceptions must not unwind through libpcap.
        *c->failure = std::current_exception();
        pcap_breakloop(c->pcap);
    }
}

std::string AddressNames(const std::vector<std::string>& addresses) {
    std::string names;
    for (const std::string& a : addresses) names += (names.empty() ? "" : ", ") + a;
    return names;
}

}  // namespace

int LiveInterfaces::Dispatch(Handle& h, const Hooks& hooks) {
    DispatchContext c{&hooks, h.index, h.linkType, h.pcap.get(), &failure_};
    const int got = pcap_dispatch(h.pcap.get(), LivePacketsPerDispatch, PcapFrame, reinterpret_cast<unsigned char*>(&c));
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return got;
}

// Opens one interface, or returns false with the text that follows the address in the summary.
bool LiveInterfaces::OpenOne(const std::string& device, Handle& h, std::string& failure) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_create(device.c_str(), errbuf);
    if (p == nullptr) {
        failure = ": socket() error " + PcapText(errbuf) + ". ";
        return false;
    }
    h.pcap.reset(p);
    h.device = device;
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
    h.ifindex = if_nametoindex(device.c_str());

    // The kernel drops what the filter would drop before copying it; Accepts still decides.
    std::vector<bpf_insn> program = KernelFilter(static_cast<int>(h.linkType), ports_, ips_, LiveSnapshotLength);
    if (!program.empty()) {
        bpf_program bpf{static_cast<unsigned>(program.size()), program.data()};
        pcap_setfilter(p, &bpf);  // without it every frame reaches Accepts; nothing is lost
    }
    h.index = openings_++;
    return true;
}

std::string LiveInterfaces::Open(const std::set<std::uint16_t>& ports, const std::set<IpAddress>& ips,
                                 const Hooks& hooks) {
    ports_ = ports;
    ips_ = ips;
    std::vector<std::pair<std::string, std::string>> failures;  // device, text after the address
    std::vector<IpAddress> openedAddresses;
    std::string errors;
    for (const CaptureAddress& address : CaptureAddresses()) {
        const std::string text = address.ip.Text();
        Handle* open = nullptr;
        for (const auto& h : handles_) {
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
            auto h = std::make_unique<Handle>();
            std::string failure;
            if (!OpenOne(address.device, *h, failure)) {
                --openings_;
                failures.emplace_back(address.device, failure);
                errors += text + failure;
                continue;
            }
            open = h.get();
            handles_.push_back(std::move(h));
            if (hooks.opened) hooks.opened(open->index, open->linkType);
        }
        open->addresses.push_back(text);
        openedAddresses.push_back(address.ip);
    }
    opened_ = CaptureAddressesText(openedAddresses);
    if (handles_.empty()) return "Could not capture on any interface. " + errors;
    return "";
}

std::uint64_t LiveInterfaces::Dropped() const {
    std::uint64_t dropped = droppedBefore_;
    for (const auto& h : handles_) {
        pcap_stat st{};
        if (pcap_stats(h->pcap.get(), &st) == 0) dropped += st.ps_drop;
    }
    return dropped;
}

// An interface lost while capturing (deleted, or gone with its driver) is named once; the
// address list is looked at every few seconds, and the interface opened again once it is back.
void LiveInterfaces::Lose(Handle& h, std::string why, const Hooks& hooks) {
    h.failed = true;
    h.failure = std::move(why);
    if (hooks.notice) {
        hooks.notice("Lost interface " + h.device + " (" + AddressNames(h.addresses) + "): " + h.failure +
                     ". It is captured again when it comes back.");
    }
}

void LiveInterfaces::Reopen(const Hooks& hooks) {
    bool any = false;
    for (const auto& h : handles_) any = any || h->failed;
    if (!any) return;
    const std::vector<CaptureAddress> now = CaptureAddresses();
    for (auto& h : handles_) {
        if (!h->failed) continue;
        bool back = false;
        for (const CaptureAddress& a : now) back = back || a.device == h->device;
        if (!back) continue;
        auto fresh = std::make_unique<Handle>();
        std::string failure;
        if (!OpenOne(h->device, *fresh, failure)) {  // tried again at the next look
            --openings_;
            continue;
        }
        fresh->addresses = h->addresses;
        pcap_stat st{};
        if (pcap_stats(h->pcap.get(), &st) == 0) droppedBefore_ += st.ps_drop;
        h = std::move(fresh);
        if (hooks.opened) hooks.opened(h->index, h->linkType);
        if (hooks.notice) hooks.notice("Capturing on " + h->device + " (" + AddressNames(h->addresses) + ") again.");
    }
}

std::string LiveInterfaces::Run(const Hooks& hooks) {
    std::vector<pollfd> fds;
    std::vector<Handle*> waited;
    auto nextReopen = std::chrono::steady_clock::now() + std::chrono::seconds(LiveReopenSeconds);
    auto stop = [&] { return hooks.stop && hooks.stop(); };
    while (!stop()) {
        fds.clear();
        waited.clear();
        for (const auto& h : handles_) {
            if (h->failed) continue;
            fds.push_back(pollfd{h->fd, POLLIN, 0});
            waited.push_back(h.get());
        }
        if (waited.empty()) {
            // Every interface failed while reading (gone or down): the capture cannot go on.
            std::string error = "Could not capture on any interface. ";
            for (const auto& h : handles_) {
                for (const std::string& text : h->addresses) error += text + ": error " + h->failure + ". ";
            }
            return error;
        }
        for (const pollfd& w : hooks.wakeFds) fds.push_back(pollfd{w.fd, w.events, 0});  // last: not interfaces
        const int ready = ::poll(fds.data(), fds.size(), LiveWaitMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::string("select() error ") + std::strerror(errno);
        }
        for (std::size_t i = waited.size(); i < fds.size(); ++i) {
            if (fds[i].revents != 0 && hooks.woken) hooks.woken(fds[i].fd, fds[i].revents);
        }
        // Drain every ready interface in turns of a bounded number of frames, so that a busy
        // link neither starves the others nor hides the stop request.
        for (bool more = ready > 0; more && !stop();) {
            more = false;
            for (std::size_t i = 0; i < waited.size() && !stop(); ++i) {
                if (fds[i].revents == 0) continue;
                Handle& h = *waited[i];
                const int got = Dispatch(h, hooks);
                if (got >= LivePacketsPerDispatch) {
                    more = true;
                } else {
                    const short events = fds[i].revents;
                    fds[i].revents = 0;
                    if (got < 0) {
                        Lose(h, PcapText(pcap_geterr(h.pcap.get())), hooks);
                    } else if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0 && got == 0) {
                        // The socket reports an error the ring read did not take: take it here,
                        // so that the wait does not keep ending at once.
                        int error = 0;
                        socklen_t size = sizeof error;
                        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                        if (if_nametoindex(h.device.c_str()) == 0) {
                            Lose(h, "the interface disappeared", hooks);
                        } else if ((events & (POLLHUP | POLLNVAL)) != 0) {
                            Lose(h, error != 0 ? std::strerror(error) : "the capture was hung up", hooks);
                        }
                    }
                }
            }
            if (hooks.turn) hooks.turn();
        }
        if (ready == 0 && hooks.turn) hooks.turn();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextReopen) {
            // An interface deleted while its error was looked at (it still had its name then)
            // reports nothing more: its name now names no interface, or another one.
            for (const auto& h : handles_) {
                if (!h->failed && if_nametoindex(h->device.c_str()) != h->ifindex) {
                    Lose(*h, "the interface disappeared", hooks);
                }
            }
            Reopen(hooks);
            nextReopen = now + std::chrono::seconds(LiveReopenSeconds);
        }
    }
    return "";
}

// A stop request ends the wait, not the frames the kernel already holds: they are read until
// every interface has been empty for a short wait (a block the kernel is still filling is handed
// over by then), for at most LiveDrainMilliseconds, so that the last rows before the stop (the
// release of a store that just ended) are still made.
void LiveInterfaces::Drain(const Hooks& hooks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LiveDrainMilliseconds);
    std::vector<pollfd> fds;
    for (;;) {
        // Everything that is ready now.
        for (bool more = true; more && std::chrono::steady_clock::now() < until;) {
            more = false;
            for (const auto& h : handles_) {
                if (h->failed) continue;
                const int got = Dispatch(*h, hooks);
                if (got > 0) more = true;
                if (got < 0) {
                    h->failed = true;
                    h->failure = PcapText(pcap_geterr(h->pcap.get()));
                }
            }
            if (hooks.turn) hooks.turn();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        fds.clear();
        for (const auto& h : handles_) {
            if (!h->failed) fds.push_back(pollfd{h->fd, POLLIN, 0});
        }
        if (fds.empty()) return;
        const int wait = static_cast<int>(std::min<long long>(left.count(), LiveDrainQuietMilliseconds));
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready == 0) return;  // quiet: nothing more was held
        if (ready < 0 && errno != EINTR) return;
    }
}

}  // namespace lt
