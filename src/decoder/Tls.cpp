// Hand-offs of TLS connections to the TLS analysis, and the rows it explains them with.
#include "decoder/DicomDecoder.h"

#include "decoder/TlsConn.h"
#include "tls/TlsDiagnostics.h"
#include "tls/TlsStream.h"

namespace lt {

namespace {

// Closed leaves the switch for the shared return, as would a value outside the enumerators.
// Without a default label a compiler can warn when a new outcome has no case.
EventKind EventOf(TlsOutcome outcome) {
    switch (outcome) {
        case TlsOutcome::Negotiated: return EventKind::TlsNegotiated;
        case TlsOutcome::Alert: return EventKind::TlsAlert;
        case TlsOutcome::NotTls: return EventKind::TlsNotTls;
        case TlsOutcome::Cut: return EventKind::TlsCut;
        case TlsOutcome::NotCaptured: return EventKind::TlsNotCaptured;
        case TlsOutcome::NoServerHello: return EventKind::TlsNoServerHello;
        case TlsOutcome::HandshakeIncomplete: return EventKind::TlsHandshakeIncomplete;
        case TlsOutcome::Refused: return EventKind::TlsRefused;
        case TlsOutcome::Closed: break;
    }
    return EventKind::TlsClosed;
}

}  // namespace


// What the TLS stream handler reports, turned into rows of this connection.
struct DicomDecoder::TlsRowEvents : TlsEvents {
    // Keeps references only, so it must not outlive the call it is made for. The callbacks
    // dereference d.tls, which has to be set before the stream handler runs.
    TlsRowEvents(DicomDecoder& decoder, const TcpConn& c, ConnDec& d) : decoder(decoder), c(c), d(d) {}

    void AddTlsRow(const TlsRow& tr) {
        auto row = decoder.NewRow(EventOf(tr.outcome), c, d, tr.side, tr.time, tr.command, tr.status,
                                  tr.error ? RowKind::Error : RowKind::Info, tr.details);
        row->cols[ColDuration] = tr.duration;
        row->cols[ColSize] = tr.size;
        decoder.AddRow(std::move(row));
    }
    // True means a row was added; when NotTlsRow gives none, no row is added and the answer is
    // false.
    bool CheckNotTls(int side, const std::uint8_t* bytes, std::uint32_t count, double time) override {
        const auto row = NotTlsRow(c, *d.tls, side, bytes, count, time);
        if (!row) return false;
        AddTlsRow(*row);
        return true;
    }
    void HelloSeen(double) override { AddTlsRow(HelloRow(c, *d.tls)); }
    void AlertSeen(int side, std::uint8_t level, std::uint8_t description, double time) override {
        AddTlsRow(AlertRow(c, *d.tls, side, level, description, time));
    }

    DicomDecoder& decoder;
    const TcpConn& c;
    ConnDec& d;
};

// Makes fresh state, replacing any there was. The free function is called with ::lt:: because the
// plain name would find this member instead.
void DicomDecoder::StartTls(TcpConn& c, ConnDec& d) {
    d.tls = std::make_unique<TlsConn>();
    ::lt::StartTls(*d.tls, c.synSeen);
}

void DicomDecoder::TlsData(TcpConn& c, ConnDec& d, int side, const std::uint8_t* bytes, std::uint32_t n, double t) {
    // State is made on demand, so data may come without a StartTls before it.
    if (!d.tls) StartTls(c, d);
    TlsRowEvents events(*this, c, d);
    ::lt::TlsData(*d.tls, side, bytes, n, t, events);
}

void DicomDecoder::MarkTlsGap(ConnDec& d, int side) {
    if (d.tls) ::lt::MarkTlsGap(*d.tls, side);
}

// Adds at most one row, and none for a connection without TLS state. The state stays in place, so
// a second call asks CloseRow again.
void DicomDecoder::TlsClose(TcpConn& c, ConnDec& d, double t) {
    if (!d.tls) return;
    if (const auto row = CloseRow(c, *d.tls, t)) TlsRowEvents(*this, c, d).AddTlsRow(*row);
}

}  // namespace lt
