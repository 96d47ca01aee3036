// Builders of TLS test inputs that read like the encoding: records, handshake messages, hellos
// and their extensions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

// The cast keeps the low eight bits, so the wider writers can pass a shifted value without masking
// it.
inline void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// Network byte order, high byte first: 0xC02F becomes C0 2F.
inline void Put16(Bytes& b, unsigned v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
// Put16 drops the bits above 16, which are already written: 0x012345 becomes 01, then 23 45.
inline void Put24(Bytes& b, unsigned v) {
    Put8(b, v >> 16);
    Put16(b, v);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A record: content type, version, 2-byte length, body.
inline Bytes Record(unsigned type, const Bytes& body, unsigned version = 0x0303) {
    Bytes b;
    Put8(b, type);
    Put16(b, version);
    // The length is taken from the body and keeps 16 bits, so it describes bodies of up to 65535
    // bytes.
    Put16(b, static_cast<unsigned>(body.size()));
    Append(b, body);
    return b;
}

// A handshake message: type, 3-byte length, body.
inline Bytes Handshake(unsigned type, const Bytes& body) {
    Bytes b;
    Put8(b, type);
    Put24(b, static_cast<unsigned>(body.size()));
    Append(b, body);
    return b;
}

// An extension: type, 2-byte length, data.
inline Bytes Ext(unsigned type, const Bytes& data) {
    Bytes b;
    Put16(b, type);
    Put16(b, static_cast<unsigned>(data.size()));
    Append(b, data);
    return b;
}

inline Bytes SniExt(const std::string& name) {
    Bytes d;
    // The 3 covers the name type byte and the 2-byte name length. For "pacs.example" (12 bytes)
    // the list length is 15, the name length 12 and the extension data 17 bytes.
    Put16(d, static_cast<unsigned>(name.size() + 3));  // server name list length
    Put8(d, 0);                                        // host_name
    Put16(d, static_cast<unsigned>(name.size()));
    Append(d, Text(name));
    return Ext(0, d);
}

// Only the extension's data, without type and length: a 2-byte list length, then each name after
// its 1-byte length. {"dicom"} gives 00 06 05 and the five letters.
inline Bytes AlpnData(const std::vector<std::string>& names) {
    Bytes list;
    for (const std::string& n : names) {
        Put8(list, static_cast<unsigned>(n.size()));
        Append(list, Text(n));
    }
    Bytes d;
    Put16(d, static_cast<unsigned>(list.size()));
    Append(d, list);
    return d;
}
inline Bytes AlpnExt(const std::vector<std::string>& names) { return Ext(16, AlpnData(names)); }

// The client's supported_versions: a 1-byte list length, then the versions.
inline Bytes VersionsExt(const std::vector<unsigned>& versions) {
    Bytes d;
    // The length counts bytes, two for each version, and has to fit in one byte: at most 127
    // versions.
    Put8(d, static_cast<unsigned>(versions.size() * 2));
    for (unsigned v : versions) Put16(d, v);
    return Ext(43, d);
}

// The defaults make a complete hello, so a test sets just the fields it is about. Empty extensions
// with withExtensions set still write a zero length, which differs from leaving the block out.
struct ClientHelloSpec {
    unsigned legacyVersion = 0x0303;
    Bytes sessionId = Bytes(32, 0x55);
    std::vector<unsigned> suites = {0x1301, 0xC02F};
    Bytes compression = {0};
    bool withExtensions = true;  // false: the body ends after the compression methods
    Bytes extensions;
};

// Returns the bare body, to be wrapped by Handshake and then Record. The defaults give 77 bytes: 2
// version, 32 random, 33 session id, 6 suites, 2 compression and 2 for the empty extensions
// length.
inline Bytes ClientHelloBody(const ClientHelloSpec& s) {
    Bytes b;
    Put16(b, s.legacyVersion);
    b.insert(b.end(), 32, 0x11);  // random
    Put8(b, static_cast<unsigned>(s.sessionId.size()));
    Append(b, s.sessionId);
    Put16(b, static_cast<unsigned>(s.suites.size() * 2));
    for (unsigned c : s.suites) Put16(b, c);
    Put8(b, static_cast<unsigned>(s.compression.size()));
    Append(b, s.compression);
    if (s.withExtensions) {
        Put16(b, static_cast<unsigned>(s.extensions.size()));
        Append(b, s.extensions);
    }
    return b;
}

// The random of a HelloRetryRequest (RFC 8446 4.1.3).
inline Bytes RetryRandom() {
    return {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
            0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
}

// The random is written without a length, so it must stay 32 bytes long or the fields after it
// shift. Setting it to RetryRandom() turns the hello into a HelloRetryRequest.
struct ServerHelloSpec {
    unsigned version = 0x0303;
    Bytes random = Bytes(32, 0x22);
    Bytes sessionId = Bytes(32, 0x55);
    unsigned suite = 0x1301;
    bool withExtensions = true;
    Bytes extensions;
};

// Unlike the client's hello, the suite and the compression method are single values with no length
// before them.
inline Bytes ServerHelloBody(const ServerHelloSpec& s) {
    Bytes b;
    Put16(b, s.version);
    Append(b, s.random);
    Put8(b, static_cast<unsigned>(s.sessionId.size()));
    Append(b, s.sessionId);
    Put16(b, s.suite);
    Put8(b, 0);  // compression
    if (s.withExtensions) {
        Put16(b, static_cast<unsigned>(s.extensions.size()));
        Append(b, s.extensions);
    }
    return b;
}

// The server's supported_versions: exactly one version.
inline Bytes ServerVersionExt(unsigned v) {
    Bytes d;
    Put16(d, v);
    return Ext(43, d);
}

}  // namespace lt::test
