#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "frames/CaptureFile.h"

#include "capture/Builders.h"
#include "frames/FrameReader.h"
#include "tcp/RecordingTracker.h"
#include "tcp/TrackerFeed.h"

namespace lt {
namespace {

using test::Bytes;
using test::Datagram;
using test::DatagramFields;
using test::PcapngWriter;
using test::PcapWriter;
using test::RecordingTracker;

// Reads a file through the frame reader into the tracker; returns the error text.
std::string ReadInto(RecordingTracker& t, const std::string& path) {
    TrackerFeed feed(t);
    FrameReader frames(feed);
    return frames.ReadFile(path, [] { return false; });
}

// Feeds whichever tracker `into` points at, so that one reader (its buffers kept) reads many files.
struct SwitchedFeed final : SegmentSink {
    RecordingTracker* into = nullptr;
    void Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) override {
        TrackerFeed(*into).Segment(datagram, length, seg);
    }
};

// One frame through the frame reader into the tracker.
void Feed(RecordingTracker& t, std::uint32_t linkType, const Bytes& frame, std::uint32_t capLen, std::uint32_t wireLen,
          double time) {
    TrackerFeed feed(t);
    FrameReader frames(feed);
    frames.ProcessFrame(linkType, frame.data(), capLen, wireLen, time);
}

std::string ReadBytes(RecordingTracker& t, const std::string& name, const Bytes& file) {
    return ReadInto(t, test::WriteTemp(name, file));
}

// A short association-like exchange: handshake, one payload each way, FIN both ways.
std::vector<Bytes> Conversation() {
    auto d = [](bool fromClient, std::uint32_t seq, std::uint8_t flags, std::string payload = {}) {
        DatagramFields s;
        if (!fromClient) {
            std::swap(s.src, s.dst);
            std::swap(s.srcPort, s.dstPort);
        }
        s.seq = seq;
        s.flags = flags;
        s.payload = std::move(payload);
        return Datagram(s);
    };
    return {d(true, 100, 0x02), d(false, 900, 0x12), d(true, 101, 0x10), d(true, 101, 0x18, "hello"),
            d(false, 901, 0x18, "world!"), d(true, 106, 0x11), d(false, 907, 0x11), d(true, 107, 0x10)};
}

constexpr const char* ConversationTrace = "O1 D1:0:hello D1:1:world! C1";

PcapWriter ConversationPcap(bool bigEndian = false, bool nano = false) {
    PcapWriter w(101, bigEndian, nano);
    std::uint32_t i = 0;
    for (const Bytes& d : Conversation()) w.Add(1700000000 + i++, 250000, d);
    return w;
}

PcapngWriter ConversationPcapng(bool bigEndian = false) {
    PcapngWriter w;
    w.Section(bigEndian, 16);
    w.Interface(1);
    std::uint64_t us = 1700000000ull * 1000000;
    for (const Bytes& d : Conversation()) w.Enhanced(0, us += 1000, test::EthernetFrame(d));
    return w;
}

TEST(CaptureFile, PcapInEveryByteOrderAndResolution) {
    for (const bool be : {false, true}) {
        for (const bool nano : {false, true}) {
            PcapWriter w(1, be, nano);
            std::uint32_t i = 0;
            for (const Bytes& d : Conversation()) w.Add(1700000000 + i++, nano ? 123456789 : 123456, test::EthernetFrame(d));
            RecordingTracker t;
            EXPECT_EQ(ReadBytes(t, "conv.pcap", w.bytes), "");
            EXPECT_EQ(t.Trace(), ConversationTrace) << be << nano;
            ASSERT_FALSE(t.events.empty());
            const double expected = 1700000000 + 3 + (nano ? 0.123456789 : 0.123456);
            EXPECT_NEAR(t.events[1].time, expected, 0.5e-6) << be << nano;
            EXPECT_DOUBLE_EQ(t.lastTime, 1700000007 + (nano ? 0.123456789 : 0.123456));
        }
    }
}

TEST(CaptureFile, PcapRecordsOfNoLengthAndTheEndOfTheFile) {
    PcapWriter w(101);
    const std::vector<Bytes> conv = Conversation();
    w.Add(1, 0, conv[0]);
    w.Add(1, 0, Bytes{});  // captured length 0: skipped
    for (std::size_t i = 1; i < conv.size(); ++i) w.Add(2, 0, conv[i]);
    // High bits of the link type field carry frame-check information.
    Bytes withFcs = w.bytes;
    withFcs[20 + 3] = 0x10;
    RecordingTracker t;
    EXPECT_EQ(ReadBytes(t, "zero.pcap", withFcs), "");
    EXPECT_EQ(t.Trace(), ConversationTrace);

    // A record cut short ends the file quietly.
    Bytes cut = w.bytes;
    w.AddHeaderOnly(1000);
    cut = w.bytes;
    cut.insert(cut.end(), 10, 0);
    RecordingTracker t2;
    EXPECT_EQ(ReadBytes(t2, "cut.pcap", cut), "");
    EXPECT_EQ(t2.Trace(), ConversationTrace);
}

TEST(CaptureFile, ErrorTexts) {
    const std::string missing = test::WriteTemp("placeholder", {}) + ".does-not-exist";
    RecordingTracker t0;
    EXPECT_EQ(ReadInto(t0, missing), "Cannot open " + missing + ": No such file or directory");
    const std::string folder = std::filesystem::path(missing).parent_path().string();
    EXPECT_EQ(ReadInto(t0, folder), "Cannot open " + folder + ": Is a directory");

    const Bytes pcap = ConversationPcap().bytes;
    PcapngWriter ng;
    ng.Section(false);

    struct Case {
        const char* what;
        Bytes file;
        const char* error;
    };
    std::vector<Case> cases = {
        {"empty", {}, "The file is empty."},
        {"three bytes", {0xD4, 0xC3, 0xB2}, "The file is empty."},
        {"unknown magic", {1, 2, 3, 4, 5, 6, 7, 8}, "Not a .pcap or .pcapng file."},
        {"short pcap header", Bytes(pcap.begin(), pcap.begin() + 23), "Truncated .pcap header."},
    };
    for (const std::uint32_t capLen : {0x4000001u, 0x80000000u, 0xFFFFFFFFu}) {
        PcapWriter w(101);
        w.Add(1, 0, Conversation()[3]);
        w.AddHeaderOnly(capLen);
        cases.push_back({"huge pcap record", w.bytes, "Corrupt .pcap record."});
    }
    {
        Bytes b = ng.bytes;
        b[8] = 0x11;  // byte-order magic
        cases.push_back({"unknown byte-order magic", b, "Corrupt .pcapng section header."});
        cases.push_back({"no byte-order magic", Bytes(ng.bytes.begin(), ng.bytes.begin() + 10),
                         "Corrupt .pcapng section header."});
        Bytes small = ng.bytes;
        small[4] = 24;  // block length below 28
        cases.push_back({"short section header", small, "Corrupt .pcapng section header."});
        Bytes longer = ng.bytes;
        longer[4] = 0;
        longer[5] = 1;  // 256 bytes, more than the file holds
        cases.push_back({"section header past the end", longer, "Corrupt .pcapng section header."});
    }
    for (const std::uint32_t length : {8u, 0x4000004u, 22u, 0x80000000u}) {
        PcapngWriter w;
        w.Section(true);
        w.Interface(101);
        test::Put32(w.bytes, 6, true);
        test::Put32(w.bytes, length, true);
        w.bytes.resize(w.bytes.size() + 64, 0);
        cases.push_back({"bad block length", w.bytes, "Corrupt .pcapng block."});
    }
    for (const Case& k : cases) {
        RecordingTracker t;
        EXPECT_EQ(ReadBytes(t, "bad.cap", k.file), k.error) << k.what;
    }
}

TEST(CaptureFile, WhatWasReadBeforeAnErrorStays) {
    PcapWriter w = ConversationPcap();
    w.AddHeaderOnly(0x7FFFFFFF);
    RecordingTracker t;
    EXPECT_EQ(ReadBytes(t, "late.pcap", w.bytes), "Corrupt .pcap record.");
    EXPECT_EQ(t.Trace(), ConversationTrace);
}

// Compressed as gzip writes it: whole, in concatenated members (one file's halves compressed
// apart), and with padding after the last member, the conversation reads as the plain file does;
// the plain file's own texts still apply to what comes out.
TEST(CaptureFile, CompressedFilesReadAsThePlainOnes) {
    const Bytes plain = ConversationPcapng(true).bytes;
    const std::string path = test::WriteTemp("conversation.pcapng", plain);
    const std::size_t half = plain.size() / 2;
    const std::string first = test::WriteTemp("first", Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(half)));
    const std::string second = test::WriteTemp("second", Bytes(plain.begin() + static_cast<std::ptrdiff_t>(half), plain.end()));
    const std::string text = test::WriteTemp("text", Bytes{'n', 'o', 't', 'e', 's'});
    const std::string q = "'";
    ASSERT_EQ(std::system(("gzip -c " + q + path + q + " >" + q + path + ".gz" + q + " && (gzip -c " + q + first + q +
                           "; gzip -c " + q + second + q + ") >" + q + path + ".2.gz" + q + " && cp " + q + path +
                           ".gz" + q + " " + q + path + ".pad.gz" + q + " && head -c 512 /dev/zero >>" + q + path +
                           ".pad.gz" + q + " && gzip -c " + q + text + q + " >" + q + text + ".gz" + q)
                              .c_str()),
              0);
    for (const char* suffix : {".gz", ".2.gz", ".pad.gz"}) {
        RecordingTracker t;
        EXPECT_EQ(ReadInto(t, path + suffix), "") << suffix;
        EXPECT_EQ(t.Trace(), ConversationTrace) << suffix;
    }
    RecordingTracker t;
    EXPECT_EQ(ReadInto(t, text + ".gz"), "Not a .pcap or .pcapng file.");
}

