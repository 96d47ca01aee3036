// Builders that make PDU test inputs read like their encoding, and a capture of DiagLog lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "dataset/DiagLog.h"

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Be16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

inline Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// An item or sub-item: type, reserved, 16-bit length of the body, body.
inline Bytes Item(std::uint8_t type, const Bytes& body) {
    return Cat({{type, 0}, Be16(unsigned(body.size())), body});
}

// A UID sub-item.
inline Bytes Uid(std::uint8_t type, std::string_view uid) { return Item(type, Text(uid)); }

// A PDU: type, reserved, 32-bit length of the body, body.
inline Bytes Pdu(std::uint8_t type, const Bytes& body) {
    return Cat({{type, 0}, Be32(std::uint32_t(body.size())), body});
}

// An AE title field: 16 bytes, space padded.
inline Bytes Ae(std::string_view title) {
    std::string s(title);
    s.resize(16, ' ');
    return Text(s);
}

// The fixed part of an A-ASSOCIATE-RQ/AC body: protocol version, reserved, the AE titles,
// 32 reserved bytes.
inline Bytes AssocFixed(std::string_view called, std::string_view calling) {
    return Cat({Be16(1), Be16(0), Ae(called), Ae(calling), Bytes(32, 0)});
}

// A proposed presentation context.
inline Bytes Pc(std::uint8_t id, std::string_view abs, std::initializer_list<std::string_view> ts) {
    Bytes body = Cat({{id, 0, 0, 0}, Uid(0x30, abs)});
    for (std::string_view t : ts) body = Cat({body, Uid(0x40, t)});
    return Item(0x20, body);
}

// An answered presentation context.
inline Bytes Pca(std::uint8_t id, std::uint8_t result, std::string_view ts) {
    return Item(0x21, Cat({{id, 0, result, 0}, Uid(0x40, ts)}));
}

inline Bytes MaxLen(std::uint32_t v) { return Item(0x51, Be32(v)); }

inline Bytes Role(std::string_view uid, std::uint8_t scu, std::uint8_t scp) {
    return Item(0x54, Cat({Be16(unsigned(uid.size())), Text(uid), {scu, scp}}));
}

inline Bytes UserId(std::uint8_t type, std::string_view primary, std::string_view secondary) {
    return Item(0x58, Cat({{type, 1}, Be16(unsigned(primary.size())), Text(primary),
                           Be16(unsigned(secondary.size())), Text(secondary)}));
}

inline const std::string AppCtx = "1.2.840.10008.3.1.1.1";
inline const std::string Verification = "1.2.840.10008.1.1";
inline const std::string CtImage = "1.2.840.10008.5.1.4.1.1.2";
inline const std::string MrImage = "1.2.840.10008.5.1.4.1.1.4";
inline const std::string ImplicitLE = "1.2.840.10008.1.2";
inline const std::string ExplicitLE = "1.2.840.10008.1.2.1";

// Collects the DiagLog lines written while it lives, without their time stamps.
class DiagCapture {
public:
    DiagCapture() : path(std::string(LT_BINARY_DIR) + "/pdu-diag-" + std::to_string(::getpid()) + ".log") {
        std::remove(path.c_str());
        SetDiagLogFile(path);
    }
    ~DiagCapture() {
        SetDiagLogFile("");
        std::remove(path.c_str());
    }
    std::vector<std::string> Lines() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        if (all.rfind("\xEF\xBB\xBF", 0) == 0) all.erase(0, 3);
        std::vector<std::string> lines;
        std::istringstream ls(all);
        for (std::string line; std::getline(ls, line);) lines.push_back(line.size() > 10 ? line.substr(10) : line);
        return lines;
    }

private:
    std::string path;
};

}  // namespace lt::test
