// Builders of test inputs: IPv4/TCP and IPv6/TCP datagrams, link-layer frames, pcap and pcapng files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

struct DatagramFields {
    std::string src = "10.0.0.1";
    std::string dst = "10.0.0.2";
    std::uint16_t srcPort = 50000;
    std::uint16_t dstPort = 104;
    std::uint32_t seq = 1;
    std::uint8_t flags = 0x10;  // ACK
    std::uint16_t window = 8192;
    std::string payload;
    int ipOptionWords = 0;      // 32-bit words of IP options
    int tcpOptionWords = 0;     // 32-bit words of TCP options
    int totalLength = -1;       // -1: the real length
    std::uint16_t fragment = 0; // bytes 6-7 (flags and fragment offset)
    int tcpHeaderWords = -1;    // -1: 5 + tcpOptionWords
};

// An IPv4 datagram carrying one TCP segment.
Bytes Datagram(const DatagramFields& fields);

struct Datagram6Fields {
    std::string src = "2001:db8::1";
    std::string dst = "2001:db8::7";
    std::uint16_t srcPort = 50000;
    std::uint16_t dstPort = 104;
    std::uint32_t seq = 1;
    std::uint8_t flags = 0x10;  // ACK
    std::uint16_t window = 8192;
    std::string payload;
    // Extension headers before TCP, in order: the header's type and its bytes after the
    // next-header byte, 7 + 8n of them; the first is the length byte, filled in here for all
    // but a fragment header (FragmentRest).
    struct Extension {
        std::uint8_t type;
        Bytes rest;
    };
    std::vector<Extension> extensions;
    std::uint8_t lastNext = 6;  // the next header of the last extension (or fixed) header
    int payloadLength = -1;     // -1: the real length
    int tcpHeaderWords = 5;
};

// An IPv6 datagram carrying one TCP segment.
Bytes Datagram6(const Datagram6Fields& fields);
// An IPv6 fragment header's bytes after its next-header byte: offset in 8-byte units, more fragments.
Bytes FragmentRest(std::uint16_t offset, bool more);

// Link-layer frames around a datagram.
Bytes EthernetFrame(const Bytes& datagram, const std::vector<std::uint16_t>& vlanTpids = {},
                    std::uint16_t etherType = 0x0800);
Bytes CookedFrame(const Bytes& datagram, std::uint16_t protocol = 0x0800);    // link type 113
Bytes Cooked2Frame(const Bytes& datagram, std::uint16_t protocol = 0x0800);   // link type 276
Bytes LoopbackFrame(const Bytes& datagram, std::uint32_t family = 2);        // link type 0, host order

// Appends 16/32/64-bit numbers in the chosen byte order.
void Put16(Bytes& b, std::uint16_t v, bool bigEndian);
void Put32(Bytes& b, std::uint32_t v, bool bigEndian);

// A classic pcap file.
class PcapWriter {
public:
    PcapWriter(std::uint32_t linkType, bool bigEndian = false, bool nano = false);
    // capLen defaults to the frame's size, wireLen to capLen.
    void Add(std::uint32_t seconds, std::uint32_t fraction, const Bytes& frame, long wireLen = -1);
    // A record header only, with any captured length, and no data.
    void AddHeaderOnly(std::uint32_t capLen);
    Bytes bytes;

private:
    bool be;
};

// pcapng blocks, appended to one byte string.
class PcapngWriter {
public:
    void Section(bool bigEndian, std::size_t extraOptionBytes = 0);
    // tsresol < 0: no option.
    void Interface(std::uint16_t linkType, int tsresol = -1);
    void Enhanced(std::uint32_t iface, std::uint64_t ticks, const Bytes& frame, long wireLen = -1);
    void Simple(const Bytes& frame, long wireLen = -1);
    void Block(std::uint32_t type, const Bytes& body);  // any other block
    Bytes bytes;

private:
    bool be = false;
};

// Writes bytes to a fresh file in the test temporary folder and returns its path.
std::string WriteTemp(const std::string& name, const Bytes& bytes);

}  // namespace lt::test
