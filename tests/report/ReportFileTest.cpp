// The report's file: name, seen-on text, and writing it owner-only without following links.
#include "report/ReportFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lt::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, so the byte order mark and line ends can be compared
// exactly. A file that cannot be opened reads as empty text.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask drops the
// file type bits; a failed call gives 0, which cannot pass for 0600.
unsigned Mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct ReportFile : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process ID keeps test programs that run at the same time apart; what a former run
        // with the same ID left behind is removed first.
        dir = fs::temp_directory_path() / ("lt-report-file-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST(ReportTexts, FileNameAndSeenOn) {
    const char* oldTz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = oldTz != nullptr ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 1705311000 is 2024-01-15 09:30:00 in UTC. The name shows local time, hence the fixed zone
    // above.
    EXPECT_EQ(ReportFileName("12", 1705311000), "DICOM-association-12-20240115-093000.html");
    if (oldTz != nullptr) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();

    EXPECT_EQ(SeenOnText(true, "/home/me/captures/store & find.pcapng"), "file store & find.pcapng");
    EXPECT_EQ(SeenOnText(true, "plain.pcap"), "file plain.pcap");
    char host[256] = {};
    // One byte less than the buffer, so the zeroed last byte ends a name that was cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(SeenOnText(false, "/ignored.pcap"), std::string("computer ") + host);
    EXPECT_EQ(ComputerSeenOnText(), std::string("computer ") + host);
}

TEST_F(ReportFile, NewAndReplacedFilesAreOwnerOnly) {
    const fs::path path = dir / "report.html";
    std::string error;
    ASSERT_TRUE(WriteReportFile(path, "<!doctype html>\n", error)) << error;
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF<!doctype html>\n");
    EXPECT_EQ(Mode(path), 0600u);

    // An existing, longer file is replaced whole and made owner-only.
    std::ofstream(path) << std::string(5000, 'x');
    // Readable by others on purpose: the mode must also be tightened on a file that already
    // exists.
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(WriteReportFile(path, "short", error)) << error;
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBFshort");
    EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(ReportFile, RefusesLinksAndWhatIsNotAFile) {
    const fs::path target = dir / "victim.txt";
    std::ofstream(target) << "keep";
    const fs::path link = dir / "link.html";
    fs::create_symlink(target, link);
    const fs::path dangling = dir / "dangling.html";
    fs::create_symlink(dir / "nowhere.txt", dangling);
    const fs::path fifo = dir / "fifo.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::string error;
    EXPECT_FALSE(WriteReportFile(link, "report", error));
    EXPECT_EQ(error, "the path is a symbolic link");
    EXPECT_EQ(Slurp(target), "keep");

    EXPECT_FALSE(WriteReportFile(dangling, "report", error));
    // Opening the dangling link for creation would have made its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));

    EXPECT_FALSE(WriteReportFile(fifo, "report", error));  // returns at once, nobody reads the FIFO
    EXPECT_EQ(error, "the path is not a regular file");

    EXPECT_FALSE(WriteReportFile(dir, "report", error));
    EXPECT_FALSE(error.empty());

    EXPECT_FALSE(WriteReportFile(dir / "no" / "such" / "folder.html", "report", error));
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace lt::test
