/*
 * Builds DICOM traffic byte by byte and plays it into a DicomDecoder as TCP segments, so that
 * tests can compare the rows that come out. Element helpers make up command sets, which Message
 * wraps in P-DATA PDUs; the association builders work from the inside out, since an enclosing
 * length can be written only once its content is finished. Wire keeps address, port, sequence
 * number and window for both sides, and its methods share them, so the order of calls is the order
 * on the line. TakeRows then collects the rows, for live traffic and capture files alike.
 */
#include "decoder/Builders.h"

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"

namespace lt::test {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void Put16(Bytes& b, std::uint16_t v, bool big) {
    if (big) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    } else {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

void Put32(Bytes& b, std::uint32_t v, bool big) {
    if (big) {
        Put16(b, static_cast<std::uint16_t>(v >> 16), true);
        Put16(b, static_cast<std::uint16_t>(v), true);
    } else {
        Put16(b, static_cast<std::uint16_t>(v), false);
        Put16(b, static_cast<std::uint16_t>(v >> 16), false);
    }
}

// Command sets are in implicit VR little endian whatever transfer syntax was agreed, so this form
// has no byte order to choose.
Bytes ElemImplicit(std::uint16_t g, std::uint16_t e, const Bytes& value) {
    Bytes b;
    Put16(b, g, false);
    Put16(b, e, false);
    Put32(b, static_cast<std::uint32_t>(value.size()), false);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes ElemExplicit(std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& value, bool big) {
    static const std::string shortVrs = "AE AS AT CS DA DS DT FL FD IS LO LT PN SH SL SS ST TM UI UL US";
    Bytes b;
    Put16(b, g, big);
    Put16(b, e, big);
    b.push_back(static_cast<std::uint8_t>(vr[0]));
    b.push_back(static_cast<std::uint8_t>(vr[1]));
    // A plain text search is enough: a pair of letters that crosses two entries would contain the
    // blank between them, so a two-letter VR matches whole entries only.
    if (shortVrs.find(vr) != std::string::npos) {
        Put16(b, static_cast<std::uint16_t>(value.size()), big);
    } else {
        Put16(b, 0, big);
        Put32(b, static_cast<std::uint32_t>(value.size()), big);
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes Str(const std::string& s, bool pad) {
    Bytes b(s.begin(), s.end());
    // Without pad an odd length stays odd, for tests that need such a value.
    if (pad && b.size() % 2) b.push_back(' ');
    return b;
}

Bytes UidValue(const std::string& s) {
    Bytes b(s.begin(), s.end());
    if (b.size() % 2) b.push_back(0);
    return b;
}

Bytes US(std::uint16_t v) {
    Bytes b;
    Put16(b, v, false);
    return b;
}

Bytes UL(std::uint32_t v) {
    Bytes b;
    Put32(b, v, false);
    return b;
}

Bytes Command(const Bytes& elements) {
    // The group length counts the bytes behind its own element. For EchoRq that is 26 for the
    // padded Verification UID and three times 10 for the numbers, 56 in all.
    return Cat({ElemImplicit(0x0000, 0x0000, UL(static_cast<std::uint32_t>(elements.size()))), elements});
}

Bytes EchoRq(std::uint16_t id) {
    return Command(Cat({ElemImplicit(0, 0x0002, UidValue(Verification)),
                        ElemImplicit(0, 0x0100, US(0x0030)), ElemImplicit(0, 0x0110, US(id)),
                        ElemImplicit(0, 0x0800, US(0x0101))}));
}

Bytes EchoRsp(std::uint16_t id, std::uint16_t status) {
    return Command(Cat({ElemImplicit(0, 0x0002, UidValue(Verification)),
                        ElemImplicit(0, 0x0100, US(0x8030)), ElemImplicit(0, 0x0120, US(id)),
                        ElemImplicit(0, 0x0800, US(0x0101)), ElemImplicit(0, 0x0900, US(status))}));
}

Bytes StoreRq(std::uint16_t id, const std::string& sopClass, const std::string& sopInstance) {
    return Command(Cat({ElemImplicit(0, 0x0002, Str(sopClass)), ElemImplicit(0, 0x0100, US(0x0001)),
                        ElemImplicit(0, 0x0110, US(id)), ElemImplicit(0, 0x0700, US(0)),
                        ElemImplicit(0, 0x0800, US(0x0000)), ElemImplicit(0, 0x1000, Str(sopInstance))}));
}

Bytes StoreRsp(std::uint16_t id, std::uint16_t status, const std::string& sopClass) {
    return Command(Cat({ElemImplicit(0, 0x0002, Str(sopClass)), ElemImplicit(0, 0x0100, US(0x8001)),
                        ElemImplicit(0, 0x0120, US(id)), ElemImplicit(0, 0x0800, US(0x0101)),
                        ElemImplicit(0, 0x0900, US(status))}));
}

Bytes FindRq(std::uint16_t id, const std::string& sopClass) {
    return Command(Cat({ElemImplicit(0, 0x0002, Str(sopClass)), ElemImplicit(0, 0x0100, US(0x0020)),
                        ElemImplicit(0, 0x0110, US(id)), ElemImplicit(0, 0x0700, US(0)),
                        ElemImplicit(0, 0x0800, US(0x0000))}));
}

Bytes FindRsp(std::uint16_t id, std::uint16_t status, bool withData) {
    return Command(Cat({ElemImplicit(0, 0x0002, Str(StudyFind)), ElemImplicit(0, 0x0100, US(0x8020)),
                        ElemImplicit(0, 0x0120, US(id)), ElemImplicit(0, 0x0800, US(withData ? 0x0000 : 0x0101)),
                        ElemImplicit(0, 0x0900, US(status))}));
}

namespace {

Bytes UidItem(std::uint8_t type, const std::string& uid) {
    Bytes b{type, 0};
    // UIDs in association items are not padded; the length is the exact number of characters, odd
    // or even.
    Put16(b, static_cast<std::uint16_t>(uid.size()), true);
    b.insert(b.end(), uid.begin(), uid.end());
    return b;
}

Bytes Ae(const std::string& ae) {
    std::string s = ae;
    // The field is always 16 bytes: "ARCHIVE" gets nine blanks, and a longer title is cut.
    s.resize(16, ' ');
    return Bytes(s.begin(), s.end());
}

Bytes UserInfo(std::uint32_t maxPdu, const std::string& implUid, const std::string& version, const Bytes& extra) {
    // The maximum length comes first, directly behind the item's header.
    // RequestWithoutMaximumLengthShowsZero steps back 4 bytes from it and relies on this order.
    Bytes sub{0x51, 0, 0, 4};
    Put32(sub, maxPdu, true);
    sub = Cat({sub, UidItem(0x52, implUid), UidItem(0x55, version), extra});
    Bytes b{0x50, 0};
    Put16(b, static_cast<std::uint16_t>(sub.size()), true);
    return Cat({b, sub});
}

Bytes AssociateHeader(std::uint8_t type, const std::string& called, const std::string& calling, const Bytes& items) {
    // Protocol version 1 and two reserved bytes, then 16 bytes for each AE title and 32 reserved
    // ones: the items start at byte 68 of the body.
    Bytes body{0, 1, 0, 0};
    body = Cat({body, Ae(called), Ae(calling), Bytes(32, 0), items});
    Bytes b{type, 0};
    Put32(b, static_cast<std::uint32_t>(body.size()), true);
    return Cat({b, body});
}

}  // namespace

Bytes UserIdentityItem(std::uint8_t type, const std::string& primary, const std::string& secondary) {
    Bytes content{type, 0};
    Put16(content, static_cast<std::uint16_t>(primary.size()), true);
    content.insert(content.end(), primary.begin(), primary.end());
    // The second length is written even for an empty secondary field, as 0.
    Put16(content, static_cast<std::uint16_t>(secondary.size()), true);
    content.insert(content.end(), secondary.begin(), secondary.end());
    Bytes b{0x58, 0};
    Put16(b, static_cast<std::uint16_t>(content.size()), true);
    return Cat({b, content});
}

Bytes AssociateRq(const std::string& called, const std::string& calling, const std::vector<Pc>& pcs,
                  std::uint32_t maxPdu, const Bytes& extraUserItems) {
    Bytes items = UidItem(0x10, "1.2.840.10008.3.1.1.1");
    for (const Pc& pc : pcs) {
        Bytes content{pc.id, 0, 0, 0};
        content = Cat({content, UidItem(0x30, pc.abstractSyntax)});
        // Transfer syntaxes keep the caller's order, which is the order shown as proposed.
        for (const std::string& ts : pc.transferSyntaxes) content = Cat({content, UidItem(0x40, ts)});
        Bytes item{0x20, 0};
        Put16(item, static_cast<std::uint16_t>(content.size()), true);
        items = Cat({items, item, content});
    }
    items = Cat({items, UserInfo(maxPdu, "1.2.3.4.5", "TESTSCU", extraUserItems)});
    return AssociateHeader(1, called, calling, items);
}

Bytes AssociateAc(const std::string& called, const std::string& calling, const std::vector<PcAnswer>& pcs,
                  std::uint32_t maxPdu) {
    Bytes items = UidItem(0x10, "1.2.840.10008.3.1.1.1");
    for (const PcAnswer& pc : pcs) {
        // The acceptor's result sits in the third byte, which the request leaves 0.
        Bytes content{pc.id, 0, pc.result, 0};
        // A transfer syntax is written for refused contexts too, so the decoder has to go by the
        // result.
        content = Cat({content, UidItem(0x40, pc.transferSyntax)});
        Bytes item{0x21, 0};
        Put16(item, static_cast<std::uint16_t>(content.size()), true);
        items = Cat({items, item, content});
    }
    // Implementation UID and name differ from those of the request, so a mix-up of the two sides
    // shows in the tests.
    items = Cat({items, UserInfo(maxPdu, "1.2.3.4.6", "TESTSCP", {})});
    return AssociateHeader(2, called, calling, items);
}

Bytes AssociateRj(std::uint8_t result, std::uint8_t source, std::uint8_t reason) {
    return {3, 0, 0, 0, 0, 4, 0, result, source, reason};
}

Bytes ReleaseRq() { return {5, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }
Bytes ReleaseRp() { return {6, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }
Bytes Abort(std::uint8_t source, std::uint8_t reason) { return {7, 0, 0, 0, 0, 4, 0, 0, source, reason}; }

Bytes PData(std::uint8_t pcId, std::uint8_t control, const Bytes& value) {
    Bytes pdv;
    // Two lengths are nested. The inner one counts the context id and control byte too, the outer
    // one also the inner length field: a command of 68 bytes gives 70 and 74.
    Put32(pdv, static_cast<std::uint32_t>(value.size() + 2), true);
    pdv.push_back(pcId);
    pdv.push_back(control);
    pdv.insert(pdv.end(), value.begin(), value.end());
    Bytes b{4, 0};
    Put32(b, static_cast<std::uint32_t>(pdv.size()), true);
    return Cat({b, pdv});
}

Bytes Message(std::uint8_t pcId, const Bytes& command, const Bytes* dataSet) {
    // Control bit 0 marks a command and bit 1 the last fragment: 3 is a whole command, 2 a whole
    // data set. Both go out on the same context.
    Bytes b = PData(pcId, 3, command);
    if (dataSet) b = Cat({b, PData(pcId, 2, *dataSet)});
    return b;
}

Wire::Wire(DicomDecoder& d, std::uint16_t serverPort, std::uint16_t clientPort) : decoder(d) {
    ip[0] = IpAddress::FromV4(10, 0, 0, 1);
    ip[1] = IpAddress::FromV4(10, 0, 0, 2);
    port[0] = clientPort;
    port[1] = serverPort;
}

// Describes a segment without advancing the sequence number; callers do that after feeding it. The
// payload is passed as a pointer, so the bytes must stay alive until Feed returns.
TcpSegment Wire::Segment(int side, std::uint8_t flags, const std::uint8_t* payload, std::size_t n) const {
    TcpSegment s;
    s.time = time;
    s.srcIp = ip[side];
    s.dstIp = ip[1 - side];
    s.srcPort = port[side];
    s.dstPort = port[1 - side];
    s.seq = seq[side];
    s.flags = flags;
    s.window = window[side];
    s.payload = payload;
    s.payloadLen = static_cast<std::int32_t>(n);
    return s;
}

void Wire::Feed(const TcpSegment& s) {
    TcpTracker::Hold guard(decoder);
    decoder.ProcessSegment(s);
}

void Wire::Syn() {
    Feed(Segment(0, TcpSyn, nullptr, 0));
    // A SYN takes up one sequence number, as a FIN does, so the first data byte comes one later.
    ++seq[0];
}

void Wire::SynAck() {
    Feed(Segment(1, TcpSyn | TcpAck, nullptr, 0));
    ++seq[1];
}

void Wire::Handshake() {
    Syn();
    SynAck();
    Feed(Segment(0, TcpAck, nullptr, 0));
}

void Wire::Send(int side, const Bytes& bytes, std::size_t segment) {
    // Cuts the bytes into pieces of at most segment, which must not be 0 or the loop would never
    // end: 3,000 bytes at 1,460 go out as 1,460, 1,460 and 80. Empty input sends nothing.
    for (std::size_t at = 0; at < bytes.size(); at += segment) {
        const std::size_t n = std::min(segment, bytes.size() - at);
        Feed(Segment(side, TcpAck, bytes.data() + at, n));
        seq[side] += static_cast<std::uint32_t>(n);
    }
}

// Moves the sequence number on without feeding anything, so the next Send leaves a gap of n bytes
// for the decoder.
void Wire::Lose(int side, std::size_t n) { seq[side] += static_cast<std::uint32_t>(n); }

void Wire::Window(int side, std::uint16_t w) {
    window[side] = w;
    // The new window travels on a segment without data, so no sequence number is used.
    Feed(Segment(side, TcpAck, nullptr, 0));
}

void Wire::Fin(int side) {
    Feed(Segment(side, TcpFin | TcpAck, nullptr, 0));
    ++seq[side];
}

void Wire::Rst(int side) { Feed(Segment(side, TcpRst, nullptr, 0)); }

void Wire::Close() {
    Fin(0);
    Fin(1);
}

std::vector<std::unique_ptr<MsgRow>> TakeRows(DicomDecoder& decoder) {
    std::vector<std::unique_ptr<MsgRow>> rows;
    TcpTracker::Hold guard(decoder);
    decoder.TakeRows(rows);
    return rows;
}

std::vector<std::unique_ptr<MsgRow>> ReadFixture(const std::string& name, const std::string& ports) {
    return ReadCaptureFile(std::string(LT_FIXTURE_DIR) + "/" + name, ports);
}

std::vector<std::unique_ptr<MsgRow>> ReadCaptureFile(const std::string& path, const std::string& ports) {
    DicomDecoder decoder;
    decoder.SetPortFilter(ports);
    {
        // Feed and reader live in a block of their own and are gone before the check for missing
        // answers below.
        TrackerFeed feed(decoder);
        FrameReader frames(feed);
        const std::string error = frames.ReadFile(path, [] { return false; });
        // Marks the test as failed but goes on, so the rows read up to the error are still
        // returned.
        if (!error.empty()) ADD_FAILURE() << path << ": " << error;
    }
    {
        TcpTracker::Hold guard(decoder);
        // The end of the capture is taken as the present time, not the clock, so the result does
        // not depend on when the test runs.
        decoder.NoAnswerCheck(decoder.lastTime);
    }
    return TakeRows(decoder);
}

// One line per row, for failure messages. Times and durations are left out, and the kind appears
// as its number.
std::string Summary(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    std::string s;
    for (const auto& r : rows) {
        s += r->cols[ColNum] + " | " + r->cols[ColCommand] + " | " + r->cols[ColStatus] + " | " + r->cols[ColSopClass] +
             " | " + r->cols[ColPatient] + " | " + r->cols[ColStudy] + " | " + r->cols[ColSize] + " | kind " +
             std::to_string(static_cast<int>(r->kind)) + "\n";
    }
    return s;
}

}  // namespace lt::test
