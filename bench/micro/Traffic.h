// Wire-format builders for the micro-benchmarks: Upper Layer PDUs, DIMSE command sets, a small
// CT data set, and the TCP segments that carry a conversation between two fixed endpoints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet/Packet.h"

namespace lt::bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* CtImageStorage = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* Verification = "1.2.840.10008.1.1";
inline constexpr const char* ExplicitLittle = "1.2.840.10008.1.2.1";
inline constexpr const char* ImplicitLittle = "1.2.840.10008.1.2";
inline constexpr std::uint32_t MaxPdu = 16384;  // dcmtk's default maximum PDU length

// A-ASSOCIATE-RQ proposing one context per abstract syntax (IDs 1, 3, 5, ...), each with
// explicit and implicit VR little endian; the matching A-ASSOCIATE-AC accepts every context
// with explicit VR little endian.
Bytes AssociateRq(std::string_view calling, std::string_view called, const std::vector<std::string>& abstracts);
Bytes AssociateAc(std::string_view calling, std::string_view called, std::size_t contexts);
Bytes ReleaseRq();
Bytes ReleaseRp();

// Appends `value` as P-DATA-TF PDUs of at most MaxPdu bytes, one PDV each, the last fragment
// marked as such.
void AppendPData(Bytes& out, std::uint8_t pcId, bool command, const Bytes& value);

// Command sets (implicit VR little endian, group length first).
Bytes StoreRq(std::uint16_t messageId, std::string_view instanceUid);
Bytes StoreRsp(std::uint16_t messageId, std::string_view instanceUid);
Bytes EchoRq(std::uint16_t messageId);
Bytes EchoRsp(std::uint16_t messageId);

// An explicit VR little endian CT data set with patient and study identification and
// `pixelBytes` of pixel data.
Bytes CtDataSet(std::string_view instanceUid, std::size_t pixelBytes);

inline constexpr IpAddress ClientIp = IpAddress::FromV4(10, 0, 0, 1);
inline constexpr IpAddress ServerIp = IpAddress::FromV4(10, 0, 0, 2);

// The TCP side of a conversation between 10.0.0.1:clientPort (side 0) and 10.0.0.2:11112 (side 1).
// Payload segments point into the byte streams given to Send; those must outlive the segments.
class Conversation {
public:
    explicit Conversation(std::uint16_t clientPort = 50000);

    // SYN, SYN-ACK, ACK.
    void Handshake(double time);
    // `bytes` from `side` in segments of at most `mss` bytes, with one pure ACK from the other
    // side after every second segment, as a receiver with delayed ACKs sends them.
    void Send(int side, const Bytes& bytes, std::uint32_t mss, double time);
    // FIN from both sides and the last ACK.
    void Close(double time);

    // The segments made so far; cleared by TakeSegments.
    std::vector<TcpSegment> TakeSegments();
    std::uint32_t NextSeq(int side) const { return seq[side]; }

private:
    TcpSegment Segment(int side, std::uint8_t flags, double time) const;
    std::uint16_t port[2];
    IpAddress ip[2] = {ClientIp, ServerIp};
    std::uint32_t seq[2];
    std::vector<TcpSegment> segs;
};

// Moves every segment's sequence number on by the stream length of its side and its time by
// `seconds`: replaying a round of segments this way continues the same connections.
void Advance(std::vector<TcpSegment>& round, const std::uint32_t length[2], double seconds);

}  // namespace lt::bench
