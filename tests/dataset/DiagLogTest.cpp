#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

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
    std::remove(path.c_str());
    DiagLog("WARNING, before any target");  // discarded
    ASSERT_TRUE(SetDiagLogFile(path));
    DiagLog("ERROR, first");
    ASSERT_TRUE(SetDiagLogFile(path));  // reopened: appends, no second mark
    DiagLog("WARNING, second");
    ASSERT_TRUE(SetDiagLogFile(""));
    DiagLog("ERROR, after the target was removed");
    const std::string text = Slurp(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("\xEF\xBB\xBF"
                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], ERROR, first\n"
                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], WARNING, second\n")))
        << text;
    EXPECT_FALSE(SetDiagLogFile(std::string(LT_BINARY_DIR) + "/no-such-dir/x.log"));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace lt
