// Real TLS failures between dcmtk and scripted peers (tools/make-fixtures.sh), read through the
// capture thread and the decoder: the verdict each one gets, and what its details say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/Builders.h"

namespace lt::test {
namespace {

// The sizes and durations below use the plain separators; the locale is read once, at first use.
const bool kPlainLocale = (setenv("LC_ALL", "C", 1), true);

struct Expected {
    const char* file;
    std::vector<const char*> statuses;  // every row of the capture, in order
    int errorRow;                       // the row with the verdict; it is an error row
    std::vector<const char*> details;   // lines (without their end) its details hold
};

TEST(TlsFixtures, FailedHandshakesGetTheirVerdict) {
    const Expected cases[] = {
        // TLS 1.3, the server requires a client certificate, the client has none: one small
        // encrypted record from the server, the client's first request crossing it, then RST.
        {"tls-no-client-cert.pcap",
         {"TLS 1.3, TLS_AES_256_GCM_SHA384", "Refused after the handshake (probable)"},
         1,
         {"Outcome: The connection was reset right after the client finished the handshake: 726 B sent by the "
          "client, 2.4 KB by the server in 5 ms. In TLS 1.3 the server's alert is encrypted, so the reason is not "
          "visible.",
          "Hint: Usually the server does not accept the client's certificate (missing, untrusted or expired), or "
          "its access rules do not allow this client. Check the server's log."}},
        // The same in TLS 1.2: the client answers the CertificateRequest with an empty Certificate.
        {"tls-no-client-cert-tls12.pcap",
         {"TLS 1.2, TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", "Alert from server: handshake_failure"},
         1,
         {"Hint: The server requires a client certificate (mutual TLS) and the client sent none in answer to its "
          "CertificateRequest. Give the client a certificate and key that the server trusts.",
          "  Client                ClientHello, Certificate, ClientKeyExchange"}},
        {"tls-reset-client-hello.pcap",
         {"Reset during the ClientHello"},
         0,
         {"Outcome: The connection was reset before the client's ClientHello was complete: 100 B sent by the "
          "client, 0 B by the server."}},
        {"tls-reset-server-hello.pcap",
         {"Reset during the server's hello"},
         0,
         {"Outcome: The connection was reset before the server's hello was complete: 292 B sent by the client, "
          "60 B by the server.",
          "  Client                ClientHello", "  Server                (none)"}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.file);
        const auto rows = ReadFixture(c.file);
        ASSERT_EQ(rows.size(), c.statuses.size()) << Summary(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->cols[ColCommand], "TLS") << i;
            EXPECT_EQ(rows[i]->cols[ColStatus], c.statuses[i]) << i;
        }
        const MsgRow& verdict = *rows[static_cast<std::size_t>(c.errorRow)];
        EXPECT_EQ(verdict.kind, RowKind::Error);
        for (const char* line : c.details)
            EXPECT_NE(verdict.detailText.find(std::string("\r\n") + line + "\r\n"), std::string::npos)
                << line << "\n" << verdict.detailText;
    }
}

}  // namespace
}  // namespace lt::test
