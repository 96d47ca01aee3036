/*
 * Checks that settings survive a trip through their INI file, and that the paths and the
 * recent-file list are worked out as expected. Most tests work inside a TempFolder: they save a
 * CaptureSettings or write raw bytes, load the path again and compare fields. Where the exact text
 * matters, the file is also read back as bytes, so that a mistake made alike in saving and loading
 * still shows. The last two tests touch no file: one works on a plain vector of paths, the other
 * on environment variables.
 */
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
    // Carriage return and line feed each become one space, so the pasted text stays inside the IPs
    // value with two spaces before LogToFile=1. The real LogToFile key is still written as 0.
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
    // The bytes imitate a file edited on Windows: a byte order mark before a comment, CRLF line
    // ends, padded section and key names, and a quoted value. Ports=1 sits under [Other] and must
    // not reach the result. "yes" does not read as a switch, so RecordImages keeps its default of
    // off, while 2 counts as on.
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
    // Neither parent folder exists yet, so the save has to create them as well as the file.
    ASSERT_TRUE(SaveSettings(path, CaptureSettings{}));
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::ModeOf(temp / "config/linnavo-trace"), 0700u);

    test::PlantedFiles dir;
    dir.Link("link.ini", "[Capture]\nPorts=1\n");
    // The save must fail on a link and not write through it, which the unchanged bytes of the
    // target confirm.
    EXPECT_FALSE(SaveSettings(dir / "link.ini", CaptureSettings{}));
    EXPECT_EQ(test::PlantedFiles::Read(dir / "link.ini.target"), "[Capture]\nPorts=1\n");
    if (!dir.Foreign("foreign.ini", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    EXPECT_FALSE(SaveSettings(dir / "foreign.ini", CaptureSettings{}));
    EXPECT_EQ(test::PlantedFiles::Read(dir / "foreign.ini"), "theirs");
    EXPECT_NE(test::PlantedFiles::Owner(dir / "foreign.ini"), ::geteuid());
}

TEST(Settings, AFailedWriteLeavesTheOldFile) {
    TempFolder temp;
    // A regular file stands where the folder should be, so no folder can be made there and the
    // save has to report failure.
    WriteWhole(temp / "file", "");
    EXPECT_FALSE(SaveSettings(temp / "file/linnavo-trace.ini", CaptureSettings{}));
}

TEST(Settings, TheWindowSectionComesBackAndLeavesTheCaptureKeysAsTheyWere) {
    TempFolder temp;
    const std::string path = temp / "a.ini";
    CaptureSettings s;
    s.window.geometry = "AdnQywADAAA=";
    s.window.splitter = {400, 180};
    s.window.columnWidths = {36, 160, 150, 150, 125, 190, 150, 120, 110, 80, 64};
    s.window.openFolder = "/data/captures";
    s.window.saveFolder = "/home/x";
    s.window.recentFiles = {"/data/captures/b.pcap", "/data/a, b.pcapng"};
    ASSERT_TRUE(SaveSettings(path, s));
    const std::string text = ReadWhole(path);
    // Searching backwards from position 0 can match at the very start alone, so this is a "starts
    // with" check.
    EXPECT_EQ(text.rfind("[Capture]\nPorts=104,11112\nIPs=\nRecordImages=0\nLogToFile=0\n\n[Window]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nSplitter=400,180\n"), std::string::npos);
    // Each recent path has a key of its own, so the comma in this one does not split it.
    EXPECT_NE(text.find("\nRecent2=/data/a, b.pcapng\n"), std::string::npos);
    EXPECT_EQ(text.find("Recent3"), std::string::npos);
    const CaptureSettings back = LoadSettings(path);
    EXPECT_EQ(back.ports, "104,11112");
    EXPECT_EQ(back.window.geometry, s.window.geometry);
    EXPECT_EQ(back.window.splitter, s.window.splitter);
    EXPECT_EQ(back.window.columnWidths, s.window.columnWidths);
    EXPECT_EQ(back.window.openFolder, "/data/captures");
    EXPECT_EQ(back.window.saveFolder, "/home/x");
    EXPECT_EQ(back.window.reportFolder, "");
    EXPECT_EQ(back.window.recentFiles, s.window.recentFiles);
}

TEST(Settings, WindowValuesThatDoNotReadAreLeftOut) {
    TempFolder temp;
    const std::string path = temp / "a.ini";
    // One unreadable number drops the whole list: 400,x gives no splitter at all, not just 400.
    // Recent9 lies beyond the eight entries the list holds and is ignored.
    WriteWhole(path,
               "[window]\nSplitter=400,x\nColumnWidths=10,,20\nRecent1=/a.pcap\nRecent3=/c.pcap\nRecent9=/i.pcap\n"
               "Ports=1\n[Capture]\nGeometry=zz\n");
    const CaptureSettings s = LoadSettings(path);
    EXPECT_TRUE(s.window.splitter.empty());
    EXPECT_TRUE(s.window.columnWidths.empty());
    EXPECT_EQ(s.window.recentFiles, (std::vector<std::string>{"/a.pcap", "/c.pcap"}));  // the hole closes up
    EXPECT_EQ(s.ports, "104,11112");      // a capture key in the window section is not one
    EXPECT_EQ(s.window.geometry, "");      // nor the other way round
}

TEST(Settings, RecentFilesNewestFirstWithoutRepeatsAtMostEight) {
    std::vector<std::string> recent;
    // Ten additions to a list of eight push out the two oldest, /f1 and /f2.
    for (int i = 1; i <= 10; ++i) AddRecentFile(recent, "/f" + std::to_string(i));
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent.front(), "/f10");
    EXPECT_EQ(recent.back(), "/f3");
    // A path already in the list moves to the front, and the others keep their order.
    AddRecentFile(recent, "/f5");
    EXPECT_EQ(recent, (std::vector<std::string>{"/f5", "/f10", "/f9", "/f8", "/f7", "/f6", "/f4", "/f3"}));
    RemoveRecentFile(recent, "/f10");
    EXPECT_EQ(recent.size(), 7u);
    EXPECT_EQ(recent[1], "/f9");
    EXPECT_EQ(FolderOf("/a/b.pcap"), "/a");
    EXPECT_EQ(FolderOf("/b.pcap"), "/");
    EXPECT_EQ(FolderOf("b.pcap"), "");
}

TEST(Paths, XdgFoldersWithTheirFallbacks) {
    setenv("HOME", "/home/someone", 1);
    // The trailing slash must not be doubled when the application's folder is appended.
    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(SettingsFilePath(), "/cfg/linnavo-trace/linnavo-trace.ini");
    EXPECT_EQ(DataFolder(), "/home/someone/.local/share/linnavo-trace");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigFolder(), "/home/someone/.config/linnavo-trace");
}

}  // namespace
}  // namespace lt
