#include "FuzzTargets.h"

#include <pcap/pcap.h>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "capture/KernelFilter.h"
#include "frames/FrameReader.h"
#include "tcp/TcpTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt::fuzz {

namespace {

constexpr std::uint32_t SnapLength = 262144;

volatile int keptFrames[3];  // see the switch over link types below

// Link types a live handle reports, and two that get no program.
constexpr int LinkTypes[8] = {DLT_EN10MB, DLT_RAW, 101, DLT_EN10MB, DLT_RAW, 113, 276, 0};

IpAddress Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return IpAddress::FromV4(a, b, c, d); }

// Port and address sets: none, one, two, and one too large for a program.
const std::set<std::uint16_t>& Ports(int i) {
    static const std::vector<std::set<std::uint16_t>> sets = [] {
        std::set<std::uint16_t> large;
        for (std::uint16_t p = 1; p <= 600; ++p) large.insert(p);
        large.insert(11112);
        return std::vector<std::set<std::uint16_t>>{{}, {104}, {104, 11112}, large};
    }();
    return sets[static_cast<std::size_t>(i)];
}

const std::set<IpAddress>& Ips(int i) {
    static const std::vector<std::set<IpAddress>> sets = [] {
        std::set<IpAddress> large;
        for (int n = 0; n < 501; ++n) large.insert(Ip(172, 16, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)));
        large.insert(Ip(10, 0, 0, 2));
        return std::vector<std::set<IpAddress>>{{}, {Ip(10, 0, 0, 2)}, {Ip(10, 0, 0, 1), Ip(192, 168, 1, 9)}, large};
    }();
    return sets[static_cast<std::size_t>(i)];
}

}  // namespace

// Input: a link type selector, a byte choosing the port and address sets, then one frame. The
// kernel's program must pass every frame that the frame hand-off and the capture filter keep.
void FuzzKernelFilter(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const int linkType = LinkTypes[data[0] & 7];
    TcpTracker tracker;
    tracker.ports = Ports(data[1] & 3);
    tracker.ips = Ips((data[1] >> 2) & 3);
    if ((data[1] & 0x10) != 0) {
        // IPv6 entries too: one plain, one IPv4-mapped (which stands for its IPv4 address as well).
        for (const char* text : {"2001:db8::7", "::ffff:10.0.0.2"}) {
            IpAddress ip;
            if (IpAddress::ParseV6(text, ip)) tracker.ips.insert(ip);
        }
        tracker.ips.insert(Ip(10, 0, 0, 2));
    }
    const std::uint8_t* frame = data + 2;
    const auto capLen = static_cast<std::uint32_t>(size - 2);

    const std::vector<bpf_insn> program = KernelFilter(linkType, tracker.ports, tracker.ips, SnapLength);
    if (!program.empty() && bpf_validate(program.data(), static_cast<int>(program.size())) == 0) {
        Fail("the kernel filter program does not validate");
    }

    TrackerFeed feed(tracker);
    FrameReader frames(feed);
    frames.ProcessFrame(static_cast<std::uint32_t>(linkType), frame, capLen, capLen, 1.7e9);
    const bool kept = tracker.packets != 0;
    if (program.empty() || !kept) return;
    // One edge per link type, so that the fuzzer keeps the first kept frame of each (the
    // program runs in libpcap, which gives no coverage of its own).
    switch (linkType) {
        case DLT_EN10MB: keptFrames[0] = 1; break;
        case DLT_RAW: keptFrames[1] = 1; break;
        default: keptFrames[2] = 1; break;
    }
    const unsigned passed = bpf_filter(program.data(), frame, capLen, capLen);
    if (passed == 0) Fail("the kernel filter drops a frame the capture keeps");
    if (passed < (capLen < SnapLength ? capLen : SnapLength)) Fail("the kernel filter cuts a frame the capture keeps");
}

}  // namespace lt::fuzz
