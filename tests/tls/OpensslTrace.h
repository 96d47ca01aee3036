// Reads what `openssl s_client -trace` printed about each record it sent or received, as far as
// the TLS tests compare it with what the parser reads from the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt::test {

struct TraceRecord {
    int side = 0;                          // 0: sent by the client, 1: received from the server
    int contentType = 0;                   // the record header's type
    bool inner = false;                    // a TLS 1.3 record with an inner type: encrypted on the wire
    std::vector<std::string> handshakes;   // handshake message names, in order
    int helloVersion = -1;                 // client_version or server_version
    std::vector<std::uint16_t> suites;     // ClientHello cipher_suites
    int suite = -1;                        // ServerHello cipher_suite
    std::vector<std::uint16_t> supportedVersions;
    std::vector<std::string> alpn;
    int alertLevel = -1;
    int alertDescription = -1;
};

std::vector<TraceRecord> ReadOpensslTrace(const std::string& path);

}  // namespace lt::test
