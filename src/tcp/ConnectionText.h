// One-line summaries of tracked connections, for a quick look at the TCP layer of a capture.
#pragma once

#include <cstdint>
#include <string>

#include "tcp/TcpTracker.h"

namespace lt {

// The column names of ConnectionLine, tab-separated, without a line end:
//   "#", "Client", "Server", "C>S bytes", "C>S segments", "S>C bytes", "S>C segments",
//   "Retransmissions", "Gaps", "End"
std::string ConnectionHeader();

// One tab-separated line (no line end) with the columns of ConnectionHeader:
//   1  10.0.0.1:50000  10.0.0.2:104  1234  5  567  4  0/1  0/0  closed (FIN)
// The endpoints are address:port; bytes are those delivered in order, segments those that carried
// payload; retransmissions and gaps are given client-to-server first, then server-to-client.
// "End" is one of: "closed (FIN)", "reset", "reused" (a new SYN took over the port pair),
// "half-closed (FIN from client)", "half-closed (FIN from server)", "open at end of capture".
// The format is stable: scripts may split it on tabs.
std::string ConnectionLine(const TcpConn& c);

// "Retransmitted data differed from the first copy (N bytes at offset X)": N bytes of later copies
// differed from the bytes held first, the first of them at offset X of the direction's stream
// (0 = the first byte after the SYN, or the first byte seen when the start was not captured).
std::string RetransmissionDifferText(std::uint64_t bytes, std::uint64_t offset);
// The same for a whole direction; empty when its copies never differed.
std::string RetransmissionDifferText(const TcpDir& dir);

}  // namespace lt
