#include "FuzzTargets.h"

#include <string>
#include <vector>

#include "FuzzInput.h"
#include "sanitize/Plan.h"
#include "sanitize/StreamScrubber.h"
#include "sanitize/Values.h"

namespace lt::fuzz {

namespace {

constexpr std::uint32_t DeliverySizes[8] = {0, 1, 2, 3, 7, 64, 1460, 16384};

struct Streams {
    std::vector<std::uint8_t> bytes[2];
    std::vector<std::pair<std::uint64_t, std::uint32_t>> chunks[2];  // offset, delivery size
};

Streams Parse(const std::uint8_t* data, std::size_t size, std::uint8_t& config) {
    FuzzInput in(data, size);
    config = in.U8();
    Streams s;
    std::uint64_t offset[2] = {0, 0};
    std::size_t chunks = 0;
    while (!in.Empty() && ++chunks <= 2048) {
        const std::uint8_t ctrl = in.U8();
        const auto bytes = in.Bytes(in.U16());
        const int side = ctrl & 1;
        if ((ctrl & 2) != 0) offset[side] += 100;  // a gap
        s.chunks[side].emplace_back(offset[side], DeliverySizes[(ctrl >> 2) & 7]);
        s.bytes[side].resize(offset[side] + bytes.size());
        std::copy(bytes.begin(), bytes.end(), s.bytes[side].begin() + static_cast<std::ptrdiff_t>(offset[side]));
        offset[side] += bytes.size();
    }
    return s;
}

// The sanitised bytes of both streams, delivered chunk by chunk in pieces (`resegment`: one
// byte at a time instead).
std::string Run(const Streams& s, std::uint8_t config, bool resegment) {
    ScrubSettings settings;
    settings.uids = (config & 1) != 0;
    settings.pixels = (config & 2) != 0;
    const bool fromStart = (config & 4) == 0;
    SanitizeSummary summary;
    UidMap uids("fuzz");
    ContextTable contexts;
    DirPlan plans[2];
    StreamScrubber scrub0(settings, plans[0], summary, uids, contexts, fromStart);
    StreamScrubber scrub1(settings, plans[1], summary, uids, contexts, fromStart);
    StreamScrubber* scrub[2] = {&scrub0, &scrub1};
    // The chunks of the two sides alternate as they came.
    std::size_t next[2] = {0, 0};
    while (next[0] < s.chunks[0].size() || next[1] < s.chunks[1].size()) {
        for (int side = 0; side < 2; ++side) {
            if (next[side] >= s.chunks[side].size()) continue;
            const auto [offset, piece] = s.chunks[side][next[side]];
            const std::uint64_t end = next[side] + 1 < s.chunks[side].size() ? s.chunks[side][next[side] + 1].first
                                                                             : s.bytes[side].size();
            ++next[side];
            std::uint64_t chunkEnd = std::min<std::uint64_t>(end, s.bytes[side].size());
            for (std::uint64_t at = offset; at < chunkEnd;) {
                std::uint64_t n = resegment ? 1 : (piece == 0 ? chunkEnd - at : std::min<std::uint64_t>(piece, chunkEnd - at));
                scrub[side]->Data(s.bytes[side].data() + at, static_cast<std::uint32_t>(n), at);
                plans[side].NoteSeen(at, at + n);
                at += n;
            }
        }
    }
    std::string out;
    for (int side = 0; side < 2; ++side) {
        scrub[side]->Finish();
        const DirPlan& plan = plans[side];
        for (std::size_t i = 1; i < plan.edits.size(); ++i) {
            if (plan.edits[i].begin < plan.edits[i - 1].begin + plan.edits[i - 1].length)
                Fail("overwrite ranges overlap or go backwards");
        }
        std::vector<std::uint8_t> bytes = s.bytes[side];
        std::uint64_t unseen = 0;
        plan.Apply(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, uids, unseen);
        out.append(bytes.begin(), bytes.end());
        out.push_back('|');
    }
    return out;
}

}  // namespace

// Input: a configuration byte (bit 0 UIDs, bit 1 pixels, bit 2 joined mid-stream), then chunks
// as FuzzDicomStream reads them: a control byte (bit 0 the side, bit 1 a gap before the chunk,
// bits 2-4 the delivery size), a 16-bit length and the bytes. The copy must not depend on how
// the streams were cut into deliveries.
void FuzzSanitize(const std::uint8_t* data, std::size_t size) {
    std::uint8_t config = 0;
    const Streams s = Parse(data, size, config);
    if (Run(s, config, false) != Run(s, config, true)) Fail("other deliveries of the same streams sanitised otherwise");
}

}  // namespace lt::fuzz
