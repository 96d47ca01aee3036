#include "FuzzTargets.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "packet/Packet.h"
#include "decoder/Details.h"
#include "decoder/DicomDecoder.h"

namespace lt::fuzz {

namespace {

constexpr IpAddress ClientIp = IpAddress::FromV4(10, 0, 0, 1);
constexpr IpAddress ServerIp = IpAddress::FromV4(10, 0, 0, 2);
constexpr std::uint16_t ClientPort = 50000;
constexpr std::uint16_t ServerPorts[4] = {104, 11112, 4242, 2762};
// Segment sizes a chunk is cut into; 0 keeps it whole.
constexpr std::uint32_t SegmentSizes[8] = {0, 1, 3, 7, 64, 536, 1460, 0};
constexpr std::size_t TinySegmentSpan = 256;

// One connection fed segment by segment into a fresh decoder.
class Feeder {
public:
    // With `resegment`, every chunk is cut into other segments than its control byte asks for.
    // Joined in the middle, a side's first chunk is sent in order: without a SYN the first
    // segment seen starts the stream, and bytes sent before it count as retransmitted.
    Feeder(std::uint8_t config, bool handshake, bool resegment)
        : serverPort(ServerPorts[config & 3]), resegment(resegment), joined(!handshake) {
        decoder.SetPortFilter((config & 4) != 0 ? "" : "104,11112");
        if (handshake) {
            Send(0, TcpSyn, nullptr, 0);
            ++seq[0];
            Send(1, TcpSyn | TcpAck, nullptr, 0);
            ++seq[1];
            Send(0, TcpAck, nullptr, 0);
        }
    }

    // One chunk of side `side`'s stream, as the control byte says.
    void Chunk(std::uint8_t ctrl, std::span<const std::uint8_t> bytes) {
        const int side = ctrl & 1;
        if ((ctrl & 2) != 0) seq[side] += 100;  // bytes the capture missed
        window[side] = (ctrl & 0x20) != 0 ? 0 : 65535;
        time += (ctrl & 0x40) != 0 ? 30.0 : 0.001;
        const std::uint32_t startSeq = seq[side];
        const bool first = !started[side] && !bytes.empty();
        if (!bytes.empty()) started[side] = true;
        static constexpr int OtherSize[8] = {1, 0, 6, 5, 2, 3, 4, 0};
        const int sizeIndex = resegment ? OtherSize[(ctrl >> 2) & 7] : (ctrl >> 2) & 7;
        const int repeats = (ctrl & 0x80) != 0 ? 2 : 1;
        for (int r = 0; r < repeats; ++r) {
            seq[side] = startSeq;
            if (sizeIndex == 7 && bytes.size() >= 2 && !(first && joined)) {
                // The second half first: out of order, then filled in.
                const std::size_t half = bytes.size() / 2;
                seq[side] = startSeq + static_cast<std::uint32_t>(half);
                Send(side, TcpAck, bytes.data() + half, bytes.size() - half);
                seq[side] = startSeq;
                Send(side, TcpAck, bytes.data(), half);
                seq[side] = startSeq + static_cast<std::uint32_t>(bytes.size());
                continue;
            }
            // Tiny segments only at the start of a chunk: chunk boundaries put them anywhere in
            // the stream, and a whole chunk of one-byte segments costs more than it finds.
            const std::size_t size = SegmentSizes[sizeIndex] == 0 ? bytes.size() : SegmentSizes[sizeIndex];
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t step = size < 64 && at >= TinySegmentSpan ? 1460 : size;
                const std::size_t n = bytes.size() - at < step ? bytes.size() - at : step;
                Send(side, TcpAck, bytes.data() + at, n);
                seq[side] += static_cast<std::uint32_t>(n);
                at += n;
            }
        }
        TakeRows();
    }

