// Names of TLS versions, handshake message types, cipher suites and alerts.
#pragma once

#include <cstdint>
#include <string>

namespace lt {

// "SSL 3.0", "TLS 1.0" ... "TLS 1.3"; any other value as "0x" and four upper-case hex digits.
std::string TlsVersionName(std::uint16_t version);

// SSL 3.0, TLS 1.0 and TLS 1.1 (deprecated by RFC 8996).
bool IsObsoleteVersion(std::uint16_t version);

// "ClientHello", "Certificate", ...; any other type as "type " and the decimal number.
std::string HandshakeTypeName(std::uint8_t type);

// The IANA name of the common suites (weak ones marked "(weak)"); others as "0x" and hex digits.
std::string CipherSuiteName(std::uint16_t suite);

// The alert description's name in the TLS standards; others as "alert " and the decimal number.
std::string AlertName(std::uint8_t description);

// What an alert usually means for the user, worded for the side that sent it; empty when there is
// nothing to add to the name.
std::string AlertExplanation(std::uint8_t description, bool sentByClient);

}  // namespace lt
