// What the rows become on standard output: the tab-separated lines, JSON Lines, or the
// statistics table (--format, --stats).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/JsonPrinter.h"
#include "cli/Output.h"
#include "cli/RowPrinter.h"
#include "stats/ResponseStats.h"

namespace lt {

class RowOutput {
public:
    RowOutput(const CliOptions& options, Output& output);

    // Writes (or counts) the rows of a batch and frees them.
    void Print(std::vector<std::unique_ptr<MsgRow>>& rows) {
        Write(rows);
        rows.clear();
    }
    // The same, the rows left as they are.
    void Write(const std::vector<std::unique_ptr<MsgRow>>& rows);
    // The tab-separated output's header line, if nothing has been written yet; nothing otherwise.
    void FinishHeader();
    // Live: the statistics table so far, once --stats-every has passed since the last.
    void Tick();
    // The input has ended: the statistics table (the header line alone without rows).
    void Finish();

private:
    void WriteStats(bool final);

    const CliOptions& options_;
    Output& output_;
    std::optional<RowPrinter> rows_;
    std::optional<JsonPrinter> json_;
    std::optional<ResponseStats> stats_;
    std::chrono::steady_clock::time_point nextStats_;
    bool statsWritten_ = false;
};

}  // namespace lt
