/*
 * Runs one capture on a worker thread: from a file when fileName is set, else live, in this
 * process or through the helper. Run leaves the outcome in errorText and only then calls
 * onTerminate. Terminate merely requests the end, by flag, signal and eventfd; WaitFor joins the
 * thread.
 */
#include "capture/CaptureThread.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <utility>

#include "base/Contained.h"

namespace lt {

namespace {

constexpr const char* UnknownFailure = "The capture ended with an unexpected error.";

}  // namespace

TCaptureThread::TCaptureThread(TcpTracker& tracker_, std::string recordPath_, std::string fileName_)
    : tracker(tracker_), recordPath(std::move(recordPath_)), fileName(std::move(fileName_)) {
    // Without it a live capture still sees the request within one wait.
    if (fileName.empty()) wakeFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

TCaptureThread::~TCaptureThread() {
    Terminate();
    // The join comes before closing, because Segment writes to the recording from the worker
    // thread.
    WaitFor();
    CloseRecording();
}

void TCaptureThread::Terminate() {
    // Set before the signal and the eventfd write, so that a wait they end finds the request
    // already made.
    terminated.store(true);
    SignalHelper(SIGTERM);
    if (wakeFd.Valid()) {
        const std::uint64_t one = 1;
        if (::write(wakeFd.Get(), &one, sizeof one) < 0) {
            // The counter is already set: the wait ends anyway.
        }
    }
}

void TCaptureThread::Start() {
    // A finished thread stays joinable until WaitFor joins it, so a second Start before that does
    // nothing.
    if (thread.joinable()) return;
    thread = std::thread([this] { Run(); });
}

void TCaptureThread::WaitFor() {
    // A thread cannot join itself: called on the capture thread, this returns without waiting.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void TCaptureThread::Run() {
    // An exception leaving a std::thread ends the whole program; every one becomes the error text.
    try {
        Execute();
    } catch (const std::exception& e) {
        // An empty what() is replaced, since an empty errorText reads as a normal end.
        errorText = (e.what() != nullptr && *e.what() != '\0') ? e.what() : UnknownFailure;
    } catch (...) {
        NoteContained("TCaptureThread::Run");
        errorText = UnknownFailure;
    }
    if (onTerminate) {
        try {
            onTerminate();
        } catch (...) {
            NoteContained("TCaptureThread::Run, end notice");
        }
    }
}

void TCaptureThread::Execute() {
    if (!fileName.empty()) {
        ReadCaptureFile();
    } else {
        if (captureInProcess) {
            CaptureInProcess();
        } else {
            CaptureThroughHelper();
        }
    }
}

void TCaptureThread::ReadCaptureFile() {
    errorText = frames.ReadFile(fileName, [this] { return Terminated(); });
    fileEndedInsideRecord = frames.EndedInsideRecord();
}

void TCaptureThread::AddNotice(std::string text) {
    std::lock_guard<std::mutex> guard(noticeLock);
    notices.push_back(std::move(text));
}

std::vector<std::string> TCaptureThread::TakeNotices() {
    std::lock_guard<std::mutex> guard(noticeLock);
    return std::exchange(notices, {});
}

void TCaptureThread::Segment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) {
    // One hold spans both calls, so no other holder of the lock can change the tracker between
    // them.
    TcpTracker::Hold guard(tracker);
    tracker.ProcessSegment(seg);
    RecordSegment(datagram, length, seg);
}

}  // namespace lt
