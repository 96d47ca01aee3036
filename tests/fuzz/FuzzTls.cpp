#include "FuzzTargets.h"

#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "tcp/TcpTracker.h"
#include "tls/TlsDiagnostics.h"
#include "tls/TlsParse.h"
#include "tls/TlsStream.h"

namespace lt::fuzz {

namespace {

// Handshake messages collected per direction, header included.
constexpr std::size_t HelloBound = 65536 + 4;

// Makes the rows the decoder makes from the stream events, and keeps their texts.
struct RowEvents : TlsEvents {
    RowEvents(TcpConn& c, TlsConn& t) : conn(c), tls(t) {}

    bool CheckNotTls(int side, const std::uint8_t* bytes, std::uint32_t count, double time) override {
        if (auto row = NotTlsRow(conn, tls, side, bytes, count, time)) {
            Keep(*row);
            return true;
        }
        return false;
    }
    void HelloSeen(double) override { Keep(HelloRow(conn, tls)); }
    void AlertSeen(int side, std::uint8_t level, std::uint8_t description, double time) override {
        if (side != 0 && side != 1) Fail("alert from a side out of range");
        Keep(AlertRow(conn, tls, side, level, description, time));
    }

    void Keep(const TlsRow& row) {
        if (row.side != 0 && row.side != 1) Fail("TLS row about a side out of range");
        ((((((texts += std::to_string(row.side)) += '\t') += row.status) += '\t') += row.details) += '\t') +=
            row.duration;
        (texts += row.size) += '\n';
    }

    TcpConn& conn;
    TlsConn& tls;
    std::string texts;
};

// Segment sizes a chunk is cut into; 0 keeps it whole.
constexpr std::uint32_t SegmentSizes[4] = {0, 1, 5, 1460};

// The texts of the rows made from the chunks, each cut into segments as its control byte says
// (or, with `resegment`, into other ones).
std::string Run(const std::uint8_t* data, std::size_t size, bool resegment) {
    FuzzInput in(data, size);
    const std::uint8_t config = in.U8();

    TcpConn conn;
    conn.id = 1;
    conn.clientIp = IpAddress::FromV4(10, 0, 0, 1);
    conn.serverIp = IpAddress::FromV4(10, 0, 0, 2);
    conn.clientPort = 50000;
    conn.serverPort = 2762;
    conn.synSeen = (config & 1) != 0;
    conn.firstTime = conn.lastTime = 1.7e9;
    TlsConn tls;
    StartTls(tls, conn.synSeen);
    RowEvents events(conn, tls);

    double time = conn.firstTime;
    std::size_t chunks = 0;
    while (!in.Empty() && ++chunks <= 2048) {
        const std::uint8_t ctrl = in.U8();
        const int side = ctrl & 1;
        const auto bytes = in.Bytes(in.U16());
        if ((ctrl & 2) != 0) MarkTlsGap(tls, side);
        time += 0.001;
        const int sizeIndex = ((ctrl >> 2) & 3) ^ (resegment ? 1 : 0);
        const std::size_t size = SegmentSizes[sizeIndex] == 0 ? bytes.size() : SegmentSizes[sizeIndex];
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = bytes.size() - at < size ? bytes.size() - at : size;
            // As the tracker does: the side's byte count first, then the data event.
            conn.dir[side].bytes += n;
            conn.lastTime = time;
            TlsData(tls, side, bytes.data() + at, static_cast<std::uint32_t>(n), time, events);
            at += n;
        }
        for (const TlsDir& d : tls.tlsDir) {
            if (d.hsBuf.size() > HelloBound) Fail("handshake buffer past its bound");
            if (d.recHdrCount < 0 || d.recHdrCount > 5) Fail("record header count out of range");
            if (d.alertCount < 0 || d.alertCount > 2) Fail("alert byte count out of range");
        }
    }
    if (auto row = CloseRow(conn, tls, time + 1)) events.Keep(*row);
    events.Keep(HelloRow(conn, tls));
    events.texts += TlsDetails(conn, tls, "Outcome", "Hint");
    return events.texts;
}

}  // namespace

// Input: a configuration byte (bit 0 the handshake was seen), then chunks: a control byte (bit 0
// the side, bit 1 bytes missed before the chunk, bits 2-3 the segment size), a 16-bit length
// and the bytes. The rows must not depend on the segment sizes. The rest of the input after the
// configuration byte is also parsed as a ClientHello and as a ServerHello body.
void FuzzTls(const std::uint8_t* data, std::size_t size) {
    if (size > 1) {
        TlsClientHello client;
        ParseClientHello(data + 1, size - 1, client);
        OfferedVersionsText(client);
        TlsServerHello server;
        ParseServerHello(data + 1, size - 1, server);
        AlpnText(data + 1, size - 1);
        PrintableText(data + 1, size - 1);
    }
    if (Run(data, size, false) != Run(data, size, true)) Fail("other segments of the same streams made other TLS rows");
}

}  // namespace lt::fuzz
