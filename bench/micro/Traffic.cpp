/*
 * Builds synthetic DICOM traffic in memory: association, release and P-DATA-TF PDUs, command sets
 * and a CT data set, and the TCP segments that carry them. Small writers append fields to a byte
 * vector, and nested items are built inside out because a length precedes its value. A
 * Conversation then cuts such bytes into segments, keeping one sequence number per side, so its
 * calls must follow the order of the connection: handshake, sends, close. The segments point into
 * the caller's bytes and do not own them. Advance lets a finished round be replayed as the
 * continuation of the same stream.
 */
#include "micro/Traffic.h"

#include <algorithm>

namespace lt::bench {

namespace {

void Be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void Be32(Bytes& b, std::uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}

void Le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Le32(Bytes& b, std::uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// Overwrites four bytes that must already be there; Finish uses it once the final size is known.
void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// An item or sub-item with a 16-bit length: type, reserved, length, value.
void Item(Bytes& b, std::uint8_t type, const Bytes& value) {
    b.push_back(type);
    b.push_back(0);
    // The length field has 16 bits, so a value must stay below 65536 bytes.
    Be16(b, static_cast<std::uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

void AeTitle(Bytes& b, std::string_view ae) {
    // The field is exactly 16 bytes wide: a shorter title is filled up with blanks, a longer one
    // is cut.
    for (std::size_t i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(i < ae.size() ? ae[i] : ' '));
}

// Type, reserved, length to be filled, protocol version, reserved, called and calling AE, reserved.
Bytes AssociateHead(std::uint8_t type, std::string_view calling, std::string_view called) {
    Bytes b{type, 0, 0, 0, 0, 0};
    Be16(b, 1);
    Be16(b, 0);
    // The called title goes first on the wire, the reverse of the parameter order.
    AeTitle(b, called);
    AeTitle(b, calling);
    b.insert(b.end(), 32, 0);
    Item(b, 0x10, Text("1.2.840.10008.3.1.1.1"));
    return b;
}

void UserInformation(Bytes& b) {
    Bytes ui;
    Bytes max;
    // Announces the same MaxPdu that AppendPData splits by, so the P-DATA that follows keeps to
    // the negotiated limit.
    Be32(max, MaxPdu);
    Item(ui, 0x51, max);
    Item(ui, 0x52, Text("1.2.826.0.1.3680043.2.1143.107.104.103.115.2.8.4"));
    Item(ui, 0x55, Text("LT_BENCH"));
    Item(b, 0x50, ui);
}

Bytes Finish(Bytes b) {
    // The PDU length leaves out the 6 bytes of type, reserved byte and length itself: a PDU of 10
    // bytes carries 4.
    PutBe32(b, 2, static_cast<std::uint32_t>(b.size() - 6));
    return b;
}

// Implicit VR little endian element; values of odd length are padded as DICOM requires.
void Element(Bytes& b, std::uint16_t group, std::uint16_t element, const Bytes& value, std::uint8_t pad) {
    Le16(b, group);
    Le16(b, element);
    // The length written includes the pad byte, so a 17-byte UID is announced as 18. Without that,
    // a reader would take the pad for the start of the next element.
    const std::size_t len = value.size() + (value.size() & 1);
    Le32(b, static_cast<std::uint32_t>(len));
    b.insert(b.end(), value.begin(), value.end());
    if (value.size() & 1) b.push_back(pad);
}

void Uid(Bytes& b, std::uint16_t element, std::string_view uid) { Element(b, 0x0000, element, Text(uid), 0); }

void Us(Bytes& b, std::uint16_t element, std::uint16_t v) {
    Bytes value;
    Le16(value, v);
    Element(b, 0x0000, element, value, 0);
}

// Prefixes the command elements with their group length (0000,0000) UL.
Bytes WithGroupLength(const Bytes& body) {
    Bytes b;
    Bytes len;
    // Counts only the bytes after the group length element, so the body has to be complete before
    // this is called.
    Le32(len, static_cast<std::uint32_t>(body.size()));
    Element(b, 0x0000, 0x0000, len, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Explicit VR little endian element with a 16-bit length.
void Explicit(Bytes& b, std::uint16_t group, std::uint16_t element, const char* vr, std::string_view value,
              std::uint8_t pad = ' ') {
    Le16(b, group);
    Le16(b, element);
    b.push_back(static_cast<std::uint8_t>(vr[0]));
    b.push_back(static_cast<std::uint8_t>(vr[1]));
    // "Bench^Patient" has 13 characters and is written with length 14 and a trailing blank; UIDs
    // pass 0 as the pad instead.
    Le16(b, static_cast<std::uint32_t>(value.size() + (value.size() & 1)));
    b.insert(b.end(), value.begin(), value.end());
    if (value.size() & 1) b.push_back(pad);
}

void ExplicitUs(Bytes& b, std::uint16_t group, std::uint16_t element, std::uint16_t v) {
    Le16(b, group);
    Le16(b, element);
    b.push_back('U');
    b.push_back('S');
    Le16(b, 2);
    Le16(b, v);
}

}  // namespace

Bytes AssociateRq(std::string_view calling, std::string_view called, const std::vector<std::string>& abstracts) {
    Bytes b = AssociateHead(0x01, calling, called);
    std::uint8_t id = 1;
    for (const std::string& abstract : abstracts) {
        Bytes pc{id, 0, 0, 0};
        Item(pc, 0x30, Text(abstract));
        Item(pc, 0x40, Text(ExplicitLittle));
        Item(pc, 0x40, Text(ImplicitLittle));
        Item(b, 0x20, pc);
        // Presentation context IDs are odd: 1, 3, 5. AssociateAc counts the same way, so its
        // answers match the proposals by position; 128 contexts use up the IDs to 255.
        id = static_cast<std::uint8_t>(id + 2);
    }
    UserInformation(b);
    return Finish(std::move(b));
}

Bytes AssociateAc(std::string_view calling, std::string_view called, std::size_t contexts) {
    Bytes b = AssociateHead(0x02, calling, called);
    for (std::size_t i = 0; i < contexts; ++i) {
        Bytes pc{static_cast<std::uint8_t>(1 + 2 * i), 0, 0, 0};  // ID, reserved, result 0 (acceptance), reserved
        // Accepts the explicit VR syntax out of the two offered, which is the encoding CtDataSet
        // writes.
        Item(pc, 0x40, Text(ExplicitLittle));
        Item(b, 0x21, pc);
    }
    UserInformation(b);
    return Finish(std::move(b));
}

Bytes ReleaseRq() { return {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }
Bytes ReleaseRp() { return {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }

// Appends value as one or more PDUs with a single PDV each. It adds to out, so a command and its
// data set can be chained in one buffer.
void AppendPData(Bytes& out, std::uint8_t pcId, bool command, const Bytes& value) {
    const std::size_t maxData = MaxPdu - 6;  // PDU length covers the PDV length field, ID and control byte
    std::size_t at = 0;
    // The body runs at least once, so an empty value still yields one fragment, marked as the
    // last.
    do {
        const std::size_t n = std::min(maxData, value.size() - at);
        const bool last = at + n == value.size();
        out.push_back(0x04);
        out.push_back(0);
        Be32(out, static_cast<std::uint32_t>(n + 6));
        Be32(out, static_cast<std::uint32_t>(n + 2));
        out.push_back(pcId);
        // Bit 0 marks a command fragment, bit 1 the last one: a command in one piece gets 3, a
        // data set fragment with more to come gets 0. A value of exactly maxData bytes ends in its
        // first PDU.
        out.push_back(static_cast<std::uint8_t>((command ? 1 : 0) | (last ? 2 : 0)));
        out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(at),
                   value.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < value.size());
}

Bytes StoreRq(std::uint16_t messageId, std::string_view instanceUid) {
    Bytes b;
    Uid(b, 0x0002, CtImageStorage);
    Us(b, 0x0100, 0x0001);
    Us(b, 0x0110, messageId);
    Us(b, 0x0700, 0x0000);
    // Any data set type other than 0x0101 announces a data set, so the caller has to append one
    // after this command.
    Us(b, 0x0800, 0x0000);
    Uid(b, 0x1000, instanceUid);
    return WithGroupLength(b);
}

Bytes StoreRsp(std::uint16_t messageId, std::string_view instanceUid) {
    Bytes b;
    Uid(b, 0x0002, CtImageStorage);
    Us(b, 0x0100, 0x8001);
    // A response names the request it answers in (0000,0120), where the request carries its own ID
    // in (0000,0110); both must get the same messageId. The command field is the request's with
    // the top bit set.
    Us(b, 0x0120, messageId);
    Us(b, 0x0800, 0x0101);
    Us(b, 0x0900, 0x0000);
    Uid(b, 0x1000, instanceUid);
    return WithGroupLength(b);
}

Bytes EchoRq(std::uint16_t messageId) {
    Bytes b;
    Uid(b, 0x0002, Verification);
    Us(b, 0x0100, 0x0030);
    Us(b, 0x0110, messageId);
    Us(b, 0x0800, 0x0101);
    return WithGroupLength(b);
}

Bytes EchoRsp(std::uint16_t messageId) {
    Bytes b;
    Uid(b, 0x0002, Verification);
    Us(b, 0x0100, 0x8030);
    Us(b, 0x0120, messageId);
    Us(b, 0x0800, 0x0101);
    Us(b, 0x0900, 0x0000);
    return WithGroupLength(b);
}

Bytes CtDataSet(std::string_view instanceUid, std::size_t pixelBytes) {
    Bytes b;
    Explicit(b, 0x0008, 0x0005, "CS", "ISO_IR 100");
    Explicit(b, 0x0008, 0x0016, "UI", CtImageStorage, 0);
    Explicit(b, 0x0008, 0x0018, "UI", instanceUid, 0);
    Explicit(b, 0x0008, 0x0020, "DA", "20261220");
    Explicit(b, 0x0008, 0x0050, "SH", "A1000042");
    Explicit(b, 0x0008, 0x0060, "CS", "CT");
    Explicit(b, 0x0010, 0x0010, "PN", "Bench^Patient");
    Explicit(b, 0x0010, 0x0020, "LO", "P1000042");
    Explicit(b, 0x0020, 0x000D, "UI", "2.25.3141592653589793238462643383.9.1.1", 0);
    Explicit(b, 0x0020, 0x000E, "UI", "2.25.3141592653589793238462643383.9.2.1", 0);
    ExplicitUs(b, 0x0028, 0x0010, 16);
    ExplicitUs(b, 0x0028, 0x0011, static_cast<std::uint16_t>(pixelBytes / 32));
    ExplicitUs(b, 0x0028, 0x0100, 16);
    // (7FE0,0010) OW: reserved bytes and a 32-bit length.
    Le16(b, 0x7FE0);
    Le16(b, 0x0010);
    b.push_back('O');
    b.push_back('W');
    // OW has two reserved bytes before a 32-bit length, which is why Explicit with its 16-bit
    // length cannot write the pixels.
    Le16(b, 0);
    Le32(b, static_cast<std::uint32_t>(pixelBytes));
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < pixelBytes; ++i) {
        // A generator with a fixed seed gives the same pixels on each run. The byte comes from
        // bits 16 to 23, as the lowest bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    return b;
}

Conversation::Conversation(std::uint16_t clientPort) {
    port[0] = clientPort;
    port[1] = 11112;
    seq[0] = 1000;
    seq[1] = 5000;
}

// Stamps the side's current sequence number without moving it; the callers advance seq after
// adding the segment.
TcpSegment Conversation::Segment(int side, std::uint8_t flags, double time) const {
    TcpSegment s;
    s.time = time;
    s.srcIp = ip[side];
    s.dstIp = ip[1 - side];
    s.srcPort = port[side];
    s.dstPort = port[1 - side];
    s.seq = seq[side];
    s.flags = flags;
    s.window = 512;
    return s;
}

void Conversation::Handshake(double time) {
    segs.push_back(Segment(0, TcpSyn, time));
    // A SYN takes up one sequence number, so the first data bytes are at 1001 for the client and
    // 5001 for the server.
    ++seq[0];
    segs.push_back(Segment(1, TcpSyn | TcpAck, time));
    ++seq[1];
    segs.push_back(Segment(0, TcpAck, time));
}

// Cuts bytes into segments of at most mss, which must be above zero for the loop to end. Empty
// input adds nothing.
void Conversation::Send(int side, const Bytes& bytes, std::uint32_t mss, double time) {
    std::size_t at = 0;
    int unacked = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(mss, bytes.size() - at);
        TcpSegment s = Segment(side, TcpAck, time);
        // Points into the caller's buffer, which must stay alive and unchanged in size for as long
        // as the segments are used.
        s.payload = bytes.data() + at;
        s.payloadLen = static_cast<std::int32_t>(n);
        segs.push_back(s);
        seq[side] += static_cast<std::uint32_t>(n);
        at += n;
        // The other side acknowledges every second segment and the end of the data: 3000 bytes at
        // 1448 give segments of 1448, 1448 and 104, with ACKs after the second and the third.
        if (++unacked == 2 || at == bytes.size()) {
            segs.push_back(Segment(1 - side, TcpAck, time));
            unacked = 0;
        }
    }
}

void Conversation::Close(double time) {
    segs.push_back(Segment(0, TcpFin | TcpAck, time));
    // A FIN takes up one sequence number as well, so the closing ACK is sent from the number after
    // it.
    ++seq[0];
    segs.push_back(Segment(1, TcpFin | TcpAck, time));
    ++seq[1];
    segs.push_back(Segment(0, TcpAck, time));
}

std::vector<TcpSegment> Conversation::TakeSegments() {
    std::vector<TcpSegment> out;
    // Empties the list but keeps the sequence numbers, so a later Send carries on where the taken
    // segments ended.
    out.swap(segs);
    return out;
}

void Advance(std::vector<TcpSegment>& round, const std::uint32_t length[2], double seconds) {
    for (TcpSegment& s : round) {
        // length holds the payload bytes each side sends in a round. Pure ACKs move with their
        // sender too, and the unsigned sum wraps at 32 bits as TCP sequence numbers do.
        s.seq += length[s.srcIp == ClientIp ? 0 : 1];
        s.time += seconds;
    }
}

}  // namespace lt::bench
