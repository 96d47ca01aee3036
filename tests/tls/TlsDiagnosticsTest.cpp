/*
 * Checks the rows and texts that describe a TLS connection, with the connection state filled in by
 * hand instead of parsed from bytes. A test sets up the hellos through the fixture, changes single
 * fields and then asks for a hello, alert, not-TLS or close row. The first tests compare
 * TlsDetails with literal text; later ones build the expected details by calling it with the
 * outcome and hint they want, so the layout itself is held by the literal ones. Order matters
 * within a test: an alert or not-TLS row leaves a mark in the TLS state that silences a later
 * close row.
 */
#include "tls/TlsDiagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "packet/Packet.h"

namespace lt {
namespace {

// The texts below use the plain separators; the locale is read once, at first use.
const bool kPlainLocale = (setenv("LC_ALL", "C", 1), true);

// The address comes back through the second argument. Text that does not parse fails the test
// without ending it.
IpAddress Ip(const char* text) {
    IpAddress ip;
    EXPECT_TRUE(IpAddress::ParseV4(text, ip));
    return ip;
}

// GoogleTest builds a new fixture for each test, so changes to the connection do not leak into the
// next one. Times are in seconds and the connection starts at 100.0.
struct TlsRows : ::testing::Test {
    TlsRows() {
        conn.id = 12;
        conn.clientIp = Ip("192.168.1.20");
        conn.clientPort = 50412;
        conn.serverIp = Ip("10.0.0.5");
        conn.serverPort = 2762;
        conn.firstTime = 100.0;
        conn.synSeen = true;
    }
    // Sent 10 ms after the connection's start by default. 0xC0FF is there to show a suite that is
    // printed as its number instead of a name.
    void ClientHello(double time = 100.010) {
        tls.clientHelloSeen = true;
        tls.clientHelloTime = time;
        tls.clientHello.legacyVersion = 0x0303;
        tls.clientHello.versions = {0x0304, 0x0303};
        tls.clientHello.suites = {0x1302, 0x1301, 0xC0FF};
        tls.clientHello.sni = "pacs.example";
        tls.clientHello.alpn = "dicom";
        tls.handshakes[0] = "ClientHello";
    }
    // The default time is 12 ms after the default ClientHello, which gives the "12 ms" round trip
    // below. The suite is one the client offered, so the list can mark it as chosen.
    void ServerHello(std::uint16_t version, double time = 100.022) {
        tls.serverHelloSeen = true;
        tls.serverHelloTime = time;
        tls.serverHello.version = version;
        tls.serverHello.suite = 0x1302;
        tls.serverHello.alpn = "dicom";
        tls.handshakes[1] = "ServerHello";
    }
    TcpConn conn;
    TlsConn tls;
};

TEST_F(TlsRows, DetailsLayoutWithBothHellos) {
    ClientHello();
    ServerHello(0x0304);
    // The empty hint leaves out the whole "Hint:" line. The closing remark about encryption is
    // expected here for TLS 1.3 and is absent from the layouts with older versions.
    EXPECT_EQ(TlsDetails(conn, tls, "TLS 1.3, TLS_AES_256_GCM_SHA384", ""),
              "TLS connection #12   192.168.1.20:50412  ->  10.0.0.5:2762\r\n"
              "Outcome: TLS 1.3, TLS_AES_256_GCM_SHA384\r\n"
              "\r\n"
              "ClientHello (what the client offers)\r\n"
              "  Versions              TLS 1.3, TLS 1.2\r\n"
              "  Server name (SNI)     pacs.example\r\n"
              "  ALPN                  dicom\r\n"
              "  Cipher suites         3 offered\r\n"
              "    TLS_AES_256_GCM_SHA384   <- chosen\r\n"
              "    TLS_AES_128_GCM_SHA256\r\n"
              "    0xC0FF\r\n"
              "\r\n"
              "ServerHello (what the server chose)\r\n"
              "  Version               TLS 1.3\r\n"
              "  Cipher suite          TLS_AES_256_GCM_SHA384\r\n"
              "  ALPN                  dicom\r\n"
              "  Hello round trip      12 ms\r\n"
              "\r\n"
              "Handshake messages in clear\r\n"
              "  Client                ClientHello\r\n"
              "  Server                ServerHello\r\n"
              "(TLS 1.3 encrypts everything after the ServerHello, certificate included.)\r\n");
}

TEST_F(TlsRows, DetailsLayoutWithoutHellos) {
    // With no hello and no message names, everything after the hint disappears, including the
    // blank lines between sections.
    EXPECT_EQ(TlsDetails(conn, tls, "Something", "Do this."),
              "TLS connection #12   192.168.1.20:50412  ->  10.0.0.5:2762\r\n"
              "Outcome: Something\r\n"
              "Hint: Do this.\r\n");
    // An obsolete version, no SNI or ALPN, no ServerHello, messages of the server only.
    tls.clientHelloSeen = true;
    // The versions list is empty, so the text falls back to the hello's own version field and says
    // that it is the newest offered.
    tls.clientHello.legacyVersion = 0x0301;
    tls.handshakes[1] = "Certificate";
    EXPECT_EQ(TlsDetails(conn, tls, "O", ""),
              "TLS connection #12   192.168.1.20:50412  ->  10.0.0.5:2762\r\n"
              "Outcome: O\r\n"
              "\r\n"
              "ClientHello (what the client offers)\r\n"
              "  Versions              TLS 1.0 (the newest it offers)\r\n"
              "  Cipher suites         0 offered\r\n"
              "\r\n"
              "Handshake messages in clear\r\n"
              "  Client                (none)\r\n"
              "  Server                Certificate\r\n");
}

// Without a ClientHello there is no round trip to show, and the cleared ALPN and message names
// take their lines with them.
TEST_F(TlsRows, ObsoleteServerVersion) {
    ServerHello(0x0301);
    tls.serverHello.alpn.clear();
    tls.handshakes[1].clear();
    EXPECT_EQ(TlsDetails(conn, tls, "O", ""),
              "TLS connection #12   192.168.1.20:50412  ->  10.0.0.5:2762\r\n"
              "Outcome: O\r\n"
              "\r\n"
              "ServerHello (what the server chose)\r\n"
              "  Version               TLS 1.0 (obsolete)\r\n"
              "  Cipher suite          TLS_AES_256_GCM_SHA384\r\n");
}

TEST_F(TlsRows, NotTlsRowConditions) {
    ClientHello();
    // A complete DICOM A-ASSOCIATE-RJ: type 3, a reserved byte, the 4-byte length 4 and four bytes
    // of body.
    const std::uint8_t rj[] = {3, 0, 0, 0, 0, 4, 0, 1, 1, 1};
    // A call may change the TLS state even when it returns no row, so the checks restore this
    // copy.
    const TlsConn before = tls;
    // Side, hello state, bytes delivered before these, and TLS-looking bytes all keep it quiet.
    conn.dir[1].bytes = sizeof rj;
    EXPECT_FALSE(NotTlsRow(conn, tls, 0, rj, sizeof rj, 1.0));
    // 20 bytes counted and 10 passed: these start at offset 10, and the first three bytes of the
    // stream were never shown.
    conn.dir[1].bytes = 20;
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, sizeof rj, 1.0));
    conn.dir[1].bytes = 30;  // the stream did not start with the TLS bytes: never judged
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, sizeof rj, 1.0));
    tls = before;
    // A whole TLS record: type 21 (alert), version 3.3, length 2, then the two alert bytes.
    const std::uint8_t tlsBytes[] = {21, 3, 3, 0, 2, 2, 40};
    conn.dir[1].bytes = sizeof tlsBytes;
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, tlsBytes, sizeof tlsBytes, 1.0));
    tls = before;
    // Without a ClientHello nothing shows that the client wanted TLS, so a plain answer is not
    // reported.
    tls.clientHelloSeen = false;
    conn.dir[1].bytes = sizeof rj;
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, sizeof rj, 1.0));
    tls = before;
    // A ServerHello proves that the server speaks TLS, whatever bytes come later.
    ServerHello(0x0303);
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, sizeof rj, 1.0));
    EXPECT_FALSE(tls.notTls);

    // The first three bytes decide however they are cut: the row comes with the third.
    for (std::uint32_t first : {1u, 2u}) {
        tls = before;
        conn.dir[1].bytes = first;
        EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, first, 1.0));
        conn.dir[1].bytes = sizeof rj;
        const auto row = NotTlsRow(conn, tls, 1, rj + first, sizeof rj - first, 2.0);
        ASSERT_TRUE(row) << first;
        EXPECT_EQ(row->time, 2.0);
        EXPECT_NE(row->details.find("answered with a DICOM A-ASSOCIATE-RJ."), std::string::npos);
    }
    // Once judged, later bytes are not judged again.
    tls = before;
    conn.dir[1].bytes = sizeof tlsBytes;
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, tlsBytes, sizeof tlsBytes, 1.0));
    // The counter goes from 7 to 17: the DICOM bytes now follow a start already judged to be TLS.
    conn.dir[1].bytes += sizeof rj;
    EXPECT_FALSE(NotTlsRow(conn, tls, 1, rj, sizeof rj, 1.0));
    EXPECT_FALSE(tls.notTls);

    // Types 3 and 7 have DICOM names; other values are shown as two hex digits. 'H' is 0x48, the
    // first letter of an HTTP answer, and 0x0A checks the leading zero.
    struct Case {
        std::uint8_t first;
        const char* what;
    } cases[] = {
        {3, "a DICOM A-ASSOCIATE-RJ"},
        {7, "a DICOM A-ABORT"},
        {'H', "something that is not TLS (first byte 0x48)"},
        {0x0A, "something that is not TLS (first byte 0x0A)"},
    };
    for (const Case& c : cases) {
        tls = before;
        // Four bytes are enough to reach the verdict in a single call, and only the first differs
        // between the cases.
        std::uint8_t bytes[] = {c.first, 0, 0, 0};
        conn.dir[1].bytes = sizeof bytes;
        auto row = NotTlsRow(conn, tls, 1, bytes, sizeof bytes, 5.5);
        ASSERT_TRUE(row) << c.what;
        EXPECT_TRUE(tls.notTls);
        EXPECT_EQ(row->side, 1);
        EXPECT_EQ(row->time, 5.5);
        EXPECT_EQ(row->command, "TLS");
        EXPECT_EQ(row->status, "Server does not speak TLS");
        EXPECT_TRUE(row->error);
        // Built after the call, so both texts describe the same TLS state.
        EXPECT_EQ(row->details, TlsDetails(conn, tls,
                                           std::string("The client started TLS, but the server answered with ") +
                                               c.what + ".",
                                           "This server port is not configured for TLS: it expects plain DICOM. "
                                           "Turn TLS off in the client, or enable it in the server (or use the "
                                           "server's TLS port)."));
        // The row above already explains the failure, so the close adds nothing.
        EXPECT_FALSE(CloseRow(conn, tls, 9.0));
    }
}

