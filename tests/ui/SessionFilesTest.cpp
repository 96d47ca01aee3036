/*
 * Checks that copying a recording yields a file private to its owner, and that a target which is a
 * symbolic link or another user's file is refused and keeps its content.
 */
#include "ui/SessionFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/PlantedFiles.h"
#include "ui/TestFiles.h"

namespace lt {
namespace {

using test::PlantedFiles;

TEST(SessionFiles, TheSavedCaptureIsPrivateAndPlantedFilesAreLeftAlone) {
    PlantedFiles dir;
    const std::string recording = dir / "recording.pcap";
    PlantedFiles::Write(recording, std::string(24, 'h') + "records");
    // The limit of 27 bytes takes the 24 leading bytes and three of "records", so the copy ends in
    // "rec".
    EXPECT_EQ(CopyRecording(recording, dir / "saved.pcap", 27), "");
    EXPECT_EQ(PlantedFiles::Read(dir / "saved.pcap"), std::string(24, 'h') + "rec");
    EXPECT_EQ(test::ModeOf(dir / "saved.pcap"), 0600u);

    dir.Link("link.pcap", "mine");
    EXPECT_EQ(CopyRecording(recording, dir / "link.pcap", 27), "the path is a symbolic link");
    EXPECT_EQ(PlantedFiles::Read(dir / "link.pcap.target"), "mine");
    // Without root the test ends here as skipped, and the file count below is not checked.
    if (!dir.Foreign("foreign.pcap", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    EXPECT_EQ(CopyRecording(recording, dir / "foreign.pcap", 27), "the file belongs to another user");
    EXPECT_EQ(PlantedFiles::Read(dir / "foreign.pcap"), "theirs");
    EXPECT_NE(PlantedFiles::Owner(dir / "foreign.pcap"), ::geteuid());
    EXPECT_EQ(dir.Count(), 5u);  // recording, saved, link and its target, foreign: no copy left behind
}

}  // namespace
}  // namespace lt
