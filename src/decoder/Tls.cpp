// Hand-offs of TLS connections to the TLS analysis.
#include "decoder/DicomDecoder.h"

#include "decoder/TlsConn.h"

namespace lt {

void DicomDecoder::StartTls(TcpConn&, ConnDec& d) {
    if (!d.tls) d.tls = std::make_unique<TlsConn>();
}

void DicomDecoder::TlsData(TcpConn&, ConnDec&, int, const std::uint8_t*, std::uint32_t, double) {}

void DicomDecoder::MarkTlsGap(ConnDec&, int) {}

void DicomDecoder::TlsClose(TcpConn&, ConnDec&, double) {}

}  // namespace lt