TEST_F(TlsRows, HelloRow) {
    // 12.3 ms between the hellos, shown as "12 ms".
    ClientHello(100.0);
    ServerHello(0x0304, 100.0123);
    TlsRow row = HelloRow(conn, tls);
    EXPECT_EQ(row.side, 0);
    EXPECT_EQ(row.time, 100.0);
    EXPECT_EQ(row.command, "TLS");
    EXPECT_EQ(row.status, "TLS 1.3, TLS_AES_256_GCM_SHA384");
    EXPECT_FALSE(row.error);
    EXPECT_EQ(row.duration, "12 ms");
    EXPECT_EQ(row.details, TlsDetails(conn, tls, row.status, ""));

    // Without a ClientHello the row is at the ServerHello; an obsolete version gets a hint.
    TlsConn old;
    old.serverHelloSeen = true;
    old.serverHelloTime = 200.0;
    old.serverHello.version = 0x0301;
    old.serverHello.suite = 0x0035;
    row = HelloRow(conn, old);
    EXPECT_EQ(row.time, 200.0);
    EXPECT_EQ(row.duration, "0 ms");
    EXPECT_EQ(row.status, "TLS 1.0, TLS_RSA_WITH_AES_256_CBC_SHA");
    EXPECT_NE(row.details.find("\r\nHint: TLS 1.0 is obsolete (RFC 8996). Current clients and security audits "
                               "reject it; move both sides to TLS 1.2 or 1.3.\r\n"),
              std::string::npos);
}

