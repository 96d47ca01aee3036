#include "ui/RowStore.h"

#include "ui/RowFilter.h"
#include "vocabulary/TextFormat.h"

namespace lt {

std::string ReleasedBytesLine(std::uint64_t byteBudget) {
    return "Not decoded: the command set and data set of this row are no longer kept. To bound memory, the "
           "oldest rows give them up once all rows together keep more than " +
           SizeText(byteBudget) + ".";
}

std::uint64_t RowStore::BytesOf(const MsgRow& row) {
    return row.cmdBytes.capacity() + row.dataBytes.capacity();
}

RowStore::AppendResult RowStore::Append(std::vector<std::unique_ptr<MsgRow>>& batch) {
    AppendResult result;
    result.shownBefore = ShownRows.size();
    for (std::unique_ptr<MsgRow>& row : batch) {
        if (!row) continue;
        keptBytes += BytesOf(*row);
        const bool passes = Passes(*row);
        Rows.push_back(std::move(row));
        if (passes) ShownRows.push_back(static_cast<int>(Rows.size() - 1));
    }
    batch.clear();

    if (Rows.size() > RowLimit) {
        const std::size_t k = Rows.size() - RowsKept;
        for (std::size_t i = 0; i < k; ++i) keptBytes -= BytesOf(*Rows[i]);
        Rows.erase(Rows.begin(), Rows.begin() + static_cast<std::ptrdiff_t>(k));
        releasedBelow = releasedBelow > k ? releasedBelow - k : 0;
        DroppedRows += k;
        result.dropped = k;
        RebuildShown();
    }
    ApplyByteBudget();
    result.shownGrew = ShownRows.size() > result.shownBefore;
    return result;
}

void RowStore::ApplyByteBudget() {
    while (keptBytes > byteBudget && releasedBelow < Rows.size()) {
        MsgRow& row = *Rows[releasedBelow++];
        const std::uint64_t bytes = BytesOf(row);
        if (bytes == 0) continue;
        if (row.detailText.empty()) {
            if (!row.timingText.empty()) row.detailText = row.timingText + "\r\n\r\n";
            row.detailText += ReleasedBytesLine(byteBudget);
        }
        std::vector<std::uint8_t>().swap(row.cmdBytes);
        std::vector<std::uint8_t>().swap(row.dataBytes);
        keptBytes -= bytes;
    }
}

bool RowStore::Passes(const MsgRow& row) const {
    return RowOfAssociation(row, association) && RowPasses(row, errorsOnly, SearchFilter);
}

void RowStore::RebuildShown() {
    ShownRows.clear();
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        if (Passes(*Rows[i])) ShownRows.push_back(static_cast<int>(i));
    }
}

void RowStore::SetSearchText(std::string_view editText) { SearchFilter = SearchFilterOf(editText); }

void RowStore::Clear() {
    Rows.clear();
    ShownRows.clear();
    DroppedRows = 0;
    keptBytes = 0;
    releasedBelow = 0;
}

const MsgRow* RowStore::ShownRow(std::size_t i) const {
    if (i >= ShownRows.size()) return nullptr;
    const auto index = static_cast<std::size_t>(ShownRows[i]);
    return index < Rows.size() ? Rows[index].get() : nullptr;
}

}  // namespace lt
