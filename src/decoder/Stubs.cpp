/*
 * Defines DicomDecoder members whose bodies do nothing, so calls to them link and have no effect.
 * The parameters are unnamed because none is read, and the connection and decoder objects passed
 * by reference come back unchanged. Members with a result give an empty string or zero.
 */
#include "decoder/DicomDecoder.h"
namespace lt {
void DicomDecoder::HandleAssocPdu(TcpConn&, ConnDec&, int, double) {}
std::string DicomDecoder::AssociationSummary(const TcpConn&, const ConnDec&, std::string_view) { return {}; }
void DicomDecoder::EndOfAssociationMessages(TcpConn&, ConnDec&) {}
void DicomDecoder::PdvBegin(TcpConn&, ConnDec&, int, double) {}
void DicomDecoder::PdvData(ConnDec&, int, const std::uint8_t*, std::size_t) {}
void DicomDecoder::PdvMark(DirDec&, std::uint32_t) {}
void DicomDecoder::PdvEnd(TcpConn&, ConnDec&, int, double) {}
void DicomDecoder::LocatePixelData(const ConnDec&, DirDec&) {}
void DicomDecoder::ParseCommand(DirDec&) {}
void DicomDecoder::EmitMessage(TcpConn&, ConnDec&, int, std::string_view) {}
void DicomDecoder::NoAnswerCheck(double) {}
void DicomDecoder::CloseDiagnosis(TcpConn&, ConnDec&, double) {}
void DicomDecoder::StallCheck(TcpConn&, ConnDec&, double) {}
void DicomDecoder::ReportPending(TcpConn&, ConnDec&, double, std::string_view) {}
std::string DicomDecoder::TimingText(const PendingRq&, double) { return {}; }
std::string DicomDecoder::TrafficSummary(const TcpConn&, const ConnDec&) { return {}; }
// Zero for either side and at any time, so a sum over both directions is zero too.
double DicomDecoder::StallTime(const TcpConn&, int, double) { return 0; }
}  // namespace lt
