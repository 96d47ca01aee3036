/*
 * Reads the file once, keeping the rows of the requested connection and of the associations linked
 * to its retrieves, then builds the report and writes it. The row callback decides during the read
 * what to keep, because the rows not moved out of a batch are freed with it. The report is built
 * only after the read ended without error and at least one row was kept.
 */
#include "cli/Run.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

    // Every row of the connection is kept, in the order made, and those of the associations that
    // carried the stores of its C-MOVEs. An association is held from its opening to its first
    // message, which tells whether it is one of those; the other rows are freed as they come.
    std::vector<std::unique_ptr<MsgRow>> kept;
    std::unordered_map<std::string, std::vector<std::unique_ptr<MsgRow>>> opened;
    std::unordered_set<std::string> subAssociations;
    const std::string errorText = ReadFileRows(session, options.file, [&](std::vector<std::unique_ptr<MsgRow>>& rows) {
        for (std::unique_ptr<MsgRow>& row : rows) {
            const std::string& connection = row->cols[ColNum];
            if (connection == options.report) {
                kept.push_back(std::move(row));
                continue;
            }
            // Looked up before the link test, because that test may move the held rows to `kept`
            // and erase the entry. `held` is then invalid, but the connection is in
            // subAssociations by that point, so the branch below that tests it first never touches
            // `held`.
            const auto held = opened.find(connection);
            // For report "5", a row of connection "7" with retrieveConnection 5 marks "7" as
            // linked. The insert succeeds only the first time, so the early rows move once, ahead
            // of this row.
            if (row->retrieveLinked && row->retrieveConnection != 0 &&
                std::to_string(row->retrieveConnection) == options.report && subAssociations.insert(connection).second &&
                held != opened.end()) {
                for (std::unique_ptr<MsgRow>& early : held->second) kept.push_back(std::move(early));
                opened.erase(held);
            }
            if (subAssociations.count(connection) != 0) {
                kept.push_back(std::move(row));
            } else if (row->event == EventKind::AssociationAccepted && held == opened.end()) {
                opened[connection].push_back(std::move(row));
            } else if (held != opened.end()) {
                // The first message without a link, or the end of the association, drops what was
                // held; this row is freed with the batch.
                if (row->event == EventKind::DimseRequest || row->event == EventKind::DimseResponse ||
                    row->event == EventKind::AssociationReleased || row->event == EventKind::AssociationAborted ||
                    row->event == EventKind::AssociationCut)
                    opened.erase(held);
                else
                    held->second.push_back(std::move(row));
            }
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
