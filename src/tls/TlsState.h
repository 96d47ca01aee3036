// Per-connection TLS state: what the clear-text start of a TLS handshake showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

// What the client offers in its ClientHello.
struct TlsClientHello {
    std::uint16_t legacyVersion = 0;
    std::vector<std::uint16_t> versions;  // supported_versions extension, GREASE left out
    std::vector<std::uint16_t> suites;    // cipher suite codes in offered order, GREASE left out
    std::string sni;                      // first server_name, non-printable bytes as "?"
    std::string alpn;                     // offered protocols joined by ", "
};

// What the server chose in its ServerHello.
struct TlsServerHello {
    std::uint16_t version = 0;  // legacy version, replaced by supported_versions when present
    std::uint16_t suite = 0;
    std::string alpn;
    bool retry = false;         // the hello is a HelloRetryRequest
};

// One direction of a TLS connection: record framing and handshake reassembly.
struct TlsDir {
    std::uint8_t recHdr[5] = {};
    std::int32_t recHdrCount = 0;  // bytes of recHdr collected (0..5)
    std::uint8_t recType = 0;
    std::uint32_t recLeft = 0;     // body bytes of the current record still to come
    std::uint32_t recLen = 0;
    bool encrypted = false;        // handshake and alert records are no longer read
    bool ccsSeen = false;          // a ChangeCipherSpec record was seen
    bool lost = false;             // framing lost (not TLS, or bytes missed); nothing more is read
    std::vector<std::uint8_t> hsBuf;  // start of a ClientHello or ServerHello being reassembled
    std::int32_t hsSkip = 0;       // bytes of a handshake message still to skip without buffering
    std::uint8_t alertBytes[2] = {};
    std::int32_t alertCount = 0;
    std::uint64_t appBytes = 0;    // body bytes of application-data records
    // The first three bytes of the direction's stream, collected however they were cut into
    // deliveries: the server's decide whether it speaks TLS at all.
    std::uint8_t lead[3] = {};
    std::int32_t leadCount = 0;    // bytes of lead collected (0..3)
    bool leadDone = false;         // judged, or the TLS bytes did not start at the stream's start
};

// The TLS state of one connection. Index 0 of the arrays is the client, 1 the server.
struct TlsConn {
    TlsDir tlsDir[2];
    bool clientHelloSeen = false;
    bool serverHelloSeen = false;  // a real ServerHello, not a HelloRetryRequest
    bool retrySeen = false;
    bool alertSeen = false;        // a clear-text alert row was made
    bool notTls = false;           // the server answered the ClientHello with something not TLS
    double clientHelloTime = 0;    // time of the segment that completed the ClientHello
    double serverHelloTime = 0;
    TlsClientHello clientHello;
    TlsServerHello serverHello;
    std::string handshakes[2];     // per side, clear-text handshake message names joined by ", "

    // Client certificates in clear (TLS 1.2 and older).
    bool certRequested = false;    // the server sent a CertificateRequest
    bool clientCertSeen = false;   // the client sent a Certificate message
    bool clientCertNone = false;   // asked for one, the client sent an empty Certificate or none at all

    // The records after the ServerHello, for a refusal right after a TLS 1.3 handshake. The
    // client's first encrypted records (its Finished among them) form its flight; the server's
    // first record after that answers it.
    bool clientFlightSeen = false;
    bool flightAnswered = false;
    double clientFlightTime = 0;   // time of the client's last record before the answer
    std::int32_t afterRecords[2] = {};  // records per side from the answer on, counted up to 2
    bool afterLarge[2] = {};       // one of them carried 64 or more bytes
};

}  // namespace lt
