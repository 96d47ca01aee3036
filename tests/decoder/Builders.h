// Builders that make decoder test inputs read like their encoding: DICOM elements, PDUs and
// the TCP segments of one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/DecoderProbe.h"
#include "decoder/DicomDecoder.h"

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
void Put16(Bytes& b, std::uint16_t v, bool big);
void Put32(Bytes& b, std::uint32_t v, bool big);

// Data elements. Implicit VR little endian unless told otherwise.
Bytes ElemImplicit(std::uint16_t g, std::uint16_t e, const Bytes& value);
Bytes ElemExplicit(std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& value, bool big = false);
Bytes Str(const std::string& s, bool pad = true);  // even-padded with a space
Bytes UidValue(const std::string& s);  // even-padded with a NUL
Bytes US(std::uint16_t v);
Bytes UL(std::uint32_t v);

// A command set: the group length first, then the given elements.
Bytes Command(const Bytes& elements);
Bytes EchoRq(std::uint16_t id);
Bytes EchoRsp(std::uint16_t id, std::uint16_t status);
Bytes StoreRq(std::uint16_t id, const std::string& sopClass, const std::string& sopInstance);
Bytes StoreRsp(std::uint16_t id, std::uint16_t status, const std::string& sopClass);
Bytes FindRq(std::uint16_t id, const std::string& sopClass);
Bytes FindRsp(std::uint16_t id, std::uint16_t status, bool withData);

struct Pc {
    std::uint8_t id;
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes;
};

struct PcAnswer {
    std::uint8_t id;
    std::uint8_t result;
    std::string transferSyntax;
};

Bytes AssociateRq(const std::string& called, const std::string& calling, const std::vector<Pc>& pcs,
                  std::uint32_t maxPdu = 16384, const Bytes& extraUserItems = {});
Bytes AssociateAc(const std::string& called, const std::string& calling, const std::vector<PcAnswer>& pcs,
                  std::uint32_t maxPdu = 16384);
Bytes AssociateRj(std::uint8_t result, std::uint8_t source, std::uint8_t reason);
Bytes ReleaseRq();
Bytes ReleaseRp();
Bytes Abort(std::uint8_t source, std::uint8_t reason);
// One P-DATA-TF with one PDV: control bit 0 command, bit 1 last fragment.
Bytes PData(std::uint8_t pcId, std::uint8_t control, const Bytes& value);
// A command then its data set, each in one PDV of its own P-DATA-TF.
Bytes Message(std::uint8_t pcId, const Bytes& command, const Bytes* dataSet = nullptr);
Bytes UserIdentityItem(std::uint8_t type, const std::string& primary, const std::string& secondary);

inline constexpr const char* Verification = "1.2.840.10008.1.1";
inline constexpr const char* CtImage = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* MrImage = "1.2.840.10008.5.1.4.1.1.4";
inline constexpr const char* StudyFind = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr const char* ImplicitLE = "1.2.840.10008.1.2";
inline constexpr const char* ExplicitLE = "1.2.840.10008.1.2.1";

// One TCP connection from 10.0.0.1:50000 (client) to 10.0.0.2:104, fed to a decoder.
class Wire {
public:
    explicit Wire(DicomDecoder& decoder, std::uint16_t serverPort = 104, std::uint16_t clientPort = 50000);

    double time = 1'700'000'000.0;  // advanced by callers
    std::uint32_t seq[2] = {1000, 900000};
    std::uint16_t window[2] = {65535, 65535};

    void Handshake();                 // SYN, SYN-ACK, ACK
    void Syn();
    void SynAck();
    // Sends bytes from a side in segments of at most `segment` bytes.
    void Send(int side, const Bytes& bytes, std::size_t segment = 1460);
    // A segment that is never seen: the sequence numbers move on.
    void Lose(int side, std::size_t n);
    void Window(int side, std::uint16_t w);  // a bare ACK advertising the window
    void Fin(int side);
    void Rst(int side);
    void Close();                     // FIN both ways
    TcpSegment Segment(int side, std::uint8_t flags, const std::uint8_t* payload, std::size_t n) const;
    void Feed(const TcpSegment& s);

    DicomDecoder& decoder;
    IpAddress ip[2];
    std::uint16_t port[2];
};

// Takes the decoder's new rows.
std::vector<std::unique_ptr<MsgRow>> TakeRows(DicomDecoder& decoder);

// Every row of the file read through the capture thread, then the end-of-file check.
std::vector<std::unique_ptr<MsgRow>> ReadFixture(const std::string& name, const std::string& ports = "104,11112");
// The same for a capture file named by its path.
std::vector<std::unique_ptr<MsgRow>> ReadCaptureFile(const std::string& path, const std::string& ports = "104,11112");

// "command | status" lines of the rows, for readable failure messages.
std::string Summary(const std::vector<std::unique_ptr<MsgRow>>& rows);

}  // namespace lt::test