    void End(int how) {
        time += 0.001;
        switch (how) {
            case 1:
                Send(0, TcpFin | TcpAck, nullptr, 0);
                Send(1, TcpFin | TcpAck, nullptr, 0);
                break;
            case 2:
                Send(0, TcpRst, nullptr, 0);
                break;
            case 3:
                Send(0, TcpFin | TcpAck, nullptr, 0);
                break;
            default:
                break;
        }
        TakeRows();
        for (std::size_t calls = 0;; ++calls) {
            if (calls > decoder.conns.size()) Fail("the no-answer check keeps saying more rows are due");
            bool more = false;
            {
                TcpTracker::Hold guard(decoder);
                more = decoder.NoAnswerCheck(time + 60, 1);
            }
            TakeRows();
            if (!more) break;
        }
    }

private:
    void Send(int side, std::uint8_t flags, const std::uint8_t* payload, std::size_t n) {
        TcpSegment s;
        s.time = time;
        s.srcIp = side == 0 ? ClientIp : ServerIp;
        s.dstIp = side == 0 ? ServerIp : ClientIp;
        s.srcPort = side == 0 ? ClientPort : serverPort;
        s.dstPort = side == 0 ? serverPort : ClientPort;
        s.seq = seq[side];
        s.flags = flags;
        s.window = window[side];
        s.payload = payload;
        s.payloadLen = static_cast<std::int32_t>(n);
        TcpTracker::Hold guard(decoder);
        decoder.ProcessSegment(s);
        PayloadRanges leaveOut;
        decoder.PayloadToRecord(s, leaveOut);
    }

    void TakeRows() {
        std::vector<std::unique_ptr<MsgRow>> rows;
        {
            TcpTracker::Hold guard(decoder);
            decoder.TakeRows(rows);
        }
        for (const auto& row : rows) {
            DetailLines(*row, lines);
            rowTexts += std::to_string(static_cast<int>(row->kind));
            for (const std::string& col : row->cols) (rowTexts += '\t') += col;
            rowTexts += '\n';
        }
    }

public:
    // Kind and columns of every row made, one line per row.
    std::string rowTexts;

private:

    DicomDecoder decoder;
    const std::uint16_t serverPort;
    const bool resegment;
    const bool joined;
    bool started[2] = {false, false};
    std::uint32_t seq[2] = {0xFFFFFF00u, 0x40000000u};
    std::uint16_t window[2] = {65535, 65535};
    double time = 1.7e9;
    std::vector<std::string> lines;
};

std::string Run(const std::uint8_t* data, std::size_t size, bool handshake, bool resegment) {
    FuzzInput in(data, size);
    const std::uint8_t config = in.U8();
    Feeder feeder(config, handshake, resegment);
    if ((config & 0x20) != 0) {
        // The rest is one side's stream, cut as a sender with a 1460-byte segment size would.
        const std::uint8_t ctrl = static_cast<std::uint8_t>(((config >> 6) & 1) | 6 << 2);
        feeder.Chunk(ctrl, in.Rest());
    }
    std::size_t chunks = 0;
    while (!in.Empty() && ++chunks <= 2048) {
        const std::uint8_t ctrl = in.U8();
        feeder.Chunk(ctrl, in.Bytes(in.U16()));
    }
    feeder.End((config >> 3) & 3);
    return feeder.rowTexts;
}

}  // namespace

// Input: a configuration byte (bits 0-1 the server port, bit 2 no port filter, bits 3-4 how the
// connection ends, bit 5 the rest is one stream of the side in bit 6), then chunks: a control
// byte (bit 0 the side, bit 1 a hole before the chunk, bits 2-4 the segment size, bit 5 a zero
// window, bit 6 a long pause, bit 7 sent twice), a 16-bit length and the bytes.
void FuzzDicomStream(const std::uint8_t* data, std::size_t size) {
    // The rows depend on the bytes of the streams, not on how they were cut into segments.
    for (const bool handshake : {true, false}) {
        if (Run(data, size, handshake, false) != Run(data, size, handshake, true)) {
            Fail("other segments of the same streams made other rows");
        }
    }
}

}  // namespace lt::fuzz
