// A stream-event sink that does what the decoder does with the TLS events: it makes the rows of
// the diagnostics for one connection and keeps them.
#pragma once

#include <cstdint>
#include <vector>

#include "tcp/TcpTracker.h"
#include "tls/TlsDiagnostics.h"
#include "tls/TlsStream.h"

namespace lt::test {

struct RowEvents : TlsEvents {
    RowEvents(TcpConn& c, TlsConn& t) : conn(c), tls(t) {}

    bool CheckNotTls(int side, const std::uint8_t* bytes, std::uint32_t count, double time) override {
        ++notTlsChecks;
        if (auto row = NotTlsRow(conn, tls, side, bytes, count, time)) {
            rows.push_back(*row);
            return true;
        }
        return false;
    }
    void HelloSeen(double) override { rows.push_back(HelloRow(conn, tls)); }
    void AlertSeen(int side, std::uint8_t level, std::uint8_t description, double time) override {
        rows.push_back(AlertRow(conn, tls, side, level, description, time));
    }

    // Delivers bytes as the tracker does: the side's byte count first, then the data event.
    void Deliver(int side, const std::vector<std::uint8_t>& bytes, double time) {
        conn.dir[side].bytes += bytes.size();
        TlsData(tls, side, bytes.data(), static_cast<std::uint32_t>(bytes.size()), time, *this);
    }

    void Close(double time) {
        if (auto row = CloseRow(conn, tls, time)) rows.push_back(*row);
    }

    TcpConn& conn;
    TlsConn& tls;
    std::vector<TlsRow> rows;
    int notTlsChecks = 0;
};

}  // namespace lt::test
