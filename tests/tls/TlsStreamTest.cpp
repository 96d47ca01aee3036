/*
 * Feeds hand-built TLS records to the stream reader the way a capture would, one side and one time
 * per call, and checks the connection state and the rows that come out. Side 0 is the client and
 * side 1 the server; each has its own entry in tlsDir, where "lost" ends all reading and
 * "encrypted" leaves just record sizes to count. StartTls has to run before the first bytes, and
 * Close asks for the closing verdict. The tests go from record framing and handshake reassembly
 * through alerts, gaps and peers that are not TLS to the verdicts for connections that ended
 * early.
 */
#include "tls/TlsStream.h"

#include <gtest/gtest.h>

#include "tls/TlsBuilders.h"
#include "tls/TlsTestEvents.h"

namespace lt {
namespace {

using namespace lt::test;

// The content type in the first byte of a record header: ChangeCipherSpec, alert, handshake and
// application data.
constexpr unsigned kCcs = 20, kAlert = 21, kHs = 22, kApp = 23;

// Offers both TLS 1.3 and 1.2, so the same hello fits a server that answers with either version.
Bytes ClientHelloMsg() {
    ClientHelloSpec s;
    s.suites = {0x1301, 0x1302};
    s.extensions = Cat({SniExt("pacs.example"), VersionsExt({0x0304, 0x0303})});
    return Handshake(1, ClientHelloBody(s));
}

// The version is not written into the hello as such: 0x0304 adds the supported_versions extension,
// and any other value leaves the builder's default, which the tests read back as 0x0303. The suite
// stays 0x1302 in both cases, so TLS 1.2 rows here show a TLS 1.3 suite name. A retry differs from
// a real ServerHello in its random alone.
Bytes ServerHelloMsg(unsigned version = 0x0304, bool retry = false) {
    ServerHelloSpec s;
    s.suite = 0x1302;
    if (retry) s.random = RetryRandom();
    if (version == 0x0304) s.extensions = ServerVersionExt(0x0304);
    return Handshake(2, ServerHelloBody(s));
}

// One connection seen from its start, with its TLS state and the rows its events make.
struct Conn {
    // The handshake is read only when the start of the connection was captured, so both the SYN
    // flag and StartTls say so here. The events object works on tcp and tls of this same Conn,
    // which is why it is declared after them.
    Conn() {
        tcp.id = 7;
        tcp.synSeen = true;
        StartTls(tls, true);
    }
    void Send(int side, const Bytes& bytes, double time = 1.0) { events.Deliver(side, bytes, time); }
    TcpConn tcp;
    TlsConn tls;
    RowEvents events{tcp, tls};
};

// A handshake message may span records, and a record may span calls. The hello counts from the
// call that brings its last byte, so its time is 2.0 and not 1.0 or 1.5.
TEST(TlsStream, ClientHelloSplitOverRecordsAndCalls) {
    const Bytes msg = ClientHelloMsg();
    const std::size_t half = 60;
    // Two records, and the bytes of both spread over three calls that cut a record header too.
    const Bytes wire = Cat({Record(kHs, Bytes(msg.begin(), msg.begin() + half), 0x0301),
                            Record(kHs, Bytes(msg.begin() + half, msg.end()))});
    Conn c;
    c.Send(0, Bytes(wire.begin(), wire.begin() + 40), 1.0);
    // The first record takes 5 + 60 = 65 bytes, so this call ends at byte 67, two bytes into the
    // second record's header. Those two bytes must be kept until the rest of the header arrives.
    c.Send(0, Bytes(wire.begin() + 40, wire.begin() + half + 7), 1.5);
    EXPECT_FALSE(c.tls.clientHelloSeen);
    c.Send(0, Bytes(wire.begin() + half + 7, wire.end()), 2.0);
    ASSERT_TRUE(c.tls.clientHelloSeen);
    EXPECT_EQ(c.tls.clientHelloTime, 2.0);
    EXPECT_EQ(c.tls.clientHello.sni, "pacs.example");
    EXPECT_EQ(c.tls.clientHello.suites, (std::vector<std::uint16_t>{0x1301, 0x1302}));
    EXPECT_EQ(c.tls.handshakes[0], "ClientHello");
    EXPECT_TRUE(c.tls.tlsDir[0].hsBuf.empty());
    EXPECT_FALSE(c.tls.tlsDir[0].lost);
}

// With one byte per call, every header and message is cut at every possible place. A reader that
// handled a message again on each call would repeat the row or the handshake names.
TEST(TlsStream, ByteByByteGivesTheSameResult) {
    const Bytes client = Record(kHs, ClientHelloMsg());
    const Bytes server = Cat({Record(kHs, Cat({ServerHelloMsg(0x0303), Handshake(11, Bytes(300, 1)),
                                               Handshake(14, {})})),
                              Record(kCcs, {1})});
    Conn c;
    for (std::uint8_t b : client) c.Send(0, {b}, 1.0);
    for (std::uint8_t b : server) c.Send(1, {b}, 2.0);
    EXPECT_TRUE(c.tls.clientHelloSeen);
    ASSERT_TRUE(c.tls.serverHelloSeen);
    EXPECT_EQ(c.tls.serverHello.version, 0x0303);
    EXPECT_EQ(c.tls.serverHelloTime, 2.0);
    EXPECT_EQ(c.tls.handshakes[1], "ServerHello, Certificate, ServerHelloDone");
    EXPECT_TRUE(c.tls.tlsDir[1].ccsSeen);
    EXPECT_TRUE(c.tls.tlsDir[1].encrypted);
    ASSERT_EQ(c.events.rows.size(), 1u);  // the hello row, once
    EXPECT_EQ(c.events.rows[0].status, "TLS 1.2, TLS_AES_256_GCM_SHA384");
}

// A HelloRetryRequest travels as a ServerHello with a special random. A second ClientHello and the
// real ServerHello still follow in clear, so a ChangeCipherSpec between the two must not switch
// either side to encrypted; otherwise the real ServerHello would be missed and the hello row never
// made.
TEST(TlsStream, HelloRetryRequestKeepsReadingUntilTheRealServerHello) {
    Conn c;
    c.Send(0, Record(kHs, ClientHelloMsg()), 1.0);
    // HelloRetryRequest and the server's compatibility ChangeCipherSpec.
    c.Send(1, Cat({Record(kHs, ServerHelloMsg(0x0304, true)), Record(kCcs, {1})}), 1.1);
    EXPECT_TRUE(c.tls.retrySeen);
    EXPECT_FALSE(c.tls.serverHelloSeen);
    EXPECT_TRUE(c.events.rows.empty());
    EXPECT_EQ(c.tls.handshakes[1], "HelloRetryRequest");
    EXPECT_FALSE(c.tls.tlsDir[1].encrypted);
    // The client's ChangeCipherSpec and second ClientHello: not encrypted, the hello ignored.
    c.Send(0, Cat({Record(kCcs, {1}), Record(kHs, ClientHelloMsg())}), 1.2);
    EXPECT_TRUE(c.tls.tlsDir[0].ccsSeen);
    EXPECT_FALSE(c.tls.tlsDir[0].encrypted);
    // The second ClientHello replaces neither the time nor the name entry of the first, so
    // durations still count from the first attempt.
    EXPECT_EQ(c.tls.clientHelloTime, 1.0);
    EXPECT_EQ(c.tls.handshakes[0], "ClientHello");
    // The real ServerHello, then encrypted records.
    c.Send(1, Cat({Record(kHs, ServerHelloMsg()), Record(kApp, Bytes(100, 9))}), 1.3);
    ASSERT_TRUE(c.tls.serverHelloSeen);
    EXPECT_EQ(c.tls.serverHelloTime, 1.3);
    EXPECT_EQ(c.tls.handshakes[1], "HelloRetryRequest, ServerHello");
    ASSERT_EQ(c.events.rows.size(), 1u);
    EXPECT_EQ(c.events.rows[0].status, "TLS 1.3, TLS_AES_256_GCM_SHA384");
    EXPECT_TRUE(c.tls.tlsDir[1].encrypted);
    EXPECT_EQ(c.tls.tlsDir[1].appBytes, 100u);
    // From now on a ChangeCipherSpec starts encryption again.
    c.Send(0, Record(kCcs, {1}), 1.4);
    EXPECT_TRUE(c.tls.tlsDir[0].encrypted);
}

// After ChangeCipherSpec the handshake and alert records hold ciphertext. They are sent in clear
// here to prove that they are not interpreted: no Finished is listed and no alert row appears. The
// framing stays readable, so the direction is not lost.
TEST(TlsStream, ChangeCipherSpecEndsHandshakeAndAlertReading) {
    Conn c;
    c.Send(0, Cat({Record(kHs, ClientHelloMsg()), Record(kCcs, {1}), Record(kHs, Handshake(20, Bytes(12, 0))),
                   Record(kAlert, {2, 40})}));
    EXPECT_TRUE(c.tls.tlsDir[0].encrypted);
    EXPECT_EQ(c.tls.handshakes[0], "ClientHello");
    EXPECT_TRUE(c.events.rows.empty());
    EXPECT_FALSE(c.tls.tlsDir[0].lost);
}

// A header is accepted with content type 20 to 23, major version 3 and a length up to 18,432,
// which is the 16,384 bytes of plaintext plus 2,048 for encryption overhead. Anything else means
// that the record boundaries are no longer known.
TEST(TlsStream, RecordHeaderLimits) {
    struct Case {
        Bytes header;
        bool lost;
    } cases[] = {
        {{0x17, 0x03, 0x03, 0x48, 0x00}, false},  // 18,432 bytes: the largest allowed
        {{0x17, 0x03, 0x03, 0x48, 0x01}, true},
        {{0x17, 0x03, 0x03, 0x50, 0x00}, true},   // 20,480
        {{0x16, 0x03, 0x09, 0x00, 0x04}, false},  // the minor version is not examined
        {{0x18, 0x03, 0x03, 0x00, 0x04}, true},   // content type 24
        {{0x13, 0x03, 0x03, 0x00, 0x04}, true},   // content type 19
        {{0x16, 0x02, 0x00, 0x00, 0x04}, true},   // SSL 2 major version
    };
    for (const Case& k : cases) {
        Conn c;
        Bytes wire = k.header;
        const std::uint32_t len = (wire[3] << 8) | wire[4];
        wire.resize(5 + len, 0);
        // This second record shows whether the reader found the next header. In the first case the
        // count is 18,432 + 10 = 18,442; in the handshake case only the 10 count, as appBytes
        // covers application data alone.
        Append(wire, Record(kApp, Bytes(10, 0)));
        c.Send(0, wire);
        EXPECT_EQ(c.tls.tlsDir[0].lost, k.lost) << int(wire[0]) << " " << len;
        // After a lost header nothing more is read, not even application-data sizes.
        EXPECT_EQ(c.tls.tlsDir[0].appBytes, k.lost ? 0u : (wire[0] == kApp ? len : 0u) + 10u);
        // A lost direction stays lost: a well-formed record in a later call does not bring it
        // back.
        c.Send(0, Record(kApp, Bytes(5, 0)));
        EXPECT_EQ(c.tls.tlsDir[0].appBytes, k.lost ? 0u : (wire[0] == kApp ? len : 0u) + 15u);
    }
}

TEST(TlsStream, EmptyRecordsAreSkipped) {
    Conn c;
    c.Send(0, Cat({Record(kHs, {}), Record(kHs, ClientHelloMsg()), Record(kApp, {})}));
    EXPECT_TRUE(c.tls.clientHelloSeen);
    EXPECT_TRUE(c.tls.tlsDir[0].encrypted);  // set by the empty application-data record
    EXPECT_EQ(c.tls.tlsDir[0].appBytes, 0u);
}

TEST(TlsStream, AlertsInClear) {
    Conn c;
    c.Send(0, Record(kHs, ClientHelloMsg()), 1.0);
    // A two-byte alert split over two calls is reported once, with the time of its last byte.
    const Bytes alert = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
    // Six bytes are the whole header and the alert level, without the description. Nothing can be
    // reported until the seventh byte, 0x28 = 40, says which alert it is.
    c.Send(1, Bytes(alert.begin(), alert.begin() + 6), 2.0);
    EXPECT_TRUE(c.events.rows.empty());
    c.Send(1, Bytes(alert.begin() + 6, alert.end()), 3.0);
    ASSERT_EQ(c.events.rows.size(), 1u);
    EXPECT_EQ(c.events.rows[0].status, "Alert from server: handshake_failure");
    EXPECT_EQ(c.events.rows[0].time, 3.0);
    EXPECT_EQ(c.events.rows[0].side, 1);
    EXPECT_TRUE(c.tls.alertSeen);
    // An alert record of another length is not an alert we can read.
    c.Send(1, Record(kAlert, {2, 40, 0}), 4.0);
    // A readable alert is exactly two bytes, level and description. Records of three bytes or one
    // are passed over without a row.
    c.Send(1, Record(kAlert, {2}), 4.0);
    EXPECT_EQ(c.events.rows.size(), 1u);
    // Every further alert makes its own row.
    c.Send(0, Record(kAlert, {1, 0}), 5.0);
    ASSERT_EQ(c.events.rows.size(), 2u);
    EXPECT_EQ(c.events.rows[1].status, "Alert from client: close_notify");
}

// The reader needs just the name of a long Certificate, so it counts down the bytes still to come
// in hsSkip and does not store them. This keeps memory small however large the certificate chain
// is.
TEST(TlsStream, LongHandshakeMessagesAreSkippedNotBuffered) {
    Conn c;
    c.Send(0, Record(kHs, ClientHelloMsg()));
    // ServerHello and the start of a 9,000-byte Certificate in one record, the rest in two more,
    // then ServerHelloDone.
    const Bytes cert = Handshake(11, Bytes(9000, 0xCE));
    const Bytes first = Cat({ServerHelloMsg(0x0303), Bytes(cert.begin(), cert.begin() + 1000)});
    c.Send(1, Record(kHs, first));
    EXPECT_TRUE(c.tls.tlsDir[1].hsBuf.empty());
    // The message is 4 header bytes plus 9,000, of which 1,000 came with the ServerHello, so 8,004
    // remain. The next record takes 4,000 of them and the last one the other 4,004.
    EXPECT_EQ(c.tls.tlsDir[1].hsSkip, 9004 - 1000);
    c.Send(1, Record(kHs, Bytes(cert.begin() + 1000, cert.begin() + 5000)));
    EXPECT_TRUE(c.tls.tlsDir[1].hsBuf.empty());
    // The skip ends inside this record, and reading must go on at the very next byte to find the
    // two messages behind it. The second Certificate adds no second name to the list.
    c.Send(1, Record(kHs, Cat({Bytes(cert.begin() + 5000, cert.end()), Handshake(11, Bytes(10, 0)),
                               Handshake(14, {})})));
    EXPECT_EQ(c.tls.tlsDir[1].hsSkip, 0);
    EXPECT_TRUE(c.tls.tlsDir[1].hsBuf.empty());
    EXPECT_EQ(c.tls.handshakes[1], "ServerHello, Certificate, ServerHelloDone");
}

// A name is added to the list once. A plain substring search would find "Certificate" inside
// "CertificateRequest" and "type 9" inside "type 99", and would drop both; the order of the
// messages here brings out exactly that.
TEST(TlsStream, NamesAreMatchedWhole) {
    Conn c;
    c.Send(1, Record(kHs, Cat({Handshake(13, {}), Handshake(11, {}), Handshake(99, {}), Handshake(9, {}),
                               Handshake(13, {})})));
    EXPECT_EQ(c.tls.handshakes[1], "CertificateRequest, Certificate, type 99, type 9");
}

// A hello body may have at most 65,536 bytes. One that announces more is not collected: the
// direction counts as encrypted, which ends handshake reading but not the record walk, so it is
// not lost.
TEST(TlsStream, OversizedHelloEndsHandshakeReading) {
    Conn c;
    Bytes hdr = {1, 0x01, 0x00, 0x01};  // ClientHello of 65,537 bytes
    c.Send(0, Record(kHs, Cat({hdr, Bytes(100, 0)})));
    EXPECT_TRUE(c.tls.tlsDir[0].encrypted);
    EXPECT_TRUE(c.tls.tlsDir[0].hsBuf.empty());
    EXPECT_FALSE(c.tls.tlsDir[0].lost);
    // A ClientHello of exactly 65,536 bytes is still collected, over several records.
    Conn d;
    ClientHelloSpec s;
    // The body is measured while the extensions are still empty; the 4 is the type and length of
    // the padding extension itself. The result is a body of exactly 65,536 bytes, or 65,540 with
    // the handshake header.
    s.extensions = Ext(21, Bytes(65536 - ClientHelloBody(s).size() - 4, 0));  // padding
    const Bytes big = Handshake(1, ClientHelloBody(s));
    ASSERT_EQ(big.size(), 65540u);
    // 16,384 bytes is the most plaintext a record may carry, so the message takes four full
    // records and a fifth with the last 4 bytes.
    for (std::size_t pos = 0; pos < big.size(); pos += 16384) {
        const std::size_t end = std::min(big.size(), pos + 16384);
        d.Send(0, Record(kHs, Bytes(big.begin() + static_cast<std::ptrdiff_t>(pos),
                                    big.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    EXPECT_TRUE(d.tls.clientHelloSeen);
    EXPECT_TRUE(d.tls.tlsDir[0].hsBuf.empty());
}

// A ClientHello counts only from side 0 and a ServerHello only from side 1, and the first good one
// of each is kept. The later TLS 1.2 ServerHello therefore changes neither the version nor the
// time, and makes no second row.
TEST(TlsStream, HellosFromTheWrongSideOrTwiceAreIgnored) {
    Conn c;
    c.Send(1, Record(kHs, ClientHelloMsg()));
    c.Send(0, Record(kHs, ServerHelloMsg()));
    EXPECT_FALSE(c.tls.clientHelloSeen);
    EXPECT_FALSE(c.tls.serverHelloSeen);
    c.Send(0, Record(kHs, ClientHelloMsg()), 2.0);
    c.Send(1, Record(kHs, ServerHelloMsg()), 3.0);
    c.Send(1, Record(kHs, ServerHelloMsg(0x0303)), 4.0);
    EXPECT_EQ(c.tls.serverHello.version, 0x0304);
    EXPECT_EQ(c.tls.serverHelloTime, 3.0);
    EXPECT_EQ(c.events.rows.size(), 1u);
    // A hello that does not parse is ignored; a good one after it counts.
    Conn d;
    // Twenty bytes cannot hold even the version and random of a ClientHello, which take 34. The
    // failed parse must not use up the one chance to record a hello.
    d.Send(0, Record(kHs, Handshake(1, Bytes(20, 0))));
    EXPECT_FALSE(d.tls.clientHelloSeen);
    d.Send(0, Record(kHs, ClientHelloMsg()));
    EXPECT_TRUE(d.tls.clientHelloSeen);
}

// When the start was not captured, hellos are not trusted and only record sizes are counted. A gap
// loses the record boundaries of its own direction, so side 0 stays at 50 while side 1 still
// counts its 8 bytes.
TEST(TlsStream, JoinedInTheMiddleAndGaps) {
    TcpConn tcp;
    TlsConn tls;
    RowEvents ev(tcp, tls);
    StartTls(tls, false);
    ev.Deliver(0, Cat({Record(kHs, ClientHelloMsg()), Record(kApp, Bytes(50, 0))}), 1.0);
    EXPECT_FALSE(tls.clientHelloSeen);
    EXPECT_EQ(tls.tlsDir[0].appBytes, 50u);
    MarkTlsGap(tls, 0);
    EXPECT_TRUE(tls.tlsDir[0].lost);
    ev.Deliver(0, Record(kApp, Bytes(50, 0)), 2.0);
    EXPECT_EQ(tls.tlsDir[0].appBytes, 50u);
    ev.Deliver(1, Record(kApp, Bytes(8, 0)), 2.0);
    EXPECT_EQ(tls.tlsDir[1].appBytes, 8u);
}

// The verdict comes with the server's first bytes and does not wait for the close. From then on
// the whole connection is left alone, including the client's direction, which did speak TLS.
TEST(TlsStream, ServerThatIsNotTlsStopsTheConnection) {
    Conn c;
    c.Send(0, Record(kHs, ClientHelloMsg()));
    c.Send(1, {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0, 0, 2, 0}, 2.0);  // A-ABORT
    EXPECT_TRUE(c.tls.notTls);
    ASSERT_EQ(c.events.rows.size(), 1u);
    EXPECT_EQ(c.events.rows[0].status, "Server does not speak TLS");
    // Nothing more is read on either side, and no check is asked for.
    const int checks = c.events.notTlsChecks;
    c.Send(0, Record(kAlert, {2, 40}));
    c.Send(1, Record(kHs, ServerHelloMsg()));
    EXPECT_EQ(c.events.notTlsChecks, checks);
    EXPECT_EQ(c.events.rows.size(), 1u);
    EXPECT_FALSE(c.tls.serverHelloSeen);
}

// The server's answer judged whole and cut into single bytes gives the same rows: its first
// three bytes decide, wherever they arrive.
TEST(TlsStream, ServerAnswerIsJudgedTheSameHoweverItIsCut) {
    const Bytes answers[] = {
        {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0, 1, 1, 1},  // A-ASSOCIATE-RJ
        Record(kHs, ServerHelloMsg(0x0303)),
        Record(kAlert, {2, 40}),
    };
    for (const Bytes& answer : answers) {
        // Plays the answer in pieces of the given size and returns the text of all its rows. Every
        // piece has the same time, so a difference between two results can only come from the
        // cutting.
        auto texts = [&](std::size_t segment) {
            Conn c;
            c.Send(0, Record(kHs, ClientHelloMsg()));
            for (std::size_t at = 0; at < answer.size(); at += segment) {
                const std::size_t n = std::min(segment, answer.size() - at);
                c.Send(1, Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                answer.begin() + static_cast<std::ptrdiff_t>(at + n)),
                       2.0);
            }
            c.events.Close(3.0);
            std::string out;
            for (const TlsRow& row : c.events.rows) out += row.status + "\n" + row.details + "\n";
            return out;
        };
        const std::string whole = texts(answer.size());
        // Without this check, three empty results would compare as equal and prove nothing.
        EXPECT_NE(whole, "");
        EXPECT_EQ(texts(1), whole);
        EXPECT_EQ(texts(2), whole);
    }
    // The first of them: the A-ASSOCIATE-RJ, named as such, and no closing verdict.
    Conn c;
    c.Send(0, Record(kHs, ClientHelloMsg()));
    for (std::uint8_t b : answers[0]) c.Send(1, {b}, 2.0);
    c.events.Close(3.0);
    ASSERT_EQ(c.events.rows.size(), 1u);
    EXPECT_EQ(c.events.rows[0].status, "Server does not speak TLS");
    EXPECT_NE(c.events.rows[0].details.find("a DICOM A-ASSOCIATE-RJ."), std::string::npos);
}

// The verdict at the close of a TLS 1.3 connection whose handshake the client finished: a server
// that answers the client's Finished with at most one alert-sized record and ends the connection
// at once refused it; anything more is a connection that worked.
TEST(TlsStream, RefusalRightAfterATls13Handshake) {
    struct After {
        int side;
        std::size_t size;
    };
    struct Case {
        std::vector<After> after;  // the records after the client's Finished
        double close;              // the client's Finished is at 1.02
        const char* status;
        bool serverGap = false;    // bytes of the server were missed before its answer
    } cases[] = {
        {{}, 1.03, "Refused after the handshake (probable)"},
        {{{1, 19}}, 1.03, "Refused after the handshake (probable)"},
        {{{1, 19}, {0, 319}}, 1.03, "Refused after the handshake (probable)"},  // a request crossed it
        {{{1, 63}}, 1.03, "Refused after the handshake (probable)"},
        {{{1, 64}}, 1.03, "Reset: *"},    // more than an alert: a session ticket, an answer
        {{{1, 19}, {1, 19}}, 1.03, "Reset: *"},
        {{{1, 19}, {0, 319}, {0, 19}}, 1.03, "Reset: *"},
        {{{1, 19}}, 3.5, "Reset: *"},      // long after the handshake: not a refusal
        {{}, 1.03, "Reset: *", true},
    };
    for (const Case& k : cases) {
        Conn c;
        c.tcp.reset = true;
        c.Send(0, Record(kHs, ClientHelloMsg()), 1.0);
        // The server's own encrypted flight comes before the client's Finished, so its three
        // records do not count against the limit of one.
        c.Send(1, Cat({Record(kHs, ServerHelloMsg()), Record(kCcs, {1}), Record(kApp, Bytes(30, 1)),
                       Record(kApp, Bytes(900, 1)), Record(kApp, Bytes(80, 1))}),
               1.01);
        c.Send(0, Cat({Record(kCcs, {1}), Record(kApp, Bytes(25, 2)), Record(kApp, Bytes(69, 2))}), 1.02);
        if (k.serverGap) MarkTlsGap(c.tls, 1);
        for (const After& a : k.after) c.Send(a.side, Record(kApp, Bytes(a.size, 3)), 1.025);
        c.events.Close(k.close);
        ASSERT_EQ(c.events.rows.size(), 2u);
        const TlsRow& row = c.events.rows[1];
        const std::string status = k.status;
        // A star means that the connection is not judged a refusal. Only the plain closing row
        // without an error is checked then, not the status text.
        if (status.back() == '*') {
            EXPECT_EQ(row.command, "TLS closed") << k.after.size() << " " << k.close;
            EXPECT_FALSE(row.error);
            continue;
        }
        EXPECT_EQ(row.status, status) << k.after.size();
        EXPECT_TRUE(row.error);
        EXPECT_EQ(row.command, "TLS");
        // The verdict row carries the time of the ClientHello, 1.0, and not the time of the close.
        EXPECT_EQ(row.time, 1.0);
    }
}

// A TLS 1.2 server's failure alert after its CertificateRequest, by what the client answered.
TEST(TlsStream, AlertAfterACertificateRequest) {
    const std::string noCert = "Hint: The server requires a client certificate (mutual TLS) and the client sent none";
    const std::string noCommon = "Hint: The two sides have no cipher suite";
    Bytes oneCert;
    // The list length 103 covers one entry: 3 bytes for its own length and 100 of data. An empty
    // Certificate message is just a list length of zero, as in the cases below.
    Put24(oneCert, 103);
    Put24(oneCert, 100);
    Append(oneCert, Bytes(100, 0x30));
    struct Case {
        bool requested;
        Bytes clientFlight;  // the client's handshake messages before its ChangeCipherSpec
        unsigned alert;
        const std::string& hint;
    } cases[] = {
        {true, Cat({Handshake(11, {0, 0, 0}), Handshake(16, Bytes(40, 5))}), 40, noCert},
        {true, Handshake(16, Bytes(40, 5)), 40, noCert},  // no Certificate message at all
        {true, Cat({Handshake(11, {0, 0, 0}), Handshake(16, Bytes(40, 5))}), 42, noCert},
        {true, Cat({Handshake(11, oneCert), Handshake(16, Bytes(40, 5))}), 40, noCommon},
        {false, Handshake(16, Bytes(40, 5)), 40, noCommon},
        {true, {}, 40, noCommon},  // the client answered nothing yet
    };
    for (const Case& k : cases) {
        Conn c;
        c.Send(0, Record(kHs, ClientHelloMsg()), 1.0);
        Bytes flight = Cat({ServerHelloMsg(0x0303), Handshake(11, Bytes(300, 1))});
        if (k.requested) Append(flight, Handshake(13, Bytes(20, 1)));
        Append(flight, Handshake(14, {}));
        c.Send(1, Record(kHs, flight), 1.01);
        // With an empty flight nothing is sent, so the alert arrives before the client had its
        // turn, and a missing certificate cannot be blamed on it.
        if (!k.clientFlight.empty())
            c.Send(0, Cat({Record(kHs, k.clientFlight), Record(kCcs, {1}), Record(kApp, Bytes(40, 2))}), 1.02);
        c.Send(1, Record(kAlert, {2, static_cast<std::uint8_t>(k.alert)}), 1.03);
        ASSERT_EQ(c.events.rows.size(), 2u);
        EXPECT_NE(c.events.rows[1].details.find("\r\n" + k.hint), std::string::npos)
            << k.requested << " " << k.alert << "\n" << c.events.rows[1].details;
    }
}

// A connection whose start was captured and that ends in the middle of a clear-text hello.
TEST(TlsStream, ConnectionEndedDuringAHello) {
    const Bytes clientHello = Record(kHs, ClientHelloMsg());
    const Bytes serverHello = Record(kHs, ServerHelloMsg(0x0303));
    const Bytes certificate = Record(kHs, Handshake(11, Bytes(900, 1)));
    const auto head = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    struct Case {
        const char* what;
        bool synSeen, reset, gap;
        Bytes client, server;
        const char* status;
        int side;
    } cases[] = {
        {"part of the ClientHello", true, true, false, head(clientHello, 60), {}, "Reset during the ClientHello", 0},
        {"part of its header", true, true, false, head(clientHello, 3), {}, "Reset during the ClientHello", 0},
        {"closed with FIN", true, false, false, head(clientHello, 60), {}, "Closed during the ClientHello", 0},
        {"start not captured", false, true, false, head(clientHello, 60), {},
         "Encrypted (TLS), negotiation not captured", 0},
        {"bytes missed", true, true, true, head(clientHello, 60), {}, "Encrypted (TLS), negotiation not captured", 0},
        {"part of the ServerHello", true, true, false, clientHello, head(serverHello, 30),
         "Reset during the server's hello", 1},
        {"no answer", true, true, false, clientHello, {}, "No ServerHello: connection reset after the ClientHello", 0},
        {"part of the server's Certificate", true, true, false, clientHello,
         Cat({serverHello, head(certificate, 400)}), "Reset during the server's hello", 1},
        {"the server's whole flight", true, true, false, clientHello,
         Cat({serverHello, certificate, Record(kHs, Handshake(14, {}))}),
         "Handshake not completed by the client (probable)", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Conn c;
        c.tcp.synSeen = k.synSeen;
        // Conn has already started this state as seen from the beginning, so it is replaced by a
        // fresh one before StartTls gets the value of the case.
        c.tls = TlsConn{};
        StartTls(c.tls, k.synSeen);
        c.tcp.reset = k.reset;
        c.tcp.closed = !k.reset;
        c.tcp.firstTime = 0.5;
        if (k.gap) MarkTlsGap(c.tls, 0);
        c.Send(0, k.client, 1.0);
        if (!k.server.empty()) c.Send(1, k.server, 1.01);
        c.events.Close(1.5);
        ASSERT_FALSE(c.events.rows.empty());
        // The verdict is the last row: where the ServerHello was complete, the hello row comes
        // before it.
        const TlsRow& row = c.events.rows.back();
        EXPECT_EQ(row.status, k.status);
        EXPECT_EQ(row.side, k.side);
        // Only the "during" verdicts are checked for the error flag and the byte counts; the other
        // statuses are done here.
        if (std::string(k.status).find(" during ") == std::string::npos) continue;
        EXPECT_TRUE(row.error);
        // The counts are all bytes sent, record headers included, so a ClientHello cut after 60
        // bytes reads "60 B sent by the client, 0 B by the server".
        const std::string counts = ": " + std::to_string(k.client.size()) + " B sent by the client, " +
                                   std::to_string(k.server.size()) + " B by the server.\r\n";
        EXPECT_NE(row.details.find(counts), std::string::npos) << row.details;
    }
}

// Streams cut or corrupted at every position never read out of bounds (run under the sanitizers).
TEST(TlsStream, DamagedStreamsAreReadSafely) {
    const Bytes client = Cat({Record(kHs, ClientHelloMsg()), Record(kCcs, {1}), Record(kApp, Bytes(40, 3))});
    const Bytes server = Cat({Record(kHs, Cat({ServerHelloMsg(0x0303), Handshake(11, Bytes(200, 1))})),
                              Record(kAlert, {2, 48})});
    for (const Bytes* stream : {&client, &server}) {
        const int side = stream == &client ? 0 : 1;
        for (std::size_t i = 0; i < stream->size(); ++i) {
            for (std::uint8_t v : {0x00, 0xFF, 0x80, 0x16}) {
                Bytes bad = *stream;
                bad[i] = v;
                Conn c;
                // The server's bytes are read as an answer, so an intact ClientHello goes first.
                if (side == 1) c.Send(0, Record(kHs, ClientHelloMsg()));
                c.Send(side, Bytes(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(i)));
                c.Send(side, Bytes(bad.begin() + static_cast<std::ptrdiff_t>(i), bad.end()));
                // 65,540 is the largest hello body plus its 4-byte header. No damaged length may
                // make the buffer grow beyond that.
                EXPECT_LE(c.tls.tlsDir[side].hsBuf.size(), 65540u);
            }
        }
    }
}

}  // namespace
}  // namespace lt
