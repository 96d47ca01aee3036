// The sanitiser over captures built here (hostile segmentation, overlapping copies that differ,
// broken lengths, UIDs, pixel data, the output file's rules).
#include "sanitize/Sanitizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "decoder/Builders.h"
#include "sanitize/CaptureRecords.h"

namespace lt::test {
namespace {

constexpr const char* ImplicitLe = "1.2.840.10008.1.2";
constexpr const char* ExplicitLe = "1.2.840.10008.1.2.1";
constexpr const char* CtStorage = "1.2.840.10008.5.1.4.1.1.2";
// An instance UID identifies one object, so the uids option must replace it. The storage class
// above names a kind of object and must survive in the same output.
constexpr const char* Instance = "1.2.826.0.1.3680043.2.1125.77.1";

// One TCP connection's segments as a raw IPv4 pcap (link type 228), or raw IPv6 (229), with valid
// checksums.
class Capture {
public:
    // Sequence numbers start at 0 in both directions; the datagram builders add the direction's
    // initial number plus one, so a test can place bytes without knowing the wire values.
    struct Segment {
        int dir;  // 0 client, 1 server
        std::uint32_t seq;  // relative to the direction's first data byte
        Bytes payload;
        // 0x18 is PSH and ACK, the flags of an ordinary data segment; Open passes 0x02 for SYN and
        // 0x12 for SYN with ACK.
        std::uint8_t flags = 0x18;
        std::size_t captured = SIZE_MAX;  // payload bytes in the record (the wire length keeps all)
    };
    // Leaves the checksum fields at zero: the header's and TCP's in IPv4, TCP's alone in IPv6,
    // which has no header checksum.
    bool zeroChecksums = false;
    bool ipv6 = false;
    bool destinationOptions = false;  // IPv6: an 8-byte destination options header before TCP
    std::uint32_t linkType = 0;       // 0: raw IPv4 or raw IPv6 as the version says

    void Open() {
        // A SYN takes up one sequence number before the data. Relative number -1 gives Isn + 1 -
        // 1, which is the initial number itself, so the first data byte follows at Isn + 1.
        Add(0, static_cast<std::uint32_t>(-1), {}, 0x02);
        Add(1, static_cast<std::uint32_t>(-1), {}, 0x12);
    }
    // Does not move next, so a test can add retransmissions, overlaps, gaps and stale segments
    // around a stream that Send builds.
    void Add(int dir, std::uint32_t seq, const Bytes& payload, std::uint8_t flags = 0x18) {
        segments.push_back(Segment{dir, seq, payload, flags});
    }
    // Appends a direction's bytes cut into segments of `cut` bytes.
    void Send(int dir, const Bytes& bytes, std::size_t cut = 1400) {
        // Eight bytes with a cut of 3 become segments of 3, 3 and 2 bytes; empty input adds no
        // segment.
        for (std::size_t at = 0; at < bytes.size(); at += cut) {
            const std::size_t n = std::min(cut, bytes.size() - at);
            Add(dir, next[dir], Bytes(bytes.begin() + at, bytes.begin() + at + n));
            next[dir] += static_cast<std::uint32_t>(n);
        }
    }
    // Relative number of the next unsent byte in each direction. Only Send advances it, always by
    // the full length, even if CutLast later shortens the record.
    std::uint32_t next[2] = {0, 0};
    // The last segment's record keeps only its first `n` payload bytes, as a recording without
    // images writes it.
    void CutLast(std::size_t n) { segments.back().captured = n; }