TEST_F(TlsRows, AlertRows) {
    ClientHello();
    // The arguments after the state are side, level, code and time. The call also records that an
    // alert was seen, which is why CloseRow returns nothing below.
    TlsRow row = AlertRow(conn, tls, 0, 2, 48, 101.0);
    EXPECT_TRUE(tls.alertSeen);
    EXPECT_EQ(row.side, 0);
    EXPECT_EQ(row.time, 101.0);
    EXPECT_EQ(row.status, "Alert from client: unknown_ca");
    EXPECT_TRUE(row.error);
    EXPECT_EQ(row.details,
              TlsDetails(conn, tls, "Alert from client: unknown_ca  (fatal, code 48)",
                         "The client does not trust the CA that issued the server's certificate. Install the CA "
                         "certificate in the client's trust store."));
    EXPECT_FALSE(CloseRow(conn, tls, 102.0));

    // close_notify is the normal end of a TLS connection, so its row is not an error.
    row = AlertRow(conn, tls, 1, 1, 0, 101.0);
    EXPECT_EQ(row.status, "Alert from server: close_notify");
    EXPECT_FALSE(row.error);
    EXPECT_NE(row.details.find("Outcome: Alert from server: close_notify  (warning, code 0)\r\n"
                               "Hint: Normal close; not an error.\r\n"),
              std::string::npos);
    // Sent here with level 2 (fatal) and still not an error: the code decides, not the level.
    EXPECT_FALSE(AlertRow(conn, tls, 1, 2, 90, 1).error);  // user_canceled
    // Neither the level 7 nor the code 200 has a name. The level is shown as a warning and the
    // code as a number, there is no hint, and the row still counts as an error.
    row = AlertRow(conn, tls, 1, 7, 200, 1);
    EXPECT_EQ(row.status, "Alert from server: alert 200");
    EXPECT_TRUE(row.error);
    EXPECT_EQ(row.details.find("Hint:"), std::string::npos);
    EXPECT_NE(row.details.find("(warning, code 200)"), std::string::npos);
}

