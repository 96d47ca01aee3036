// The rows that explain how a TLS connection went: hello, alerts, a server that is not TLS, and
// the verdict at the close. Each function returns the row's texts; the caller makes the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tcp/TcpTracker.h"
#include "tls/TlsState.h"

namespace lt {

// What a row about a TLS connection says happened.
enum class TlsOutcome : std::uint8_t {
    Negotiated,           // a ServerHello
    Alert,                // a clear-text alert
    NotTls,               // the server answered the ClientHello with something else
    Cut,                  // the connection ended inside a hello
    NotCaptured,          // the negotiation was not captured
    NoServerHello,        // the connection ended after the ClientHello
    HandshakeIncomplete,  // the client did not finish the handshake
    Refused,              // the server closed right after the handshake
    Closed,               // the connection closed after its handshake
};

// The texts of one row about a TLS connection.
struct TlsRow {
    TlsOutcome outcome = TlsOutcome::Closed;
    int side = 0;               // the side the row is about (0 client, 1 server)
    double time = 0;            // the row's time
    std::string command = "TLS";
    std::string status;
    bool error = false;         // an error row; otherwise an information row
    std::string details;        // TlsDetails text, "\r\n" line ends
    std::string duration;       // the Duration column; empty when the row has none
    std::string size;           // the Size column; empty when the row has none
};

// The details text of every TLS row: the connection, the outcome, the optional hint, then what
// the two hellos offered and chose and the handshake messages seen in clear.
std::string TlsDetails(const TcpConn& conn, const TlsConn& tls, std::string_view outcome,
                       std::string_view hint);

// The check of the server's very first bytes after a ClientHello: when they are not a TLS record,
// sets `notTls` and returns the "Server does not speak TLS" row. Called with every piece of the
// server's stream; the first three bytes are collected in `tlsDir[1]` across calls, so the verdict
// does not depend on how they were cut, and it comes with the piece that completes them.
// `conn.dir[1].bytes` must already count these bytes (as it does during the tracker's data event).
std::optional<TlsRow> NotTlsRow(const TcpConn& conn, TlsConn& tls, int side, const std::uint8_t* bytes,
                                std::uint32_t count, double time);

// The row for the ServerHello just stored in `tls.serverHello`.
TlsRow HelloRow(const TcpConn& conn, const TlsConn& tls);

// The row for a clear-text alert from `side`; sets `alertSeen`.
TlsRow AlertRow(const TcpConn& conn, TlsConn& tls, int side, std::uint8_t level, std::uint8_t description,
                double time);

// The verdict when the connection closes at `time`; none after a "Server does not speak TLS" row
// or an alert row.
std::optional<TlsRow> CloseRow(const TcpConn& conn, const TlsConn& tls, double time);

}  // namespace lt
