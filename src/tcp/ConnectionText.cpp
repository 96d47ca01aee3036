#include "tcp/ConnectionText.h"

namespace lt {

namespace {

std::string EndText(const TcpConn& c) {
    if (c.reused) return "reused";
    if (c.reset) return "reset";
    const bool finClient = c.dir[0].finSeen;
    const bool finServer = c.dir[1].finSeen;
    if (c.closed) return "closed (FIN)";
    if (finClient) return "half-closed (FIN from client)";
    if (finServer) return "half-closed (FIN from server)";
    return "open at end of capture";
}

}  // namespace

std::string ConnectionHeader() {
    return "#\tClient\tServer\tC>S bytes\tC>S segments\tS>C bytes\tS>C segments\tRetransmissions\tGaps\tEnd";
}

std::string ConnectionLine(const TcpConn& c) {
    std::string line = std::to_string(c.id);
    auto field = [&line](const std::string& text) {
        line += '\t';
        line += text;
    };
    field(c.clientIp.TextWithPort(c.clientPort));
    field(c.serverIp.TextWithPort(c.serverPort));
    field(std::to_string(c.dir[0].bytes));
    field(std::to_string(c.dir[0].segments));
    field(std::to_string(c.dir[1].bytes));
    field(std::to_string(c.dir[1].segments));
    field(std::to_string(c.dir[0].retransmissions) + "/" + std::to_string(c.dir[1].retransmissions));
    field(std::to_string(c.dir[0].gaps) + "/" + std::to_string(c.dir[1].gaps));
    field(EndText(c));
    return line;
}

std::string RetransmissionDifferText(std::uint64_t bytes, std::uint64_t offset) {
    return "Retransmitted data differed from the first copy (" + std::to_string(bytes) + " bytes at offset " +
           std::to_string(offset) + ")";
}

std::string RetransmissionDifferText(const TcpDir& dir) {
    if (dir.differBytes == 0) return {};
    return RetransmissionDifferText(dir.differBytes, dir.differOffset);
}

}  // namespace lt