TEST_F(TlsRows, CloseWithoutHellos) {
    // No hello was seen, so the row stands at the connection's start, 100.0, and lasts until the
    // close at 130.0. It is no error, because only the capture is incomplete.
    auto row = CloseRow(conn, tls, 130.0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->time, 100.0);
    EXPECT_EQ(row->status, "Encrypted (TLS), negotiation not captured");
    EXPECT_FALSE(row->error);
    EXPECT_EQ(row->duration, "30.0 s");
    EXPECT_EQ(row->details,
              TlsDetails(conn, tls, "This connection is encrypted with TLS: its content (DICOM or HTTP) cannot be seen.",
                         "The capture started after the handshake, so the version and cipher are unknown. Start "
                         "the capture before the connection to see them."));
}

TEST_F(TlsRows, CloseAfterClientHelloOnly) {
    ClientHello(100.5);
    // The last case sets both flags: a reset takes precedence over a reused connection. Both flags
    // are assigned in each pass, so none is left over from the case before.
    struct Case {
        bool reset, reused;
        const char* how;
    } cases[] = {{true, false, "reset"}, {false, true, "reused"}, {false, false, "closed"}, {true, true, "reset"}};
    for (const Case& c : cases) {
        conn.reset = c.reset;
        conn.reused = c.reused;
        auto row = CloseRow(conn, tls, 101.0);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, std::string("No ServerHello: connection ") + c.how + " after the ClientHello");
        EXPECT_TRUE(row->error);
        // The row stands at the ClientHello, not at the close; the half second between them is its
        // duration.
        EXPECT_EQ(row->time, 100.5);
        EXPECT_EQ(row->duration, "500 ms");
        EXPECT_NE(row->details.find(std::string("Outcome: The server never answered the ClientHello; the connection "
                                                "was ") + c.how + ".\r\n"),
                  std::string::npos);
    }
}