TEST(CaptureFile, PcapngSectionsInterfacesAndResolutions) {
    const std::vector<Bytes> conv = Conversation();
    PcapngWriter w;
    w.Section(false);
    w.Interface(101, 6);      // microseconds, stated
    w.Interface(1, 0x89);     // 2^9 = 512 ticks per second
    w.Enhanced(0, 1'700'000'000'250'000ull, conv[0]);
    w.Enhanced(1, 512ull * 1'700'000'001 + 256, test::EthernetFrame(conv[1]));
    w.Enhanced(2, 0, conv[2]);                 // no such interface: skipped
    w.Block(5, Bytes{1, 2, 3, 4});             // statistics block: skipped
    w.Block(0x40000BAD, Bytes(20, 7));         // unknown: skipped
    // Second section, other byte order: only its own interfaces count.
    w.Section(true);
    w.Enhanced(0, 0, conv[3]);                 // before any interface of this section: skipped
    w.Simple(conv[3]);                         // likewise
    w.Interface(228, 9);                       // nanoseconds
    w.Enhanced(0, 1'700'000'002'123'456'789ull, conv[3]);
    w.Simple(conv[4]);                         // interface 0, time 0
    w.Enhanced(1, 0, conv[5]);                 // interface 1 of the old section is gone
    w.Enhanced(0, 1'700'000'003'000'000'000ull, conv[5]);
    w.Enhanced(0, 1'700'000'003'000'000'000ull, conv[6]);

    RecordingTracker t;
    EXPECT_EQ(ReadBytes(t, "two.pcapng", w.bytes), "");
    EXPECT_EQ(t.Trace(), ConversationTrace);
    ASSERT_EQ(t.conns.size(), 1u);
    EXPECT_DOUBLE_EQ(t.conns[0]->firstTime, 1'700'000'000.25);
    ASSERT_EQ(t.events.size(), 4u);
    EXPECT_NEAR(t.events[1].time, 1'700'000'002.123456789, 0.5e-6);
    EXPECT_EQ(t.events[2].time, 0.0);
    EXPECT_EQ(t.packets, 6u);
}

TEST(CaptureFile, ResolutionOption) {
    const Bytes d = Conversation()[3];
    struct Case {
        int tsresol;
        std::uint64_t ticks;
        double seconds;
    } cases[] = {
        {-1, 3'000'000, 3.0}, {6, 3'000'000, 3.0}, {9, 3'000'000'000, 3.0}, {0x89, 1536, 3.0},
        {0, 3, 3.0},          {0x80, 3, 3.0},      {3, 3500, 3.5},
    };
    for (const Case& k : cases) {
        PcapngWriter w;
        w.Section(false);
        w.Interface(101, k.tsresol);
        w.Enhanced(0, k.ticks, d);
        RecordingTracker t;
        EXPECT_EQ(ReadBytes(t, "res.pcapng", w.bytes), "");
        EXPECT_DOUBLE_EQ(t.lastTime, k.seconds) << k.tsresol;
    }
}

TEST(CaptureFile, EnhancedPacketLengthsAreClampedToTheBlock) {
    Bytes d = Conversation()[3];
    PcapngWriter w;
    w.Section(false);
    w.Interface(101);
    const std::size_t start = w.bytes.size();
    w.Enhanced(0, 0, d);
    // The captured length field claims far more than the block holds.
    w.bytes[start + 8 + 12 + 3] = 0x7F;
    RecordingTracker t;
    EXPECT_EQ(ReadBytes(t, "clamp.pcapng", w.bytes), "");
    EXPECT_EQ(t.stream[0], "hello");
}

TEST(CaptureFile, BothFormatsStopCleanlyAtEveryPrefix) {
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"pcap", ConversationPcap(false, true).bytes},
        {"pcap-be", ConversationPcap(true).bytes},
        {"pcapng", ConversationPcapng().bytes},
        {"pcapng-be", ConversationPcapng(true).bytes},
    };
    for (const auto& [name, full] : files) {
        std::string fullStream;
        {
            RecordingTracker t;
            ASSERT_EQ(ReadBytes(t, "full", full), "") << name;
            EXPECT_EQ(t.Trace(), ConversationTrace) << name;
            fullStream = t.Trace();
        }
        SwitchedFeed feed;
        FrameReader frames(feed);
        for (std::size_t n = 0; n < full.size(); ++n) {
            const std::string path = test::WriteTemp("prefix", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
            RecordingTracker t;
            feed.into = &t;
            const std::string error = frames.ReadFile(path, [] { return false; });
            const bool knownEnd = error.empty() || error == "The file is empty." ||
                                  error == "Truncated .pcap header." || error == "Corrupt .pcapng section header.";
            EXPECT_TRUE(knownEnd) << name << " prefix " << n << ": " << error;
            EXPECT_EQ(fullStream.compare(0, t.Trace().size(), t.Trace()), 0) << name << " prefix " << n;
        }
    }
}

TEST(CaptureFile, LeftOutPayloadsComeBackAsZeros) {
    const std::vector<Bytes> conv = Conversation();
    PcapWriter w(101);
    w.Add(1, 0, conv[0]);
    w.Add(1, 0, conv[1]);
    // The recorder keeps the headers of a left-out payload and its wire length.
    DatagramFields image;
    image.seq = 101;
    image.payload = std::string(3000, 'P');
    image.totalLength = 0;  // offloaded: only the wire length tells the size
    const Bytes big = Datagram(image);
    w.Add(1, 0, Bytes(big.begin(), big.begin() + 40), static_cast<long>(big.size()));
    DatagramFields next;
    next.seq = 3101;
    next.payload = "tail";
    w.Add(1, 0, Datagram(next));
    // Headers kept with the total length intact: restored to the total length.
    next.seq = 3105;
    next.payload = std::string(100, 'Q');
    const Bytes withTotal = Datagram(next);
    w.Add(1, 0, Bytes(withTotal.begin(), withTotal.begin() + 40), static_cast<long>(withTotal.size()) + 50);
    // A payload cut inside (its left-out end) keeps the bytes it has, followed by zeros.
    next.seq = 3205;
    next.payload = std::string(100, 'R');
    const Bytes partly = Datagram(next);
    w.Add(1, 0, Bytes(partly.begin(), partly.begin() + 50), static_cast<long>(partly.size()));
    RecordingTracker t;
    ASSERT_EQ(ReadBytes(t, "noimages.pcap", w.bytes), "");
    EXPECT_EQ(t.stream[0], std::string(3000, '\0') + "tail" + std::string(100, '\0') + std::string(10, 'R') +
                               std::string(90, '\0'));
    EXPECT_EQ(t.conns[0]->dir[0].gaps, 0);

    // Each segment says how many of its payload bytes are restored zeros.
    struct Restored final : SegmentSink {
        std::vector<std::int32_t> lengths;
        void Segment(const std::uint8_t*, std::uint32_t, const TcpSegment& seg) override {
            lengths.push_back(seg.restoredLen);
        }
    } sink;
    FrameReader frames(sink);
    ASSERT_EQ(frames.ReadFile(test::WriteTemp("noimages.pcap", w.bytes), [] { return false; }), "");
    EXPECT_EQ(sink.lengths, (std::vector<std::int32_t>{0, 0, 3000, 0, 100, 90}));
}

TEST(ProcessFrame, EveryLinkType) {
    DatagramFields fields;
    fields.payload = "data";
    const Bytes d = Datagram(fields);
    test::Datagram6Fields fields6;
    fields6.payload = "data";
    const Bytes v6 = test::Datagram6(fields6);
    struct Case {
        const char* what;
        std::uint32_t linkType;
        Bytes frame;
        bool delivered;
    };
    const Case cases[] = {
        {"null", 0, test::LoopbackFrame(d), true},
        {"loop", 108, test::LoopbackFrame(d), true},
        // AF_INET6 is 24 on NetBSD and OpenBSD, 28 on FreeBSD, 30 on macOS.
        {"null IPv6 24", 0, test::LoopbackFrame(v6, 24), true},
        {"null IPv6 28", 0, test::LoopbackFrame(v6, 28), true},
        {"null IPv6 30", 0, test::LoopbackFrame(v6, 30), true},
        {"loop IPv6", 108, test::LoopbackFrame(v6, 0x18000000), true},
        {"ethernet", 1, test::EthernetFrame(d), true},
        {"802.1Q", 1, test::EthernetFrame(d, {0x8100}), true},
        {"802.1ad + 802.1Q", 1, test::EthernetFrame(d, {0x88A8, 0x8100}), true},
        {"ethernet IPv6", 1, test::EthernetFrame(v6, {}, 0x86DD), true},
        {"802.1ad + 802.1Q IPv6", 1, test::EthernetFrame(v6, {0x88A8, 0x8100}, 0x86DD), true},
        {"ethernet ARP", 1, test::EthernetFrame(d, {}, 0x0806), false},
        // A datagram of the other IP version than the link layer names is dropped, as the
        // kernel filter drops it.
        {"ethernet IPv6 type, IPv4 datagram", 1, test::EthernetFrame(d, {}, 0x86DD), false},
        {"ethernet IPv4 type, IPv6 datagram", 1, test::EthernetFrame(v6, {}, 0x0800), false},
        {"cooked IPv6 type, IPv4 datagram", 113, test::CookedFrame(d, 0x86DD), false},
        {"cooked v2 IPv4 type, IPv6 datagram", 276, test::Cooked2Frame(v6, 0x0800), false},
        {"ipv6 229, IPv4 datagram", 229, d, false},
        {"ipv4 228, IPv6 datagram", 228, v6, false},
        {"ethernet 13 bytes", 1, Bytes(13, 0), false},
        {"ethernet tag without room", 1, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 1}, false},
        {"raw 12", 12, d, true},
        {"raw 14", 14, d, true},
        {"raw 101", 101, d, true},
        {"ipv4 228", 228, d, true},
        {"raw 101 IPv6", 101, v6, true},
        {"raw 12 IPv6", 12, v6, true},
        {"ipv6 229", 229, v6, true},
        {"cooked", 113, test::CookedFrame(d), true},
        {"cooked IPv6", 113, test::CookedFrame(v6, 0x86DD), true},
        {"cooked short", 113, Bytes(15, 0), false},
        {"cooked v2", 276, test::Cooked2Frame(d), true},
        {"cooked v2 IPv6", 276, test::Cooked2Frame(v6, 0x86DD), true},
        {"cooked v2 short", 276, Bytes(19, 0), false},
        {"unknown", 147, d, false},
        {"header only", 0, Bytes(4, 0), false},
    };
    for (const Case& k : cases) {
        RecordingTracker t;
        Feed(t, k.linkType, k.frame, static_cast<std::uint32_t>(k.frame.size()),
             static_cast<std::uint32_t>(k.frame.size()), 5.0);
        EXPECT_EQ(t.stream[0], k.delivered ? "data" : "") << k.what;
    }
}

TEST(ProcessFrame, Ipv6FragmentsAreCountedAndLeftOut) {
    test::Datagram6Fields f;
    f.payload = "data";
    RecordingTracker t;
    TrackerFeed feed(t);
    FrameReader th(feed);
    for (const bool more : {true, false}) {
        f.extensions = {{44, test::FragmentRest(more ? 0 : 100, more)}};
        const Bytes d = test::Datagram6(f);
        th.ProcessFrame(101, d.data(), static_cast<std::uint32_t>(d.size()), static_cast<std::uint32_t>(d.size()), 0);
    }
    f.extensions.clear();
    const Bytes whole = test::Datagram6(f);
    th.ProcessFrame(101, whole.data(), static_cast<std::uint32_t>(whole.size()), static_cast<std::uint32_t>(whole.size()), 0);
    EXPECT_EQ(th.Ipv6FragmentsDropped(), 2u);
    EXPECT_EQ(t.packets, 1u);
    EXPECT_EQ(t.stream[0], "data");
}

TEST(ProcessFrame, Ipv6LeftOutPayloadsComeBackAsZeros) {
    // As the recorder keeps them: the headers, the payload length intact and the wire length.
    test::Datagram6Fields f;
    f.extensions = {{60, Bytes(7, 0)}};
    f.flags = 0x02;
    f.seq = 100;
    Bytes syn = test::Datagram6(f);
    f.flags = 0x10;
    f.seq = 101;
    f.payload = std::string(3000, 'P');
    const Bytes big = test::Datagram6(f);
    f.seq = 3101;
    f.payload = "tail";
    const Bytes tail = test::Datagram6(f);
    RecordingTracker t;
    TrackerFeed feed(t);
    FrameReader th(feed);
    th.ProcessFrame(101, syn.data(), static_cast<std::uint32_t>(syn.size()), static_cast<std::uint32_t>(syn.size()), 0);
    th.ProcessFrame(101, big.data(), 68, static_cast<std::uint32_t>(big.size()) + 30, 0);  // fill past the length is not made
    th.ProcessFrame(101, tail.data(), static_cast<std::uint32_t>(tail.size()), static_cast<std::uint32_t>(tail.size()), 0);
    EXPECT_EQ(t.stream[0], std::string(3000, '\0') + "tail");
    ASSERT_EQ(t.conns.size(), 1u);
    EXPECT_EQ(t.conns[0]->dir[0].gaps, 0);
}

TEST(ProcessFrame, WireLengthsOutOfRangeRestoreNothing) {
    DatagramFields fields;
    fields.totalLength = 0;
    fields.payload = "x";
    const Bytes d = Datagram(fields);
    const Bytes headers(d.begin(), d.begin() + 40);
    for (const std::uint32_t wire : {0x4000001u, 0xFFFFFFFFu, 40u, 10u}) {
        RecordingTracker t;
        Feed(t, 101, headers, 40, wire, 0);
        EXPECT_EQ(t.packets, 1u);
        EXPECT_TRUE(t.conns.empty()) << wire;
    }
}


TEST(CaptureFile, MutatedFilesEndWithAKnownTextOrQuietly) {
    const std::set<std::string> known = {"",
                                         "The file is empty.",
                                         "Not a .pcap or .pcapng file.",
                                         "Truncated .pcap header.",
                                         "Corrupt .pcap record.",
                                         "Corrupt .pcapng section header.",
                                         "Corrupt .pcapng block."};
    PcapngWriter ng = ConversationPcapng(true);
    ng.Interface(276, 0x89);
    ng.Simple(test::Cooked2Frame(Conversation()[3]));
    const std::vector<Bytes> seeds = {ConversationPcap(false, true).bytes, ConversationPcap(true).bytes, ng.bytes};
    std::mt19937 rng(7);
    SwitchedFeed feed;
    FrameReader frames(feed);
    for (int round = 0; round < 600; ++round) {
        Bytes b = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 3) {
                case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
                case 1: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                default: b[at] = (rng() % 2) ? 0xFF : 0x00; break;
            }
        }
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        const std::string path = test::WriteTemp("mutated", b);
        RecordingTracker t;
        feed.into = &t;
        const std::string error = frames.ReadFile(path, [] { return false; });
        EXPECT_EQ(known.count(error), 1u) << "round " << round << ": " << error;
    }
}


// Frames of every size, records that cross the read buffer's end and records larger than it,
// in both formats: each frame is handed over whole and unchanged; a file cut inside a record,
// also a large one, ends quietly after the frames before it.
TEST(CaptureFile, FramesAcrossTheReadBufferArriveWhole) {
    std::mt19937 rng(11);
    std::vector<Bytes> frames;
    for (int i = 0; i < 120; ++i) {
        std::size_t size = 1 + rng() % 70'000;
        if (i == 40) size = 300'000;    // larger than the read buffer
        if (i == 80) size = 2'600'000;  // larger than a step of a large record
        Bytes f(size);
        for (std::size_t k = 0; k < size; ++k) f[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i));
        frames.push_back(std::move(f));
    }
    PcapWriter pcap(101);
    PcapngWriter ng;
    ng.Section(false);
    ng.Interface(101);
    std::vector<std::size_t> pcapEnds, ngEnds;  // where each frame's record ends
    for (std::size_t i = 0; i < frames.size(); ++i) {
        pcap.Add(1700000000, static_cast<std::uint32_t>(i), frames[i]);
        ng.Enhanced(0, 1700000000ull * 1000000 + i, frames[i]);
        pcapEnds.push_back(pcap.bytes.size());
        ngEnds.push_back(ng.bytes.size());
    }

    CaptureFileReader reader;
    for (const auto& [name, file, ends] : {std::tuple{"pcap", pcap.bytes, pcapEnds}, std::tuple{"pcapng", ng.bytes, ngEnds}}) {
        // Whole, then cut in the large records and in the middle of the file.
        const char* const label = name;  // for the lambda: clang 14 cannot capture a structured binding
        for (const std::size_t cut : {file.size(), file.size() / 2, file.size() * 2 / 3, std::size_t{400'000}}) {
            const std::string path = test::WriteTemp("frames", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
            std::size_t seen = 0;
            std::size_t bytes = 0;
            const std::string error = reader.Read(
                path,
                [&](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t, double) {
                    EXPECT_EQ(link, 101u);
                    ASSERT_LT(seen, frames.size());
                    EXPECT_TRUE(cap == frames[seen].size() && std::equal(f, f + cap, frames[seen].begin()))
                        << label << " cut " << cut << ": frame " << seen << " of " << cap << " bytes";
                    bytes += cap;
                    ++seen;
                },
                [] { return false; });
            EXPECT_EQ(error, "") << name << " cut " << cut;
            // Every frame whose record is whole before the cut, none after it.
            const auto whole = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
            EXPECT_EQ(seen, whole) << name << " cut " << cut << ", " << bytes << " bytes";
        }
    }

    // A first record larger than the buffer, of which only the header is there: nothing is
    // buffered when its bytes are asked for.
    PcapWriter large(101);
    large.Add(1700000000, 0, frames[40]);
    CaptureFileReader fresh;
    const std::string path = test::WriteTemp("large", Bytes(large.bytes.begin(), large.bytes.begin() + 40));
    int seen = 0;
    EXPECT_EQ(fresh.Read(path, [&](std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t, double) { ++seen; },
                         [] { return false; }),
              "");
    EXPECT_EQ(seen, 0);
}
}  // namespace
}  // namespace lt
