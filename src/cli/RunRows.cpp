#include "cli/Run.h"

#include <memory>
#include <vector>

#include "cli/Output.h"
#include "cli/ReadRows.h"
#include "cli/RowOutput.h"

namespace lt {

int RunRows(const CliOptions& options, std::FILE* out, std::FILE* err) {
    DicomDecoder decoder;
    if (!ApplyCaptureFilter(decoder, options, err)) return 2;

    DiagLogTarget diagLogTarget;
    if (!OpenDiagLog(options, err)) return 1;

    Output output(out);
    RowOutput printer(options, output);
    // Rows are written as they are made and then freed.
    const std::string errorText = ReadFileRows(decoder, options.file, [&](std::vector<std::unique_ptr<MsgRow>>& rows) {
        printer.Print(rows);
        return !output.Failed();
    });
    if (!errorText.empty()) {
        ReportError(err, errorText);
        return 1;
    }
    printer.FinishHeader();
    printer.Finish();

    if (output.Failed()) {
        ReportError(err, output.ErrorText());
        return 1;
    }
    return 0;
}

}  // namespace lt
