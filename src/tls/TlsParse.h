// Parsers of the ClientHello and ServerHello bodies and the small texts built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tls/TlsState.h"

namespace lt {

// Parses a ClientHello body (the handshake message without its 4-byte header) into `hello`.
// False when the body ends before the compression methods; extensions are read as far as they fit.
bool ParseClientHello(const std::uint8_t* body, std::size_t length, TlsClientHello& hello);

// Parses a ServerHello body into `hello`; `retry` tells a HelloRetryRequest (RFC 8446 4.1.3).
// False when the body ends before the compression method.
bool ParseServerHello(const std::uint8_t* body, std::size_t length, TlsServerHello& hello);

// One of the sixteen reserved GREASE values 0x0A0A, 0x1A1A ... 0xFAFA (RFC 8701).
bool IsGrease(std::uint16_t value);

// The bytes as text (UTF-8 when they look like it, else Windows-1252) through the text gate:
// controls as "\x1F" escapes.
std::string PrintableText(const std::uint8_t* bytes, std::size_t n);

// The protocol names of an application_layer_protocol_negotiation extension body, joined by ", ".
std::string AlpnText(const std::uint8_t* data, std::size_t n);

// The versions a client offers: the supported_versions names, or the legacy version's name and
// " (the newest it offers)".
std::string OfferedVersionsText(const TlsClientHello& hello);

// The first three bytes of a stream look like a TLS record header: content type 20..23,
// major version 3, minor version at most 4. `bytes` must hold 3 bytes.
bool LooksLikeTls(const std::uint8_t* bytes);

}  // namespace lt