TEST_F(TlsRows, CloseBeforeTheClientFinished) {
    const std::string hint = "Most often the client does not trust the server's certificate (unknown CA, expired, "
                             "wrong name). Check the client's log.";
    ClientHello();
    ServerHello(0x0304);
    tls.tlsDir[0].ccsSeen = true;  // the compatibility ChangeCipherSpec does not count in TLS 1.3
    auto row = CloseRow(conn, tls, 101.0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "Handshake not completed by the client (probable)");
    EXPECT_TRUE(row->error);
    // Like the missing ServerHello, this failure is placed at the ClientHello and not at the
    // close.
    EXPECT_EQ(row->time, 100.010);
    EXPECT_EQ(row->details,
              TlsDetails(conn, tls,
                         "The connection was closed before the handshake finished. After the ServerHello the client "
                         "sent only 0 B of encrypted data, too little for the Finished message. In TLS 1.3 alerts "
                         "are encrypted, so the reason is not visible.",
                         hint));
    // The boundary in TLS 1.3: 44 encrypted bytes from the client are too few for a finished
    // handshake, 45 are enough. Only the client's direction is counted.
    tls.tlsDir[0].appBytes = 44;
    EXPECT_EQ(CloseRow(conn, tls, 101.0)->status, "Handshake not completed by the client (probable)");
    tls.tlsDir[0].appBytes = 45;
    EXPECT_EQ(CloseRow(conn, tls, 101.0)->command, "TLS closed");

    // A copy turned into TLS 1.2, where the client's ChangeCipherSpec decides: 5000 bytes of
    // application data do not help while it is missing.
    TlsConn t12 = tls;
    t12.serverHello.version = 0x0303;
    t12.tlsDir[0].appBytes = 5000;
    t12.tlsDir[0].ccsSeen = false;
    // Changes only the wording, from "closed" to "reset"; the status stays the same.
    conn.reset = true;
    row = CloseRow(conn, t12, 101.0);
    EXPECT_EQ(row->status, "Handshake not completed by the client (probable)");
    EXPECT_EQ(row->details, TlsDetails(conn, t12,
                                       "The connection was reset before the handshake finished. The client closed "
                                       "the connection before its ChangeCipherSpec, without sending an alert.",
                                       hint));
    // The connection is still marked as reset, yet with the ChangeCipherSpec seen it gets the
    // ordinary closing summary.
    t12.tlsDir[0].ccsSeen = true;
    EXPECT_EQ(CloseRow(conn, t12, 101.0)->command, "TLS closed");
}

TEST_F(TlsRows, CloseAfterACompletedHandshake) {
    ClientHello(100.0);
    ServerHello(0x0303, 100.01);
    tls.tlsDir[0].ccsSeen = true;
    // 3146728 bytes are 3.0 MB in units of 1048576, and 5000 bytes are 4.9 KB in units of 1024.
    // Over the two seconds from 100.0 to 102.0 the larger direction gives 1.5 MB/s.
    conn.dir[0].bytes = 3 * 1048576 + 1000;
    conn.dir[1].bytes = 5000;
    auto row = CloseRow(conn, tls, 102.0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->command, "TLS closed");
    // The summary stands at the close, unlike the rows for failed handshakes.
    EXPECT_EQ(row->time, 102.0);
    EXPECT_FALSE(row->error);
    EXPECT_EQ(row->status, "Closed: 3.0 MB sent by the client, 4.9 KB by the server");
    EXPECT_EQ(row->duration, "2000 ms");
    EXPECT_EQ(row->size, "~1.5 MB/s");
    EXPECT_EQ(row->details,
              TlsDetails(conn, tls, "Closed: 3.0 MB sent by the client, 4.9 KB by the server in 2000 ms",
                         "The content is encrypted. The sizes are the whole TCP connection, handshake included; "
                         "the speed also counts any idle time."));

    // The rate needs 100 KB in the larger direction and more than a millisecond.
    conn.reset = true;
    // One byte below 100 KB (102400). The status rounds it to "100.0 KB", but the rate is left out
    // because the exact count is compared.
    conn.dir[0].bytes = 102399;
    row = CloseRow(conn, tls, 102.0);
    EXPECT_EQ(row->status, "Reset: 100.0 KB sent by the client, 4.9 KB by the server");
    EXPECT_EQ(row->size, "");
    // Now the server's direction reaches the limit, so the rate appears: 102400 bytes in 2 s are
    // 0.049 MB/s, rounded to 0.0.
    conn.dir[1].bytes = 102400;
    EXPECT_EQ(CloseRow(conn, tls, 102.0)->size, "~0.0 MB/s");
    // Half a millisecond is too short for a rate. At 1.1 ms, 102400 bytes give 88.8 MB/s; adding
    // the client's 102399 bytes would double that, so only the larger direction counts.
    EXPECT_EQ(CloseRow(conn, tls, 100.0005)->size, "");
    EXPECT_EQ(CloseRow(conn, tls, 100.0011)->size, "~88.8 MB/s");
}

}  // namespace
}  // namespace lt
