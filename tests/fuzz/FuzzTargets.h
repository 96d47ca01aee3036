// The fuzz targets' bodies, shared by the libFuzzer executables and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt::fuzz {

// The bytes as a .pcap / .pcapng file, read frame by frame into a full decoder; every row's
// details and the association reports of the first connections are built.
void FuzzCaptureFile(const std::uint8_t* data, std::size_t size);

// Datagrams (raw, or built from fuzzer-chosen header fields) through ParseIpv4Tcp into a
// tracker that checks what it delivers.
void FuzzTcpTracker(const std::uint8_t* data, std::size_t size);

// Chunks of the two byte streams of one connection into the decoder, once after a handshake
// and once as a connection joined mid-stream; every row's details are built. Either way, the
// same streams cut into other segments must make the same rows.
void FuzzDicomStream(const std::uint8_t* data, std::size_t size);

// The bytes as a command set or data set in every transfer syntax: reader, dump, identifier
// scan, query keys, the pixel data search and a row's details.
void FuzzDataSet(const std::uint8_t* data, std::size_t size);

// The bytes as an A-ASSOCIATE-RQ, -AC, -RJ and A-ABORT PDU.
void FuzzPdu(const std::uint8_t* data, std::size_t size);

// Chunks of the two byte streams of a TLS connection into the record framing, with the
// diagnostics rows made as the decoder makes them.
void FuzzTls(const std::uint8_t* data, std::size_t size);

// One frame of a link type under a port and address filter: the kernel filter program must
// pass every frame that the frame hand-off and the capture filter keep.
void FuzzKernelFilter(const std::uint8_t* data, std::size_t size);

// Chunks of the two byte streams of one connection into the sanitiser's stream parser: the
// overwrite ranges never overlap, and the copy is the same however the streams were delivered.
void FuzzSanitize(const std::uint8_t* data, std::size_t size);

// A broken invariant: prints what broke and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what);

}  // namespace lt::fuzz
