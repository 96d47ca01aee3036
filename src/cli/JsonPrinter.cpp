#include "cli/JsonPrinter.h"

#include "cli/JsonText.h"
#include "decoder/Details.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"

namespace lt {

namespace {

void AppendEndpoint(std::string& out, const RowEndpoint& e) {
    out += "{\"ip\":\"";
    AppendAddress(out, e.ip);
    out += '"';
    out += ",\"port\":";
    AppendJsonNumber(out, static_cast<std::uint64_t>(e.port));
    if (!e.ae.empty()) {
        out += ",\"ae\":";
        AppendJsonString(out, e.ae);
    }
    out += '}';
}

void AppendOptional(std::string& out, const std::optional<std::uint16_t>& value) {
    if (value)
        AppendJsonNumber(out, static_cast<std::uint64_t>(*value));
    else
        out += "null";
}

}  // namespace

void AppendJsonRow(std::string& out, const MsgRow& row, bool details, std::vector<std::string>& lines,
                   std::vector<std::string>& split) {
    out += "{\"row\":";
    AppendJsonNumber(out, row.seq);
    out += ",\"time\":\"";
    if (!AppendIsoTime(out, row.time)) {
        out.pop_back();
        out += "null";
    } else {
        out += '"';
    }
    out += ",\"conn\":";
    AppendJsonNumber(out, static_cast<std::int64_t>(row.connection));
    out += ",\"level\":";
    AppendJsonString(out, LevelWord(row.kind));
    out += ",\"kind\":";
    AppendJsonString(out, EventKindId(row.event));
    out += ",\"source\":";
    AppendEndpoint(out, row.source);
    out += ",\"destination\":";
    AppendEndpoint(out, row.destination);
    out += ",\"command\":";
    AppendJsonString(out, row.cols[ColCommand]);
    out += ",\"status\":";
    AppendJsonString(out, row.cols[ColStatus]);
    out += ",\"status_code\":";
    if (row.hasStatus)
        AppendJsonNumber(out, static_cast<std::uint64_t>(row.status));
    else
        out += "null";
    out += ",\"sop_class\":";
    AppendJsonString(out, row.cols[ColSopClass]);
    out += ",\"sop_class_uid\":";
    if (row.sopClassUid.empty())
        out += "null";
    else
        AppendJsonString(out, row.sopClassUid);
    out += ",\"patient\":";
    AppendJsonString(out, row.cols[ColPatient]);
    out += ",\"study\":";
    AppendJsonString(out, row.cols[ColStudy]);
    out += ",\"size_bytes\":";
    if (row.hasDataSet)
        AppendJsonNumber(out, row.dataSetLength);
    else
        out += "null";
    out += ",\"duration_ms\":";
    if (row.duration)
        AppendJsonFixed(out, *row.duration * 1000, 3);
    else
        out += "null";
    out += ",\"message_id\":";
    AppendOptional(out, row.messageId);
    out += ",\"responded_id\":";
    AppendOptional(out, row.respondedId);
    // A store sub-operation's C-MOVE or C-GET: its connection is null when the retrieve's
    // association was not captured.
    out += ",\"retrieve\":";
    if (row.retrieveLinked) {
        out += "{\"connection\":";
        if (row.retrieveConnection > 0)
            AppendJsonNumber(out, static_cast<std::int64_t>(row.retrieveConnection));
        else
            out += "null";
        out += ",\"message_id\":";
        AppendJsonNumber(out, static_cast<std::uint64_t>(row.retrieveMessageId));
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"transfer_syntax_guessed\":";
    out += row.syntaxGuessed ? "true" : "false";
    out += ",\"compressed_pixel_data_unidentified\":";
    out += row.encapsulatedGuess ? "true" : "false";
    if (details) {
        out += ",\"details\":[";
        DetailLines(row, lines);
        bool first = true;
        for (const std::string& entry : lines) {
            // A dump entry of a sequence holds its nested lines after line ends: one string each.
            split.clear();
            AppendTextLines(entry, split);
            if (split.empty()) split.emplace_back();
            for (const std::string& line : split) {
                if (!first) out += ',';
                first = false;
                AppendJsonString(out, line);
            }
        }
        out += ']';
    }
    out += '}';
}

JsonPrinter::JsonPrinter(const CliOptions& options, Output& output)
    : output_(output),
      errorsOnly_(options.errorsOnly),
      details_(options.details),
      searchFilter_(SearchFilterOf(options.search)) {}

void JsonPrinter::Write(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    text_.clear();
    for (const auto& row : rows) {
        if (!RowPasses(*row, errorsOnly_, searchFilter_)) continue;
        AppendJsonRow(text_, *row, details_, lines_, split_);
        text_ += '\n';
    }
    if (!text_.empty()) output_.Write(text_);
}

}  // namespace lt
