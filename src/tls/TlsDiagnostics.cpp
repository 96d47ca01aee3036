/*
 * Turns the state gathered for a TLS connection into rows for the user: a short status, plus a
 * details text with the outcome, a likely cause and both hellos as far as seen. Rows arise from
 * the server's first bytes, from its hello, from an alert and from the close. Flags in TlsConn
 * link them: a server found not to speak TLS, or an alert, has already explained the end, so the
 * close then gives no row. The verdict at the close comes from a chain of tests in which the first
 * match wins.
 */
#include "tls/TlsDiagnostics.h"

#include <algorithm>

#include "base/Text.h"
#include "packet/Packet.h"
#include "tls/TlsNames.h"
#include "tls/TlsParse.h"
#include "vocabulary/TextFormat.h"

namespace lt {
namespace {

constexpr std::size_t kLabelWidth = 22;
// Version codes as the protocol sends them. They grow with the version, so `version <= kTls12`
// also takes in older ones, such as 0x0301 for TLS 1.0.
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kTls13 = 0x0304;
// A refusal closes the connection at once; an idle timeout takes far longer.
constexpr double kRefusalSeconds = 2.0;

void Line(std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

void Field(std::string& out, std::string_view label, std::string_view value) {
    out += "  ";
    out += Pad(label, kLabelWidth);
    out += value;
    out += "\r\n";
}

std::string Endpoint(const IpAddress& ip, std::uint16_t port) { return ip.TextWithPort(port); }

// A reset is named first, even when the connection is marked reused as well.
std::string HowClosed(const TcpConn& conn) {
    if (conn.reset) return "reset";
    if (conn.reused) return "reused";
    return "closed";
}

std::string HandshakeList(const std::string& names) {
    return names.empty() ? "(none)" : names;
}

// Counts only the bytes delivered in order; those skipped at gaps are not included.
std::string ByteCounts(const TcpConn& conn) {
    return SizeText(conn.dir[0].bytes) + " sent by the client, " + SizeText(conn.dir[1].bytes) + " by the server";
}

// True when the side stopped in the middle of a clear-text handshake message: the connection's
// start was read (nothing was missed) and a record or message of it is incomplete.
bool CutMidHandshake(const TcpConn& conn, const TlsConn& tls, int side) {
    const TlsDir& r = tls.tlsDir[side];
    // Without the SYN, or with bytes missed, a partial record could be an effect of the capture.
    // Once the side is encrypted its message boundaries can't be seen, and a side that sent
    // nothing did not stop inside a message.
    if (!conn.synSeen || r.lost || r.encrypted || conn.dir[side].bytes == 0) return false;
    // A record header has 5 bytes, so 3 of them read means a cut inside the header. With none read
    // the side stopped between records, and only a message that spans records can still be
    // unfinished.
    const bool midHeader = r.recHdrCount > 0 && r.recHdrCount < 5;
    // Type 22 is handshake; an incomplete record of another type, such as an alert (21), doesn't
    // count here.
    const bool midHandshakeRecord = r.recHdrCount == 5 && r.recLeft > 0 && r.recType == 22;
    return midHeader || midHandshakeRecord || !r.hsBuf.empty() || r.hsSkip > 0;
}

// The row is dated t0, the start, and its duration runs to the close at `time`. The status only
// tells a reset from the rest; the details also name a reused connection.
TlsRow CutRow(const TcpConn& conn, const TlsConn& tls, int side, double t0, double time) {
    TlsRow row;
    row.outcome = TlsOutcome::Cut;
    row.side = side;
    row.time = t0;
    row.error = true;
    row.duration = DurationText(time - t0);
    const std::string what = side == 0 ? "the ClientHello" : "the server's hello";
    row.status = std::string(conn.reset ? "Reset" : "Closed") + " during " + what;
    const std::string outcome = "The connection was " + HowClosed(conn) + " before " +
                                (side == 0 ? "the client's ClientHello" : "the server's hello") +
                                " was complete: " + ByteCounts(conn) + ".";
    const std::string hint =
        side == 0 ? "The connection ended while the client was still sending its first message. Usual causes: a "
                    "firewall or IDS that cuts TLS connections, or a client that gave up (check its log)."
                  : "The connection ended while the server was still sending its hello. Usual causes: a firewall "
                    "or IDS that cuts TLS connections, or a server that failed while answering (check its log).";
    row.details = TlsDetails(conn, tls, outcome, hint);
    return row;
}

// TLS 1.3: the connection ended soon after the client's first encrypted flight, and after it
// the server sent at most one small record (an alert's size) and the client at most one more
// (a first request that crossed the server's answer). A side whose bytes were missed counts
// nothing and proves nothing.
bool RefusedAfterHandshake(const TlsConn& tls, double time) {
    if (tls.tlsDir[0].lost || tls.tlsDir[1].lost) return false;
    if (!tls.clientFlightSeen || time - tls.clientFlightTime > kRefusalSeconds) return false;
    // Only the server's record is checked for size: a large one, or a second one, is taken as a
    // real answer rather than a refusal.
    return tls.afterRecords[1] <= 1 && !tls.afterLarge[1] && tls.afterRecords[0] <= 1;
}

// The server asked for a client certificate and got none: its failure alert is about that.
bool NoClientCertificateAlert(const TlsConn& tls, int side, std::uint8_t description) {
    if (side != 1 || !tls.clientCertNone) return false;
    // In the TLS standard these are handshake_failure, no_certificate, bad_certificate and
    // certificate_unknown. Other codes keep their explanation by code even when no certificate was
    // sent.
    return description == 40 || description == 41 || description == 42 || description == 46;
}

}  // namespace

// The row builders all get their details here. Sections appear only for what `tls` holds at the
// time of the call, so its flags and hellos must be up to date before it; an alert ahead of the
// ServerHello gives a text without that section.
std::string TlsDetails(const TcpConn& conn, const TlsConn& tls, std::string_view outcome,
                       std::string_view hint) {
    std::string out;
    Line(out, "TLS connection #" + std::to_string(conn.id) + "   " + Endpoint(conn.clientIp, conn.clientPort) +
                  "  ->  " + Endpoint(conn.serverIp, conn.serverPort));
    Line(out, "Outcome: " + std::string(outcome));
    if (!hint.empty()) Line(out, "Hint: " + std::string(hint));

    if (tls.clientHelloSeen) {
        const TlsClientHello& ch = tls.clientHello;
        Line(out, "");
        Line(out, "ClientHello (what the client offers)");
        Field(out, "Versions", OfferedVersionsText(ch));
        if (!ch.sni.empty()) Field(out, "Server name (SNI)", ch.sni);
        if (!ch.alpn.empty()) Field(out, "ALPN", ch.alpn);
        Field(out, "Cipher suites", std::to_string(ch.suites.size()) + " offered");
        for (std::uint16_t suite : ch.suites) {
            out += "    " + CipherSuiteName(suite);
            // A suite outside the client's offer leaves this list without a mark; the ServerHello
            // section still names it.
            if (tls.serverHelloSeen && suite == tls.serverHello.suite) out += "   <- chosen";
            out += "\r\n";
        }
    }

    if (tls.serverHelloSeen) {
        const TlsServerHello& sh = tls.serverHello;
        Line(out, "");
        Line(out, "ServerHello (what the server chose)");
        Field(out, "Version", TlsVersionName(sh.version) + (IsObsoleteVersion(sh.version) ? " (obsolete)" : ""));
        Field(out, "Cipher suite", CipherSuiteName(sh.suite));
        if (!sh.alpn.empty()) Field(out, "ALPN", sh.alpn);
        if (tls.clientHelloSeen)
            Field(out, "Hello round trip", DurationText(tls.serverHelloTime - tls.clientHelloTime));
    }

    if (!tls.handshakes[0].empty() || !tls.handshakes[1].empty()) {
        Line(out, "");
        Line(out, "Handshake messages in clear");
        Field(out, "Client", HandshakeList(tls.handshakes[0]));
        Field(out, "Server", HandshakeList(tls.handshakes[1]));
        if (tls.serverHelloSeen && tls.serverHello.version == kTls13)
            Line(out, "(TLS 1.3 encrypts everything after the ServerHello, certificate included.)");
    }
    return out;
}

// Gives at most one row, as leadDone, once set, ends the check. The bytes passed must already be
// counted in conn.dir[1].bytes. With pieces of 2 and 10 bytes, the first call finds 2 == 0 + 2 and
// waits for more; the second finds 12 == 2 + 10, takes one more byte and judges the three.
std::optional<TlsRow> NotTlsRow(const TcpConn& conn, TlsConn& tls, int side, const std::uint8_t* bytes,
                                std::uint32_t count, double time) {
    if (side != 1 || count == 0) return std::nullopt;
    TlsDir& r = tls.tlsDir[1];
    if (r.leadDone) return std::nullopt;
    // Only the start of the server's stream is judged: these bytes must follow nothing but the
    // ones collected so far.
    if (conn.dir[1].bytes != static_cast<std::uint64_t>(r.leadCount) + count) {
        r.leadDone = true;
        return std::nullopt;
    }
    // leadCount is below 3 here, since reaching 3 also sets leadDone, so the subtraction can't
    // wrap and the copy stays within the three bytes collected.
    const std::uint32_t take = std::min<std::uint32_t>(count, 3 - static_cast<std::uint32_t>(r.leadCount));
    std::copy(bytes, bytes + take, r.lead + r.leadCount);
    r.leadCount += static_cast<std::int32_t>(take);
    if (r.leadCount < 3) return std::nullopt;
    r.leadDone = true;
    // Foreign bytes prove something only as the answer to a ClientHello. Without one, the check is
    // still used up and doesn't run again.
    if (!tls.clientHelloSeen || tls.serverHelloSeen || LooksLikeTls(r.lead)) return std::nullopt;
    tls.notTls = true;
    const std::uint8_t first = r.lead[0];
    std::string what;
    if (first == 7)
        what = "a DICOM A-ABORT";
    else if (first == 3)
        what = "a DICOM A-ASSOCIATE-RJ";
    else
        what = "something that is not TLS (first byte 0x" + Hex2(first) + ")";
    TlsRow row;
    row.side = 1;
    row.time = time;
    row.outcome = TlsOutcome::NotTls;
    row.status = "Server does not speak TLS";
    row.error = true;
    row.details = TlsDetails(conn, tls, "The client started TLS, but the server answered with " + what + ".",
                             "This server port is not configured for TLS: it expects plain DICOM. Turn TLS off "
                             "in the client, or enable it in the server (or use the server's TLS port).");
    return row;
}

// To be called once tls.serverHello is filled in, as version and suite are read without a test. If
// the ClientHello was missed, the row is dated by the ServerHello and its duration is that of 0
// seconds.
TlsRow HelloRow(const TcpConn& conn, const TlsConn& tls) {
    const double t0 = tls.clientHelloSeen ? tls.clientHelloTime : tls.serverHelloTime;
    const std::uint16_t version = tls.serverHello.version;
    const std::string v = TlsVersionName(version);
    TlsRow row;
    row.side = 0;
    row.time = t0;
    row.outcome = TlsOutcome::Negotiated;
    row.status = v + ", " + CipherSuiteName(tls.serverHello.suite);
    std::string hint;
    if (IsObsoleteVersion(version))
        hint = v + " is obsolete (RFC 8996). Current clients and security audits reject it; move both sides to "
                   "TLS 1.2 or 1.3.";
    row.details = TlsDetails(conn, tls, row.status, hint);
    row.duration = DurationText(tls.serverHelloTime - t0);
    return row;
}

TlsRow AlertRow(const TcpConn& conn, TlsConn& tls, int side, std::uint8_t level, std::uint8_t description,
                double time) {
    // Set for warnings and close_notify too, so CloseRow stays silent after them as well.
    tls.alertSeen = true;
    TlsRow row;
    row.side = side;
    row.time = time;
    row.outcome = TlsOutcome::Alert;
    row.status = std::string("Alert from ") + (side == 0 ? "client" : "server") + ": " + AlertName(description);
    // Codes 0 (close_notify) and 90 (user_canceled) announce an end without a failure.
    row.error = description != 0 && description != 90;
    const std::string outcome = row.status + "  (" + (level == 2 ? "fatal" : "warning") + ", code " +
                                std::to_string(description) + ")";
    // The missing client certificate takes precedence over the explanation by code, since a code
    // such as 40 can have many causes.
    const std::string hint =
        NoClientCertificateAlert(tls, side, description)
            ? "The server requires a client certificate (mutual TLS) and the client sent none in answer to its "
              "CertificateRequest. Give the client a certificate and key that the server trusts."
            : AlertExplanation(description, side == 0);
    row.details = TlsDetails(conn, tls, outcome, hint);
    return row;
}

// The tests run from the earliest stage of the connection to the latest, and later ones rely on
// earlier ones having returned: past the NoServerHello test, for instance, tls.serverHello can be
// read. Keep that order when adding a case.
std::optional<TlsRow> CloseRow(const TcpConn& conn, const TlsConn& tls, double time) {
    if (tls.notTls || tls.alertSeen) return std::nullopt;
    const std::string how = HowClosed(conn);
    const double t0 = tls.clientHelloSeen ? tls.clientHelloTime : conn.firstTime;
    const std::uint64_t up = conn.dir[0].bytes;
    const std::uint64_t down = conn.dir[1].bytes;
    TlsRow row;
    row.side = 0;
    row.time = t0;
    row.duration = DurationText(time - t0);

    if (!tls.serverHelloSeen) {
        // The start of the connection was seen, so a hello cut short is not a late capture.
        if (CutMidHandshake(conn, tls, 0)) return CutRow(conn, tls, 0, t0, time);
        if (tls.clientHelloSeen && CutMidHandshake(conn, tls, 1)) return CutRow(conn, tls, 1, t0, time);
    }
    if (!tls.clientHelloSeen && !tls.serverHelloSeen) {
        row.outcome = TlsOutcome::NotCaptured;
        row.status = "Encrypted (TLS), negotiation not captured";
        row.details = TlsDetails(conn, tls, "This connection is encrypted with TLS: its content (DICOM or HTTP) cannot be seen.",
                                 "The capture started after the handshake, so the version and cipher are unknown. "
                                 "Start the capture before the connection to see them.");
        return row;
    }
    if (!tls.serverHelloSeen) {
        row.outcome = TlsOutcome::NoServerHello;
        row.status = "No ServerHello: connection " + how + " after the ClientHello";
        row.error = true;
        row.details = TlsDetails(conn, tls, "The server never answered the ClientHello; the connection was " + how + ".",
                                 "Usual causes: this port is not configured for TLS (a plain DICOM server drops the "
                                 "connection), a firewall or IDS cuts it, or the server cannot accept the TLS "
                                 "versions and ciphers the client offers.");
        return row;
    }

    const std::uint16_t version = tls.serverHello.version;
    const std::uint64_t clientApp = tls.tlsDir[0].appBytes;
    // TLS 1.3 is judged by the amount of encrypted data: 44 bytes from the client count as
    // unfinished, 45 as finished. A ChangeCipherSpec proves nothing there, being sent only for
    // compatibility, so ccsSeen is used just for older versions, where it must come before
    // Finished.
    const bool tls13Unfinished = version == kTls13 && clientApp < 45;
    const bool olderUnfinished = version <= kTls12 && !tls.tlsDir[0].ccsSeen;
    // Before its ChangeCipherSpec the server's whole hello flight is in clear: a cut in it means
    // the client never had the chance to finish.
    if (olderUnfinished && CutMidHandshake(conn, tls, 1)) return CutRow(conn, tls, 1, t0, time);
    if (tls13Unfinished || olderUnfinished) {
        row.outcome = TlsOutcome::HandshakeIncomplete;
        row.status = "Handshake not completed by the client (probable)";
        row.error = true;
        std::string outcome = "The connection was " + how + " before the handshake finished. ";
        if (tls13Unfinished)
            outcome += "After the ServerHello the client sent only " + SizeText(clientApp) +
                       " of encrypted data, too little for the Finished message. In TLS 1.3 alerts are "
                       "encrypted, so the reason is not visible.";
        else
            outcome += "The client closed the connection before its ChangeCipherSpec, without sending an alert.";
        row.details = TlsDetails(conn, tls, outcome,
                                 "Most often the client does not trust the server's certificate (unknown CA, "
                                 "expired, wrong name). Check the client's log.");
        return row;
    }

    // Limited to TLS 1.3, where the client finishes first and may send data before it learns that
    // its certificate was rejected. In a full handshake of an older version the server checks the
    // certificate before it finishes, so its alert is still in clear.
    if (version == kTls13 && RefusedAfterHandshake(tls, time)) {
        row.outcome = TlsOutcome::Refused;
        row.status = "Refused after the handshake (probable)";
        row.error = true;
        row.details = TlsDetails(conn, tls,
                                 "The connection was " + how + " right after the client finished the handshake: " +
                                     ByteCounts(conn) + " in " + DurationText(time - t0) +
                                     ". In TLS 1.3 the server's alert is encrypted, so the reason is not visible.",
                                 "Usually the server does not accept the client's certificate (missing, untrusted or "
                                 "expired), or its access rules do not allow this client. Check the server's log.");
        return row;
    }

    const double d = time - t0;
    // Unlike the rows above, this one is dated by the close; the start still counts in the
    // duration.
    row.time = time;
    row.outcome = TlsOutcome::Closed;
    row.command = "TLS closed";
    row.status = std::string(conn.reset ? "Reset" : "Closed") + ": " + SizeText(up) + " sent by the client, " +
                 SizeText(down) + " by the server";
    row.details = TlsDetails(conn, tls, row.status + " in " + DurationText(d),
                             "The content is encrypted. The sizes are the whole TCP connection, handshake "
                             "included; the speed also counts any idle time.");
    row.duration = DurationText(d);
    // The rate takes the busier direction alone, not the sum: 10485760 bytes up and 2000 down in 4
    // seconds give 10 / 4 = 2.5 MB/s. The division by d is done only when ShowsRate agrees.
    const std::uint64_t larger = std::max(up, down);
    if (ShowsRate(larger, d))
        row.size = "~" + RateText(static_cast<double>(larger) / 1048576.0 / d) + " MB/s";
    return row;
}

}  // namespace lt
