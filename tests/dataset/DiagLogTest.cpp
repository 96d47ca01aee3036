/*
 * Checks that diagnostic lines reach the chosen file or sink with a time in front, and that
 * unsuitable paths are refused. The target stays set between calls, so the tests remove it with an
 * empty path or an empty sink.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Contained.h"
#include "base/PlantedFiles.h"
#include "dataset/DiagLog.h"

namespace lt {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DiagLog, FileTargetGetsOneByteOrderMarkAndTimedLines) {
    const std::string path = std::string(LT_BINARY_DIR) + "/diaglog-test.log";
    // The log appends, so a file left by an earlier run would break the exact match below.
    std::remove(path.c_str());
    DiagLog("WARNING, before any target");  // discarded
    ASSERT_TRUE(SetDiagLogFile(path));
    DiagLog("ERROR, first");
    ASSERT_TRUE(SetDiagLogFile(path));  // reopened: appends, no second mark
    DiagLog("WARNING, second");
    ASSERT_TRUE(SetDiagLogFile(""));
    DiagLog("ERROR, after the target was removed");
    const std::string text = Slurp(path);
    // regex_match must cover the whole text, which also proves that the lines logged without a
    // target are absent.
    EXPECT_TRUE(std::regex_match(text, std::regex("\xEF\xBB\xBF"
                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], ERROR, first\n"
                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], WARNING, second\n")))
        << text;
    std::string error;
    EXPECT_FALSE(SetDiagLogFile(std::string(LT_BINARY_DIR) + "/no-such-dir/x.log", &error));
    EXPECT_EQ(error, "No such file or directory");
    std::remove(path.c_str());
}

TEST(DiagLog, TheFileIsPrivateAndPlantedFilesAreRefused) {
    test::PlantedFiles dir;
    // With no mask, the mode comes from the log code alone. Under a mask of 077, a file created as
    // 0666 would also end up 0600 and pass.
    const mode_t oldMask = ::umask(0);
    ASSERT_TRUE(SetDiagLogFile(dir / "mine.log"));
    ::umask(oldMask);
    DiagLog("ERROR, DOE^JOHN");
    ASSERT_TRUE(SetDiagLogFile(""));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mine.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.Link("link.log", "root only");
    std::string error;
    EXPECT_FALSE(SetDiagLogFile(dir / "link.log", &error));
    EXPECT_EQ(error, "the path is a symbolic link");
    // The refused open must leave the link's target as it was, neither truncated nor appended to.
    EXPECT_EQ(test::PlantedFiles::Read(dir / "link.log.target"), "root only");
    // GTEST_SKIP leaves the test here, after the mode and link checks have already run.
    if (!dir.Foreign("foreign.log", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    EXPECT_FALSE(SetDiagLogFile(dir / "foreign.log", &error));
    // Logging after the refusal must not reach the other user's file either.
    DiagLog("ERROR, DOE^JOHN");
    EXPECT_EQ(test::PlantedFiles::Read(dir / "foreign.log"), "theirs");
}

TEST(DiagLog, ContainedExceptionsBecomeItsLines) {
    std::vector<std::string> lines;
    SetDiagLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    try {
        throw std::runtime_error("no memory for the frame");
    } catch (...) {
        // Receives only the place; the message comes from the exception being handled, so the call
        // belongs inside the catch block.
        NoteContained("TCaptureThread::Run");
    }
    // The sink refers to the local vector, so it is removed before an ASSERT can return from the
    // test.
    SetDiagLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9], "
                                                      "ERROR, TCaptureThread::Run, no memory for the frame")))
        << lines[0];
}

}  // namespace
}  // namespace lt
