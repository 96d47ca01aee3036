// One direction of a DICOM connection as it is delivered in order: PDU framing, the transfer
// syntax of each presentation context from the association PDUs, P-DATA-TF items into command
// and data sets, the hunt for a PDU boundary after a gap or a mid-stream start. The ranges to
// overwrite go to the direction's DirPlan; everything whose framing is unknown is zeroed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sanitize/DataSetScrubber.h"
#include "sanitize/Plan.h"

namespace lt {

// The presentation contexts of one association, shared by its two directions.
struct ContextTable {
    enum class Syntax : std::uint8_t { Unknown, Implicit, ExplicitLittle, ExplicitBig, Unreadable };
    std::array<Syntax, 256> proposed{};  // the only syntax proposed, when there was one
    std::array<Syntax, 256> accepted{};
    bool answered = false;               // an A-ASSOCIATE-AC was read
    // The syntax to read a data set of context `id` with (Unknown: guess it).
    Syntax For(std::uint8_t id) const;
    static Syntax Of(const std::uint8_t* uid, std::size_t length);
};

class StreamScrubber {
public:
    // Longest PDU whose bytes are gathered whole (association PDUs), and the most bytes the hunt
    // for a boundary holds before it zeroes the oldest.
    static constexpr std::uint32_t MaxAssociatePdu = 1u << 20;
    static constexpr std::size_t HuntWindow = 1u << 20;

    StreamScrubber(const ScrubSettings& settings, DirPlan& plan, SanitizeSummary& summary, UidMap& uids,
                   ContextTable& contexts, bool fromStart);

    // The next delivered bytes, the first at stream offset `offset`; a jump in the offsets is a gap.
    void Data(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset);
    // The stream ended: held hunt bytes are zeroed.
    void Finish();

private:
    enum class State : std::uint8_t {
        PduHeader,   // gathering a 6-byte PDU header
        Associate,   // gathering an A-ASSOCIATE-RQ/AC body
        SkipPdu,     // the body of a PDU without data sets
        ItemHeader,  // gathering a 6-byte PDV item header inside a P-DATA-TF
        ItemData,    // the data of a PDV item
        Hunting,     // looking for a PDU boundary; the bytes until it are zeroed
    };

    void Step(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset);
    void LoseFraming();
    // Scans the held bytes for a boundary; true when one was found: `rest` then holds the bytes
    // from it on, the first at stream offset `restAt`, to be framed again.
    bool Hunt(std::vector<std::uint8_t>& rest, std::uint64_t& restAt);
    // 1: a PDU starts at hunt_[i]; 0: none does; -1: more bytes are needed to tell.
    int Candidate(std::size_t i) const;
    void AssociateDone();
    void PduHeaderDone();
    void ItemHeaderDone();
    void EndSet();
    void ZeroBytes(std::uint64_t offset, std::uint64_t n, ZeroReason why);

    const ScrubSettings& settings_;
    DirPlan& plan_;
    SanitizeSummary& summary_;
    ContextTable& contexts_;
    DataSetScrubber set_;

    State state_;
    std::uint64_t next_ = 0;       // the stream offset the next byte should have
    bool started_ = false;
    std::uint8_t hdr_[6] = {};
    std::uint64_t hdrAt_ = 0;      // stream offset of hdr_[0]
    std::uint32_t hlen_ = 0;
    std::uint8_t pduType_ = 0;
    std::uint64_t pduLeft_ = 0;    // PDU bytes still to come after what was consumed
    std::uint32_t itemLeft_ = 0;   // PDV data bytes still to come
    std::uint8_t itemContext_ = 0;
    std::uint8_t itemControl_ = 0;
    std::vector<std::uint8_t> body_;
    std::uint64_t bodyAt_ = 0;
    // The set being read: none, a command set, a data set; and whether its start was missed.
    enum class SetKind : std::uint8_t { None, Command, Data, ZeroData } setKind_ = SetKind::None;
    bool joinedMidSet_ = false;
    std::vector<std::uint8_t> hunt_;
    std::uint64_t huntAt_ = 0;     // stream offset of hunt_[0]
    std::size_t huntScanned_ = 0;  // positions of hunt_ already found to start no PDU
};

}  // namespace lt
