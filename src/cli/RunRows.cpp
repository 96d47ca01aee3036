#include "cli/Run.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/CaptureThread.h"
#include "cli/Output.h"
#include "cli/RowPrinter.h"
#include "dataset/DiagLog.h"
#include "decoder/DicomDecoder.h"

namespace lt {

namespace {

// How often the rows made so far are taken and written while the file is read.
constexpr std::chrono::milliseconds TakeInterval{100};

// Takes every row the decoder made since the last call, by exchanging the vectors under the lock.
void TakeRows(DicomDecoder& decoder, std::vector<std::unique_ptr<MsgRow>>& rows) {
    std::lock_guard<std::recursive_mutex> guard(decoder.lock);
    rows.swap(decoder.newRows);
}

// Clears the diagnostic log's target when the run ends, however it ends.
struct DiagLogTarget {
    ~DiagLogTarget() { SetDiagLogFile(""); }
};

}  // namespace

int RunRows(const CliOptions& options, std::FILE* out, std::FILE* err) {
    DicomDecoder decoder;
    if (!ApplyCaptureFilter(decoder, options, err)) return 2;

    DiagLogTarget diagLogTarget;
    if (!options.diagLog.empty() && !SetDiagLogFile(options.diagLog)) {
        ReportError(err, "Cannot open " + options.diagLog);
        return 1;
    }

    Output output(out);
    RowPrinter printer(options, output);
    std::vector<std::unique_ptr<MsgRow>> rows;

    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    TCaptureThread thread(decoder, "", options.file);
    thread.onTerminate = [&] {
        {
            std::lock_guard<std::mutex> guard(doneMutex);
            done = true;
        }
        doneSignal.notify_one();
    };
    thread.Start();

    // Rows are written while the file is read, so memory stays flat however long the capture.
    for (bool finished = false; !finished;) {
        {
            std::unique_lock<std::mutex> wait(doneMutex);
            finished = doneSignal.wait_for(wait, TakeInterval, [&] { return done; });
        }
        TakeRows(decoder, rows);
        printer.Print(rows);
        if (output.Failed()) thread.Terminate();
    }
    thread.WaitFor();
    TakeRows(decoder, rows);
    printer.Print(rows);

    if (!thread.errorText.empty()) {
        ReportError(err, thread.errorText);
        return 1;
    }

    // Connection requests that got no answer before the end of the file, as a live capture
    // would report them once their time was up.
    {
        std::lock_guard<std::recursive_mutex> guard(decoder.lock);
        decoder.NoAnswerCheck(decoder.lastTime);
        rows.swap(decoder.newRows);
    }
    printer.Print(rows);
    printer.FinishHeader();

    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    return 0;
}

}  // namespace lt
