// TLS record framing and handshake reassembly over the two ordered byte streams of a connection.
#pragma once

#include <cstdint>

#include "tls/TlsState.h"

namespace lt {

// What the stream handler reports to its user (the decoder), which turns it into rows.
struct TlsEvents {
    virtual ~TlsEvents() = default;
    // Called first for every TlsData call of a connection not yet given up. True when the bytes
    // showed that the server does not speak TLS (the user has then set `notTls` and made its row,
    // see NotTlsRow); the bytes are not read further.
    virtual bool CheckNotTls(int side, const std::uint8_t* bytes, std::uint32_t count, double time) = 0;
    // A real ServerHello was stored in `serverHello` (see HelloRow).
    virtual void HelloSeen(double time) = 0;
    // A complete clear-text alert record of two bytes arrived from `side` (see AlertRow).
    virtual void AlertSeen(int side, std::uint8_t level, std::uint8_t description, double time) = 0;
};

// A connection has just become a TLS connection. Without the SYN the handshake start may have
// been missed, so both directions count as encrypted at once and only data sizes are counted.
void StartTls(TlsConn& tls, bool synSeen);

// The next `count` in-order bytes sent by `side` (0 client, 1 server), received at `time`.
// The bytes are read during the call only.
void TlsData(TlsConn& tls, int side, const std::uint8_t* bytes, std::uint32_t count, double time,
             TlsEvents& events);

// The capture missed bytes of `side`: its framing is lost for good.
void MarkTlsGap(TlsConn& tls, int side);

}  // namespace lt