    // Writes the segments in the order they were added, not by sequence number, so late and
    // repeated copies reach the reader just as the test arranged them.
    std::string Write(const std::string& name) const {
        Bytes file;
        // The 24-byte pcap header in little endian: magic for microsecond times, version 2.4, two
        // unused zero fields, snap length and link type.
        Put32(file, 0xA1B2C3D4, false);
        Put16(file, 2, false);
        Put16(file, 4, false);
        Put32(file, 0, false);
        Put32(file, 0, false);
        Put32(file, 65535, false);
        Put32(file, linkType != 0 ? linkType : ipv6 ? 229 : 228, false);
        std::uint32_t usec = 0;
        for (const Segment& s : segments) {
            const Bytes d = Datagram(s);
            // Only payload is left out, never headers. An IPv4 segment with 3000 payload bytes of
            // which 500 are captured makes a 3040-byte datagram and a 540-byte record, whose wire
            // length still says 3040.
            const std::size_t kept = s.captured == SIZE_MAX ? d.size() : d.size() - s.payload.size() + s.captured;
            Put32(file, 1700000000, false);
            Put32(file, usec += 1000, false);
            Put32(file, static_cast<std::uint32_t>(kept), false);
            Put32(file, static_cast<std::uint32_t>(d.size()), false);
            file.insert(file.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        const std::string path = ::testing::TempDir() + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path;
    }

private:
    // The directions start at different numbers, so mixing up the two sequence spaces would show.
    static constexpr std::uint32_t Isn[2] = {1000, 900000};
    Bytes Datagram(const Segment& s) const {
        if (ipv6) return Datagram6(s);
        Bytes d;
        // 20 bytes of IPv4 header and 20 of TCP header, both without options; the fixed offsets
        // used below and in TcpAt depend on this.
        const std::uint16_t total = static_cast<std::uint16_t>(40 + s.payload.size());
        // Version 4 with a five-word header, then total length, identification 1, don't fragment,
        // TTL 64 and protocol 6 for TCP. The last two bytes are the checksum, which must be zero
        // while it is computed.
        d = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0, 1, 0x40, 0, 64, 6, 0, 0};
        const std::uint8_t client[4] = {127, 0, 0, 1}, server[4] = {127, 0, 0, 2};
        d.insert(d.end(), s.dir == 0 ? client : server, (s.dir == 0 ? client : server) + 4);
        d.insert(d.end(), s.dir == 0 ? server : client, (s.dir == 0 ? server : client) + 4);
        Put16(d, s.dir == 0 ? 40000 : 11112, true);
        Put16(d, s.dir == 0 ? 11112 : 40000, true);
        Put32(d, Isn[s.dir] + 1 + s.seq, true);
        // The acknowledgement stays at the peer's first data byte for the whole connection, and is
        // zero in the opening SYN, which has no ACK flag.
        Put32(d, (s.flags & 0x10) ? Isn[1 - s.dir] + 1 : 0, true);
        d.push_back(0x50);
        d.push_back(s.flags);
        Put16(d, 65535, true);
        Put32(d, 0, true);
        d.insert(d.end(), s.payload.begin(), s.payload.end());
        if (!zeroChecksums) {
            // The IPv4 checksum covers the 20 header bytes only and sits at offset 10. TCP's
            // covers a pseudo-header and the whole segment and sits at 20 + 16 = 36, so it can
            // only be computed after the payload is in place.
            const std::uint32_t ipSum = ~ChecksumAdd(0, d.data(), 20) & 0xFFFF;
            d[10] = static_cast<std::uint8_t>(ipSum >> 8);
            d[11] = static_cast<std::uint8_t>(ipSum);
            const std::uint16_t tcpSum = TcpChecksum(4, d.data(), d.data() + 20, total - 20);
            d[36] = static_cast<std::uint8_t>(tcpSum >> 8);
            d[37] = static_cast<std::uint8_t>(tcpSum);
        }
        return d;
    }
    Bytes Datagram6(const Segment& s) const {
        // The IPv6 length field leaves out the 40-byte fixed header but counts extension headers:
        // 100 payload bytes give 120, or 128 with destination options.
        const std::uint32_t extension = destinationOptions ? 8 : 0;
        const std::uint32_t tcpLen = 20 + static_cast<std::uint32_t>(s.payload.size());
        Bytes d = {0x60, 0, 0, 0};
        Put16(d, static_cast<std::uint16_t>(extension + tcpLen), true);
        // Next header 60 announces destination options, which then name TCP (6) themselves;
        // without them the fixed header names TCP directly.
        d.push_back(destinationOptions ? 60 : 6);
        d.push_back(64);
        // The sender's address is written first, then the receiver's. They differ only in the last
        // byte, 1 for the client and 2 for the server.
        for (const int end : {s.dir, 1 - s.dir}) {
            const Bytes address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(1 + end)};
            d.insert(d.end(), address.begin(), address.end());
        }
        // Next header TCP, then length 0, which means 8 bytes because the first 8 are not counted.
        // PadN has type 1 and length 4, and its four zero bytes fill the header up.
        if (destinationOptions) d.insert(d.end(), {6, 0, 1, 4, 0, 0, 0, 0});  // a PadN option
        // TCP starts at 40, or at 48 behind the options, so the checksum position has to be taken
        // relative to it.
        const std::size_t tcp = d.size();
        Put16(d, s.dir == 0 ? 40000 : 11112, true);
        Put16(d, s.dir == 0 ? 11112 : 40000, true);
        Put32(d, Isn[s.dir] + 1 + s.seq, true);
        Put32(d, (s.flags & 0x10) ? Isn[1 - s.dir] + 1 : 0, true);
        d.push_back(0x50);
        d.push_back(s.flags);
        Put16(d, 65535, true);
        Put32(d, 0, true);
        d.insert(d.end(), s.payload.begin(), s.payload.end());
        if (!zeroChecksums) {
            const std::uint16_t tcpSum = TcpChecksum(6, d.data(), d.data() + tcp, tcpLen);
            d[tcp + 16] = static_cast<std::uint8_t>(tcpSum >> 8);
            d[tcp + 17] = static_cast<std::uint8_t>(tcpSum);
        }
        return d;
    }
    std::vector<Segment> segments;
};

Bytes Association(const char* syntax) {
    // Offers one presentation context, number 1, with a single transfer syntax. The identity is a
    // user name with a passcode, spelled in lower case so that a leak from here can be told from
    // one in the data set.
    return AssociateRq("ARCHIVE", "SCANNER", {{1, CtStorage, {syntax}}}, 16384,
                       UserIdentityItem(2, "zqxwoperator", "zqxwsecret"));
}

// Accepts context 1 with the given syntax. The data set that follows must be encoded in this one,
// whatever the request offered.
Bytes Answer(const char* syntax) { return AssociateAc("ARCHIVE", "SCANNER", {{1, 0, syntax}}); }

// A data set in implicit VR little endian with the patient values this file looks for.
Bytes PatientSet(const std::string& name = "ZQXWFAMILY^ZQXWGIVEN") {
    // The values to be replaced carry the marker ZQXW, apart from the birth date, which is
    // searched for by its digits. The vendor name reserves the private block and is expected to
    // stay, while the private value in that block must go.
    return Cat({ElemImplicit(0x0008, 0x0016, UidValue(CtStorage)), ElemImplicit(0x0008, 0x0018, UidValue(Instance)),
                ElemImplicit(0x0008, 0x0050, Str("ZQXWACC1")), ElemImplicit(0x0008, 0x0060, Str("CT")),
                ElemImplicit(0x0009, 0x0010, Str("LT VENDOR")), ElemImplicit(0x0009, 0x1010, Str("ZQXWPRIVATE")),
                ElemImplicit(0x0010, 0x0010, Str(name)), ElemImplicit(0x0010, 0x0020, Str("ZQXWPID")),
                ElemImplicit(0x0010, 0x0030, Str("19700101"))});
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty error means success; bytes holds the whole output file.
struct Result {
    std::string error;
    std::string bytes;
    SanitizeSummary summary;
};

Result Sanitize(const std::string& input, SanitizeOptions how = {}) {
    how.input = input;
    how.output = input + ".out";
    // The sanitiser refuses an output that exists unless forced, so a copy from an earlier call or
    // run has to go first. This lets a test sanitise the same capture several times.
    unlink(how.output.c_str());
    Result r;
    r.error = SanitizeCapture(how, r.summary);
    r.bytes = ReadAll(how.output);
    return r;
}

// Where the TCP header of a record that Capture wrote starts.
std::uint32_t TcpAt(const CaptureRecord& r) {
    // Works on raw IP frames only, where the first half-byte is the IP version. Byte 6 of an IPv6
    // header is the next header; 60 means the 8-byte options header comes before TCP.
    if ((r.frame[0] >> 4) == 4) return 20;
    return r.frame[6] == 60 ? 48 : 40;
}

// The payload bytes of one direction in the order of the records, each record's payload once.
std::string Payloads(const std::string& path, int dir) {
    std::string out;
    CaptureRecords records;
    records.Walk(path, [&](CaptureRecord& r) {
        const std::uint32_t tcp = TcpAt(r);
        const std::uint16_t src = LoadBe16(r.frame + tcp);
        // The client sends from port 40000, so the source port tells the direction. Records of the
        // other direction are passed over.
        if ((src == 40000) != (dir == 0)) return;
        // Uses the captured length, so a shortened record adds only the bytes it holds.
        // Retransmitted bytes appear again, since nothing is reassembled here.
        out.append(reinterpret_cast<const char*>(r.frame) + tcp + 20, r.capLen - tcp - 20);
    }, -1);
    return out;
}

// Every record's TCP checksum is valid.
bool ChecksumsValid(const std::string& path) {
    bool valid = true;
    CaptureRecords records;
    records.Walk(path, [&](CaptureRecord& r) {
        const std::uint32_t tcp = TcpAt(r);
        // Summing a segment together with its stored checksum gives zero when it is right. This
        // needs the whole segment in the record, so it does not suit shortened ones.
        valid = valid && TcpChecksum(r.frame[0] >> 4, r.frame, r.frame + tcp, r.capLen - tcp) == 0;
    }, -1);
    return valid;
}

// Every record's TCP checksum field is zero.
bool ChecksumsZero(const std::string& path) {
    bool zero = true;
    CaptureRecords records;
    records.Walk(path, [&](CaptureRecord& r) { zero = zero && LoadBe16(r.frame + TcpAt(r) + 16) == 0; }, -1);
    return zero;
}

std::size_t Records(const std::string& path) {
    std::size_t n = 0;
    CaptureRecords records;
    records.Walk(path, [&](CaptureRecord&) { ++n; }, -1);
    return n;
}

// Takes the path of the input and looks at the copy beside it. The ASSERT ends only this helper,
// so the calling test goes on with its own checks.
void ExpectNoPatientByte(const std::string& path, const Result& r) {
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.bytes.find("ZQXW"), std::string::npos);
    EXPECT_EQ(r.bytes.find("zqxw"), std::string::npos);
    // Joining the payloads finds a value that is spread over several packets, which a search of
    // the file misses because headers lie between the pieces. The shorter tokens catch a name that
    // was only partly overwritten.
    for (int dir = 0; dir < 2; ++dir) {
        const std::string stream = Payloads(path + ".out", dir);
        for (const char* token : {"ZQXW", "zqxw", "FAMILY", "GIVEN", "19700101"})
            EXPECT_EQ(stream.find(token), std::string::npos) << token << " in direction " << dir;
    }
}

TEST(Sanitizer, OverwritesValuesHoweverTheStreamIsCut) {
    const Bytes store = Message(1, StoreRq(1, CtStorage, Instance), nullptr);
    const Bytes data = PatientSet();
    // With one byte per segment every header, length and value crosses packet boundaries; 1400 is
    // the ordinary case.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{1400}}) {
        Capture c;
        c.Open();
        c.Send(0, Association(ImplicitLe), cut);
        c.Send(1, Answer(ImplicitLe));
        // The data set in two PDVs of two PDUs, split inside the patient's name.
        const Bytes first(data.begin(), data.begin() + 70), second(data.begin() + 70, data.end());
        // In a PDV's control byte, bit 0 marks a command and bit 1 the last fragment. So 0 is data
        // with more to come and 2 ends the data set, and the two pieces have to be read as one.
        c.Send(0, Cat({store, PData(1, 0, first), PData(1, 2, second)}), cut);
        c.Send(1, Message(1, StoreRsp(1, 0, CtStorage), nullptr));
        const std::string path = c.Write("cut" + std::to_string(cut) + ".pcap");
        const Result r = Sanitize(path);
        SCOPED_TRACE(cut);
        ExpectNoPatientByte(path, r);
        // Same number of records and same file size: packets are neither dropped nor merged nor
        // resized.
        EXPECT_EQ(Records(path + ".out"), Records(path));
        EXPECT_EQ(r.bytes.size(), ReadAll(path).size());
        EXPECT_TRUE(ChecksumsValid(path + ".out"));
        const std::string stream = Payloads(path + ".out", 0);
        EXPECT_NE(stream.find("ANONYMOUS"), std::string::npos);
        EXPECT_NE(stream.find(CtStorage), std::string::npos);  // what is not patient data stays
        EXPECT_NE(stream.find("LT VENDOR"), std::string::npos);  // a private creator too
        // Values are counted per element, not per packet: the name counts once even when its bytes
        // arrive in twenty segments.
        EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::PersonName)], 1u);
        EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::Private)], 1u);
        EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::UserIdentity)], 1u);
    }
}

