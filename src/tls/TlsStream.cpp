#include "tls/TlsStream.h"

#include <algorithm>
#include <string_view>

#include "base/ByteOrder.h"
#include "tls/TlsNames.h"
#include "tls/TlsParse.h"

namespace lt {
namespace {

constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;

// TLSPlaintext may carry 2^14 bytes and TLSCiphertext 2^14 + 2048 (RFC 5246 6.2.3).
constexpr std::uint32_t kMaxRecordLength = 18432;
// Larger hellos are not plausible; buffering them would let a peer make us hold anything.
constexpr std::uint32_t kMaxHelloLength = 65536;

constexpr std::uint8_t kClientHello = 1;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint8_t kCertificate = 11;
constexpr std::uint8_t kCertificateRequest = 13;
constexpr std::uint8_t kClientKeyExchange = 16;

// A Certificate body shorter than this holds no certificate: 3 bytes of list length, then per
// certificate 3 bytes of length and at least one byte.
constexpr std::uint32_t kMinCertificateBody = 7;
// An encrypted record this large is more than an alert or a close: real content.
constexpr std::uint32_t kLargeRecord = 64;

// True when `name` is one of the ", "-separated entries of `list`. A plain substring test would
// take "Certificate" as present once "CertificateRequest" is.
bool ListHas(std::string_view list, std::string_view name) {
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(", ", pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == name) return true;
        pos = end + 2;
    }
    return false;
}

void AppendName(std::string& list, const std::string& name) {
    if (!list.empty()) list += ", ";
    list += name;
}

void HandleHello(TlsConn& tls, int side, std::uint8_t type, const std::uint8_t* body, std::size_t length,
                 double time, TlsEvents& events) {
    if (type == kClientHello) {
        if (side != 0 || tls.clientHelloSeen) return;
        TlsClientHello hello;
        if (!ParseClientHello(body, length, hello)) return;
        tls.clientHello = std::move(hello);
        tls.clientHelloSeen = true;
        tls.clientHelloTime = time;
        tls.handshakes[0] = "ClientHello";
        return;
    }
    if (side != 1 || tls.serverHelloSeen) return;
    TlsServerHello hello;
    if (!ParseServerHello(body, length, hello)) return;
    if (hello.retry) {
        tls.retrySeen = true;
        tls.handshakes[1] = "HelloRetryRequest";
        return;
    }
    tls.serverHello = std::move(hello);
    tls.serverHelloSeen = true;
    tls.serverHelloTime = time;
    AppendName(tls.handshakes[1], "ServerHello");
    events.HelloSeen(time);
}

// Whether the server asked for a client certificate and the client answered without one.
void NoteCertificates(TlsConn& tls, int side, std::uint8_t type, std::uint32_t len) {
    if (side == 1 && type == kCertificateRequest) tls.certRequested = true;
    if (side != 0 || !tls.certRequested) return;
    if (type == kCertificate) {
        tls.clientCertSeen = true;
        if (len < kMinCertificateBody) tls.clientCertNone = true;
    } else if (type == kClientKeyExchange && !tls.clientCertSeen) {
        tls.clientCertNone = true;
    }
}

// Counts the records after the ServerHello: the client's first encrypted flight, then what each
// side sends once the server answers it.
void NoteRecord(TlsConn& tls, int side, std::uint8_t type, std::uint32_t len, double time) {
    if (!tls.serverHelloSeen) return;
    if (!tls.flightAnswered) {
        if (side == 0) {
            if (type == kApplicationData) {
                tls.clientFlightSeen = true;
                tls.clientFlightTime = time;
            }
            return;
        }
        if (!tls.clientFlightSeen) return;  // still the server's own handshake flight
        tls.flightAnswered = true;
    }
    if (tls.afterRecords[side] < 2) ++tls.afterRecords[side];  // only "none", "one" and "more" matter
    if (len >= kLargeRecord) tls.afterLarge[side] = true;
}

// Splits the handshake bytes of one direction into messages. Only hellos are collected (at most
// 65,540 bytes); the bodies of all other messages are skipped as they pass, never copied.
void HandshakeBytes(TlsConn& tls, int side, const std::uint8_t* bytes, std::uint32_t n, double time,
                    TlsEvents& events) {
    TlsDir& r = tls.tlsDir[side];
    std::vector<std::uint8_t>& buf = r.hsBuf;
    auto take = [&](std::size_t want) {
        const std::uint32_t m = static_cast<std::uint32_t>(std::min<std::size_t>(want, n));
        buf.insert(buf.end(), bytes, bytes + m);
        bytes += m;
        n -= m;
    };
    while (n > 0 && !r.encrypted) {
        if (r.hsSkip > 0) {
            const std::uint32_t drop = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(r.hsSkip));
            r.hsSkip -= static_cast<std::int32_t>(drop);
            bytes += drop;
            n -= drop;
            continue;
        }
        if (buf.size() < 4) {
            take(4 - buf.size());
            if (buf.size() < 4) return;
        }
        const std::uint8_t type = buf[0];
        const std::uint32_t len = LoadBe24(buf.data() + 1);
        if (type == kClientHello || type == kServerHello) {
            if (len > kMaxHelloLength) {
                r.encrypted = true;
                buf.clear();
                return;
            }
            take(len + 4 - buf.size());
            if (buf.size() < len + 4) return;
            HandleHello(tls, side, type, buf.data() + 4, len, time, events);
            buf.clear();
            continue;
        }
        NoteCertificates(tls, side, type, len);
        const std::string name = HandshakeTypeName(type);
        if (!ListHas(tls.handshakes[side], name)) AppendName(tls.handshakes[side], name);
        buf.clear();
        r.hsSkip = static_cast<std::int32_t>(len);
    }
}

}  // namespace

