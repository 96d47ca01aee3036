// The TLS state a connection keeps once it is known to carry TLS.
#pragma once

#include "decoder/DicomDecoder.h"
#include "tls/TlsState.h"

namespace lt {

struct DicomDecoder::TlsConn : ::lt::TlsConn {};

}  // namespace lt
