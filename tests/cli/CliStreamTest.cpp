// Captures from standard input and compressed files, and the daily log of the command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capture/Builders.h"
#include "cli/CliRun.h"
#include "ui/LogFormat.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* CutNotice =
    "The file ends inside a packet record: it was cut short (for example copied while still being written); "
    "everything before the cut was read.";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Shell(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::vector<std::string> FixtureCaptures() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Fixture(""))) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".pcap") || name.ends_with(".pcapng")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program running with pipes on its standard input and output.
class StreamedCli {
public:
    explicit StreamedCli(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const std::string program = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~StreamedCli() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Reads the output until it holds `text` or `seconds` pass; true when it was found.
    bool ReadUntil(const std::string& text, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (out.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) return out.find(text) != std::string::npos;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // The exit status after the output's end; -1 when it did not exit normally.
    int Finish() {
        ReadUntil("\x01never", 10);
        return Wait();
    }
    pid_t Pid() const { return pid_; }
    std::string out;

private:
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// Every fixture reads the same compressed, and compressed through a pipe on standard input.
TEST(CliStream, CompressedAndPipedGiveTheFileRows) {
    const std::string dir = TempDir();
    for (const std::string& name : FixtureCaptures()) {
        const std::string file = Fixture(name);
        const std::string gz = dir + "/" + name + ".gz";
        ASSERT_EQ(std::system(("gzip -c " + Shell(file) + " >" + Shell(gz)).c_str()), 0);
        const CliResult plain = RunCli({"--ports", "", "--details", file});
        ASSERT_EQ(plain.status, 0) << name << ": " << plain.err;

        const CliResult fromGz = RunCli({"--ports", "", "--details", gz});
        EXPECT_EQ(fromGz.status, 0) << name << ": " << fromGz.err;
        EXPECT_EQ(fromGz.out, plain.out) << name;

        StreamedCli piped({"--ports", "", "--details", "-"});
        const std::string bytes = ReadWhole(gz);
        std::thread writer([&] {
            piped.Write(bytes);
            piped.CloseInput();
        });
        const int status = piped.Finish();
        writer.join();
        EXPECT_EQ(status, 0) << name;
        EXPECT_EQ(piped.out, plain.out) << name << " piped";
    }
}

// Rows come as the packets arrive, not at the end; a live stream's connection requests that got
// no answer are reported by the clock while the stream is still open; a stop signal ends a
// stream that never ends by itself with the rows made so far.
TEST(CliStream, RowsComeAsPacketsArrive) {
    const std::string echo = ReadWhole(Fixture("echo.pcap"));
    {
        StreamedCli cli({"-"});
        cli.Write(echo);
        EXPECT_TRUE(cli.ReadUntil("A-RELEASE", 5)) << cli.out;
        cli.CloseInput();
        EXPECT_EQ(cli.Finish(), 0);
        EXPECT_EQ(cli.out, RunCli({Fixture("echo.pcap")}).out);
    }
    // A connection request that nobody answers, then (read like a file: hours later) the echo.
    PcapWriter syn(1);
    DatagramFields request;
    request.flags = 0x02;
    syn.Add(1797700000, 0, EthernetFrame(Datagram(request)));
    const std::string noAnswer = std::string(syn.bytes.begin(), syn.bytes.end()) + echo.substr(24);
    const std::string unanswered = "No answer";
    {
        StreamedCli cli({"--live-stream", "-"});
        cli.Write(noAnswer);
        EXPECT_TRUE(cli.ReadUntil(unanswered, 5)) << cli.out;
        kill(cli.Pid(), SIGTERM);
        EXPECT_EQ(cli.Finish(), 0);
    }
    {
        // Read like a file, the check waits for the end of the stream.
        StreamedCli cli({"-"});
        cli.Write(noAnswer);
        EXPECT_TRUE(cli.ReadUntil("A-RELEASE", 5)) << cli.out;
        EXPECT_FALSE(cli.ReadUntil(unanswered, 0.5)) << cli.out;
        cli.CloseInput();
        EXPECT_EQ(cli.Finish(), 0);
        EXPECT_NE(cli.out.find(unanswered), std::string::npos) << cli.out;
    }
    {
        StreamedCli cli({"-"});
        cli.Write(echo.substr(0, echo.size() / 2));
        ASSERT_TRUE(cli.ReadUntil("A-ASSOCIATE", 5)) << cli.out;
        kill(cli.Pid(), SIGINT);
        EXPECT_EQ(cli.Finish(), 0);
        EXPECT_EQ(cli.out.find("A-RELEASE"), std::string::npos);
    }
}

// A stream or compressed file that ends early ends as a file would, or names the damage.
TEST(CliStream, CutAndDamagedInput) {
    const std::string dir = TempDir();
    const std::string echo = ReadWhole(Fixture("echo.pcap"));
    const std::string rows = RunCli({Fixture("echo.pcap")}).out;
    const std::string gzPath = dir + "/echo.pcap.gz";
    ASSERT_EQ(std::system(("gzip -c " + Shell(Fixture("echo.pcap")) + " >" + Shell(gzPath)).c_str()), 0);
    const std::string gz = ReadWhole(gzPath);
    std::string damaged = gz;
    for (std::size_t i = 40; i < 60; ++i) damaged[i] = static_cast<char>(0xFF);
    std::string badCheck = gz;
    badCheck[gz.size() - 6] ^= 0x01;  // the trailer's check of the whole content

    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string err;
        bool someRows;  // a prefix of the rows, but not all of them
    };
    const std::string stdinDamaged = "standard input: the compressed data is damaged: ";
    const std::string shown = "; the rows before it are shown\n";
    const std::vector<Case> cases = {
        {"empty", "", 1, "The file is empty.\n", false},
        {"cut in the header", echo.substr(0, 10), 1, "Truncated .pcap header.\n", false},
        {"cut in a record", echo.substr(0, echo.size() - 30), 0, std::string(CutNotice) + "\n", false},
        {"compressed, cut", gz.substr(0, gz.size() / 2), 1, stdinDamaged + "unexpected end of file" + shown, true},
        {"compressed, damaged", damaged, 1, stdinDamaged, false},  // then zlib's own words
        {"compressed, wrong check", badCheck, 1, stdinDamaged + "incorrect data check" + shown, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/input";
        std::ofstream(path, std::ios::binary) << c.bytes;
        const CliResult r = RunCli({"-"}, "<" + Shell(path));
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.err == stdinDamaged) {
            EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with(shown)) << c.what << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.what;
        }
        if (c.status == 0 || c.someRows) {
            EXPECT_EQ(rows.rfind(r.out, 0), 0u) << c.what << ": " << r.out;
        }
        if (c.someRows) {
            EXPECT_LT(r.out.size(), rows.size()) << c.what;
        }
    }
    // A compressed file names itself.
    const std::string cut = dir + "/cut.pcap.gz";
    std::ofstream(cut, std::ios::binary) << gz.substr(0, gz.size() - 4);
    EXPECT_EQ(RunCli({cut}).err, cut + ": the compressed data is damaged: unexpected end of file" + shown);
}

// A file cut inside a packet record, plain, pcapng or compressed after the cut: the rows before
// the cut, one line on standard error saying so, and success; a file cut between records or
// whole says nothing.
TEST(CliStream, ACutFileSaysSoOnStandardError) {
    const std::string dir = TempDir();
    for (const char* name : {"echo.pcap", "echo.pcapng"}) {
        const std::string bytes = ReadWhole(Fixture(name));
        const std::string rows = RunCli({Fixture(name)}).out;
        for (const bool gzip : {false, true}) {
            for (const std::size_t cut : {bytes.size(), bytes.size() - 5, bytes.size() / 2}) {
                SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut) + (gzip ? ", compressed" : ""));
                std::string path = dir + "/cut-" + name;
                std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
                if (gzip) {
                    ASSERT_EQ(std::system(("gzip -f " + Shell(path)).c_str()), 0);
                    path += ".gz";
                }
                const CliResult r = RunCli({path});
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, cut == bytes.size() ? "" : std::string(CutNotice) + "\n");
                EXPECT_EQ(rows.rfind(r.out, 0), 0u);
                if (cut == bytes.size()) {
                    EXPECT_EQ(r.out, rows);
                }
            }
        }
    }
}

