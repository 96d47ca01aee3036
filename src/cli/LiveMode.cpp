#include "cli/LiveMode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "capture/LiveCapture.h"
#include "capture/PrivateFolder.h"
#include "cli/ExportRun.h"
#include "cli/LogDir.h"
#include "cli/Output.h"
#include "cli/RowOutput.h"
#include "cli/SanitizeRun.h"
#include "decoder/DicomDecoder.h"
#include "session/SessionDriver.h"

namespace lt {

namespace {

// How often the rows made so far are taken and written; with the capture's block wait a row is
// written well within 100 ms of its last frame.
constexpr long TickNanoseconds = 50'000'000;
constexpr double MaxDurationSeconds = 1.0e9;  // about 31 years

bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::logic_error&) {  // not a number, or out of range
        return false;
    }
    return used == text.size() && std::isfinite(seconds) && seconds > 0 && seconds <= MaxDurationSeconds;
}

// Rows that wait for a reader who does not keep up: beyond this the oldest are left out.
constexpr std::size_t MaxWaitingOutputBytes = 8u << 20;
// A stop request or the duration ends the program within this long, whatever the output does.
constexpr double StopSeconds = 1.0;
// The counted notice of rows left out comes at most this often.
constexpr auto LeftOutNoticeInterval = std::chrono::seconds(10);

// Blocks SIGINT, SIGTERM and SIGHUP while it lives, so that the capture thread (which inherits
// the mask) never takes them and the main loop collects them with sigtimedwait: a closed
// terminal ends the capture as a stop request does.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to one tick; true when a stop signal came.
    bool Wait() {
        const timespec tick{0, TickNanoseconds};
        const int sig = sigtimedwait(&set_, nullptr, &tick);
        return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

}  // namespace

bool CheckLiveOptions(CliOptions& options, const std::string& file, std::string& error) {
    if (!options.live) {
        const char* needsLive = !options.durationText.empty() ? "--duration"
                                : !options.record.empty()     ? "--record"
                                : options.recordImages        ? "--record-images"
                                                              : nullptr;
        if (needsLive != nullptr) {
            error = std::string(needsLive) + " needs --live";
            return false;
        }
        return true;
    }
    if (!file.empty()) {
        error = "a capture file cannot be read with --live (got " + file + ")";
        return false;
    }
    if (options.connections || options.reportGiven) {
        error = std::string(options.connections ? "--connections" : "--report") + " cannot be used with --live";
        return false;
    }
    if (!options.durationText.empty() && !ParseSeconds(options.durationText, options.duration)) {
        error = "--duration needs a positive number of seconds (got " + options.durationText + ")";
        return false;
    }
    return true;
}

