// Real handshakes between openssl s_client and s_server (tests/fixtures/tls/make.sh): what the
// stream handler reads must match what openssl's own trace says it sent and received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tls/OpensslTrace.h"
#include "tls/TlsBuilders.h"
#include "tls/TlsNames.h"
#include "tls/TlsParse.h"
#include "tls/TlsTestEvents.h"
#include "vocabulary/TextFormat.h"

namespace lt {
namespace {

using namespace lt::test;

// Set during static initialisation, so the variable is in place before a test formats a size or a
// duration. The comma expression drops setenv's result and gives the constant a value to hold.
const bool kPlainLocale = (setenv("LC_ALL", "C", 1), true);

// One line of the .segments file: seconds from the start of the capture, the sender (0 client, 1
// server) and the number of bytes.
struct Segment {
    double time;
    int side;
    std::size_t length;
};

// The streams hold each side's bytes without gaps; the segments only say how these bytes are
// divided and interleaved. A segment has no offset, so its place follows from the lengths of the
// same side's segments before it.
struct Capture {
    Bytes streams[2];
    std::vector<Segment> segments;
    std::vector<TraceRecord> trace;
};

// A file that cannot be opened fails the test but does not end it; the result is then empty.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The segment loop ends at the first line it cannot read, so a missing .segments file leaves the
// list empty. A missing trace makes ReadOpensslTrace throw.
Capture Load(const std::string& name) {
    const std::string base = std::string(LT_FIXTURE_DIR) + "/tls/" + name;
    Capture c;
    c.streams[0] = ReadBytes(base + ".client.bin");
    c.streams[1] = ReadBytes(base + ".server.bin");
    std::ifstream seg(base + ".segments");
    Segment s;
    while (seg >> s.time >> s.side >> s.length) c.segments.push_back(s);
    c.trace = ReadOpensslTrace(base + ".trace.txt");
    return c;
}

// The connection the capture shows, after all its segments (in pieces of at most `piece`
// bytes) and its close.
struct Replay {
    Replay(const Capture& cap, std::size_t piece) {
        tcp.id = 3;
        tcp.synSeen = true;
        tcp.firstTime = 1000.0;
        StartTls(tls, true);
        // The next unread byte of each stream. The sides advance independently, as their segments
        // alternate.
        std::size_t pos[2] = {0, 0};
        double last = tcp.firstTime;
        for (const Segment& s : cap.segments) {
            const Bytes& stream = cap.streams[s.side];
            EXPECT_LE(pos[s.side] + s.length, stream.size());
            // Cuts a segment of 17 bytes into 7, 7 and 3 when `piece` is 7. All the pieces carry
            // the segment's time, so cutting must not change any reported time.
            for (std::size_t done = 0; done < s.length; done += piece) {
                const std::size_t n = std::min(piece, s.length - done);
                const auto from = stream.begin() + static_cast<std::ptrdiff_t>(pos[s.side] + done);
                events.Deliver(s.side, Bytes(from, from + static_cast<std::ptrdiff_t>(n)), 1000.0 + s.time);
            }
            pos[s.side] += s.length;
            last = 1000.0 + s.time;
        }
        // The flag is set before the close is delivered, one millisecond after the last segment.
        tcp.closed = true;
        events.Close(last + 0.001);
    }
    std::vector<std::string> Statuses() const {
        std::vector<std::string> out;
        for (const TlsRow& r : events.rows) out.push_back(r.command + ": " + r.status);
        return out;
    }
    // Declared in this order because members are built in declaration order and the events are
    // initialised with both connections.
    TcpConn tcp;
    TlsConn tls;
    RowEvents events{tcp, tls};
};

// Looks at the first handshake message of a record only. The pointer leads into the capture's
// trace, so the capture must outlive it; null when no record matches.
const TraceRecord* FirstHello(const Capture& cap, int side, const char* name) {
    for (const TraceRecord& r : cap.trace)
        if (r.side == side && !r.handshakes.empty() && r.handshakes[0] == name) return &r;
    return nullptr;
}

// After a HelloRetryRequest the trace has two records named ServerHello, and the last one holds
// the server's real choice.
const TraceRecord* LastHello(const Capture& cap, int side, const char* name) {
    const TraceRecord* found = nullptr;
    for (const TraceRecord& r : cap.trace)
        if (r.side == side && !r.handshakes.empty() && r.handshakes[0] == name) found = &r;
    return found;
}

// Uses the same ", " between names as the lists it is compared with; no names give an empty
// string.
std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Checks the parsed hellos and the clear-text alerts against openssl's trace.
void CompareWithTrace(const Capture& cap, const TlsConn& tls, const std::vector<TlsRow>& rows) {
    // With a retry the client sends two hellos, and the first is the one compared. The ASSERT
    // checks leave this function only, not the test that called it.
    const TraceRecord* ch = FirstHello(cap, 0, "ClientHello");
    ASSERT_TRUE(ch);
    ASSERT_TRUE(tls.clientHelloSeen);
    EXPECT_FALSE(ch->suites.empty());
    EXPECT_EQ(tls.clientHello.legacyVersion, ch->helloVersion);
    std::vector<std::uint16_t> suites;
    // openssl's trace is filtered here because the parsed list is expected without GREASE values,
    // the reserved numbers that clients send to test tolerance.
    for (std::uint16_t s : ch->suites)
        if (!IsGrease(s)) suites.push_back(s);
    EXPECT_EQ(tls.clientHello.suites, suites);
    EXPECT_EQ(tls.clientHello.versions, ch->supportedVersions);
    EXPECT_EQ(tls.clientHello.alpn, Join(ch->alpn));
    EXPECT_EQ(tls.clientHello.sni, "pacs.example");  // s_client -servername

    const TraceRecord* sh = LastHello(cap, 1, "ServerHello");
    ASSERT_TRUE(sh);
    ASSERT_TRUE(tls.serverHelloSeen);
    EXPECT_GE(sh->suite, 0);
    EXPECT_EQ(tls.serverHello.suite, sh->suite);
    // A TLS 1.3 server puts 0x0303 in the old version field and the real version, 0x0304, in
    // supported_versions, so the extension wins when present.
    EXPECT_EQ(tls.serverHello.version, sh->supportedVersions.empty() ? sh->helloVersion : sh->supportedVersions[0]);
    EXPECT_EQ(tls.serverHello.alpn, Join(sh->alpn));
    // Compares addresses: the first and the last ServerHello are different records exactly when
    // there was more than one.
    EXPECT_EQ(tls.retrySeen, FirstHello(cap, 1, "ServerHello") != sh);

    // What a side sends after its ChangeCipherSpec is encrypted on the wire, though the trace shows
    // it decrypted; a ChangeCipherSpec before the real ServerHello (after a HelloRetryRequest) does
    // not count.
    std::vector<std::string> clearNames[2], expectedAlerts, alerts;
    bool realHelloSeen = false, ccs[2] = {false, false};
    for (const TraceRecord& r : cap.trace) {
        // Must precede the ChangeCipherSpec test, which counts only once the real hello has been
        // reached.
        if (&r == sh) realHelloSeen = true;
        if (r.contentType == 20 && realHelloSeen) ccs[r.side] = true;
        // Both conditions are needed: an inner type marks encrypted TLS 1.3 records, while in
        // older versions only the sender's earlier ChangeCipherSpec tells.
        if (r.inner || ccs[r.side]) continue;
        // A name is listed once for each side, in order of first appearance, so the two
        // ClientHellos of a retry count as one.
        if (r.contentType == 22)
            for (const std::string& n : r.handshakes)
                if (std::find(clearNames[r.side].begin(), clearNames[r.side].end(), n) == clearNames[r.side].end())
                    clearNames[r.side].push_back(n);
        if (r.contentType == 21)
            expectedAlerts.push_back(std::string("Alert from ") + (r.side == 0 ? "client" : "server") + ": " +
                                     AlertName(static_cast<std::uint8_t>(r.alertDescription)));
    }
    // The names of the clear messages that openssl handled start the list we report (openssl stops
    // reading at a failure; the wire may hold more).
    for (int side = 0; side < 2; ++side) {
        // A copy, because the prefix is removed from it. The trace calls the retry a ServerHello
        // too, so it has no separate name to match "HelloRetryRequest".
        std::string reported = tls.handshakes[side];
        const std::string retry = "HelloRetryRequest, ";
        if (reported.rfind(retry, 0) == 0) reported.erase(0, retry.size());
        // rfind with position 0 tests for a prefix: the result is 0 only when the reported list
        // starts with the expected names.
        EXPECT_EQ(reported.rfind(Join(clearNames[side]), 0), 0u) << side << ": " << reported;
    }
    // Both lists are in order of appearance, so a missing, additional or swapped alert fails the
    // comparison.
    for (const TlsRow& r : rows)
        if (r.status.rfind("Alert from", 0) == 0) alerts.push_back(r.status);
    EXPECT_EQ(alerts, expectedAlerts);
}

// Counts the whole streams, so it matches only a replay whose segments deliver every byte.
std::string ClosedStatus(const Capture& cap) {
    return "TLS closed: Closed: " + SizeText(cap.streams[0].size()) + " sent by the client, " +
           SizeText(cap.streams[1].size()) + " by the server";
}

// The name is both the base name of the fixture files and, with its dashes replaced, the name of
// the test.
struct Case {
    const char* name;
    const char* hello;           // the hello row's status
    std::vector<std::string> more;  // the rows after it; "closed" for the closing summary
    const char* clientMessages;
    const char* serverMessages;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RealHandshake : public ::testing::TestWithParam<Case> {};

TEST_P(RealHandshake, RowsStateAndTraceAgree) {
    const Case& c = GetParam();
    const Capture cap = Load(c.name);
    ASSERT_FALSE(cap.segments.empty());
    std::vector<std::string> expected = {std::string("TLS: ") + c.hello};
    // The closing summary holds the stream sizes, so it can only be written after the capture is
    // loaded.
    for (const std::string& m : c.more) expected.push_back(m == "closed" ? ClosedStatus(cap) : m);

    // Whole segments first, then single bytes, then pieces of 7 that cut records and messages at
    // shifting places. Each size gets a fresh Replay and must give the same rows and state,
    // whatever the cuts.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        Replay r(cap, piece);
        EXPECT_EQ(r.Statuses(), expected);
        EXPECT_EQ(r.tls.handshakes[0], c.clientMessages);
        EXPECT_EQ(r.tls.handshakes[1], c.serverMessages);
        EXPECT_FALSE(r.tls.tlsDir[0].lost);
        EXPECT_FALSE(r.tls.tlsDir[1].lost);
        CompareWithTrace(cap, r.tls, r.events.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Openssl, RealHandshake,
    ::testing::Values(
        Case{"tls12", "TLS 1.2, TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", {"closed"}, "ClientHello, ClientKeyExchange",
             "ServerHello, Certificate, ServerKeyExchange, ServerHelloDone, NewSessionTicket"},
        Case{"tls13", "TLS 1.3, TLS_AES_256_GCM_SHA384", {"closed"}, "ClientHello", "ServerHello"},
        Case{"tls13-retry", "TLS 1.3, TLS_AES_256_GCM_SHA384", {"closed"}, "ClientHello",
             "HelloRetryRequest, ServerHello"},
        // The client rejects the self-signed certificate; OpenSSL sends that alert in clear even in
        // TLS 1.3, where the client has not switched to encrypted records yet.
        Case{"tls12-untrusted", "TLS 1.2, TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
             {"TLS: Alert from client: unknown_ca"}, "ClientHello",
             "ServerHello, Certificate, ServerKeyExchange, ServerHelloDone"},
        Case{"tls13-untrusted", "TLS 1.3, TLS_AES_256_GCM_SHA384", {"TLS: Alert from client: unknown_ca"},
             "ClientHello", "ServerHello"},
        Case{"tls10", "TLS 1.0, TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", {"closed"}, "ClientHello, ClientKeyExchange",
             "ServerHello, Certificate, ServerKeyExchange, ServerHelloDone, NewSessionTicket"},
        // The server requires a client certificate; the client sends an empty one.
        Case{"tls12-no-client-cert", "TLS 1.2, TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
             {"TLS: Alert from server: handshake_failure"}, "ClientHello, Certificate, ClientKeyExchange",
             "ServerHello, Certificate, ServerKeyExchange, CertificateRequest, ServerHelloDone"},
        Case{"tls13-no-client-cert", "TLS 1.3, TLS_AES_256_GCM_SHA384",
             {"TLS: Refused after the handshake (probable)"}, "ClientHello", "ServerHello"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names: "tls13-retry"
        // becomes "tls13_retry".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(RealHandshakeRows, HelloAndAlertTexts) {
    // The capture is a temporary; Replay reads it in its constructor and keeps no reference to it.
    Replay r(Load("tls12-untrusted"), 1 << 20);
    ASSERT_EQ(r.events.rows.size(), 2u);
    const TlsRow& hello = r.events.rows[0];
    EXPECT_EQ(hello.side, 0);
    EXPECT_EQ(hello.time, r.tls.clientHelloTime);
    EXPECT_EQ(hello.duration, DurationText(r.tls.serverHelloTime - r.tls.clientHelloTime));
    // One string across several lines, so it also fixes the order of the lines, the column widths
    // and the CRLF ends.
    EXPECT_NE(hello.details.find("  Server name (SNI)     pacs.example\r\n"
                                 "  ALPN                  dicom\r\n"
                                 "  Cipher suites         31 offered\r\n"
                                 "    TLS_AES_256_GCM_SHA384\r\n"),
              std::string::npos);
    // The marker belongs to the suite the server picked, which stands further down the offered
    // list.
    EXPECT_NE(hello.details.find("    TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384   <- chosen\r\n"), std::string::npos);
    const TlsRow& alert = r.events.rows[1];
    EXPECT_EQ(alert.side, 0);
    EXPECT_TRUE(alert.error);
    EXPECT_NE(alert.details.find("Outcome: Alert from client: unknown_ca  (fatal, code 48)\r\n"
                                 "Hint: The client does not trust the CA that issued the server's certificate."),
              std::string::npos);

    Replay noCert(Load("tls12-no-client-cert"), 1 << 20);
    ASSERT_EQ(noCert.events.rows.size(), 2u);
    EXPECT_NE(noCert.events.rows[1].details.find("Hint: The server requires a client certificate (mutual TLS) and "
                                                 "the client sent none"),
              std::string::npos);

    Replay old(Load("tls10"), 1 << 20);
    EXPECT_NE(old.events.rows[0].details.find("Hint: TLS 1.0 is obsolete (RFC 8996)."), std::string::npos);
    EXPECT_NE(old.events.rows[0].details.find("  Version               TLS 1.0 (obsolete)\r\n"), std::string::npos);
}

// The client's Finished is missing: the stream is cut after the ServerHello flight.
TEST(RealHandshakeRows, ClientGivesUpAfterTheServerHello) {
    Capture cap = Load("tls13");
    // Only the segment list is shortened. The streams stay whole, but Replay delivers no more than
    // the segments cover.
    cap.segments.resize(2);  // ClientHello, then the server's first flight
    Replay r(cap, 1 << 20);
    ASSERT_EQ(r.events.rows.size(), 2u);
    EXPECT_EQ(r.events.rows[1].status, "Handshake not completed by the client (probable)");
    EXPECT_NE(r.events.rows[1].details.find("the client sent only 0 B of encrypted data"), std::string::npos);

    cap = Load("tls12");
    // With the ClientHello alone there is no hello row, so the row written at the close is the
    // only one.
    cap.segments.resize(1);
    Replay cut(cap, 1 << 20);
    ASSERT_EQ(cut.events.rows.size(), 1u);
    EXPECT_EQ(cut.events.rows[0].status, "No ServerHello: connection closed after the ClientHello");
}

// Real streams corrupted at every position are read without reading out of bounds.
TEST(RealHandshakeRows, CorruptedStreamsAreReadSafely) {
    const Capture cap = Load("tls13-retry");
    for (int side = 0; side < 2; ++side) {
        // One damaged byte for each replay: every position starts from a new copy. XOR with a
        // nonzero value always changes the byte.
        for (std::size_t i = 0; i < cap.streams[side].size(); ++i) {
            Capture bad = cap;
            bad.streams[side][i] ^= 0xA5;
            Replay r(bad, 1 << 20);
            // The damage may change which rows appear, but it must not produce a flood of them.
            EXPECT_LE(r.events.rows.size(), 4u);
        }
    }
}

}  // namespace
}  // namespace lt