TEST(Sanitizer, EveryCopyOfABytIsOverwrittenAlikeAndUnseenCopiesAreZeroed) {
    Capture c;
    c.Open();
    // The request offers explicit VR but the answer accepts implicit, which is how the data set is
    // written. Reading it by the offered syntax would misplace its values.
    c.Send(0, Association(ExplicitLe));
    c.Send(1, Answer(ImplicitLe));
    const Bytes message = Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, PatientSet())});
    // Where the message starts in the stream, so that the copies below can be placed over bytes
    // already sent.
    const std::uint32_t start = c.next[0];
    c.Send(0, message, 40);
    // Retransmissions: one the same, one overlapping two segments with different bytes, one
    // reaching past everything sent (never delivered in order), one long before the stream.
    Bytes other(message.begin() + 20, message.begin() + 120);
    // These 100 bytes disagree with the ones sent first for the same positions, and carry a name
    // of their own. Replacing only the bytes of the reassembled stream would leave that name in
    // this packet.
    for (auto& b : other) b = 'Z';
    std::memcpy(other.data() + 10, "ZQXWOTHERNAME", 13);
    // An exact repeat of the second 40-byte segment; both copies must end up with the same
    // replacement.
    c.Add(0, start + 40, Bytes(message.begin() + 40, message.begin() + 80));
    c.Add(0, start + 20, other);
    Bytes beyond(60, 'Q');
    std::memcpy(beyond.data(), "ZQXWBEYOND", 10);
    // Leaves a gap of 100 bytes that nothing fills, so these bytes never join the stream and can
    // only be zeroed.
    c.Add(0, c.next[0] + 100, beyond);
    // The number wraps below the initial one: 1001 - 5000 modulo 2^32, far behind the first byte
    // of the stream.
    c.Add(0, static_cast<std::uint32_t>(-5000), Bytes{'Z', 'Q', 'X', 'W', 'O', 'L', 'D'});
    c.Send(1, Message(1, StoreRsp(1, 0, CtStorage), nullptr));
    const std::string path = c.Write("copies.pcap");
    const Result r = Sanitize(path);
    ExpectNoPatientByte(path, r);
    EXPECT_GT(r.summary.zeroed[static_cast<int>(ZeroReason::Unseen)], 0u);
    EXPECT_TRUE(ChecksumsValid(path + ".out"));
}

