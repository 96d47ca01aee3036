// The message list's rows: every row received, the indexes of those the filters pass, the row
// limit of a live capture, and a budget for the command and data set bytes the rows keep for
// their details.
//
// A row is kept compact: its facts in a fixed record, its column texts as ids of a text pool
// (the same texts repeat from row to row), and what only its details need (command and data set
// bytes, detail, timing and difference texts, transfer syntax) in the row spill, read back when
// the row is loaded with its details.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/MsgRow.h"
#include "ui/RowSpill.h"
#include "ui/TextPool.h"

namespace lt {

class RowStore {
public:
    static constexpr std::size_t RowLimit = 1'000'000;  // a live capture with more rows than this after a batch...
    static constexpr std::size_t RowsKept = 900'000;    // ...loses its oldest so that this many remain
    static constexpr std::uint64_t DefaultByteBudget = 512ull << 20;

    // `spillFolder` empty: the details' parts stay in memory.
    explicit RowStore(std::uint64_t byteBudget = DefaultByteBudget, std::string spillFolder = {});

    // What a batch did to the shown rows.
    struct AppendResult {
        std::size_t shownBefore = 0;
        bool shownGrew = false;
        std::size_t dropped = 0;  // rows removed by the limit; ShownRows was rebuilt
    };

    // Takes the rows of one tick in arrival order: each is kept and, when it passes the filters,
    // its index goes to ShownRows; then the row limit (when `limited`: a live capture; a file's
    // rows are all kept) and the byte budget apply.
    AppendResult Append(std::vector<std::unique_ptr<MsgRow>>& batch, bool limited = true);

    // ShownRows anew from the rows and the current filters.
    void RebuildShown();

    // Sets the search text (trimmed and case-folded into SearchFilter) or the errors-only switch;
    // neither rebuilds.
    void SetSearchText(std::string_view editText);
    void SetErrorsOnly(bool on) { errorsOnly = on; }
    bool ErrorsOnly() const { return errorsOnly; }
    // Only the rows of one connection number ("#"), or all (0); does not rebuild.
    void SetAssociation(std::int32_t connection) { association = connection; }
    std::int32_t Association() const { return association; }
    bool Filtered() const { return errorsOnly || !SearchFilter.empty() || association != 0; }

    // Every row deleted, both lists empty, DroppedRows 0. The filters stay.
    void Clear();

    // The rows kept, by index in arrival order.
    std::size_t Size() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    RowKind Kind(std::size_t i) const { return static_cast<RowKind>(rows_[i].kind); }
    std::int32_t Connection(std::size_t i) const { return rows_[i].connection; }
    std::uint64_t Seq(std::size_t i) const { return rows_[i].seq; }
    double Time(std::size_t i) const { return rows_[i].time; }
    std::uint64_t RequestSeq(std::size_t i) const { return rows_[i].requestSeq; }
    bool IsFinalResponse(std::size_t i) const { return (rows_[i].flags & FinalResponse) != 0; }
    std::string_view Text(std::size_t i, int col) const { return texts_.Text(rows_[i].cols[col]); }
    // Row i made whole again into `row`: facts and column texts, and with `details` also what
    // the details need, read back (searchText stays empty). False when a part could not be read.
    bool Load(std::size_t i, MsgRow& row, bool details = false) const;
    std::unique_ptr<MsgRow> Row(std::size_t i, bool details = false) const;

    // The index of the row at list position `shown`, or -1 outside ShownRows.
    std::ptrdiff_t ShownIndex(std::size_t shown) const {
        return shown < ShownRows.size() ? ShownRows[shown] : -1;
    }
    // The row at list position `shown`, loaded, or nullptr outside ShownRows.
    std::unique_ptr<MsgRow> ShownRow(std::size_t shown, bool details = false) const;

    std::uint64_t KeptBytes() const { return keptBytes; }
    std::uint64_t ByteBudget() const { return byteBudget; }
    // Memory the kept rows take, in bytes (not counting ShownRows).
    std::size_t MemoryBytes() const;
    const RowSpill& Spill() const { return spill_; }

    std::vector<int> ShownRows;
    std::string SearchFilter;
    std::uint64_t DroppedRows = 0;

private:
    // Flag bits of Kept::flags.
    enum : std::uint16_t {
        HasMessageId = 1,
        HasRespondedId = 2,
        Incomplete = 4,
        HasStatus = 8,
        FinalResponse = 16,
        HasDataSet = 32,
        HasExtra = 64,  // retransmissions and stall seconds in extras_
    };
    // One row as kept.
    struct Kept {
        double time;
        double duration;            // NaN: none
        std::uint64_t seq;
        std::uint64_t requestSeq;
        std::uint64_t dataSetLength;
        std::uint64_t spillOffset;
        std::uint32_t spillLength;
        std::uint32_t cmdDataBytes; // command and data set bytes in the spilled record
        std::int32_t connection;
        std::uint32_t source;       // ids into endpoints_
        std::uint32_t destination;
        std::uint32_t sopClassUid;  // text id
        std::uint32_t extra;        // index into extras_ when HasExtra
        std::uint32_t cols[ColCount];
        std::uint16_t commandField;
        std::uint16_t messageId;
        std::uint16_t respondedId;
        std::uint16_t status;
        std::uint16_t flags;
        std::uint8_t kind;
        std::uint8_t event;
        std::uint8_t statusClass;
        std::int8_t side;
    };
    static_assert(sizeof(Kept) == 136, "a row as kept: mind the memory of a million of them");
    struct Extra {
        std::optional<std::uint64_t> retransmissions;
        std::optional<double> stallSeconds;
    };
    struct Endpoint {
        IpAddress ip;
        std::uint16_t port;
        std::uint32_t ae;  // text id
    };

    bool Passes(std::size_t i);
    // Which texts of the pool hold the search filter, for the texts added since the last call.
    void UpdateMatches();
    std::uint32_t EndpointId(const RowEndpoint& e);
    void Keep(MsgRow& row);
    // Oldest first, rows give up their bytes until the kept bytes fit the budget; the details of
    // such a row become its timing text and ReleasedBytesLine.
    void ApplyByteBudget();
    void DropOldest(std::size_t count);
    // The text pool, endpoints and extras anew from the rows kept: what dropped rows alone used goes.
    void Compact();

    std::vector<Kept> rows_;
    std::vector<Extra> extras_;
    std::vector<Endpoint> endpoints_;
    std::vector<std::uint32_t> endpointSlots_;  // open addressing: endpoint id + 1, 0 free
    std::size_t textsAtCompact_ = 0;
    TextPool texts_;
    mutable RowSpill spill_;       // read back by the const loads
    std::vector<std::uint8_t> matches_;  // per text id: holds SearchFilter
    bool filterHasTab_ = false;
    mutable std::string record_;         // a spill record, reused
    std::string spilledText_;            // a row's search text for a filter with a tab, reused
    std::uint64_t byteBudget;
    std::uint64_t keptBytes = 0;   // command and data set bytes of every row kept
    std::size_t releasedBelow = 0; // rows before this index have released their bytes
    bool errorsOnly = false;
    std::int32_t association = 0;  // 0: every association
};

// The line that replaces the command set and data set in the details of a row whose bytes the
// budget released.
std::string ReleasedBytesLine(std::uint64_t byteBudget);

}  // namespace lt
