/*
 * Writes batches of rows through AppendToDailyLog into real files in temporary folders, then
 * compares the bytes, the mode and the returned notice, which is empty on success. The time is
 * passed in and the zone is pinned, so the file name is known beforehand. Batches within a test
 * build on each other: what a later call writes depends on the file the earlier ones left.
 */
#include "ui/DailyLog.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <filesystem>

#include "base/PlantedFiles.h"
#include "ui/LogFormat.h"
#include "ui/TestFiles.h"

namespace lt {
namespace {

using test::ModeOf;
using test::PlantedFiles;
using test::ReadWhole;
using test::TempFolder;
using test::WriteWhole;

// 2026-12-20 10:00:00 UTC.
constexpr double Noon = 1797760800.0;

class DailyLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again before each test because the zone belongs to the whole process and one test
        // below changes it; tzset makes the C library reread TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Numbers restart at 1 in each call, so a second batch begins with 1 again. The patient text
    // carries a tab, a CR and an LF, which would split the row into more fields or lines if
    // written as they are.
    static std::vector<std::unique_ptr<MsgRow>> Rows(std::initializer_list<RowKind> kinds) {
        std::vector<std::unique_ptr<MsgRow>> rows;
        int n = 1;
        for (RowKind kind : kinds) {
            auto row = std::make_unique<MsgRow>();
            row->kind = kind;
            row->cols[ColNum] = std::to_string(n++);
            row->cols[ColPatient] = "DOE^JANE\tline\r\nbreak";
            rows.push_back(std::move(row));
        }
        return rows;
    }
    TempFolder temp;
};

TEST_F(DailyLogTest, NameIsTheLocalDateOfTheWrite) {
    EXPECT_EQ(DailyLogName(Noon), "LinnavoTrace-20261220.log");
    setenv("TZ", "UTC-11", 1);  // eleven hours east of UTC: already the next day
    tzset();
    // 10:00 UTC plus 4 hours is 14:00, and eleven more make 01:00 on the 21st. At Noon itself the
    // local time would be 21:00, still the 20th.
    EXPECT_EQ(DailyLogName(Noon + 3600 * 4), "LinnavoTrace-20261221.log");
    EXPECT_EQ(DailyLogName(-1), DailyLogName(0));
}

TEST_F(DailyLogTest, FirstBatchOfADayWritesMarkAndHeaderLaterBatchesOnlyRows) {
    const std::string folder = temp / "data/linnavo-trace";
    const std::string path = folder + "/LinnavoTrace-20261220.log";
    EXPECT_EQ(AppendToDailyLog(folder, Rows({RowKind::Error, RowKind::Info}), Noon), "");
    EXPECT_EQ(AppendToDailyLog(folder, Rows({RowKind::Pending}), Noon + 60), "");
    // The doubled backslashes stand for literal text: the file holds the four characters \x09, not
    // a tab. Six empty columns lie between number and patient, three follow.
    const std::string fields = "\t\t\t\t\t\t\tDOE^JANE\\x09line\\x0D\\x0Abreak\t\t\t";
    EXPECT_EQ(ReadWhole(path), "\xEF\xBB\xBF" + LogHeaderLine() + "\r\n" +
                                   "ERROR\t1" + fields + "\r\n" +
                                   "info\t2" + fields + "\r\n" +
                                   "info\t1" + fields + "\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    // After midnight the next day's file begins.
    EXPECT_EQ(AppendToDailyLog(folder, Rows({RowKind::Normal}), Noon + 86400), "");
    EXPECT_EQ(ReadWhole(folder + "/LinnavoTrace-20261221.log").rfind("\xEF\xBB\xBF" "Level\t#", 0), 0u);
}

TEST_F(DailyLogTest, AFileOfAnEarlierRunGetsNoSecondHeaderAndBecomesPrivate) {
    const std::string path = temp / "LinnavoTrace-20261220.log";
    // This header differs from LogHeaderLine, so a second or replaced header would show in the
    // comparison.
    WriteWhole(path, "\xEF\xBB\xBF" "Level\r\n");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(AppendToDailyLog(temp.path, Rows({RowKind::Normal}), Noon), "");
    EXPECT_EQ(ReadWhole(path), "\xEF\xBB\xBF" "Level\r\ninfo\t1\t\t\t\t\t\t\tDOE^JANE\\x09line\\x0D\\x0Abreak\t\t\t\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(DailyLogTest, FailuresGiveTheNoticeWithPathAndSystemMessage) {
    const std::string path = temp / "LinnavoTrace-20261220.log";
    mkdir(path.c_str(), 0700);  // a folder where the file should be
    EXPECT_EQ(AppendToDailyLog(temp.path, Rows({RowKind::Normal}), Noon),
              "Could not write the log file " + path + ": the path is a directory");
    rmdir(path.c_str());

    // Never written through a link.
    const std::string elsewhere = temp / "elsewhere";
    WriteWhole(elsewhere, "");
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    EXPECT_EQ(AppendToDailyLog(temp.path, Rows({RowKind::Normal}), Noon),
              "Could not write the log file " + path + ": the path is a symbolic link");
    EXPECT_EQ(ReadWhole(elsewhere), "");

    // A folder that cannot be made.
    WriteWhole(temp / "file", "");
    // A regular file stands where a parent folder is needed. Only the start of the notice is
    // compared, because the rest is the reason for the failure.
    EXPECT_EQ(AppendToDailyLog(temp / "file/sub", Rows({RowKind::Normal}), Noon).rfind(
                  "Could not write the log file " + temp.path + "/file/sub/LinnavoTrace-20261220.log: ", 0),
              0u);
}

TEST_F(DailyLogTest, PlantedFilesAreNotAppendedTo) {
    PlantedFiles dir;
    dir.Link("LinnavoTrace-20261220.log", "root only");
    const std::string link = dir / "LinnavoTrace-20261220.log";
    EXPECT_EQ(AppendToDailyLog(dir.path, Rows({RowKind::Normal}), Noon),
              "Could not write the log file " + link + ": the path is a symbolic link");
    EXPECT_EQ(PlantedFiles::Read(link + ".target"), "root only");
    // Deletes the link itself, not its target, which frees the name for the next file.
    std::filesystem::remove(link);
    if (!dir.Foreign("LinnavoTrace-20261220.log", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    EXPECT_NE(AppendToDailyLog(dir.path, Rows({RowKind::Normal}), Noon), "");
    EXPECT_EQ(PlantedFiles::Read(link), "theirs");
}

TEST_F(DailyLogTest, AShortWriteIsCutBackToTheLastWholeBatch) {
    const std::string path = temp / "LinnavoTrace-20261220.log";
    ASSERT_EQ(AppendToDailyLog(temp.path, Rows({RowKind::Normal}), Noon), "");
    const std::string before = ReadWhole(path);

    // A file size limit a little above the current size: the next write stops part way.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The first row takes 47 bytes and the batch 95, so with room for 40 the write stops inside
    // the first row.
    small.rlim_cur = before.size() + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string notice = AppendToDailyLog(temp.path, Rows({RowKind::Normal, RowKind::Error}), Noon);
    // The limit holds for the whole process, so it is lifted before anything else is written.
    setrlimit(RLIMIT_FSIZE, &old);

    // With SIGXFSZ ignored, a write past the limit fails with this error instead of the signal
    // ending the process.
    EXPECT_EQ(notice, "Could not write the log file " + path + ": File too large");
    EXPECT_EQ(ReadWhole(path), before);
    ASSERT_EQ(AppendToDailyLog(temp.path, Rows({RowKind::Error}), Noon), "");
    EXPECT_EQ(ReadWhole(path), before + "ERROR\t1\t\t\t\t\t\t\tDOE^JANE\\x09line\\x0D\\x0Abreak\t\t\t\r\n");
}

}  // namespace
}  // namespace lt