TEST(Sanitizer, BrokenLengthsAndLostFramingLeaveNoValue) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    // A name whose length runs past its PDV; a sequence item longer than its sequence; a PDV
    // longer than its PDU; a PDU of an unknown type before a data set; then a good message.
    Bytes pastPdv = ElemImplicit(0x0010, 0x0010, Str("ZQXWLONGNAME^ZQXWX"));
    // Byte 4 is the low byte of the element's length, behind the four tag bytes. The element now
    // claims 200 bytes while its value has 18.
    pastPdv[4] = 200;
    // The item header is the tag FFFE,E000 in little endian with length 0x40. It claims 64 bytes,
    // but the sequence holds only one short name element after it, so the item's end lies outside
    // its parent.
    Bytes badItem = Cat({ElemImplicit(0x0008, 0x1115, Cat({Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x40, 0, 0, 0},
                                                            ElemImplicit(0x0010, 0x0010, Str("ZQXWINNER"))})),
                         ElemImplicit(0x0010, 0x0020, Str("ZQXWPID2"))});
    Bytes badPdv = PData(1, 2, PatientSet());
    badPdv[9] = 0x7F;
    const Bytes store = Message(1, StoreRq(1, CtStorage, Instance), nullptr);
    const std::vector<Case> cases = {
        {"past the PDV", Cat({store, PData(1, 2, pastPdv)})},
        {"item past its sequence", Cat({store, PData(1, 2, badItem)})},
        {"PDV past its PDU", Cat({store, badPdv})},
        {"unknown PDU", Cat({Bytes{0x09, 0, 0, 0, 0, 20}, Bytes(20, 'Z'), store, PData(1, 2, PatientSet())})},
    };
    for (const Case& k : cases) {
        Capture c;
        c.Open();
        c.Send(0, Association(ImplicitLe));
        c.Send(1, Answer(ImplicitLe));
        // A good message follows each broken part, with a name of its own. Losing step must not
        // let that later name through either.
        c.Send(0, Cat({k.stream, store, PData(1, 2, PatientSet("ZQXWLATER^ZQXWNAME"))}), 16);
        // The position in the list, 0 to 3, keeps the file names apart.
        const std::string path = c.Write(std::string("broken") + std::to_string(&k - cases.data()) + ".pcap");
        const Result r = Sanitize(path);
        SCOPED_TRACE(k.name);
        ExpectNoPatientByte(path, r);
    }
}

