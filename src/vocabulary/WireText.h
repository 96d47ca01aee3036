// The one gate for text that came from the network: whatever a peer sends, the text that
// reaches a row, a details line, a log line or a report is valid UTF-8 and holds nothing
// that can change the shape of the output or the state of a terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lt {

// Appends `text` (meant to be UTF-8, possibly malformed) to `out`, made safe:
//  - C0 controls (also TAB, CR, LF), DEL and C1 controls (U+0080-U+009F, U+0085 among
//    them) become "\x" and two upper-case hexadecimal digits ("\x0A");
//  - the line and paragraph separators U+2028 and U+2029 and the bidirectional embeddings,
//    overrides and isolates U+202A-U+202E and U+2066-U+2069 become "\u" and four digits
//    ("\u202E");
//  - every byte that does not belong to a well-formed UTF-8 sequence becomes U+FFFD.
// Everything else passes unchanged, so safe text passes the gate again unchanged.
void AppendSafeText(std::string_view text, std::string& out);
std::string SafeText(std::string_view text);

// Whether the bytes pass the UTF-8 test of the default decoding: a leading byte order mark
// (with more after it), or at least one byte of 0x80 or above and every such byte starting a
// complete two-, three- or four-byte sequence.
bool LooksLikeUtf8(std::span<const std::uint8_t> bytes);

// Appends `bytes` to `out` as UTF-8: decoded as UTF-8 (malformed sequences become U+FFFD)
// when `utf8`, else one Windows-1252 character per byte. The result is not yet safe text.
void AppendDecoded(std::span<const std::uint8_t> bytes, bool utf8, std::string& out);

// Appends the UTF-8 form of one Windows-1252 byte.
void AppendWindows1252(std::uint8_t byte, std::string& out);

// Appends the UTF-8 form of one code point.
void AppendCodePoint(char32_t c, std::string& out);

// The text of bytes that carry no character set of their own (AE titles, UIDs, implementation
// names, host names): decoded as UTF-8 when they look like UTF-8 and as Windows-1252
// otherwise, spaces and control bytes trimmed from both ends, then passed through the gate.
std::string WireText(std::span<const std::uint8_t> bytes);
std::string WireText(std::string_view bytes);

}  // namespace lt
