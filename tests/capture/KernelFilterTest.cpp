/*
 * Compares the BPF program from KernelFilter with the user-space path that decides what a capture
 * keeps. Each generated frame goes two ways: through FrameReader and TrackerFeed into a
 * RecordingTracker, and through the program in libpcap's own interpreter, so no live interface is
 * opened. The main property runs one way: a frame the capture keeps must pass the program, while
 * letting too much through is not an error there. It is tried on well-formed and randomly damaged
 * IPv4 and IPv6 frames, over several filter settings and two link types. Separate tests name
 * frames that the program has to drop.
 */
#include "capture/KernelFilter.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <random>

#include "capture/Builders.h"
#include "frames/FrameReader.h"
#include "capture/PrivateFolder.h"
#include "tcp/RecordingTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt {
namespace {

using test::Bytes;

// What the capture keeps of a frame: the frame reader decodes it and the tracker's Accepts passes it.
bool CaptureKeeps(int linkType, const std::string& ports, const std::string& ips, const Bytes& frame) {
    // A new tracker for each frame, with its filters set before the frame arrives, so the packet
    // count at the end is this frame's verdict alone.
    test::RecordingTracker t;
    t.SetPortFilter(ports);
    std::string error;
    EXPECT_TRUE(t.SetIpFilter(ips, error));
    TrackerFeed feed(t);
    FrameReader frames(feed);
    // Captured and wire length are both the frame's size, so a shortened frame is judged as a
    // short frame and not as one cut by a snapshot length. Passes does the same, which keeps the
    // two verdicts comparable.
    frames.ProcessFrame(static_cast<std::uint32_t>(linkType), frame.data(), static_cast<std::uint32_t>(frame.size()),
                        static_cast<std::uint32_t>(frame.size()), 1.0);
    return t.packets == 1;
}

// One compiled program together with the texts it was made from, so that ExpectKeepsAll can put
// the same settings to CaptureKeeps.
class Filter {
public:
    Filter(int linkType, const std::string& ports, const std::string& ips) : linkType_(linkType), ports_(ports), ips_(ips) {
        // The texts are parsed by a tracker, as in CaptureKeeps, so both sides work from the same
        // ports and addresses and a difference can only come from the program.
        test::RecordingTracker t;
        t.SetPortFilter(ports);
        std::string error;
        t.SetIpFilter(ips, error);
        program_ = KernelFilter(linkType, t.ports, t.ips, LiveSnapshotLength);
    }
    bool Made() const { return !program_.empty(); }
    // libpcap's own check of the instructions, including that jumps stay inside the program, which
    // matters for the long port lists.
    bool Valid() const { return bpf_validate(program_.data(), static_cast<int>(program_.size())) != 0; }
    // The kernel's verdict, run by libpcap's interpreter of the same instructions.
    bool Passes(const Bytes& frame) const {
        // bpf_program wants a pointer to non-const instructions, hence the cast; running the
        // filter only reads them. The memory stays with program_, so there is nothing to free
        // here.
        bpf_program prog{static_cast<unsigned>(program_.size()), const_cast<bpf_insn*>(program_.data())};
        pcap_pkthdr h{};
        h.caplen = h.len = static_cast<bpf_u_int32>(frame.size());
        const int kept = pcap_offline_filter(&prog, &h, frame.data());
        // A BPF program returns the number of bytes to keep, with 0 for a drop. A frame that
        // passes must be kept up to the full snapshot length, otherwise its payload would arrive
        // cut.
        if (kept != 0) {
            EXPECT_EQ(kept, static_cast<int>(LiveSnapshotLength));
        }
        return kept != 0;
    }
    // The property that matters: the kernel never drops what the capture would keep.
    void ExpectKeepsAll(const Bytes& frame, const std::string& what) const {
        // Nothing is checked for frames the capture drops: the program may pass them, since the
        // capture filters again.
        if (CaptureKeeps(linkType_, ports_, ips_, frame)) {
            EXPECT_TRUE(Passes(frame)) << what;
        }
    }

private:
    int linkType_;
    std::string ports_, ips_;
    std::vector<bpf_insn> program_;
};

// Raw IP starts at the datagram itself, so tags have an effect on Ethernet only.
Bytes Frame(int linkType, const Bytes& datagram, const std::vector<std::uint16_t>& tags = {}) {
    return linkType == DLT_EN10MB ? test::EthernetFrame(datagram, tags) : datagram;
}

std::vector<test::DatagramFields> DatagramCases() {
    // The loops give 27 datagrams that combine matching and foreign hosts and ports, with 104 as
    // source, destination, both or neither. Four special shapes follow.
    std::vector<test::DatagramFields> specs;
    for (const char* src : {"10.0.0.7", "10.0.0.9", "192.168.1.1"}) {
        for (const std::uint16_t sport : {104, 50000, 11112}) {
            for (const std::uint16_t dport : {104, 50001, 2761}) {
                test::DatagramFields s;
                s.src = src;
                s.dst = "10.0.0.8";
                s.srcPort = sport;
                s.dstPort = dport;
                s.payload = "data";
                specs.push_back(s);
            }
        }
    }
    test::DatagramFields options;
    // Options move the TCP header: three words make the IPv4 header 20 + 12 = 32 bytes. A program
    // that assumed 20 would read the ports from the wrong place.
    options.ipOptionWords = 3;
    options.tcpOptionWords = 2;
    specs.push_back(options);
    test::DatagramFields offload;  // total length 0 from segmentation offload
    offload.totalLength = 0;
    specs.push_back(offload);
    test::DatagramFields first;  // first fragment: not kept
    first.fragment = 0x2000;
    specs.push_back(first);
    test::DatagramFields later;
    // The offset counts units of 8 bytes, so 0x0010 means byte 128. Such a fragment has no TCP
    // header at its start, and what stands there must not be taken for ports.
    later.fragment = 0x0010;
    specs.push_back(later);
    return specs;
}

// IPv6 datagrams of the same kinds, with extension headers and fragments.
std::vector<std::pair<std::string, Bytes>> Datagram6Cases() {
    std::vector<std::pair<std::string, Bytes>> out;
    // The last source is an IPv4-mapped address, which one of the filter sets also lists in that
    // form.
    for (const char* src : {"2001:db8::7", "2001:db8::9", "::ffff:10.0.0.7"}) {
        for (const std::uint16_t sport : {104, 50000}) {
            for (const std::uint16_t dport : {104, 2761}) {
                test::Datagram6Fields s;
                s.src = src;
                s.srcPort = sport;
                s.dstPort = dport;
                s.payload = "data";
                out.emplace_back(std::string(src) + ":" + std::to_string(sport) + " -> " + std::to_string(dport),
                                 test::Datagram6(s));
                // Extension headers are multiples of 8 bytes, and their length byte counts the
                // units after the first. With the next-header byte in front, 7 zero bytes make 8,
                // and 15 bytes of value 1 make (1 + 1) * 8 = 16.
                s.extensions = {{0, Bytes(7, 0)}, {60, Bytes(15, 1)}};
                out.emplace_back(std::string(src) + " with options", test::Datagram6(s));
                // Offset 0 with no more fragments: the fragment header is present but the segment
                // is whole. The case below differs only in announcing more fragments.
                s.extensions = {{44, test::FragmentRest(0, false)}};
                out.emplace_back(std::string(src) + " atomic fragment", test::Datagram6(s));
                s.extensions = {{44, test::FragmentRest(0, true)}};
                out.emplace_back(std::string(src) + " first fragment", test::Datagram6(s));
            }
        }
    }
    return out;
}

// As Frame, but with the IPv6 EtherType. Raw IP has no such field, so there the version in the
// datagram is what tells the two families apart.
Bytes Frame6(int linkType, const Bytes& datagram, const std::vector<std::uint16_t>& tags = {}) {
    return linkType == DLT_EN10MB ? test::EthernetFrame(datagram, tags, 0x86DD) : datagram;
}

struct Sets {
    std::string ports, ips;
};

std::vector<Sets> FilterSets() {
    std::string manyPorts, tooManyPorts;
    // A conditional BPF jump has an 8-bit offset and reaches at most 255 instructions ahead. With
    // 300 ports here and 104 added below, tests for single ports cannot all jump directly to one
    // common end. Port 104 is there so that the generated frames can match.
    for (int p = 1000; p < 1300; ++p) manyPorts += std::to_string(p) + ",";  // jumps past 255 instructions
    manyPorts += "104";
    for (int p = 2000; p < 2600; ++p) tooManyPorts += std::to_string(p) + ",";
    // The sets cover ports alone, addresses alone, both and neither, with IPv4, IPv6, mapped and
    // mixed addresses, and with both separators, comma and semicolon.
    return {{"104,11112", ""}, {"", "10.0.0.7"}, {"104", "10.0.0.7;10.0.0.8"}, {"", ""},
            {manyPorts, "10.0.0.9"}, {tooManyPorts, ""}, {"104", "2001:db8::7"},
            {"", "2001:db8::8, 10.0.0.8, ::ffff:10.0.0.7"}, {manyPorts, "2001:db8::9"}};
}

TEST(KernelFilter, NeverDropsWhatTheCaptureKeeps) {
    for (const Sets& sets : FilterSets()) {
        for (const int link : {DLT_EN10MB, DLT_RAW}) {
            const Filter f(link, sets.ports, sets.ips);
            // Without a program there is no verdict to compare, so the test stops here.
            ASSERT_TRUE(f.Made());
            EXPECT_TRUE(f.Valid());
            for (const test::DatagramFields& fields : DatagramCases()) {
                const Bytes d = test::Datagram(fields);
                const std::string what = sets.ports.substr(0, 20) + " / " + sets.ips + " / " + fields.src + ":" +
                                         std::to_string(fields.srcPort) + " -> " + std::to_string(fields.dstPort);
                f.ExpectKeepsAll(Frame(link, d), what);
                if (link == DLT_EN10MB) {
                    // Each tag adds 4 bytes, so the IP header starts at 18, 26 and 30 for one,
                    // three and four tags instead of at 14. Where the capture itself does not
                    // follow a stack of tags, ExpectKeepsAll asks nothing of the program.
                    for (const auto& tags : std::vector<std::vector<std::uint16_t>>{
                             {0x8100}, {0x88A8, 0x8100}, {0x8100, 0x8100, 0x8100}, {0x8100, 0x8100, 0x8100, 0x8100}}) {
                        f.ExpectKeepsAll(Frame(link, d, tags), what + " tagged " + std::to_string(tags.size()));
                    }
                }
            }
            for (const auto& [name, d] : Datagram6Cases()) {
                const std::string what = sets.ports.substr(0, 20) + " / " + sets.ips + " / " + name;
                f.ExpectKeepsAll(Frame6(link, d), what);
                if (link == DLT_EN10MB) f.ExpectKeepsAll(Frame6(link, d, {0x8100, 0x8100}), what + " tagged");
            }
        }
    }
}

TEST(KernelFilter, NeverDropsWhatTheCaptureKeepsInMutatedFrames) {
    // A fixed seed repeats the same damage on each run, so a failing round can be found again.
    std::mt19937 random(7);
    for (const Sets& sets : FilterSets()) {
        for (const int link : {DLT_EN10MB, DLT_RAW}) {
            const Filter f(link, sets.ports, sets.ips);
            for (const test::DatagramFields& fields : DatagramCases()) {
                // Frames with source port 104 carry a VLAN tag on Ethernet, so the damage also
                // hits tags and the shifted headers behind them.
                const Bytes good = Frame(link, test::Datagram(fields), fields.srcPort == 104 ? std::vector<std::uint16_t>{0x8100} : std::vector<std::uint16_t>{});
                for (int round = 0; round < 60; ++round) {
                    Bytes frame = good;
                    // One to three changes keep most of the frame intact, so that many damaged
                    // frames still get deep into both decoders.
                    const int changes = 1 + static_cast<int>(random() % 3);
                    for (int c = 0; c < changes; ++c) frame[random() % frame.size()] = static_cast<std::uint8_t>(random());
                    // A quarter of the rounds cut the frame to between 0 and size - 1 bytes, which
                    // tests reads past the end. The cut comes after the byte changes, as those
                    // need a nonzero size for their modulo.
                    if (random() % 4 == 0) frame.resize(random() % frame.size());
                    if (frame.empty()) continue;
                    f.ExpectKeepsAll(frame, "mutated round " + std::to_string(round));
                }
            }
            for (const auto& [name, d] : Datagram6Cases()) {
                const Bytes good = Frame6(link, d);
                for (int round = 0; round < 30; ++round) {
                    Bytes frame = good;
                    const int changes = 1 + static_cast<int>(random() % 3);
                    for (int c = 0; c < changes; ++c) frame[random() % frame.size()] = static_cast<std::uint8_t>(random());
                    if (random() % 4 == 0) frame.resize(random() % frame.size());
                    if (frame.empty()) continue;
                    f.ExpectKeepsAll(frame, name + " mutated round " + std::to_string(round));
                }
            }
        }
    }
}

TEST(KernelFilter, DropsWhatTheCaptureDrops) {
    // Each case below starts from a frame that passes and changes one thing, so a drop can be put
    // down to that change.
    const Filter f(DLT_EN10MB, "104", "10.0.0.7");
    test::DatagramFields keep;
    keep.src = "10.0.0.7";
    keep.dstPort = 104;
    EXPECT_TRUE(f.Passes(test::EthernetFrame(test::Datagram(keep))));
    test::DatagramFields otherPort = keep;
    otherPort.srcPort = 50000;
    otherPort.dstPort = 50001;
    EXPECT_FALSE(f.Passes(test::EthernetFrame(test::Datagram(otherPort))));
    test::DatagramFields otherHost = keep;
    otherHost.src = "10.0.0.9";
    EXPECT_FALSE(f.Passes(test::EthernetFrame(test::Datagram(otherHost))));
    test::DatagramFields fragment = keep;
    fragment.fragment = 0x2000;
    EXPECT_FALSE(f.Passes(test::EthernetFrame(test::Datagram(fragment))));
    Bytes udp = test::Datagram(keep);
    // Byte 9 of the IPv4 header is the protocol, and 17 is UDP. The ports and addresses still
    // match, so the protocol alone must decide.
    udp[9] = 17;
    EXPECT_FALSE(f.Passes(test::EthernetFrame(udp)));
    // An IPv4 datagram announced with the IPv6 EtherType: the content does not fit the announced
    // family and must not pass.
    EXPECT_FALSE(f.Passes(test::EthernetFrame(test::Datagram(keep), {}, 0x86DD)));
}

TEST(KernelFilter, DropsWhatTheCaptureDropsOverIpv6) {
    for (const int link : {DLT_EN10MB, DLT_RAW}) {
        const Filter f(link, "104", "2001:db8::7");
        test::Datagram6Fields keep;
        keep.src = "2001:db8::7";
        keep.dstPort = 104;
        EXPECT_TRUE(f.Passes(Frame6(link, test::Datagram6(keep))));
        test::Datagram6Fields toIt = keep;  // the address as destination
        std::swap(toIt.src, toIt.dst);
        EXPECT_TRUE(f.Passes(Frame6(link, test::Datagram6(toIt))));
        test::Datagram6Fields otherPort = keep;
        otherPort.srcPort = 50000;
        otherPort.dstPort = 50001;
        EXPECT_FALSE(f.Passes(Frame6(link, test::Datagram6(otherPort))));
        test::Datagram6Fields otherHost = keep;
        otherHost.src = "2001:db8::9";
        // Both ends are replaced, because an address in the set at either end is enough to keep
        // the frame.
        otherHost.dst = "2001:db8::8";
        EXPECT_FALSE(f.Passes(Frame6(link, test::Datagram6(otherHost))));
        otherHost.extensions = {{60, Bytes(7, 0)}};  // addresses are checked before the headers
        EXPECT_FALSE(f.Passes(Frame6(link, test::Datagram6(otherHost))));
        test::Datagram6Fields udp = keep;
        // The header after the IPv6 header is now announced as UDP, while addresses and ports
        // still match.
        udp.lastNext = 17;
        EXPECT_FALSE(f.Passes(Frame6(link, test::Datagram6(udp))));
        test::DatagramFields v4;  // no IPv4 entry in the set
        // The port matches, so the address set alone must cause the drop: a filter that lists only
        // IPv6 addresses does not let IPv4 through.
        v4.dstPort = 104;
        EXPECT_FALSE(f.Passes(Frame(link, test::Datagram(v4))));
    }
}

TEST(KernelFilter, NoProgramForLinkTypesItCannotFollow) {
    std::set<std::uint16_t> ports{104};
    // An empty program is the sign that none could be made. For Ethernet and raw IP one is made
    // even with no ports and no addresses, as the sets above require, so the link type is what
    // decides here.
    EXPECT_TRUE(KernelFilter(DLT_LINUX_SLL, ports, {}, LiveSnapshotLength).empty());
    EXPECT_TRUE(KernelFilter(DLT_NULL, ports, {}, LiveSnapshotLength).empty());
}

}  // namespace
}  // namespace lt
