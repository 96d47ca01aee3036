// The message list's rows: every row received, the indexes of those the filters pass, the row
// limit, and a budget for the command and data set bytes the rows keep for their details.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

class RowStore {
public:
    static constexpr std::size_t RowLimit = 100'000;    // more rows than this after a batch...
    static constexpr std::size_t RowsKept = 90'000;     // ...and the oldest go so that this many remain
    static constexpr std::uint64_t DefaultByteBudget = 512ull << 20;

    explicit RowStore(std::uint64_t byteBudget = DefaultByteBudget) : byteBudget(byteBudget) {}

    // What a batch did to the shown rows.
    struct AppendResult {
        std::size_t shownBefore = 0;
        bool shownGrew = false;
        std::size_t dropped = 0;  // rows removed by the limit; ShownRows was rebuilt
    };

    // Takes the rows of one tick in arrival order: each is appended to Rows and, when it passes
    // the filters, its index to ShownRows; then the row limit and the byte budget apply.
    AppendResult Append(std::vector<std::unique_ptr<MsgRow>>& batch);

    // ShownRows anew from Rows and the current filters.
    void RebuildShown();
    bool Passes(const MsgRow& row) const;

    // Sets the search text (trimmed and lower-cased into SearchFilter) or the errors-only switch;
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

    // The row shown at list position i, or nullptr outside ShownRows.
    const MsgRow* ShownRow(std::size_t i) const;
    std::uint64_t KeptBytes() const { return keptBytes; }
    std::uint64_t ByteBudget() const { return byteBudget; }

    std::vector<std::unique_ptr<MsgRow>> Rows;
    std::vector<int> ShownRows;
    std::string SearchFilter;
    std::uint64_t DroppedRows = 0;

private:
    static std::uint64_t BytesOf(const MsgRow& row);
    // Oldest first, rows give up their bytes until the kept bytes fit the budget; the details of
    // such a row become its timing text and ReleasedBytesLine.
    void ApplyByteBudget();

    std::uint64_t byteBudget;
    std::uint64_t keptBytes = 0;   // command and data set bytes of every row in Rows
    std::size_t releasedBelow = 0; // rows before this index have released their bytes
    bool errorsOnly = false;
    std::int32_t association = 0;  // 0: every association
};

// The line that replaces the command set and data set in the details of a row whose bytes the
// budget released.
std::string ReleasedBytesLine(std::uint64_t byteBudget);

}  // namespace lt
