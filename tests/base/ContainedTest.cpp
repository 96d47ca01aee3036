/*
 * Checks that NoteContained, called inside a catch handler, raises the count each time and passes
 * a line to the receiver while one is set, up to a limit.
 */
#include "base/Contained.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lt {
namespace {

TEST(Contained, CountsEveryNoteAndTellsWhereAndWhat) {
    std::vector<std::string> lines;
    SetContainedReceiver([&lines](std::string_view line) { lines.emplace_back(line); });
    // Only the difference from this value is compared, since earlier notes in the process may have
    // raised the count.
    const std::uint64_t before = ContainedCount();
    try {
        throw std::runtime_error("bad length");
    } catch (...) {
        NoteContained("Reader::Next");
    }
    try {
        // An int is no std::exception and has no message, hence "unknown exception" below.
        throw 7;
    } catch (...) {
        NoteContained("Thread::Run");
    }
    // The receiver refers to the local `lines`, so it must be removed before the test returns.
    SetContainedReceiver({});
    try {
        throw std::runtime_error("not told");
    } catch (...) {
        NoteContained("Quiet");  // counted, with no receiver to tell
    }
    EXPECT_EQ(ContainedCount() - before, 3u);
    EXPECT_EQ(lines, (std::vector<std::string>{"ERROR, Reader::Next, bad length", "ERROR, Thread::Run, unknown exception"}));
}

// A peer that makes every segment fail must not flood the diagnostic log.
TEST(Contained, OnlyTheFirstOnesAreTold) {
    std::vector<std::string> lines;
    SetContainedReceiver([&lines](std::string_view line) { lines.emplace_back(line); });
    const std::uint64_t before = ContainedCount();
    for (int i = 0; i < 200; ++i) {
        try {
            throw std::runtime_error("again");
        } catch (...) {
            NoteContained("OnGap");
        }
    }
    SetContainedReceiver({});
    EXPECT_EQ(ContainedCount() - before, 200u);
    ASSERT_FALSE(lines.empty());
    // The exact limit is left open; 200 notes are enough to pass any limit up to 100.
    EXPECT_LE(lines.size(), 100u);
    EXPECT_EQ(lines.back(), "ERROR, OnGap, again (further ones are only counted)");
}

}  // namespace
}  // namespace lt
