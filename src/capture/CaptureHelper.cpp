#include "capture/CaptureHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CaptureThread.h"
#include "capture/LiveCapture.h"

extern char** environ;

namespace lt {

namespace {

bool Executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// How long a stopped helper may take to drain and end before it is killed.
constexpr auto HelperStopWait = std::chrono::seconds(2);
constexpr int HelperPipeBytes = 1 << 20;

}  // namespace

std::string HelperNextToProgram() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string dir(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
    return dir + "/" + CaptureHelperName;
}

std::string FindCaptureHelper() {
    const char* given = std::getenv("LT_CAPTURE_HELPER");
    if (given != nullptr && *given != '\0') return given;
    const std::string next = HelperNextToProgram();
    if (Executable(next)) return next;
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        const std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry (the current folder) is never searched for a program that captures.
        if (!dir.empty() && dir[0] == '/' && Executable(dir + "/" + CaptureHelperName)) {
            return dir + "/" + CaptureHelperName;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

bool LacksCaptureRight(const std::string& text) {
    return text.find("ermission") != std::string::npos || text.find("not permitted") != std::string::npos;
}

std::string CaptureRightHint(const std::string& helperPath) {
    return "Capturing needs the CAP_NET_RAW capability, which only the capture helper holds. To grant it, run:\n"
           "    sudo setcap cap_net_raw+ep " +
           (helperPath.empty() ? std::string(CaptureHelperName) : helperPath) +
           "\n(again after every update; the README shows how to keep it to the members of one group).";
}

void TCaptureThread::SignalHelper(int signal) {
    std::lock_guard<std::mutex> guard(helperLock);
    if (helperPid > 0) ::kill(helperPid, signal);
}

void TCaptureThread::HelperLine(const std::string& line) {
    unsigned long long captured = 0, dropped = 0;
    if (line.rfind(HelperErrorPrefix, 0) == 0) {
        std::lock_guard<std::mutex> guard(helperLock);
        helperError = line.substr(std::strlen(HelperErrorPrefix));
    } else if (std::sscanf(line.c_str(), HelperStatsFormat, &captured, &dropped) == 2) {
        packetsDropped = dropped;
    } else if (line.rfind(HelperOpenedPrefix, 0) == 0 && helperOpened.empty()) {
        // Taken up by the capture thread, which opens the recording first.
        std::lock_guard<std::mutex> guard(helperLock);
        helperOpened = line.substr(std::strlen(HelperOpenedPrefix));
    } else if (!line.empty()) {
        AddNotice(line);
    }
}

// Runs the helper with its standard output and error on two pipes, hands it the capabilities
// this thread holds (an ambient right to capture, for the service) and then gives every one up,
// before anything captured is decoded. The stream is read as a live stream; the helper's lines
// are read on a thread of their own.
void TCaptureThread::CaptureThroughHelper() {
    helperPath = FindCaptureHelper();
    if (helperPath.empty()) {
        DropCapabilities(false);
        const std::string expected = HelperNextToProgram();
        errorText = std::string("The capture helper ") + CaptureHelperName + " was not found next to this program (" +
                    expected + ") or on PATH. Install it there and grant it the right to capture:\n"
                    "    sudo setcap cap_net_raw+ep " + expected;
        return;
    }
    std::string ports, ips;
    {
        TcpTracker::Hold guard(tracker);
        for (std::uint16_t p : tracker.ports) ports += (ports.empty() ? "" : ",") + std::to_string(p);
        // Text() shows an IPv4-mapped address as IPv4; the helper must get it as IPv6.
        for (const IpAddress& ip : tracker.ips) {
            ips += std::string(ips.empty() ? "" : ",") + (ip.IsV4Mapped() ? "::ffff:" : "") + ip.Text();
        }
    }
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        DropCapabilities(false);
        errorText = std::string("Cannot start the capture helper: ") + std::strerror(errno);
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        DropCapabilities(false);
        errorText = std::string("Cannot start the capture helper: ") + std::strerror(e);
        return;
    }
    std::vector<std::string> args = {helperPath, "--ports", ports, "--ips", ips};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a terminal's Ctrl-C reaches the front end, which stops the helper
    // and reads what it drains. Signals as if freshly started.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int spawned;
    {
        std::lock_guard<std::mutex> guard(helperLock);
        spawned = posix_spawn(&pid, helperPath.c_str(), &actions, &attr, argv.data(), environ);
        if (spawned == 0) helperPid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // A larger pipe lets the helper write on while a row is being made.
    ::fcntl(out[0], F_SETPIPE_SZ, HelperPipeBytes);
    // The helper holds what it needs; this thread decodes and needs nothing.
    DropCapabilities(false);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        errorText = std::string("Cannot start the capture helper ") + helperPath + ": " + std::strerror(spawned);
        if (LacksCaptureRight(errorText)) errorText += "\n" + CaptureRightHint(helperPath);
        return;
    }
    if (Terminated()) SignalHelper(SIGTERM);  // a stop that came before the helper ran

    std::thread lines([this, fd = err[0]] {
        std::string pending;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                HelperLine(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
        if (!pending.empty()) HelperLine(pending);
        ::close(fd);
    });

    std::string streamError;
    bool killed = false;
    {
        std::unique_ptr<LiveSession> session;
        // Once the helper has opened its interfaces: the recording, then the capture is shown.
        auto begin = [&] {
            if (session) return;
            std::string opened;
            {
                std::lock_guard<std::mutex> guard(helperLock);
                opened = helperOpened;
            }
            if (opened.empty()) return;
            session = std::make_unique<LiveSession>(*this);
            StartLiveCapture(opened);
        };
        std::chrono::steady_clock::time_point stopAt{};
        auto overdue = [&] {
            if (!Terminated()) return false;
            const auto now = std::chrono::steady_clock::now();
            if (stopAt == std::chrono::steady_clock::time_point{}) stopAt = now;
            if (now - stopAt < HelperStopWait) return false;
            if (!killed) SignalHelper(SIGKILL);
            killed = true;
            return true;
        };
        std::exception_ptr failure;  // of the decoding: rethrown once the helper is reaped
        try {
            streamError = helperStream.ReadDescriptor(
                out[0], "the capture helper's stream",
                [&](std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, std::uint32_t wireLen,
                    double time) {
                    // The helper names its interfaces before its first frame: a frame never
                    // passes the recording by. The line is waited for, briefly.
                    for (int i = 0; !session && i < 1000 && !Terminated(); ++i) {
                        begin();
                        if (!session) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    packetsReceived.store(packetsReceived.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                    frames.ProcessFrame(linkType, frame, capLen, wireLen, time);
                },
                [&] { return overdue(); },
                [&] {
                    begin();
                    return !overdue();
                });
        } catch (...) {
            failure = std::current_exception();
            SignalHelper(SIGTERM);
        }
        ::close(out[0]);  // a helper still writing ends at its next write
        // Reaped here, with a bounded wait: a helper that does not end is killed.
        const auto until = std::chrono::steady_clock::now() + HelperStopWait;
        int status = 0;
        pid_t got = 0;
        while ((got = ::waitpid(pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                SignalHelper(SIGKILL);
                killed = true;
                {
                    std::lock_guard<std::mutex> guard(helperLock);
                    helperPid = -1;
                }
                got = ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            std::lock_guard<std::mutex> guard(helperLock);
            helperPid = -1;
        }
        lines.join();
        if (failure) std::rethrow_exception(failure);
        std::string error;
        {
            std::lock_guard<std::mutex> guard(helperLock);
            error = helperError;
        }
        if (!error.empty()) {
            errorText = error;
            if (LacksCaptureRight(error)) errorText += "\n" + CaptureRightHint(helperPath);
        } else if (got == pid && WIFSIGNALED(status) && !killed) {
            errorText = std::string("The capture helper ended unexpectedly (") + strsignal(WTERMSIG(status)) +
                        "); the capture stopped. The rows before it are shown and the recording holds them.";
        } else if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            errorText = "The capture helper ended with status " + std::to_string(WEXITSTATUS(status)) +
                        "; the capture stopped.";
        } else if (!Terminated()) {
            errorText = streamError.empty() ? "The capture helper stopped; the capture stopped." : streamError;
        }
        if (errorText.empty()) begin();  // a capture stopped at once still leaves its recording
    }
}

}  // namespace lt
