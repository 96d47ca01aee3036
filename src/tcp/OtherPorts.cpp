#include "tcp/OtherPorts.h"

namespace lt {

namespace {

constexpr std::size_t HeaderBytes = 75;         // fixed fields (74) and the first item's type
constexpr std::uint32_t MinPduLength = 68 + 4;  // fixed fields and one empty item
constexpr std::uint32_t MaxPduLength = 1u << 20;

}  // namespace

bool LooksLikeAssociateRequest(const std::uint8_t* p, std::size_t length) {
    if (p == nullptr || length < HeaderBytes) return false;
    if (p[0] != 0x01 || p[1] != 0x00) return false;
    const std::uint32_t pduLength = std::uint32_t{p[2]} << 24 | std::uint32_t{p[3]} << 16 | std::uint32_t{p[4]} << 8 | p[5];
    if (pduLength < MinPduLength || pduLength > MaxPduLength) return false;
    if (p[6] != 0x00 || p[7] != 0x01) return false;
    for (std::size_t i = 10; i < 42; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    }
    return p[74] == 0x10;  // Application Context item
}

void OtherPortCounter::Note(const TcpSegment& s) {
    if (s.payloadLen < static_cast<std::int32_t>(HeaderBytes) || s.payload[0] != 0x01) return;
    if (!LooksLikeAssociateRequest(s.payload, static_cast<std::size_t>(s.payloadLen))) return;
    const auto found = counts.find(s.dstPort);
    if (found == counts.end() && counts.size() >= MaxPorts) return;
    const Endpoints key{s.srcIp, s.dstIp, s.srcPort, s.dstPort};
    if (!recent.insert(key).second) return;  // the same request again
    recentOrder.push_back(key);
    if (recentOrder.size() > RecentRequests) {
        recent.erase(recentOrder.front());
        recentOrder.pop_front();
    }
    ++counts[s.dstPort];
}

std::vector<OtherPortCounter::PortCount> OtherPortCounter::Counts() const {
    std::vector<PortCount> out;
    for (const auto& [port, n] : counts) out.push_back(PortCount{port, n});
    return out;
}

void OtherPortCounter::Clear() {
    counts.clear();
    recent.clear();
    recentOrder.clear();
}

std::string OtherPortsNotice(const std::vector<OtherPortCounter::PortCount>& counts, const std::string& separator) {
    std::string text;
    for (const OtherPortCounter::PortCount& c : counts) {
        if (!text.empty()) text += separator;
        text += "DICOM was also seen on port " + std::to_string(c.port) + " (" + std::to_string(c.connections) +
                (c.connections == 1 ? " connection" : " connections") + "), not shown: add it to Ports.";
    }
    return text;
}

}  // namespace lt