// The daily log's lines as the window writes them: the mark and header in a new file, every row
// whatever the row filters keep, CR LF line ends, readable by the user only.
std::string AsLog(const std::string& rowsOutput, bool newFile) {
    std::string log;
    std::size_t from = 0;
    for (std::size_t nl; (nl = rowsOutput.find('\n', from)) != std::string::npos; from = nl + 1) {
        if (from == 0 && !newFile) continue;  // the header line
        log += rowsOutput.substr(from, nl - from) + "\r\n";
    }
    return (newFile ? "\xEF\xBB\xBF" : "") + log;
}

class CliLogDir : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TZ", "UTC", 1); }
    void TearDown() override { ::unsetenv("TZ"); }
};

TEST_F(CliLogDir, HoldsEveryRowAsTheWindowWritesIt) {
    const std::string dir = TempDir() + "/logs";
    const std::string file = Fixture("assoc-late-answer.pcap");
    const std::string rows = RunCli({file}).out;
    const CliResult r = RunCli({"--errors-only", "--log-dir", dir, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, RunCli({"--errors-only", file}).out);
    const std::string path = dir + "/LinnavoTrace-20261220.log";
    EXPECT_EQ(ReadWhole(path), AsLog(rows, true));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    // A second run appends its rows, without a second header.
    EXPECT_EQ(RunCli({"--log-dir", dir, file}).status, 0);
    EXPECT_EQ(ReadWhole(path), AsLog(rows, true) + AsLog(rows, false));

    // A folder that cannot be made ends the run before anything is read.
    const CliResult blocked = RunCli({"--log-dir", path + "/sub", file});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_TRUE(blocked.err.starts_with("Cannot use the log folder " + path + "/sub: ")) << blocked.err;

    // A day's file that may not be written stops the logging, not the rows.
    const std::string linked = TempDir();
    fs::create_symlink(path, linked + "/LinnavoTrace-20261220.log");
    const CliResult refused = RunCli({"--log-dir", linked, file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, rows);
    EXPECT_EQ(refused.err, "Could not write the log file " + linked +
                               "/LinnavoTrace-20261220.log: the path is a symbolic link\n");
    EXPECT_EQ(ReadWhole(path), AsLog(rows, true) + AsLog(rows, false));
}

// Local midnight falls between the two associations: each day's file holds the rows made on that
// day (by the times of the packets that made them). The first association's release row is made
// when its connection closes, after midnight, so it opens the second day's file.
TEST_F(CliLogDir, RowsAfterLocalMidnightGoToTheNextDaysFile) {
    ::setenv("TZ", "LTZ+4:45:18", 1);  // 04:45:18 UTC is local midnight
    const std::string dir = TempDir();
    const CliResult r = RunCli({"--log-dir", dir, Fixture("assoc-late-answer.pcap")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), 7u);
    ASSERT_NE(lines[3].find("\t2026-12-19 23:59:59.318\t"), std::string::npos) << lines[3];
    ASSERT_NE(lines[4].find("\t2026-12-19 23:59:59.362\t"), std::string::npos) << lines[4];
    std::string firstDay, secondDay;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i <= 3) firstDay += lines[i];
        if (i == 0 || i > 3) secondDay += lines[i];
    }
    EXPECT_EQ(ReadWhole(dir + "/LinnavoTrace-20261219.log"), AsLog(firstDay, true));
    EXPECT_EQ(ReadWhole(dir + "/LinnavoTrace-20261220.log"), AsLog(secondDay, true));
}

}  // namespace
}  // namespace lt::test
