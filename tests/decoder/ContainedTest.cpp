// A contained exception is counted and told in the diagnostic log, the first ones only.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/DiagLog.h"
#include "decoder/Contained.h"

namespace lt::test {
namespace {

TEST(Contained, CountedAndTheFirstOnesLogged) {
    std::vector<std::string> lines;
    SetDiagLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // The count may already hold exceptions noted earlier in the run, so only its growth is
    // checked: 1 + 1 + 200 = 202.
    const std::uint64_t before = ContainedCount();
    try {
        throw std::runtime_error("bad length");
    } catch (...) {
        // Gets just the place; the message comes from the exception being handled, so the call
        // must stand inside the catch block.
        NoteContained("OnData");
    }
    try {
        // An int carries no message, hence "unknown error" below.
        throw 7;
    } catch (...) {
        NoteContained("KeysText");
    }
    for (int i = 0; i < 200; ++i) {
        try {
            throw std::runtime_error("again");
        } catch (...) {
            NoteContained("OnGap");
        }
    }
    // The sink refers to the local lines, so it is removed before an ASSERT can leave the test.
    SetDiagLogSink({});
    EXPECT_EQ(ContainedCount() - before, 202u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("decoder, OnData: bad length"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("decoder, KeysText: unknown error"), std::string::npos) << lines[1];
    EXPECT_LE(lines.size(), 100u);
    EXPECT_NE(lines.back().find("further ones are only counted"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace lt::test