TEST(Sanitizer, JoinedMidStreamZeroesUntilABoundaryAndGuessesTheSyntax) {
    // No handshake, no association: the capture starts inside a data set.
    Capture c;
    const Bytes first = PData(1, 0, Cat({PatientSet(), ElemImplicit(0x0020, 0x000D, UidValue("1.2.3.4"))}));
    const Bytes next = Cat({Message(1, StoreRq(2, CtStorage, Instance), nullptr), PData(1, 2, PatientSet("ZQXWTWO^ZQXWNEXT"))});
    // Drops the 6-byte PDU header, the 6-byte PDV header and 18 bytes of data set, so the stream
    // starts 10 bytes into the value of the first element. No length at the front can be believed.
    const Bytes tail(first.begin() + 30, first.end());
    // Without Open there is no SYN and no association either, so neither the stream's start nor
    // its transfer syntax is known. The middle PDV ends the interrupted data set, and a complete
    // message follows.
    c.Send(0, Cat({tail, PData(1, 2, Str("ZQXWENDOFSET")), next}), 100);
    const std::string path = c.Write("joined.pcap");
    const Result r = Sanitize(path);
    ExpectNoPatientByte(path, r);
    // The bytes before the first recognisable boundary count as zeroed for lost framing, not as
    // replaced values.
    EXPECT_GT(r.summary.zeroed[static_cast<int>(ZeroReason::Framing)], 0u);
    // The message after the boundary was read (guessed implicit VR) and only its values replaced.
    const std::string stream = Payloads(path + ".out", 0);
    EXPECT_NE(stream.find("ANONYMOUS"), std::string::npos);
    EXPECT_NE(stream.find(CtStorage), std::string::npos);
}

