/*
 * Starts child processes for tests and waits for what they produce: an exit, text in a file, a
 * listening port or a capture. Spawn records each started pid in one process-wide set, WaitExit
 * takes it out once the child is reaped, and StopAll kills what remains. Waits poll against a
 * steady-clock deadline, so setting the system time does not change a timeout. The set has no
 * lock.
 */
#include "cli/LiveRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace lt::test {

namespace {

using Clock = std::chrono::steady_clock;

// Started and not yet reaped. A reaped pid must leave the set, because the system may reuse the
// number and StopAll would then kill an unrelated process.
std::set<pid_t>& Running() {
    static std::set<pid_t> pids;
    return pids;
}

Clock::time_point After(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The test program may block signals of its own; the child starts with none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The mask is applied only with this flag; without it the child inherits the caller's mask.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // The pointers refer to argv's own strings, and the list must end in a null pointer. argv
    // needs at least the program name, since args[0] is what gets looked up.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    if (pid > 0) Running().insert(pid);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitExit(pid_t pid, double seconds) {
    if (pid <= 0) return -1;
    const auto until = After(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Running().erase(pid);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // There is no such child to wait for, for example because it was reaped elsewhere, so its
        // status is lost.
        if (done < 0) {
            Running().erase(pid);
            return -1;
        }
        // Checked after waitpid, so even a timeout of 0 sees a child that has already ended.
        // SIGKILL cannot be caught, and the blocking wait then leaves no zombie.
        if (Clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            Running().erase(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Stop(pid_t pid, int signal, double seconds) {
    // kill with -1 signals every process the caller may signal, and 0 its own process group, so
    // the -1 of a failed Spawn must stop here.
    if (pid <= 0) return -1;
    kill(pid, signal);
    return WaitExit(pid, seconds);
}

void StopAll() {
    // A copy, because Stop erases from the set through WaitExit and would invalidate the loop's
    // iterator.
    const std::set<pid_t> left = Running();
    for (const pid_t pid : left) Stop(pid, SIGKILL, 5);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rereads the whole file each round. A file that does not exist yet reads as empty, so waiting may
// begin before it is created.
bool WaitForText(const std::string& path, const std::string& text, double seconds) {
    const auto until = After(seconds);
    while (Clock::now() < until) {
        if (ReadText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WaitListening(unsigned port, double seconds) {
    const auto until = After(seconds);
    while (Clock::now() < until) {
        // Each attempt takes a new socket, since one whose connect failed is not portably
        // reusable. The listener sees the successful probe as a connection that closes without
        // data.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

unsigned FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned port = 0;
    // Port 0 lets the kernel pick a free port, and getsockname reads it back. Nothing reserves the
    // number after close; 0 means failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Skips the 24-byte file header, then steps over 16-byte record headers whose little-endian stored
// length is at offset 8. A file of 100 bytes with a stored length of 60 gives one record (24 + 16
// + 60). Records stay -1 when even the file header is incomplete.
PcapCount CountPcap(const std::string& path) {
    const std::string f = ReadText(path);
    PcapCount c;
    if (f.size() < 24) return c;
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(f[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 3])) << 24;
    };
    c.records = 0;
    for (std::size_t at = 24; at + 16 <= f.size();) {
        const std::uint32_t stored = le32(at + 8);
        // A last record cut off by the end of the file is not counted.
        if (at + 16 + stored > f.size()) break;
        ++c.records;
        if (stored > c.largest) c.largest = stored;
        at += 16 + stored;
    }
    return c;
}

}  // namespace lt::test
