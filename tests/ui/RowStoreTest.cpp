#include "ui/RowStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/Details.h"
#include "ui/RowFilter.h"

namespace lt {
namespace {

std::unique_ptr<MsgRow> MakeRow(int number, RowKind kind, const std::string& command) {
    auto row = std::make_unique<MsgRow>();
    row->kind = kind;
    row->cols[ColNum] = std::to_string(number);
    row->cols[ColCommand] = command;
    for (const std::string& col : row->cols) row->searchText += LowerAscii(col) + '\t';
    return row;
}

std::vector<std::unique_ptr<MsgRow>> Batch(int first, int count, RowKind kind = RowKind::Normal) {
    std::vector<std::unique_ptr<MsgRow>> batch;
    for (int i = 0; i < count; ++i) batch.push_back(MakeRow(first + i, kind, i % 2 == 0 ? "C-ECHO-RQ" : "A-ABORT"));
    return batch;
}

TEST(RowStore, AppendsInArrivalOrderAndIndexesOnlyRowsThatPass) {
    RowStore store;
    store.SetErrorsOnly(true);
    std::vector<std::unique_ptr<MsgRow>> batch;
    batch.push_back(MakeRow(1, RowKind::Info, "A-ASSOCIATE"));
    batch.push_back(MakeRow(1, RowKind::Error, "A-ABORT"));
    batch.push_back(nullptr);
    batch.push_back(MakeRow(2, RowKind::Error, "A-ASSOCIATE"));
    RowStore::AppendResult r = store.Append(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(store.Rows.size(), 3u);
    EXPECT_EQ(store.ShownRows, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.shownBefore, 0u);
    EXPECT_TRUE(r.shownGrew);
    EXPECT_EQ(r.dropped, 0u);
    EXPECT_EQ(store.ShownRow(1)->cols[ColNum], "2");
    EXPECT_EQ(store.ShownRow(2), nullptr);

    store.SetSearchText("  a-ASSOC ");
    EXPECT_EQ(store.SearchFilter, "a-assoc");
    store.RebuildShown();
    EXPECT_EQ(store.ShownRows, (std::vector<int>{2}));
    store.SetErrorsOnly(false);
    store.RebuildShown();
    EXPECT_EQ(store.ShownRows, (std::vector<int>{0, 2}));

    std::vector<std::unique_ptr<MsgRow>> none;
    none.push_back(MakeRow(3, RowKind::Normal, "C-ECHO-RQ"));
    r = store.Append(none);
    EXPECT_FALSE(r.shownGrew);
    EXPECT_EQ(store.Rows.size(), 4u);

    store.Clear();
    EXPECT_TRUE(store.Rows.empty());
    EXPECT_TRUE(store.ShownRows.empty());
    EXPECT_EQ(store.SearchFilter, "a-assoc");  // filters stay
}

TEST(RowStore, PastTheLimitTheOldestGoSoThat90000Remain) {
    RowStore store;
    store.SetSearchText("abort");
    auto first = Batch(1, 100'000);
    EXPECT_EQ(store.Append(first).dropped, 0u);
    EXPECT_EQ(store.Rows.size(), 100'000u);
    auto one = Batch(100'001, 1);
    const RowStore::AppendResult r = store.Append(one);
    EXPECT_EQ(r.dropped, 10'001u);
    EXPECT_EQ(store.DroppedRows, 10'001u);
    ASSERT_EQ(store.Rows.size(), 90'000u);
    EXPECT_EQ(store.Rows.front()->cols[ColNum], "10002");  // rows keep the numbers they came with
    EXPECT_EQ(store.Rows.back()->cols[ColNum], "100001");
    ASSERT_EQ(store.ShownRows.size(), 45'000u);            // rebuilt: every other row is an abort
    EXPECT_EQ(store.ShownRows.front(), 0);                 // row 10002 is even: an abort
    EXPECT_EQ(store.ShownRow(0)->cols[ColNum], "10002");

    auto more = Batch(100'002, 9'999);
    EXPECT_EQ(store.Append(more).dropped, 0u);
    EXPECT_EQ(store.Rows.size(), 99'999u);
    EXPECT_EQ(store.DroppedRows, 10'001u);
}

TEST(RowStore, OldestRowsReleaseTheirBytesPastTheBudgetAndTheirDetailsSaySo) {
    RowStore store(1000);
    std::vector<std::unique_ptr<MsgRow>> batch;
    for (int i = 1; i <= 5; ++i) {
        auto row = MakeRow(i, RowKind::Normal, "C-STORE-RSP");
        row->cmdBytes.assign(100, 0);
        row->dataBytes.assign(200, 0);
        row->hasDataSet = true;
        row->dataSetLength = 200;
        if (i == 1) row->timingText = "Timing of C-STORE-RQ\r\n  Total             1 ms";
        batch.push_back(std::move(row));
    }
    auto association = MakeRow(6, RowKind::Info, "A-ASSOCIATE");
    association->detailText = "Association #6";
    batch.push_back(std::move(association));
    store.Append(batch);

    EXPECT_EQ(store.KeptBytes(), 900u);  // rows 1 and 2 gave up theirs, 3 to 5 keep 300 each
    EXPECT_TRUE(store.Rows[0]->cmdBytes.empty());
    EXPECT_TRUE(store.Rows[1]->dataBytes.empty());
    EXPECT_EQ(store.Rows[2]->cmdBytes.size(), 100u);

    std::vector<std::string> lines;
    DetailLines(*store.Rows[0], lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Timing of C-STORE-RQ", "  Total             1 ms", "",
                                               ReleasedBytesLine(1000)}));
    DetailLines(*store.Rows[1], lines);
    EXPECT_EQ(lines, (std::vector<std::string>{ReleasedBytesLine(1000)}));
    EXPECT_EQ(ReleasedBytesLine(1000).rfind("Not decoded: ", 0), 0u);

    // Clear starts the count afresh.
    store.Clear();
    EXPECT_EQ(store.KeptBytes(), 0u);
}

}  // namespace
}  // namespace lt