TEST(Sanitizer, UidsMapToOneReplacementOfTheSameLength) {
    Capture c;
    c.Open();
    c.Send(0, Association(ImplicitLe));
    c.Send(1, Answer(ImplicitLe));
    c.Send(0, Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, PatientSet())}));
    c.Send(1, Message(1, StoreRsp(1, 0, CtStorage), nullptr));
    const std::string path = c.Write("uids.pcap");
    SanitizeOptions how;
    how.uids = true;
    how.key = "a key";
    const Result a = Sanitize(path, how);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.bytes.find(Instance), std::string::npos);
    EXPECT_NE(a.bytes.find(CtStorage), std::string::npos);  // SOP class UIDs stay
    const std::string stream = Payloads(path + ".out", 0);
    const std::size_t at = stream.find("2.25.");
    ASSERT_NE(at, std::string::npos);
    // The replacement is as long as the original, 31 characters here, so the original's length
    // cuts it out of the stream exactly.
    const std::string replacement = stream.substr(at, std::strlen(Instance));
    EXPECT_EQ(replacement.find_first_not_of("0123456789."), std::string::npos) << replacement;
    // The same instance UID stands in the store command and in the data set. A receiver matches
    // the two, so both must get the same replacement.
    EXPECT_NE(stream.find(replacement, at + 1), std::string::npos);  // command and data set agree
    EXPECT_EQ(Sanitize(path, how).bytes, a.bytes);                    // the same key, the same copy
    how.key.clear();
    EXPECT_NE(Sanitize(path, how).bytes, a.bytes);  // a random key
    how.uids = false;
    // Without the option the instance UID is left in the copy.
    EXPECT_NE(Sanitize(path, how).bytes.find(Instance), std::string::npos);
}

TEST(Sanitizer, PixelDataIsZeroedOnlyWhenAsked) {
    Capture c;
    c.zeroChecksums = true;  // as offloaded loopback captures have them: left as they are
    c.Open();
    c.Send(0, Association(ExplicitLe));
    c.Send(1, Answer(ExplicitLe));
    const Bytes pixels(64, 0xAB);
    // The pixel bytes are the last element, 64 times 0xAB, a run that can be searched for as a
    // whole. The name before them must be replaced whether or not pixels are zeroed.
    const Bytes set = Cat({ElemExplicit(0x0010, 0x0010, "PN", Str("ZQXWPIX^ZQXWEL")), ElemExplicit(0x7FE0, 0x0010, "OW", pixels)});
    c.Send(0, Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, set)}));
    const std::string path = c.Write("pixels.pcap");
    const std::string marker(64, '\xAB');
    const Result kept = Sanitize(path);
    ExpectNoPatientByte(path, kept);
    // By default images stay in the copy; only the patient's name goes.
    EXPECT_NE(kept.bytes.find(marker), std::string::npos);
    SanitizeOptions how;
    how.pixels = true;
    const Result zeroed = Sanitize(path, how);
    EXPECT_EQ(zeroed.bytes.find(marker), std::string::npos);
    // Exactly the 64 value bytes are counted, without the tag, VR and length in front of them.
    EXPECT_EQ(zeroed.summary.zeroed[static_cast<int>(ZeroReason::Pixels)], 64u);
    EXPECT_GT(zeroed.summary.checksumsKept, 0u);
    // The zero checksums stayed zero.
    CaptureRecords records;
    // The TCP checksum of these raw IPv4 frames is at 20 + 16 = 36. A computed value here would
    // make a packet look different from its neighbours in the capture.
    records.Walk(path + ".out", [&](CaptureRecord& r) { EXPECT_EQ(LoadBe16(r.frame + 36), 0); }, -1);
}

TEST(Sanitizer, PortsOutsideTheListKeepWhatIsNotAnAssociation) {
    SanitizeOptions how;
    how.ports = "104";  // the captures here use 11112
    Capture dicom;
    dicom.Open();
    dicom.Send(0, Association(ImplicitLe));
    dicom.Send(1, Answer(ImplicitLe));
    dicom.Send(0, Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, PatientSet())}));
    const std::string path = dicom.Write("otherport.pcap");
    // The port is not in the list, but the connection opens with an association request, which is
    // enough to have it sanitised.
    ExpectNoPatientByte(path, Sanitize(path, how));
    Capture other;
    other.Open();
    // Neither direction holds an association, so the marker is meant to survive here and the copy
    // must equal the input byte for byte.
    other.Send(0, Str("GET /ZQXW HTTP/1.0\r\n\r\n"));
    other.Send(1, Str("HTTP/1.0 200 OK\r\n\r\nZQXW"));
    const std::string plain = other.Write("notdicom.pcap");
    const Result kept = Sanitize(plain, how);
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(kept.bytes, ReadAll(plain));
    // Counted per direction, so one connection that is left alone adds two.
    EXPECT_EQ(kept.summary.otherDirections, 2u);
}

