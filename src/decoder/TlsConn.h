// The TLS state a connection keeps once it is known to carry TLS.
#pragma once

#include "decoder/DicomDecoder.h"

namespace lt {

struct DicomDecoder::TlsConn {};

}  // namespace lt
