#include "capture/Builders.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "packet/Packet.h"

namespace lt::test {

void Put16(Bytes& b, std::uint16_t v, bool be) {
    if (be) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    } else {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

void Put32(Bytes& b, std::uint32_t v, bool be) {
    if (be) {
        Put16(b, static_cast<std::uint16_t>(v >> 16), true);
        Put16(b, static_cast<std::uint16_t>(v), true);
    } else {
        Put16(b, static_cast<std::uint16_t>(v), false);
        Put16(b, static_cast<std::uint16_t>(v >> 16), false);
    }
}

namespace {

void PutIp(Bytes& b, const std::string& text) {
    IpAddress ip;
    if (!IpAddress::ParseV4(text, ip)) throw std::invalid_argument("bad address " + text);
    b.insert(b.end(), ip.Data(), ip.Data() + 4);
}

}  // namespace

Bytes Datagram(const DatagramFields& s) {
    const int ipHeader = 20 + 4 * s.ipOptionWords;
    const int tcpWords = s.tcpHeaderWords >= 0 ? s.tcpHeaderWords : 5 + s.tcpOptionWords;
    const int tcpHeader = 20 + 4 * s.tcpOptionWords;
    const std::size_t total = static_cast<std::size_t>(ipHeader + tcpHeader) + s.payload.size();
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(0x40 | (ipHeader / 4)));  // version 4, header length
    b.push_back(0);                                                   // type of service
    Put16(b, static_cast<std::uint16_t>(s.totalLength >= 0 ? s.totalLength : static_cast<int>(total)), true);
    Put16(b, 0x1234, true);                                           // identification
    Put16(b, s.fragment, true);                                       // flags, fragment offset
    b.push_back(64);                                                  // TTL
    b.push_back(6);                                                   // protocol TCP
    Put16(b, 0, true);                                                // checksum (not checked)
    PutIp(b, s.src);
    PutIp(b, s.dst);
    for (int i = 0; i < 4 * s.ipOptionWords; ++i) b.push_back(1);     // NOP options
    Put16(b, s.srcPort, true);
    Put16(b, s.dstPort, true);
    Put32(b, s.seq, true);
    Put32(b, 0, true);                                                // acknowledgement
    b.push_back(static_cast<std::uint8_t>((tcpWords & 0x0F) << 4));   // data offset
    b.push_back(s.flags);
    Put16(b, s.window, true);
    Put16(b, 0, true);                                                // checksum
    Put16(b, 0, true);                                                // urgent pointer
    for (int i = 0; i < 4 * s.tcpOptionWords; ++i) b.push_back(1);
    b.insert(b.end(), s.payload.begin(), s.payload.end());
    return b;
}

Bytes Datagram6(const Datagram6Fields& s) {
    IpAddress src, dst;
    if (!IpAddress::ParseV6(s.src, src) || !IpAddress::ParseV6(s.dst, dst)) throw std::invalid_argument("bad address");
    Bytes after;  // everything after the fixed header
    for (std::size_t i = 0; i < s.extensions.size(); ++i) {
        const auto& e = s.extensions[i];
        after.push_back(i + 1 < s.extensions.size() ? s.extensions[i + 1].type : s.lastNext);
        Bytes rest = e.rest;
        if (e.type != 44) rest[0] = static_cast<std::uint8_t>((rest.size() + 1) / 8 - 1);
        after.insert(after.end(), rest.begin(), rest.end());
    }
    Put16(after, s.srcPort, true);
    Put16(after, s.dstPort, true);
    Put32(after, s.seq, true);
    Put32(after, 0, true);
    after.push_back(static_cast<std::uint8_t>((s.tcpHeaderWords & 0x0F) << 4));
    after.push_back(s.flags);
    Put16(after, s.window, true);
    Put32(after, 0, true);  // checksum, urgent pointer
    for (int i = 5; i < s.tcpHeaderWords; ++i) Put32(after, 0x01010101, true);
    after.insert(after.end(), s.payload.begin(), s.payload.end());
    Bytes b = {0x60, 0, 0, 0};
    Put16(b, static_cast<std::uint16_t>(s.payloadLength >= 0 ? s.payloadLength : static_cast<int>(after.size())), true);
    b.push_back(s.extensions.empty() ? s.lastNext : s.extensions[0].type);
    b.push_back(64);  // hop limit
    b.insert(b.end(), src.Data(), src.Data() + 16);
    b.insert(b.end(), dst.Data(), dst.Data() + 16);
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

Bytes FragmentRest(std::uint16_t offset, bool more) {
    Bytes b = {0};
    Put16(b, static_cast<std::uint16_t>(offset << 3 | (more ? 1 : 0)), true);
    Put32(b, 0x12345678, true);  // identification
    return b;
}

Bytes EthernetFrame(const Bytes& d, const std::vector<std::uint16_t>& tpids, std::uint16_t etherType) {
    Bytes b = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // destination, source
    for (const std::uint16_t tpid : tpids) {
        Put16(b, tpid, true);
        Put16(b, 0x0064, true);  // VLAN 100
    }
    Put16(b, etherType, true);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes CookedFrame(const Bytes& d, std::uint16_t protocol) {
    Bytes b;
    Put16(b, 0, true);      // packet type: to us
    Put16(b, 772, true);    // ARPHRD_LOOPBACK
    Put16(b, 6, true);      // address length
    for (int i = 0; i < 8; ++i) b.push_back(0);
    Put16(b, protocol, true);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes Cooked2Frame(const Bytes& d, std::uint16_t protocol) {
    Bytes b;
    Put16(b, protocol, true);
    Put16(b, 0, true);      // reserved
    Put32(b, 1, true);      // interface index
    Put16(b, 772, true);    // ARPHRD_LOOPBACK
    b.push_back(0);         // packet type
    b.push_back(6);         // address length
    for (int i = 0; i < 8; ++i) b.push_back(0);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

Bytes LoopbackFrame(const Bytes& d, std::uint32_t family) {
    Bytes b;
    Put32(b, family, false);  // AF_INET by default, host order of the capturing machine
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

PcapWriter::PcapWriter(std::uint32_t linkType, bool bigEndian, bool nano) : be(bigEndian) {
    Put32(bytes, nano ? 0xA1B23C4D : 0xA1B2C3D4, be);
    Put16(bytes, 2, be);
    Put16(bytes, 4, be);
    Put32(bytes, 0, be);       // time zone
    Put32(bytes, 0, be);       // accuracy
    Put32(bytes, 262144, be);  // snapshot length
    Put32(bytes, linkType, be);
}

void PcapWriter::Add(std::uint32_t seconds, std::uint32_t fraction, const Bytes& frame, long wireLen) {
    Put32(bytes, seconds, be);
    Put32(bytes, fraction, be);
    Put32(bytes, static_cast<std::uint32_t>(frame.size()), be);
    Put32(bytes, static_cast<std::uint32_t>(wireLen >= 0 ? wireLen : static_cast<long>(frame.size())), be);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

void PcapWriter::AddHeaderOnly(std::uint32_t capLen) {
    Put32(bytes, 1, be);
    Put32(bytes, 0, be);
    Put32(bytes, capLen, be);
    Put32(bytes, capLen, be);
}

void PcapngWriter::Block(std::uint32_t type, const Bytes& body) {
    Bytes padded = body;
    while (padded.size() % 4 != 0) padded.push_back(0);
    const auto length = static_cast<std::uint32_t>(padded.size() + 12);
    Put32(bytes, type, be);
    Put32(bytes, length, be);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    Put32(bytes, length, be);
}

void PcapngWriter::Section(bool bigEndian, std::size_t extraOptionBytes) {
    be = bigEndian;
    Bytes body;
    Put32(body, 0x1A2B3C4D, be);
    Put16(body, 1, be);
    Put16(body, 0, be);
    Put32(body, 0xFFFFFFFF, be);  // section length unknown
    Put32(body, 0xFFFFFFFF, be);
    body.insert(body.end(), extraOptionBytes, 0);
    Block(0x0A0D0D0A, body);
}

void PcapngWriter::Interface(std::uint16_t linkType, int tsresol) {
    Bytes body;
    Put16(body, linkType, be);
    Put16(body, 0, be);
    Put32(body, 262144, be);
    if (tsresol >= 0) {
        Put16(body, 2, be);  // if_name first, to walk past one option
        Put16(body, 2, be);
        body.push_back('l');
        body.push_back('o');
        body.push_back(0);
        body.push_back(0);
        Put16(body, 9, be);
        Put16(body, 1, be);
        body.push_back(static_cast<std::uint8_t>(tsresol));
        body.insert(body.end(), 3, 0);
        Put16(body, 0, be);
        Put16(body, 0, be);
    }
    Block(1, body);
}

void PcapngWriter::Enhanced(std::uint32_t iface, std::uint64_t ticks, const Bytes& frame, long wireLen) {
    Bytes body;
    Put32(body, iface, be);
    Put32(body, static_cast<std::uint32_t>(ticks >> 32), be);
    Put32(body, static_cast<std::uint32_t>(ticks), be);
    Put32(body, static_cast<std::uint32_t>(frame.size()), be);
    Put32(body, static_cast<std::uint32_t>(wireLen >= 0 ? wireLen : static_cast<long>(frame.size())), be);
    body.insert(body.end(), frame.begin(), frame.end());
    Block(6, body);
}

void PcapngWriter::Simple(const Bytes& frame, long wireLen) {
    Bytes body;
    Put32(body, static_cast<std::uint32_t>(wireLen >= 0 ? wireLen : static_cast<long>(frame.size())), be);
    body.insert(body.end(), frame.begin(), frame.end());
    Block(3, body);
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lt-capture-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace lt::test