TEST(Sanitizer, TheOutputIsPrivateAndNeverReplacedUnasked) {
    Capture c;
    c.Open();
    // A handshake without payload is enough, as this test is about the output file and not its
    // contents.
    const std::string path = c.Write("private.pcap");
    const Result r = Sanitize(path);
    ASSERT_EQ(r.error, "");
    struct stat st {};
    ASSERT_EQ(stat((path + ".out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SanitizeOptions how;
    how.input = path;
    how.output = path + ".out";
    SanitizeSummary summary;
    // The first call created the file and force is off, so the second must fail and leave it.
    EXPECT_NE(SanitizeCapture(how, summary).find("File exists"), std::string::npos);
    how.force = true;
    EXPECT_EQ(SanitizeCapture(how, summary), "");
    // Never through a link, never over the input, never from a pipe.
    const std::string link = path + ".link";
    // A link left by an earlier run would make symlink fail.
    unlink(link.c_str());
    // The link points to a file that does not exist. Opening it carelessly would create the
    // target, which the lstat below checks for.
    ASSERT_EQ(symlink((path + ".target").c_str(), link.c_str()), 0);
    how.force = false;
    how.output = link;
    EXPECT_NE(SanitizeCapture(how, summary), "");
    struct stat none {};
    EXPECT_NE(lstat((path + ".target").c_str(), &none), 0);
    // Force allows replacing an existing file, but not the input: emptying it for writing would
    // destroy the capture before it is read.
    how.output = path;
    how.force = true;
    EXPECT_NE(SanitizeCapture(how, summary).find("the capture being read"), std::string::npos);
    // Force is still on and the output name is new, so the refusal can only come from the input
    // being standard input.
    how.input = "-";
    how.output = path + ".pipe";
    EXPECT_NE(SanitizeCapture(how, summary).find("standard input"), std::string::npos);
}

// IPv6 TCP payload that cannot be read (here: a connection joined in the middle with no PDU in
// it) is zeroed whatever extension headers come before the TCP header, and a fragment loses
// everything after its fixed header.
TEST(Sanitizer, Ipv6PayloadsGoBehindExtensionHeadersAndInFragments) {
    const std::string secret = "ZQXW^FAMILY";
    // Builds one IPv6 datagram with the given headers before TCP. Each pair is a header's type and
    // its bytes without the leading next-header byte, which the loop supplies.
    auto datagram = [&](std::vector<std::pair<std::uint8_t, Bytes>> extensions) {
        Bytes after;
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            // Each header names the one after it and the last names TCP. For types 0 and 60 the
            // fixed header says 0, the first header says 60 and the second says 6.
            after.push_back(i + 1 < extensions.size() ? extensions[i + 1].first : 6);
            after.insert(after.end(), extensions[i].second.begin(), extensions[i].second.end());
        }
        // A 20-byte TCP header from port 40000 to port 104 with sequence number 1, PSH and ACK,
        // and a zero checksum.
        const Bytes tcp = {0x9c, 0x40, 0x00, 0x68, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
        after.insert(after.end(), tcp.begin(), tcp.end());
        after.insert(after.end(), secret.begin(), secret.end());
        Bytes d = {0x60, 0, 0, 0};
        Put16(d, static_cast<std::uint16_t>(after.size()), true);
        d.push_back(extensions.empty() ? 6 : extensions[0].first);
        d.push_back(64);
        for (int i = 0; i < 2; ++i) {
            const Bytes address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(1 + 6 * i)};
            d.insert(d.end(), address.begin(), address.end());
        }
        d.insert(d.end(), after.begin(), after.end());
        return d;
    };
    // With the next-header byte in front this makes 8 bytes. The first zero is the length field,
    // meaning no further units of 8, and the rest are one-byte padding options.
    const Bytes options(7, 0);                          // destination options, 8 bytes in all
    // After a reserved byte, the 16-bit field 0x0001 has offset 0 and the more-fragments bit set;
    // the last four bytes are the identification, 9.
    const Bytes firstFragment = {0, 0, 1, 0, 0, 0, 9};  // offset 0, more fragments
    Bytes file;
    Put32(file, 0xA1B2C3D4, false);
    Put16(file, 2, false);
    Put16(file, 4, false);
    Put32(file, 0, false);
    Put32(file, 0, false);
    Put32(file, 65535, false);
    Put32(file, 101, false);
    // No extension, destination options, hop-by-hop followed by destination options, and a first
    // fragment: TCP starts at 40, 48, 56 and, behind the fragment header, 48.
    for (const Bytes& d : {datagram({}), datagram({{60, options}}), datagram({{0, options}, {60, options}}),
                           datagram({{44, firstFragment}})}) {
        Put32(file, 1700000000, false);
        Put32(file, 0, false);
        Put32(file, static_cast<std::uint32_t>(d.size()), false);
        Put32(file, static_cast<std::uint32_t>(d.size()), false);
        file.insert(file.end(), d.begin(), d.end());
    }
    const std::string path = ::testing::TempDir() + "ipv6-extensions.pcap";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const Result r = Sanitize(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.bytes.size(), file.size());
    EXPECT_EQ(r.bytes.find("ZQXW"), std::string::npos);
    EXPECT_EQ(r.bytes.find("FAMILY"), std::string::npos);
    // One per datagram, so none of the four header chains was passed over.
    EXPECT_EQ(r.summary.changedPackets, 4u);
}

// An IPv6 connection is followed as an IPv4 one is: its values are overwritten in place and a
// valid checksum is recomputed over the IPv6 pseudo-header (behind an extension header too); zero
// checksums stay zero.
TEST(Sanitizer, Ipv6ConnectionsAreSanitisedInPlace) {
    // Runs all four combinations of extension header and checksum, because the extension moves the
    // TCP header and with it the place of the checksum.
    for (const bool extension : {false, true}) {
        for (const bool zero : {false, true}) {
            Capture c;
            c.ipv6 = true;
            c.destinationOptions = extension;
            c.zeroChecksums = zero;
            c.Open();
            c.Send(0, Association(ImplicitLe), 3);
            c.Send(1, Answer(ImplicitLe));
            c.Send(0, Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, PatientSet())}), 50);
            c.Send(1, Message(1, StoreRsp(1, 0, CtStorage), nullptr));
            const std::string path = c.Write(std::string("ipv6-") + (extension ? "options" : "plain") +
                                             (zero ? "-zero" : "") + ".pcap");
            SCOPED_TRACE(path);
            const Result r = Sanitize(path);
            ExpectNoPatientByte(path, r);
            EXPECT_EQ(Records(path + ".out"), Records(path));
            EXPECT_EQ(r.bytes.size(), ReadAll(path).size());
            // Both directions together count as one connection, also behind an extension header.
            EXPECT_EQ(r.summary.dicomConnections, 1u);
            EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::PersonName)], 1u);
            EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::UserIdentity)], 1u);
            const std::string stream = Payloads(path + ".out", 0);
            EXPECT_NE(stream.find("ANONYMOUS"), std::string::npos);
            EXPECT_NE(stream.find(CtStorage), std::string::npos);
            if (zero) {
                EXPECT_TRUE(ChecksumsZero(path + ".out"));
                EXPECT_GT(r.summary.checksumsKept, 0u);
            } else {
                // The input is checked first, so that valid checksums in the copy are known to
                // have been recomputed from valid ones.
                EXPECT_TRUE(ChecksumsValid(path));
                EXPECT_TRUE(ChecksumsValid(path + ".out"));
                EXPECT_EQ(r.summary.checksumsKept, 0u);
            }
        }
    }
}

