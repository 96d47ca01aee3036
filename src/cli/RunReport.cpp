#include "cli/Run.h"

#include <memory>
#include <vector>

#include "cli/Output.h"
#include "cli/ReadRows.h"
#include "report/AssociationReport.h"
#include "report/ReportFile.h"

namespace lt {

int RunReport(const CliOptions& options, std::FILE* err) {
    SessionDriver session;
    DicomDecoder& decoder = session.decoder;
    if (!ApplyCaptureFilter(decoder, options, err)) return 2;

    DiagLogTarget diagLogTarget;
    if (!OpenDiagLog(options, err)) return 1;

    // Every row of the connection is kept, in the order made; the others are freed as they come.
    std::vector<std::unique_ptr<MsgRow>> kept;
    const std::string errorText = ReadFileRows(session, options.file, [&](std::vector<std::unique_ptr<MsgRow>>& rows) {
        for (std::unique_ptr<MsgRow>& row : rows) {
            if (row->cols[ColNum] == options.report) kept.push_back(std::move(row));
        }
        rows.clear();
        return true;
    });
    if (!errorText.empty()) {
        ReportError(err, errorText);
        return 1;
    }
    if (kept.empty()) {
        ReportError(err, "Connection " + options.report + " has no rows in " + options.file);
        return 1;
    }

    const std::vector<const MsgRow*> rows = RowViews(kept);
    const std::string document =
        BuildAssociationReport(rows, options.report, SeenOnText(true, options.file), options.noPatientData);
    std::string error;
    if (!WriteReportFile(options.output, document, error)) {
        ReportError(err, std::string(ReportSaveFailedText) + error);
        return 1;
    }
    return 0;
}

}  // namespace lt
