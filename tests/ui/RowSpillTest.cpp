/*
 * Puts records into a RowSpill and reads them back by the places it returned, while the file
 * behind it fails in two ways: a size limit reached part way, and a folder that does not exist. In
 * both cases the records must stay readable from memory and Failure must tell the reason.
 */
#include "ui/RowSpill.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "ui/TestFiles.h"

namespace lt {
namespace {

// Length and letter vary with i and the number ends the text, so a wrong offset or length shows
// up: Record(20) is 1003 times 'u' followed by "20".
std::string Record(int i) { return std::string(1000 + i % 17, static_cast<char>('a' + i % 26)) + std::to_string(i); }

// The file may not grow past 1.5 MiB: the second block cannot be written whole.
TEST(RowSpill, RecordsAWriteRefusedStayInMemoryAndEveryRecordReadsBack) {
    test::TempFolder folder;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that the spill can report.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = old;
    small.rlim_cur = 3 << 19;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    RowSpill spill(folder.path);
    std::vector<RowSpill::Place> places;
    for (int i = 0; i < 4000; ++i) places.push_back(spill.Put(Record(i)));
    EXPECT_EQ(spill.Put("").length, 0u);
    // Only the soft limit was lowered, so it can be raised again without privileges.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_NE(spill.Failure().find("cannot write the rows' file: File too large"), std::string::npos) << spill.Failure();
    EXPECT_GT(spill.FileBytes(), 1u << 20);  // the first block was written
    EXPECT_GT(spill.MemoryBytes(), 2u << 20);
    std::string out;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_TRUE(spill.Get(places[static_cast<std::size_t>(i)], out)) << i;
        ASSERT_EQ(out, Record(i)) << i;
    }
    // A place that was never given reads as nothing.
    EXPECT_FALSE(spill.Get({spill.FileBytes() + (8u << 20), 10}, out));
    // The last good record was still in out, so a failed Get has to empty it.
    EXPECT_TRUE(out.empty());

    // Emptied, the file takes records again from its start.
    spill.Clear();
    EXPECT_EQ(spill.Failure(), "");
    places.clear();
    // Shifted by 7, the new records differ from the old ones at the same index, so leftover bytes
    // cannot pass for them.
    for (int i = 0; i < 1200; ++i) places.push_back(spill.Put(Record(i + 7)));
    EXPECT_EQ(places.front().offset, 0u);
    EXPECT_GT(spill.FileBytes(), 1u << 20);
    EXPECT_EQ(spill.Failure(), "");
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(spill.Get(places[static_cast<std::size_t>(i)], out)) << i;
        ASSERT_EQ(out, Record(i + 7)) << i;
    }
}

TEST(RowSpill, AFolderThatCannotTakeTheFileKeepsTheRecordsInMemory) {
    RowSpill spill("/nonexistent-folder-of-this-test");
    const RowSpill::Place place = spill.Put("record");
    EXPECT_EQ(spill.Fd(), -1);
    EXPECT_EQ(spill.Failure().rfind("cannot make", 0), 0u) << spill.Failure();
    EXPECT_NE(spill.Failure().find("/nonexistent-folder-of-this-test"), std::string::npos);
    std::string out;
    ASSERT_TRUE(spill.Get(place, out));
    EXPECT_EQ(out, "record");
}

}  // namespace
}  // namespace lt
