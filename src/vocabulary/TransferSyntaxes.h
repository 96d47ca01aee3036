// The transfer syntax UIDs the decoding itself depends on (byte order, VR form, compression).
#pragma once

#include <string_view>

namespace lt {

// The default: what a data set without a negotiated syntax, and every command set, is in.
inline constexpr std::string_view ImplicitVrLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view ExplicitVrLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr std::string_view DeflatedExplicitVrLittleEndian = "1.2.840.10008.1.2.1.99";
inline constexpr std::string_view ExplicitVrBigEndian = "1.2.840.10008.1.2.2";

}  // namespace lt
