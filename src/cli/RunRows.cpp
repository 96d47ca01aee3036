#include "cli/Run.h"

#include <signal.h>

#include <csignal>
#include <memory>
#include <vector>

#include "frames/CaptureFile.h"
#include "packet/Packet.h"
#include "cli/ExportRun.h"
#include "cli/LogDir.h"
#include "cli/Output.h"
#include "cli/ReadRows.h"
#include "cli/RowOutput.h"
#include "ui/RowFilter.h"

namespace lt {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) { stopSignal = 1; }

// While it lives, SIGINT and SIGTERM end the reading of a stream (which may never end by itself)
// cleanly: the rows made so far are written and the program exits normally. Without SA_RESTART a
// wait for the stream's bytes returns at once.
class StreamStopSignals {
public:
    StreamStopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StreamStopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StreamStopSignals(const StreamStopSignals&) = delete;
    StreamStopSignals& operator=(const StreamStopSignals&) = delete;
    static bool Stopped() { return stopSignal != 0; }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace

int RunRows(const CliOptions& options, std::FILE* out, std::FILE* err) {
    SessionDriver session;
    DicomDecoder& decoder = session.decoder;
    if (!ApplyCaptureFilter(decoder, options, err)) return 2;
    // Only the details show a response's timing text and a message's bytes.
    decoder.SetTimingTexts(options.details);
    decoder.SetDetailBytes(options.details);
    // Only a search filter reads a row's search text.
    decoder.SetSearchTexts(!SearchFilterOf(options.search).empty());

    DiagLogTarget diagLogTarget;
    if (!OpenDiagLog(options, err)) return 1;
    LogDir log(options, err);
    if (!log.Open()) return 1;
    std::unique_ptr<ObjectExporter> exporter;
    if (!StartExport(options, decoder, exporter, err)) return 1;

    const bool fromStream = options.file == CaptureFileReader::StdinPath || options.liveStream;
    std::unique_ptr<StreamStopSignals> signals;
    if (fromStream) signals = std::make_unique<StreamStopSignals>();
    ReadRowsOptions how;
    how.liveStream = options.liveStream;
    // A file's rows go to the log files of the days of their packets; a live stream's to today's.
    how.splitDays = !options.logDir.empty() && !options.liveStream;
    if (fromStream) how.stopRequested = [] { return StreamStopSignals::Stopped(); };
    how.notice = [err](const std::string& text) { ReportError(err, text); };

    Output output(out);
    RowOutput printer(options, output);
    // Rows are written as they are made and then freed.
    const std::string errorText = ReadFileRows(
        session, options.file,
        [&](std::vector<std::unique_ptr<MsgRow>>& rows) {
            log.Append(rows, options.liveStream ? NowSeconds() : decoder.lastTime);
            if (!options.quiet) printer.Write(rows);
            decoder.RecycleRows(rows);
            TellExportNotices(decoder, exporter.get(), err);
            return !output.Failed();
        },
        how);
    const bool exported = FinishExport(decoder, exporter.get(), err);
    if (!errorText.empty()) {
        ReportError(err, errorText);
        return 1;
    }
    if (!options.quiet) {
        printer.FinishHeader();
        printer.Finish();
    }
    if (!exported) return 1;

    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    return log.Failed() ? 1 : 0;
}

}  // namespace lt
