#include "cli/ReadRows.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/CaptureThread.h"

namespace lt {

namespace {

// How often the rows made so far are taken while the file is read.
constexpr std::chrono::milliseconds TakeInterval{100};

// Takes every row the decoder made since the last call, by exchanging the vectors under the lock.
void TakeRows(DicomDecoder& decoder, std::vector<std::unique_ptr<MsgRow>>& rows) {
    std::lock_guard<std::recursive_mutex> guard(decoder.lock);
    rows.swap(decoder.newRows);
}

}  // namespace

std::string ReadFileRows(DicomDecoder& decoder, const std::string& file, const RowBatchSink& take) {
    std::vector<std::unique_ptr<MsgRow>> rows;
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    TCaptureThread thread(decoder, "", file);
    thread.onTerminate = [&] {
        {
            std::lock_guard<std::mutex> guard(doneMutex);
            done = true;
        }
        doneSignal.notify_one();
    };
    thread.Start();

    for (bool finished = false; !finished;) {
        {
            std::unique_lock<std::mutex> wait(doneMutex);
            finished = doneSignal.wait_for(wait, TakeInterval, [&] { return done; });
        }
        TakeRows(decoder, rows);
        if (!take(rows)) thread.Terminate();
    }
    thread.WaitFor();
    TakeRows(decoder, rows);
    take(rows);
    if (!thread.errorText.empty()) return thread.errorText;

    // Connection requests that got no answer before the end of the file, as a live capture
    // would report them once their time was up.
    {
        std::lock_guard<std::recursive_mutex> guard(decoder.lock);
        decoder.NoAnswerCheck(decoder.lastTime);
        rows.swap(decoder.newRows);
    }
    take(rows);
    return {};
}

}  // namespace lt
