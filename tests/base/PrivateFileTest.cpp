#include "base/PrivateFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/PlantedFiles.h"

namespace lt {
namespace {

using test::PlantedFiles;

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The three ways of writing a file, each as one call that writes "new".
struct Way {
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> write;
};

bool WriteInPlace(const std::string& path, bool append, std::string& error) {
    const int fd = OpenPrivateFile(path, append, error);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, "new");
    ::close(fd);
    return ok;
}

const Way Ways[] = {
    {"append", [](const std::string& p, std::string& e) { return WriteInPlace(p, true, e); }},
    {"in place", [](const std::string& p, std::string& e) { return WriteInPlace(p, false, e); }},
    {"replace", [](const std::string& p, std::string& e) { return ReplacePrivateFile(p, "new", e); }},
};

TEST(PrivateFile, NewFilesAndFoldersAreTheOwnersOnly) {
    PlantedFiles dir;
    const mode_t oldMask = ::umask(0);  // the modes are the helper's, not the umask's
    for (const Way& way : Ways) {
        const std::string path = dir / (std::string(way.name) + ".txt");
        std::string error;
        ASSERT_TRUE(way.write(path, error)) << way.name << ": " << error;
        EXPECT_EQ(PlantedFiles::Read(path), "new") << way.name;
        EXPECT_EQ(ModeOf(path), 0600u) << way.name;

        // An own file of an earlier run with wider rights is made private too.
        ::chmod(path.c_str(), 0644);
        ASSERT_TRUE(way.write(path, error)) << way.name << ": " << error;
        EXPECT_EQ(PlantedFiles::Read(path), std::string(way.name) == "append" ? "newnew" : "new") << way.name;
        EXPECT_EQ(ModeOf(path), 0600u) << way.name;
    }
    std::string error;
    ASSERT_TRUE(MakePrivateFolders(dir / "a/b/c", error)) << error;
    EXPECT_TRUE(MakePrivateFolders(dir / "a/b/c", error)) << "an existing folder is fine";
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
    ::umask(oldMask);
    PlantedFiles::Write(dir / "file", "");
    EXPECT_FALSE(MakePrivateFolders(dir / "file/sub", error));
    EXPECT_EQ(error, "Not a directory");
}

TEST(PrivateFile, PlantedTargetsAreRefusedAndLeftAsTheyAre) {
    PlantedFiles dir;
    if (!dir.Foreign("foreign", "theirs")) GTEST_SKIP() << "needs root to plant another user's file";
    dir.Link("link", "mine");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    PlantedFiles::Write(dir / "linked", "mine");
    ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "second-name").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ::mkdir((dir / "folder").c_str(), 0700);
    const std::size_t names = dir.Count();

    const struct {
        const char* name;
        std::string_view reason;
        const char* keeps;  // the file whose content must not change, and its content
        const char* content;
    } cases[] = {
        {"foreign", ForeignReason, "foreign", "theirs"},
        {"link", LinkReason, "link.target", "mine"},
        {"dangling", LinkReason, "dangling", nullptr},
        {"linked", HardLinkReason, "second-name", "mine"},
        {"fifo", NotFileReason, "fifo", nullptr},  // returns at once: nobody reads the FIFO
        {"folder", DirectoryReason, "folder", nullptr},
    };
    for (const auto& c : cases) {
        for (const Way& way : Ways) {
            std::string error;
            EXPECT_FALSE(way.write(dir / c.name, error)) << c.name << ", " << way.name;
            // An O_CREAT open of another user's file in a sticky folder may be refused by the
            // kernel itself (fs.protected_regular) before the helper's own check.
            if (std::string_view(c.name) != "foreign" || error != "Permission denied") {
                EXPECT_EQ(error, c.reason) << c.name << ", " << way.name;
            }
            if (c.content != nullptr) {
                EXPECT_EQ(PlantedFiles::Read(dir / c.keeps), c.content) << c.name;
            }
        }
    }
    EXPECT_NE(PlantedFiles::Owner(dir / "foreign"), ::geteuid());
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(dir.Count(), names) << "no file was made or left behind";
}

TEST(PrivateFile, AFailedReplacementLeavesTheOldFile) {
    PlantedFiles dir;
    const std::string path = dir / "settings";
    PlantedFiles::Write(path, "old");
    std::string error;
    {
        PrivateReplacement abandoned;
        ASSERT_TRUE(abandoned.Begin(path, error)) << error;
        ASSERT_TRUE(abandoned.Write("half", error)) << error;
    }
    EXPECT_EQ(PlantedFiles::Read(path), "old");
    EXPECT_EQ(dir.Count(), 1u);

    // A write that fails part way (a file size limit) removes its file.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = ReplacePrivateFile(path, std::string(100, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(PlantedFiles::Read(path), "old");
    EXPECT_EQ(dir.Count(), 1u);

    EXPECT_FALSE(ReplacePrivateFile(dir / "no/such/folder", "x", error));
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace lt
