// The machine's IPv4 and IPv6 addresses a live capture listens on, and the interfaces that hold them.
#pragma once

#include <poll.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/IpAddress.h"
struct pcap_pkthdr;

namespace lt {

struct CaptureAddress {
    IpAddress ip;
    std::string device;    // the interface that holds it, as libpcap names it
};

// Every IPv4 address of an interface that is up, in the order the system lists them, then
// 127.0.0.1, then every IPv6 address (link-local ones included) the same way, then ::1; each
// address once. The addresses come from the interfaces themselves, not from the host name (which
// Debian resolves to 127.0.1.1). 127.0.0.1 names the interface holding it, else the loopback
// interface, even when that is down, so that opening it can say why it fails; ::1 is listed
// only when the machine has it (not with IPv6 switched off).
std::vector<CaptureAddress> CaptureAddresses();

// The addresses captured on, by family, naming the families: "IPv4 10.0.0.7, 127.0.0.1 and
// IPv6 2001:db8::7, ::1", or "IPv4 10.0.0.7, 127.0.0.1 only" when no IPv6 address was opened.
std::string CaptureAddressesText(const std::vector<IpAddress>& opened);

// Gives up, for the calling thread and the threads it starts later, every capability but
// CAP_NET_RAW when `keepNetRaw` (and the thread holds it), and sets no-new-privileges, so that
// code decoding captured traffic runs without root's powers. Capabilities belong to each thread:
// every thread that no longer needs them calls this. Files already open stay writable; files
// opened later are opened as the user the program runs as, without overriding permissions.
void DropCapabilities(bool keepNetRaw);

// Live capture settings.
inline constexpr int LiveWaitMilliseconds = 200;       // the wait; also the latest a stop is seen
// The kernel fills a ring of blocks, each frame taking only its own size, and hands a block over
// when it is full or this long after its first frame: the most a frame waits before it is read.
// (Immediate mode would give every frame a slot of the snapshot length instead, 256 KiB, so that
// the ring held only a few hundred frames whatever their size.)
inline constexpr int LiveBlockMilliseconds = 20;
// The ring per interface: 256 blocks of 256 KiB, all of it kernel memory for as long as the
// capture runs. It holds over 400,000 small frames (a bare TCP segment takes about 150 bytes
// with its header in the ring) or over 1,000 offloaded segments of 64 KiB, each kept whole.
inline constexpr int LiveBufferBytes = 64 * 1024 * 1024;
inline constexpr int LivePacketsPerDispatch = 64;      // between two looks at the stop request
// After a stop request the frames the kernel already holds are still read, for at most this long;
// the reading ends once every interface stayed empty for the quiet wait.
inline constexpr int LiveDrainMilliseconds = 200;
// How often the interfaces lost while capturing are looked for again.
inline constexpr int LiveReopenSeconds = 3;
inline constexpr int LiveDrainQuietMilliseconds = LiveBlockMilliseconds + 10;

// The capture helper (linnavo-trace-capture) writes a pcapng stream and, on standard error, one
// notice a line: "Capturing on " and the addresses once open; "Statistics: N packets captured, D
// dropped by the kernel." now and then and at the end; "Error: " and the text of the error that
// ended it; any other line (an interface lost or back) is a notice to show as it is.
inline constexpr const char* CaptureHelperName = "linnavo-trace-capture";
inline constexpr const char* HelperOpenedPrefix = "Capturing on ";
inline constexpr const char* HelperStatsFormat = "Statistics: %llu packets captured, %llu dropped by the kernel.";
inline constexpr const char* HelperErrorPrefix = "Error: ";
// How often the helper sends its statistics when they changed.
inline constexpr int HelperStatsMilliseconds = 1000;

// The capture handles of a live capture, one per interface that holds an address of the machine,
// each with the kernel filter for the port and address sets. Only libpcap: the capture helper and
// the in-process capture share it.
class LiveInterfaces {
public:
    struct Hooks {
        // One frame as libpcap hands it over: its handle's index (see opened) and link type, the
        // header, the bytes.
        std::function<void(std::size_t index, std::uint32_t linkType, const pcap_pkthdr& header,
                           const std::uint8_t* bytes)>
            frame;
        // An interface lost while capturing, or opened again.
        std::function<void(const std::string& text)> notice;
        // A handle was opened (at first or again): its index in the order of opening and its link type.
        std::function<void(std::size_t index, std::uint32_t linkType)> opened;
        // Asked between two turns; true ends Run.
        std::function<bool()> stop;
        // Waited on with the interfaces; one that becomes ready calls woken.
        std::vector<pollfd> wakeFds;
        std::function<void(int fd, short revents)> woken;
        // After every turn of reading (and every wait that ended without frames).
        std::function<void()> turn;
    };

    LiveInterfaces();
    ~LiveInterfaces();
    LiveInterfaces(const LiveInterfaces&) = delete;
    LiveInterfaces& operator=(const LiveInterfaces&) = delete;

    // Opens the interface of every address of CaptureAddresses. Returns "" when at least one
    // opened, else "Could not capture on any interface. " and, per address, its failure.
    std::string Open(const std::set<std::uint16_t>& ports, const std::set<IpAddress>& ips, const Hooks& hooks);
    // The addresses captured on, once open (CaptureAddressesText).
    const std::string& AddressesText() const { return opened_; }
    // Reads until hooks.stop says so; loses and reopens interfaces. Returns "" or the error that
    // ended it. An exception of a hook is rethrown after libpcap returned.
    std::string Run(const Hooks& hooks);
    // After a stop: reads what the kernel already holds (see LiveDrainMilliseconds).
    void Drain(const Hooks& hooks);
    // Frames the kernel dropped over every handle, those replaced included (libpcap's count).
    std::uint64_t Dropped() const;

private:
    struct Handle;
    bool OpenOne(const std::string& device, Handle& h, std::string& failure);
    int Dispatch(Handle& h, const Hooks& hooks);
    void Reopen(const Hooks& hooks);
    void Lose(Handle& h, std::string why, const Hooks& hooks);

    std::set<std::uint16_t> ports_;
    std::set<IpAddress> ips_;
    std::vector<std::unique_ptr<Handle>> handles_;
    std::size_t openings_ = 0;
    std::uint64_t droppedBefore_ = 0;
    std::string opened_;
    std::exception_ptr failure_;
};

}  // namespace lt
