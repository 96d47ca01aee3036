#include "cli/Output.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "dataset/DiagLog.h"

namespace lt {

bool ApplyCaptureFilter(TcpTracker& tracker, const CliOptions& options, std::FILE* err) {
    tracker.SetPortFilter(options.ports);
    std::string error;
    if (!tracker.SetIpFilter(options.ips, error)) {
        ReportError(err, error);
        return false;
    }
    return true;
}

DiagLogTarget::~DiagLogTarget() { SetDiagLogFile(""); }

bool OpenDiagLog(const CliOptions& options, std::FILE* err) {
    std::string reason;
    if (options.diagLog.empty() || SetDiagLogFile(options.diagLog, &reason)) return true;
    ReportError(err, "Cannot open " + options.diagLog + ": " + reason);
    return false;
}

void ReportError(std::FILE* err, std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
}

namespace {

std::uint64_t RowsIn(std::string_view text) {
    std::uint64_t rows = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at && text[at] != ' ') ++rows;
        at = end + 1;
    }
    return rows;
}

// Delivered to the writer thread only, to end a write that a reader who does not read holds.
void Interrupt(int) {}

}  // namespace

struct Output::Writer {
    std::size_t maxBytes = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;
    bool busy = false;       // a text is being written
    bool stopping = false;
    std::atomic<bool> done{false};
    std::thread thread;
    struct sigaction previous {};
};

Output::Output(std::FILE* file) : file_(file) {}

Output::~Output() { FinishWriter(0); }

void Output::WriteFile(std::string_view text) {
    errno = 0;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) error_ = errno != 0 ? errno : EIO;
}

bool Output::Write(std::string_view text) {
    if (Failed()) return false;
    if (!writer_) {
        WriteFile(text);
        return !Failed();
    }
    Writer& w = *writer_;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.waiting.emplace_back(text);
        w.waitingBytes += text.size();
        // The newest text always stays; the oldest ones make room.
        while (w.waitingBytes > w.maxBytes && w.waiting.size() > 1) {
            w.waitingBytes -= w.waiting.front().size();
            leftOut_ += RowsIn(w.waiting.front());
            w.waiting.pop_front();
        }
    }
    w.wake.notify_one();
    return true;
}

void Output::StartWriter(std::size_t maxWaitingBytes, std::function<void()> atStart) {
    if (writer_) return;
    std::fflush(file_);
    writer_ = std::make_unique<Writer>();
    Writer& w = *writer_;
    w.maxBytes = maxWaitingBytes;
    struct sigaction action {};
    action.sa_handler = Interrupt;  // no SA_RESTART: a blocked write returns
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &w.previous);
    const int fd = fileno(file_);
    w.thread = std::thread([this, &w, fd, atStart = std::move(atStart)] {
        if (atStart) atStart();
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        std::unique_lock<std::mutex> guard(w.lock);
        for (;;) {
            w.wake.wait(guard, [&] { return w.stopping || !w.waiting.empty(); });
            if (w.waiting.empty() || Failed()) break;
            std::string text = std::move(w.waiting.front());
            w.waiting.pop_front();
            w.waitingBytes -= text.size();
            w.busy = true;
            guard.unlock();
            std::size_t at = 0;
            bool cut = false;
            while (at < text.size()) {
                const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                if (n > 0) {
                    at += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    if (w.done.load()) {  // told to give up
                        cut = true;
                        break;
                    }
                } else {
                    error_ = n < 0 ? errno : EIO;
                    break;
                }
            }
            guard.lock();
            w.busy = false;
            if (cut) {
                leftOut_ += RowsIn(std::string_view(text).substr(at));
                break;
            }
            w.wake.notify_all();
        }
        w.busy = false;
        guard.unlock();
        w.wake.notify_all();
    });
}

bool Output::FinishWriter(double seconds) {
    if (!writer_) return true;
    Writer& w = *writer_;
    bool written = false;
    {
        std::unique_lock<std::mutex> guard(w.lock);
        w.stopping = true;
        w.wake.notify_all();
        written = w.wake.wait_for(guard, std::chrono::duration<double>(seconds),
                                  [&] { return (w.waiting.empty() && !w.busy) || Failed(); });
        written = written && !Failed();
        // Whatever still waits is left out.
        for (const std::string& text : w.waiting) leftOut_ += RowsIn(text);
        w.waiting.clear();
        w.waitingBytes = 0;
        w.done = true;
    }
    w.wake.notify_all();
    // The writer may be blocked in a write: interrupt it until it has ended.
    const pthread_t handle = w.thread.native_handle();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(w.lock);
            if (!w.busy) break;
        }
        pthread_kill(handle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    w.thread.join();
    sigaction(SIGUSR1, &w.previous, nullptr);
    writer_.reset();
    return written;
}

std::string Output::ErrorText() const {
    return std::string("Cannot write the output: ") + std::strerror(error_);
}

}  // namespace lt
