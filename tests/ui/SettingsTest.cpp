#include "ui/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/PlantedFiles.h"
#include "ui/Paths.h"
#include "ui/TestFiles.h"

namespace lt {
namespace {

using test::ReadWhole;
using test::TempFolder;
using test::WriteWhole;

TEST(Settings, MissingFileGivesTheDefaults) {
    const CaptureSettings s = LoadSettings("/nonexistent/linnavo-trace.ini");
    EXPECT_EQ(s.ports, "104,11112");
    EXPECT_EQ(s.ips, "");
    EXPECT_FALSE(s.recordImages);
    EXPECT_FALSE(s.logToFile);
}

TEST(Settings, SavedValuesComeBackAndTheFileReadsAsAnIniFile) {
    TempFolder temp;
    const std::string path = temp / "config/linnavo-trace/linnavo-trace.ini";
    CaptureSettings s;
    s.ports = "";
    s.ips = "10.0.0.7; 10.0.0.8\r\nLogToFile=1";  // a pasted line break cannot add a key
    s.recordImages = true;
    ASSERT_TRUE(SaveSettings(path, s));
    EXPECT_EQ(ReadWhole(path), "[Capture]\nPorts=\nIPs=10.0.0.7; 10.0.0.8  LogToFile=1\nRecordImages=1\nLogToFile=0\n");
    const CaptureSettings back = LoadSettings(path);
    EXPECT_EQ(back.ports, "");
    EXPECT_EQ(back.ips, "10.0.0.7; 10.0.0.8  LogToFile=1");
    EXPECT_TRUE(back.recordImages);
    EXPECT_FALSE(back.logToFile);
}

TEST(Settings, NamesInAnyCaseOtherSectionsIgnoredUnreadableValuesKeepTheirDefault) {
    TempFolder temp;
    const std::string path = temp / "a.ini";
    WriteWhole(path,
               "\xEF\xBB\xBF; written by hand\r\n"
               "[Other]\r\nPorts=1\r\n"
               "[ capture ]\r\n  ports = 104 , 2762 \r\nIPS=\"10.1.2.3\"\r\nRecordImages=yes\r\nlogtofile=2\r\n");
    const CaptureSettings s = LoadSettings(path);
    EXPECT_EQ(s.ports, "104 , 2762");
    EXPECT_EQ(s.ips, "10.1.2.3");
    EXPECT_FALSE(s.recordImages);
    EXPECT_TRUE(s.logToFile);
}

TEST(Settings, TheFileIsPrivateAndPlantedFilesAreLeftAlone) {
    TempFolder temp;
    const std::string path = temp / "config/linnavo-trace/linnavo-trace.ini";
    ASSERT_TRUE(SaveSettings(path, CaptureSettings{}));
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::ModeOf(temp / "config/linnavo-trace"), 0700u);

    test::PlantedFiles dir;
    dir.Link("link.ini", "[Capture]\nPorts=1\n");
    EXPECT_FALSE(SaveSettings(dir / "link.ini", CaptureSettings{}));
    EXPECT_EQ(test::PlantedFiles::Read(dir / "link.ini.target"), "[Capture]\nPorts=1\n");
    if (!dir.Foreign("foreign.ini", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    EXPECT_FALSE(SaveSettings(dir / "foreign.ini", CaptureSettings{}));
    EXPECT_EQ(test::PlantedFiles::Read(dir / "foreign.ini"), "theirs");
    EXPECT_NE(test::PlantedFiles::Owner(dir / "foreign.ini"), ::geteuid());
}

TEST(Settings, AFailedWriteLeavesTheOldFile) {
    TempFolder temp;
    WriteWhole(temp / "file", "");
    EXPECT_FALSE(SaveSettings(temp / "file/linnavo-trace.ini", CaptureSettings{}));
}

TEST(Paths, XdgFoldersWithTheirFallbacks) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(SettingsFilePath(), "/cfg/linnavo-trace/linnavo-trace.ini");
    EXPECT_EQ(DataFolder(), "/home/someone/.local/share/linnavo-trace");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigFolder(), "/home/someone/.config/linnavo-trace");
}

}  // namespace
}  // namespace lt