void StartTls(TlsConn& tls, bool synSeen) {
    if (synSeen) return;
    tls.tlsDir[0].encrypted = true;
    tls.tlsDir[1].encrypted = true;
}

void MarkTlsGap(TlsConn& tls, int side) {
    tls.tlsDir[side].lost = true;
}

void TlsData(TlsConn& tls, int side, const std::uint8_t* bytes, std::uint32_t count, double time,
             TlsEvents& events) {
    TlsDir& r = tls.tlsDir[side];
    if (tls.notTls || r.lost) return;
    if (events.CheckNotTls(side, bytes, count, time)) return;
    while (count > 0 && !r.lost && !tls.notTls) {
        if (r.recHdrCount < 5) {
            const std::uint32_t take = std::min<std::uint32_t>(count, 5 - static_cast<std::uint32_t>(r.recHdrCount));
            std::copy(bytes, bytes + take, r.recHdr + r.recHdrCount);
            r.recHdrCount += static_cast<std::int32_t>(take);
            bytes += take;
            count -= take;
            if (r.recHdrCount < 5) return;
            r.recType = r.recHdr[0];
            r.recLen = r.recLeft = LoadBe16(r.recHdr + 3);
            if (r.recType < kChangeCipherSpec || r.recType > kApplicationData || r.recHdr[1] != 3 ||
                r.recLen > kMaxRecordLength) {
                r.lost = true;
                return;
            }
            r.alertCount = 0;
            NoteRecord(tls, side, r.recType, r.recLen, time);
            if (r.recType == kApplicationData) r.encrypted = true;
            if (r.recType == kChangeCipherSpec) {
                r.ccsSeen = true;
                // The compatibility ChangeCipherSpec around a HelloRetryRequest (RFC 8446 D.4)
                // comes before the real ServerHello and does not start encryption.
                if (!(tls.retrySeen && !tls.serverHelloSeen)) r.encrypted = true;
            }
            if (r.recLen == 0) {
                r.recHdrCount = 0;
                continue;
            }
        }
        const std::uint32_t n = std::min(r.recLeft, count);
        if (r.recType == kHandshake && !r.encrypted) {
            HandshakeBytes(tls, side, bytes, n, time, events);
        } else if (r.recType == kAlert && !r.encrypted) {
            for (std::uint32_t i = 0; i < n && r.alertCount < 2; ++i) r.alertBytes[r.alertCount++] = bytes[i];
        } else if (r.recType == kApplicationData) {
            r.appBytes += n;
        }
        bytes += n;
        count -= n;
        r.recLeft -= n;
        if (r.recLeft == 0) {
            if (r.recType == kAlert && !r.encrypted && r.recLen == 2 && r.alertCount == 2)
                events.AlertSeen(side, r.alertBytes[0], r.alertBytes[1], time);
            r.recHdrCount = 0;
        }
    }
}

}  // namespace lt
