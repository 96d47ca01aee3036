/*
 * Drives RowStore from appending rows to showing, searching, dropping and reloading them. Append
 * takes the rows over, Load and Row build them again from what the store kept, and ShownRows holds
 * the indexes of the rows that pass the filters. The tests keep reference rows of their own,
 * because a row handed to Append is gone from the caller's vector; ExpectSameRow then compares
 * field by field. Changing a filter only takes effect on the rows already stored once RebuildShown
 * is called, so the tests make the two calls in that order.
 */
#include "ui/RowStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"
#include "decoder/Details.h"
#include "ui/RowFilter.h"
#include "ui/TestFiles.h"

namespace lt {
namespace {

// Builds searchText from the columns as they are at this point. A caller that changes a column
// afterwards has to build searchText again if the row is to be searched by it.
std::unique_ptr<MsgRow> MakeRow(int number, RowKind kind, const std::string& command) {
    auto row = std::make_unique<MsgRow>();
    row->kind = kind;
    row->cols[ColNum] = std::to_string(number);
    row->cols[ColCommand] = command;
    for (const std::string& col : row->cols) row->searchText += LowerAscii(col) + '\t';
    return row;
}

// Numbers run from first to first + count - 1. The command goes by the position in the batch, not
// by the number: with an odd first, odd numbers are C-ECHO-RQ and even ones A-ABORT.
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
    // A null entry is skipped and takes no index, so the row after it is stored at index 2 and
    // Size is 3.
    batch.push_back(nullptr);
    batch.push_back(MakeRow(2, RowKind::Error, "A-ASSOCIATE"));
    RowStore::AppendResult r = store.Append(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(store.Size(), 3u);
    EXPECT_EQ(store.ShownRows, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.shownBefore, 0u);
    EXPECT_TRUE(r.shownGrew);
    EXPECT_EQ(r.dropped, 0u);
    // ShownRow takes a position in ShownRows, not a row index: position 1 is stored row 2, which
    // carries the number 2. A position past the end gives null.
    EXPECT_EQ(store.ShownRow(1)->cols[ColNum], "2");
    EXPECT_EQ(store.ShownRow(2), nullptr);

    store.SetSearchText("  a-ASSOC ");
    EXPECT_EQ(store.SearchFilter, "a-assoc");
    // Errors-only is still on, so row 0 fails although its command matches; it appears once that
    // filter is off and the list is rebuilt.
    store.RebuildShown();
    EXPECT_EQ(store.ShownRows, (std::vector<int>{2}));
    store.SetErrorsOnly(false);
    store.RebuildShown();
    EXPECT_EQ(store.ShownRows, (std::vector<int>{0, 2}));

    std::vector<std::unique_ptr<MsgRow>> none;
    none.push_back(MakeRow(3, RowKind::Normal, "C-ECHO-RQ"));
    // The row is stored but fails the search for "a-assoc", so Size grows and the shown list does
    // not.
    r = store.Append(none);
    EXPECT_FALSE(r.shownGrew);
    EXPECT_EQ(store.Size(), 4u);

    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_TRUE(store.ShownRows.empty());
    EXPECT_EQ(store.SearchFilter, "a-assoc");  // filters stay
}

TEST(RowStore, AFilesRowsAreAllKeptALiveCapturePastTheLimitKeeps900000) {
    RowStore store;
    store.SetSearchText("abort");
    // A hundred batches of 10,000 rows. Each first number is odd, so with the search for "abort"
    // the even numbers are the shown ones.
    for (int first = 1; first <= 1'000'000; first += 10'000) {
        auto batch = Batch(first, 10'000);
        ASSERT_EQ(store.Append(batch, false).dropped, 0u);
    }
    auto file = Batch(1'000'001, 1);
    EXPECT_EQ(store.Append(file, false).dropped, 0u);  // a file's rows: no limit
    EXPECT_EQ(store.Size(), 1'000'001u);

    auto live = Batch(1'000'002, 1);
    // The limit is applied on a live append only, and it also counts the rows that came from a
    // file: 1,000,001 + 1 rows are cut to 900,000, which drops the oldest 100,002 and leaves
    // number 100003 at index 0.
    const RowStore::AppendResult r = store.Append(live, true);
    EXPECT_EQ(r.dropped, 100'002u);
    EXPECT_EQ(store.DroppedRows, 100'002u);
    ASSERT_EQ(store.Size(), 900'000u);
    // Rows keep the numbers they came with, and their texts survive the pool made anew.
    EXPECT_EQ(store.Text(0, ColNum), "100003");
    EXPECT_EQ(store.Text(store.Size() - 1, ColNum), "1000002");
    EXPECT_EQ(store.Text(store.Size() - 1, ColCommand), "C-ECHO-RQ");
    // Dropping moves the indexes, so the old list would point at wrong rows. The even numbers from
    // 100,004 to 1,000,000 are left: (1,000,000 - 100,004) / 2 + 1 = 449,999, the first of them at
    // index 1.
    ASSERT_EQ(store.ShownRows.size(), 449'999u);  // rebuilt: the even numbers up to 1,000,000 are aborts
    EXPECT_EQ(store.ShownRows.front(), 1);
    EXPECT_EQ(store.ShownRow(0)->cols[ColNum], "100004");
    EXPECT_EQ(store.ShownRow(0)->cols[ColCommand], "A-ABORT");

    auto more = Batch(1'000'003, 99'999);
    // 900,000 + 99,999 stays one short of a million, so nothing is dropped and DroppedRows keeps
    // its earlier total.
    EXPECT_EQ(store.Append(more, true).dropped, 0u);
    EXPECT_EQ(store.Size(), 999'999u);
    EXPECT_EQ(store.DroppedRows, 100'002u);
}

// A row with every fact and every part the details need set.
std::unique_ptr<MsgRow> FullRow(int number) {
    // The values depend on the number, so that neighbouring rows differ in which parts are empty
    // or unset. The same number gives the same row again, which lets a test make its reference
    // afresh instead of keeping it. searchText stays as MakeRow built it, without the source and
    // the patient; ExpectSameRow does not compare it.
    auto row = MakeRow(number, RowKind::Pending, "C-FIND-RSP");
    row->cols[ColSource] = "FINDSCP (10.0.0." + std::to_string(number % 7) + ")";
    row->cols[ColPatient] = "M\xc3\x9cLLER^ANNA";
    row->detailText = number % 2 == 0 ? "" : "Association #" + std::to_string(number);
    row->cmdBytes.assign(static_cast<std::size_t>(60 + number % 50), static_cast<std::uint8_t>(number));
    // Multiples of 3 have no data bytes although hasDataSet is true below, so the flag cannot be
    // derived from the bytes when a row is loaded.
    row->dataBytes.assign(static_cast<std::size_t>(number % 3 == 0 ? 0 : 1000 + number % 100), 0xAB);
    row->transferSyntax = "1.2.840.10008.1.2.1";
    row->timingText = "Timing " + std::to_string(number);
    row->differText = number % 5 == 0 ? "differed" : "";
    // Above 32 bits, so a length cut to four bytes would be noticed.
    row->dataSetLength = 123456789012ull + static_cast<std::uint64_t>(number);
    row->hasDataSet = true;
    row->keptToPixelData = number % 2 == 1;
    row->side = 1;
    row->seq = static_cast<std::uint64_t>(number) * 3;
    row->connection = number % 4 + 1;
    row->time = 1.8e9 + number * 0.001;
    row->source.ip = IpAddress::FromV4(10, 0, 0, static_cast<std::uint8_t>(number % 7));
    row->source.port = 104;
    row->source.ae = "FINDSCP";
    const std::uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    row->destination.ip = IpAddress::FromV6(v6);
    row->destination.port = static_cast<std::uint16_t>(40000 + number);
    row->event = EventKind::DimseResponse;
    row->commandField = 0x8020;
    // Odd rows leave the message ID unset, and even rows leave the duration unset further down;
    // unset has to come back as unset, not as zero.
    if (number % 2 == 0) row->messageId = static_cast<std::uint16_t>(number);
    row->respondedId = static_cast<std::uint16_t>(number + 1);
    row->incomplete = number % 3 == 1;
    row->hasStatus = true;
    row->status = 0xFF00;
    row->statusClass = DimseStatusClass::Pending;
    row->sopClassUid = "1.2.840.10008.5.1.4.1.2.2.1";
    if (number % 2 == 1) row->duration = 0.25 * number;
    row->requestSeq = static_cast<std::uint64_t>(number) * 3 - 1;
    row->finalResponse = number % 2 == 0;
    if (number % 4 == 0) {
        row->retransmissions = 7;
        row->stallSeconds = 1.5;
    }
    return row;
}

// Uses EXPECT throughout, so one run reports each field that differs. Times and durations are
// compared exactly: a store that rounded them would fail here.
void ExpectSameRow(const MsgRow& a, const MsgRow& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.cols, b.cols);
    EXPECT_EQ(a.detailText, b.detailText);
    EXPECT_EQ(a.cmdBytes, b.cmdBytes);
    EXPECT_EQ(a.dataBytes, b.dataBytes);
    EXPECT_EQ(a.transferSyntax, b.transferSyntax);
    EXPECT_EQ(a.timingText, b.timingText);
    EXPECT_EQ(a.differText, b.differText);
    EXPECT_EQ(a.dataSetLength, b.dataSetLength);
    EXPECT_EQ(a.hasDataSet, b.hasDataSet);
    EXPECT_EQ(a.keptToPixelData, b.keptToPixelData);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.seq, b.seq);
    EXPECT_EQ(a.connection, b.connection);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.source.ip, b.source.ip);
    EXPECT_EQ(a.source.port, b.source.port);
    EXPECT_EQ(a.source.ae, b.source.ae);
    EXPECT_EQ(a.destination.ip, b.destination.ip);
    EXPECT_EQ(a.destination.port, b.destination.port);
    EXPECT_EQ(a.destination.ae, b.destination.ae);
    EXPECT_EQ(a.event, b.event);
    EXPECT_EQ(a.commandField, b.commandField);
    EXPECT_EQ(a.messageId, b.messageId);
    EXPECT_EQ(a.respondedId, b.respondedId);
    EXPECT_EQ(a.incomplete, b.incomplete);
    EXPECT_EQ(a.hasStatus, b.hasStatus);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.statusClass, b.statusClass);
    EXPECT_EQ(a.sopClassUid, b.sopClassUid);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.requestSeq, b.requestSeq);
    EXPECT_EQ(a.finalResponse, b.finalResponse);
    EXPECT_EQ(a.retransmissions, b.retransmissions);
    EXPECT_EQ(a.stallSeconds, b.stallSeconds);
}

TEST(RowStore, RowsComeBackWholeFromTheirPrivateFileWhichHasNoName) {
    test::TempFolder folder;
    constexpr int Count = 3000;  // over 3 MiB of records: most are read from the file, the last from memory
    {
        RowStore store(RowStore::DefaultByteBudget, folder.path);
        std::vector<std::unique_ptr<MsgRow>> batch;
        for (int i = 1; i <= Count; ++i) batch.push_back(FullRow(i));
        store.Append(batch, false);
        // The descriptor is needed below: the file has no name, so fstat on it is the way to see
        // its mode, links and size.
        ASSERT_GE(store.Spill().Fd(), 0);
        EXPECT_GT(store.Spill().FileBytes(), 2u << 20);
        EXPECT_EQ(store.Spill().Failure(), "");
        struct stat st {};
        ASSERT_EQ(fstat(store.Spill().Fd(), &st), 0);
        // The mask removes the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);  // nothing in the folder names it: it goes with the process
        EXPECT_TRUE(std::filesystem::is_empty(folder.path));

        MsgRow loaded;
        // The picks cover the variants of FullRow: 4 has retransmissions, 5 has a differText, 1500
        // and 3000 have no data bytes. They share one loaded row, so Load must also reset what the
        // row before had set: the message ID and the retransmissions of 4 must be gone in 5.
        for (int i : {1, 2, 4, 5, 1500, Count - 1, Count}) {
            ASSERT_TRUE(store.Load(static_cast<std::size_t>(i - 1), loaded, true)) << i;
            SCOPED_TRACE(i);
            ExpectSameRow(loaded, *FullRow(i));
        }
        // Without details only the facts and texts come back.
        ASSERT_TRUE(store.Load(0, loaded));
        // The row loaded last had command bytes and a timing text, so these being empty shows that
        // a load without details clears them.
        EXPECT_TRUE(loaded.cmdBytes.empty());
        EXPECT_TRUE(loaded.timingText.empty());
        EXPECT_EQ(loaded.cols, FullRow(1)->cols);
        EXPECT_EQ(loaded.requestSeq, 2u);

        store.Clear();
        EXPECT_EQ(store.Spill().FileBytes(), 0u);
        // Clear empties the file but keeps it open, so the descriptor still answers and the size
        // is 0.
        ASSERT_EQ(fstat(store.Spill().Fd(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    // Without a folder the parts stay in memory.
    RowStore inMemory;
    std::vector<std::unique_ptr<MsgRow>> batch;
    batch.push_back(FullRow(7));
    inMemory.Append(batch, false);
    EXPECT_EQ(inMemory.Spill().Fd(), -1);
    ExpectSameRow(*inMemory.Row(0, true), *FullRow(7));
}

// Every row a fixture makes, on all ports.
std::vector<std::unique_ptr<MsgRow>> RowsOf(const std::string& fixture) {
    // Runs a fixture through the capture thread and collects the rows it leads to. The thread has
    // to finish before errorText and the decoder's rows are read.
    DicomDecoder decoder;
    decoder.SetPortFilter("");
    TCaptureThread thread(decoder, "", std::string(LT_FIXTURE_DIR) + "/" + fixture);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.errorText, "");
    TcpTracker::Hold guard(decoder);
    // Given the last time seen in the capture instead of the clock, so the outcome does not depend
    // on when the test runs. The guard is held over this call and TakeRows.
    decoder.NoAnswerCheck(decoder.lastTime);
    std::vector<std::unique_ptr<MsgRow>> rows;
    decoder.TakeRows(rows);
    return rows;
}

// The details and log lines of real traffic's rows read the same through the store.
TEST(RowStore, RealRowsShowTheSameDetailsThroughTheStore) {
    test::TempFolder folder;
    for (const char* fixture : {"store-three-images.pcap", "find.pcap", "get.pcap", "assoc-abort-during.pcap",
                                "mid-transfer.pcap"}) {
        SCOPED_TRACE(fixture);
        std::vector<std::unique_ptr<MsgRow>> rows = RowsOf(fixture);
        ASSERT_FALSE(rows.empty());
        std::vector<std::unique_ptr<MsgRow>> copies;
        // Append empties the vector it gets, so the store receives copies and the originals remain
        // for comparison.
        for (const auto& row : rows) copies.push_back(std::make_unique<MsgRow>(*row));
        RowStore store(RowStore::DefaultByteBudget, folder.path);
        store.Append(copies, false);
        ASSERT_EQ(store.Size(), rows.size());
        std::vector<std::string> expected, got;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::unique_ptr<MsgRow> loaded = store.Row(i, true);
            DetailLines(*rows[i], expected);
            DetailLines(*loaded, got);
            EXPECT_EQ(got, expected) << i;
            ExpectSameRow(*loaded, *rows[i]);
        }
    }
}

TEST(RowStore, SearchShowsTheRowsWhoseSearchTextHoldsTheFilter) {
    RowStore store;
    std::vector<std::unique_ptr<MsgRow>> batch, reference;
    const std::vector<std::vector<std::string>> rows = {
        {"1", "C-STORE-RQ", "M\xc3\x9cLLER^HANS"},
        {"2", "C-STORE-RSP", "m\xc3\xbcller^anna"},
        {"3", "A-ASSOCIATE", "\xe2\x84\xaa" "ELVIN"},  // Kelvin sign, folds to k
        {"12", "C-ECHO-RQ", ""},
    };
    for (const auto& texts : rows) {
        auto row = MakeRow(std::stoi(texts[0]), RowKind::Normal, texts[1]);
        row->cols[ColPatient] = texts[2];
        // The patient was set after MakeRow had built searchText, so it is built again; otherwise
        // no search could find the patient names.
        row->searchText.clear();
        for (const std::string& col : row->cols) row->searchText += LowerAscii(col) + '\t';
        // Copied before the move in the next statement, which leaves row null.
        reference.push_back(std::make_unique<MsgRow>(*row));
        batch.push_back(std::move(row));
    }
    store.Append(batch, false);
    // Tabs at the ends are trimmed: "2\t" searches for "2" and finds the rows numbered 2 and 12,
    // and the text of tabs alone becomes an empty filter that shows all four rows.
    for (const char* edit : {"", "müller", "MÜLLER", "c-store", "RSP", "kelvin", "1", "12", "2\t", "rq\t\t",
                             "c-echo-rq\t", "\t1", "x", "\t\t\t\t\t\t\t\t\t\t\t"}) {
        store.SetSearchText(edit);
        store.RebuildShown();
        std::vector<int> expected;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // RowPasses on the untouched copies is the yardstick, with the filter as the store
            // holds it, already trimmed and folded.
            if (RowPasses(*reference[i], false, store.SearchFilter)) expected.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(store.ShownRows, expected) << edit;
    }
    store.SetSearchText("müller");
    store.RebuildShown();
    EXPECT_EQ(store.ShownRows, (std::vector<int>{0, 1}));
    // Rows arriving while a search is set are tested as they come, new texts included.
    std::vector<std::unique_ptr<MsgRow>> later;
    later.push_back(MakeRow(5, RowKind::Normal, "MÜLLER-ECHO"));
    EXPECT_TRUE(store.Append(later, true).shownGrew);
    EXPECT_EQ(store.ShownRows, (std::vector<int>{0, 1, 4}));
}

TEST(RowStore, OldestRowsReleaseTheirBytesPastTheBudgetAndTheirDetailsSaySo) {
    RowStore store(1000);
    std::vector<std::unique_ptr<MsgRow>> batch;
    // Five rows of 100 + 200 bytes make 1500 against a budget of 1000. Releasing the oldest gives
    // 1200, the next 900, and there it stops. The association row added after them has no bytes
    // and does not change the sum.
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
    EXPECT_TRUE(store.Row(0, true)->cmdBytes.empty());
    EXPECT_TRUE(store.Row(1, true)->dataBytes.empty());
    EXPECT_EQ(store.Row(2, true)->cmdBytes.size(), 100u);
    EXPECT_EQ(store.Row(2, true)->dataBytes.size(), 200u);

    std::vector<std::string> lines;
    DetailLines(*store.Row(0, true), lines);
    // Only the bytes are released: the timing text of row 1 still heads its details, and the line
    // about the released bytes follows after a blank one.
    EXPECT_EQ(lines, (std::vector<std::string>{"Timing of C-STORE-RQ", "  Total             1 ms", "",
                                               ReleasedBytesLine(1000)}));
    DetailLines(*store.Row(1, true), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{ReleasedBytesLine(1000)}));
    // The beginning matters for display too: RtfDetailLine colours a line starting with "Not
    // decoded: " gray.
    EXPECT_EQ(ReleasedBytesLine(1000).rfind("Not decoded: ", 0), 0u);

    // Clear starts the count afresh.
    store.Clear();
    EXPECT_EQ(store.KeptBytes(), 0u);
}

}  // namespace
}  // namespace lt
