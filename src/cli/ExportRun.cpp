#include "cli/ExportRun.h"

#include <mutex>

#include "cli/Output.h"

namespace lt {

bool StartExport(const CliOptions& options, DicomDecoder& decoder, std::unique_ptr<ObjectExporter>& exporter,
                 std::FILE* err) {
    if (options.exportDir.empty()) return true;
    ExportOptions how;
    how.dir = options.exportDir;
    how.incomplete = options.exportIncomplete;
    how.all = options.exportAll;
    auto made = std::make_unique<ObjectExporter>(how);
    std::string error;
    if (!made->Open(error)) {
        ReportError(err, error);
        return false;
    }
    exporter = std::move(made);
    decoder.SetEvents(exporter.get());
    return true;
}

void TellExportNotices(DicomDecoder& decoder, ObjectExporter* exporter, std::FILE* err) {
    if (exporter == nullptr) return;
    std::vector<std::string> notices;
    {
        TcpTracker::Hold guard(decoder);
        notices = exporter->TakeNotices();
    }
    for (const std::string& notice : notices) ReportError(err, notice);
}

bool FinishExport(DicomDecoder& decoder, ObjectExporter* exporter, std::FILE* err) {
    if (exporter == nullptr) return true;
    std::string summary, failure;
    {
        TcpTracker::Hold guard(decoder);
        exporter->Finish();
        decoder.SetEvents(nullptr);
        summary = exporter->Summary();
        failure = exporter->ErrorText();
    }
    TellExportNotices(decoder, exporter, err);
    if (!failure.empty()) ReportError(err, failure);
    ReportError(err, summary);
    return failure.empty();
}

}  // namespace lt
