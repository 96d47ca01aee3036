// Walks the bytes of one command set or data set as they arrive, in pieces cut anywhere, and
// records in a DirPlan the stream ranges of every value to overwrite: person names, patient,
// study and staff texts, private values, and on request UIDs and pixel data. Nested sequences of
// defined and undefined length are followed; whatever does not parse is zeroed to its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sanitize/Plan.h"

namespace lt {

class UidMap;

struct ScrubSettings {
    bool uids = false;    // replace the UIDs of instances, series, studies and frames of reference
    bool pixels = false;  // zero pixel data
};

class DataSetScrubber {
public:
    enum class Syntax : std::uint8_t {
        ImplicitLittle,
        ExplicitLittle,
        ExplicitBig,
        Guess,  // told by the first element: explicit when a VR follows its tag
    };

    DataSetScrubber(const ScrubSettings& settings, DirPlan& plan, SanitizeSummary& summary, UidMap& uids)
        : settings_(settings), plan_(plan), summary_(summary), uids_(uids) {}

    // Starts a new set in `syntax`.
    void Start(Syntax syntax);
    // The next `n` bytes of the set; the first has stream offset `offset`.
    void Feed(const std::uint8_t* p, std::uint32_t n, std::uint64_t offset);
    // The set's last bytes have come: a value cut short ends here.
    void End();
    bool Failed() const { return phase_ == Phase::Failed; }

private:
    enum class Phase : std::uint8_t { Header, Value, Failed };
    enum class Action : std::uint8_t { Skip, Fill, FillShort, Uid, Zero };
    enum class LevelType : std::uint8_t { Item, Sequence, Fragments };
    struct Level {
        LevelType type = LevelType::Item;
        std::uint64_t end = UINT64_MAX;  // set position where it ends; UINT64_MAX: undefined length
        bool explicitVr = false;
        bool bigEndian = false;
        bool sensitive = false;          // inside a sequence whose values are all overwritten
        std::uint32_t lastTag = 0;
        bool any = false;                // an element was seen (for the ascending order check)
    };

    void Fail();
    // Parses the gathered header; false when more header bytes are needed first.
    bool HeaderDone();
    void BeginValue(std::uint32_t tag, const char* vr, std::uint32_t length, bool fragment);
    void FinishValue();
    Level& Top() { return levels_.back(); }

    const ScrubSettings& settings_;
    DirPlan& plan_;
    SanitizeSummary& summary_;
    UidMap& uids_;

    Phase phase_ = Phase::Header;
    bool guess_ = false;
    std::vector<Level> levels_;
    std::uint64_t pos_ = 0;  // bytes of the set consumed
    std::uint8_t hdr_[12] = {};
    std::uint64_t hdrOffsets_[12] = {};
    std::uint32_t hlen_ = 0;
    // The value being walked.
    Action action_ = Action::Skip;
    char vr_[2] = {'U', 'N'};
    std::uint32_t valueLen_ = 0;
    std::uint32_t valueDone_ = 0;
    std::string uidValue_;  // the value's bytes, for Uid and FillShort
    ValueKind shortKind_ = ValueKind::PatientData;
    struct UidPiece {
        std::uint64_t begin;
        std::uint32_t length;
        std::uint32_t valuePos;
    };
    std::vector<UidPiece> uidPieces_;
};

}  // namespace lt