// A recording without images keeps an IPv6 record's wire length but not all of its payload: the
// left-out bytes count as zeros, so the stream stays in step and the next message is read too.
TEST(Sanitizer, Ipv6RecordingsWithoutImagesStayInStep) {
    Capture c;
    c.ipv6 = true;
    // Link type 101 is raw IP of either version, so the reader has to take the version from the
    // packet itself.
    c.linkType = 101;
    c.Open();
    c.Send(0, Association(ImplicitLe));
    c.Send(1, Answer(ImplicitLe));
    const Bytes pixels(3000, 0xAB);
    const Bytes set = Cat({ElemImplicit(0x0010, 0x0010, Str("ZQXWPIX^ZQXWEL")), ElemImplicit(0x7FE0, 0x0010, pixels)});
    const Bytes first = Cat({Message(1, StoreRq(1, CtStorage, Instance), nullptr), PData(1, 2, set)});
    // The cut is larger than the whole message, so it travels in one segment, the only one CutLast
    // can shorten.
    c.Send(0, first, 4000);
    // Leaves out the last 2500 bytes, all of them pixels: the name and the first 500 pixel bytes
    // stay in the record.
    c.CutLast(first.size() - 2500);
    c.Send(1, Message(1, StoreRsp(1, 0, CtStorage), nullptr));
    // Its sequence number follows the full wire length of the shortened segment. Counting only
    // captured bytes would put it 2500 bytes off.
    c.Send(0, Cat({Message(1, StoreRq(3, CtStorage, Instance), nullptr), PData(1, 2, PatientSet("ZQXWNEXT^ZQXWONE"))}));
    const std::string path = c.Write("ipv6-recording.pcap");
    const Result r = Sanitize(path);
    ExpectNoPatientByte(path, r);
    EXPECT_EQ(r.bytes.size(), ReadAll(path).size());
    // One name from each message; the second is found only if the missing bytes were counted.
    EXPECT_EQ(r.summary.values[static_cast<int>(ValueKind::PersonName)], 2u);
    // A shortened record must not be taken for lost framing, which would zero the stream up to the
    // next boundary.
    EXPECT_EQ(r.summary.zeroed[static_cast<int>(ZeroReason::Framing)], 0u);
}

}  // namespace
}  // namespace lt::test
