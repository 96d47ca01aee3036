#include "cli/RowOutput.h"

#include "cli/StatsPrinter.h"

namespace lt {

RowOutput::RowOutput(const CliOptions& options, Output& output) : options_(options), output_(output) {
    if (options.stats) {
        StatsBy by = StatsBy::Request;
        ParseStatsBy(options.statsBy, by);  // checked with the options
        stats_.emplace(by);
        nextStats_ = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options.statsEvery));
    } else if (options.format == "json") {
        json_.emplace(options, output);
    } else {
        rows_.emplace(options, output);
    }
}

void RowOutput::Write(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    if (rows_) {
        rows_->Write(rows);
    } else if (json_) {
        json_->Write(rows);
    } else {
        for (const auto& row : rows) stats_->Add(*row);
    }
}

void RowOutput::FinishHeader() {
    if (rows_) rows_->FinishHeader();
}

void RowOutput::Tick() {
    if (!stats_ || options_.statsEvery <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextStats_) return;
    const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.statsEvery));
    while (nextStats_ <= now) nextStats_ += every;
    WriteStats(false);
}

void RowOutput::Finish() {
    if (stats_) WriteStats(true);
}

void RowOutput::WriteStats(bool final) {
    const std::vector<StatsLine> lines = stats_->Lines(final);
    if (options_.format == "json") {
        if (!lines.empty()) output_.Write(StatsJson(stats_->By(), lines, final));
        return;
    }
    // Tables after the first are set apart by an empty line.
    std::string text = statsWritten_ ? "\n" : "";
    text += StatsTsv(stats_->By(), lines);
    statsWritten_ = true;
    output_.Write(text);
}

}  // namespace lt