int RunLive(const CliOptions& options, std::FILE* out, std::FILE* err) {
    SessionDriver session;
    DicomDecoder& decoder = session.decoder;
    if (!ApplyCaptureFilter(decoder, options, err)) return 2;

    DiagLogTarget diagLogTarget;
    if (!OpenDiagLog(options, err)) return 1;
    LogDir log(options, err);
    if (!log.Open()) return 1;
    // Like a capture tool's output file, --record starts a new recording. It holds patient data:
    // created 0600, never through a link, refused when it belongs to someone else or another
    // copy records to it.
    // --sanitize without --record records to a private temporary file, removed after the copy.
    std::string recordPath = options.record;
    if (options.sanitizeGiven && recordPath.empty()) {
        std::string folderError;
        const std::string folder = PrivateFolder(folderError);
        if (folder.empty()) {
            ReportError(err, folderError);
            return 1;
        }
        recordPath = RecordingFileName(folder);
    }
    struct RemoveTemporary {
        std::string path;
        ~RemoveTemporary() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } temporary{options.record.empty() ? recordPath : std::string()};
    if (!recordPath.empty()) {
        RecordingFile file = OpenRecordingFile(recordPath, true);
        if (file.fd < 0) {
            file.failure[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(file.failure[0])));
            ReportError(err, file.failure);
            return 1;
        }
        ::close(file.fd);
    }
    // Blocked before any thread starts, so that every thread inherits the mask: a stop signal
    // delivered to a thread that does not block it would end the program at once, rows unwritten.
    StopSignals signals;
    std::unique_ptr<ObjectExporter> exporter;
    if (!StartExport(options, decoder, exporter, err)) return 1;

    Output output(out);
    output.StartWriter(MaxWaitingOutputBytes, [] { DropCapabilities(false); });
    RowOutput printer(options, output);
    std::vector<std::unique_ptr<MsgRow>> rows;
    std::atomic<bool> ended{false};
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(options.duration);

    TCaptureThread& thread = session.Start(recordPath, "", [&](TCaptureThread& t) {
        t.recordImages = options.recordImages;
        t.recordRotateBytes = options.recordRotate;
        t.onTerminate = [&ended] { ended = true; };
    });
    // The capture thread hands the capabilities it was started with (an ambient right to capture)
    // to the capture helper it starts, then gives them up; this thread, which prints rows made
    // from captured bytes, needs none from now on.
    DropCapabilities(false);

    bool announced = false;
    bool failureShown = false;
    std::uint64_t leftOutShown = 0;
    auto leftOutNoticeAt = std::chrono::steady_clock::now();
    // One tick: the no-answer check with the clock, the new rows, a recording that stopped.
    auto tick = [&](bool live) {
        SessionDriver::TickFacts facts = session.Tick(NowSeconds(), live, rows);
        std::string failure;
        if (!facts.recordFailure.empty() && !failureShown) {
            failure = facts.recordFailure;
            failureShown = true;
        }
        if (!announced && thread.capturing) {
            ReportError(err, "Capturing on " + thread.interfacesText);
            if (!options.quiet) printer.FinishHeader();  // the header line at once, for readers of the stream
            announced = true;
        }
        log.Append(rows, NowSeconds());
        if (!options.quiet) printer.Print(rows);
        if (live && !options.quiet) printer.Tick();
        rows.clear();
        TellExportNotices(decoder, exporter.get(), err);
        if (!failure.empty()) ReportError(err, failure);
        for (const std::string& notice : facts.notices) ReportError(err, notice);
        const std::uint64_t leftOut = output.RowsLeftOut();
        const auto now = std::chrono::steady_clock::now();
        if (live && leftOut > leftOutShown && (leftOutShown == 0 || now >= leftOutNoticeAt)) {
            ReportError(err, "The output is not read fast enough: " + std::to_string(leftOut) +
                                 " rows left out so far (the oldest waiting).");
            leftOutShown = leftOut;
            leftOutNoticeAt = now + LeftOutNoticeInterval;
        }
    };
    for (;;) {
        if (signals.Wait() || ended) break;
        if (options.duration > 0 && std::chrono::steady_clock::now() - start >= limit) break;
        tick(true);
        if (output.Failed()) break;
    }
    const auto stopped = std::chrono::steady_clock::now();
    session.Stop();
    tick(false);
    const bool exported = FinishExport(decoder, exporter.get(), err);
    // Nothing goes to standard output when the capture could not start.
    if (thread.errorText.empty() && !options.quiet) {
        printer.FinishHeader();
        printer.Finish();
    }
    // What the reader has not taken by the stop's deadline is left out.
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    output.FinishWriter(std::max(0.1, StopSeconds - 0.1 - spent));
    if (output.RowsLeftOut() > 0) {
        ReportError(err, std::to_string(output.RowsLeftOut()) +
                             " rows were left out because the output was not read fast enough.");
    }
    if (!thread.errorText.empty()) {
        ReportError(err, thread.errorText);
        return 1;
    }
    ReportError(err, std::to_string(thread.packetsReceived.load()) + " packets captured, " +
                         std::to_string(thread.packetsDropped.load()) + " dropped by the kernel.");
    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    if (options.sanitizeGiven && (failureShown || RunSanitize(options, recordPath, err) != 0)) return 1;
    return failureShown || log.Failed() || !exported ? 1 : 0;  // the recording, the log or the export stopped early
}

}  // namespace lt
