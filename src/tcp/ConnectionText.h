// One-line summaries of tracked connections, for a quick look at the TCP layer of a capture.
#pragma once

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

}  // namespace lt
