/*
 * Turns statistics lines into tab-separated text or JSON Lines. Both forms get their columns from
 * FieldsOf, which pairs each value with a caption for the table and a key for JSON, so a column
 * added there appears in both. The values carry their type, and each writer decides how to show
 * it, above all a missing one: an empty field in the table, null in JSON.
 */
#include "cli/StatsPrinter.h"

#include <optional>
#include <string_view>

#include "cli/JsonText.h"
#include "vocabulary/WireText.h"

namespace lt {

namespace {

// The "MB" columns count in units of 1,048,576 bytes: 5,242,880 bytes are shown as 5.000.
constexpr double BytesPerMiB = 1'048'576.0;

// One value of a line: a text, a whole number, a fixed-point number, or nothing.
struct Value {
    // The helpers below fill these members by position, so a change of their order must be made
    // there too. Only the member that `type` selects is read.
    enum Type { Text, Whole, Fixed, None } type = None;
    std::string text;
    std::int64_t whole = 0;
    double fixed = 0;
    int decimals = 3;
};

Value TextValue(std::string text) { return Value{Value::Text, std::move(text)}; }
Value WholeValue(std::int64_t v) { return Value{Value::Whole, {}, v}; }
Value FixedValue(double v, int decimals = 3) { return Value{Value::Fixed, {}, 0, v, decimals}; }
Value NoValue() { return Value{}; }

// The caption and key are views of string literals in FieldsOf, so they outlive the vector that
// holds them.
struct Field {
    std::string_view caption;
    std::string_view key;
    Value value;
};

// The fields of one line, in column order: the grouping's keys, then the measures.
std::vector<Field> FieldsOf(StatsBy by, const StatsLine& l) {
    std::vector<Field> f;
    // Which fields are added may depend on `by` alone, never on the contents of `l`: the header is
    // made from an empty line and must have the same columns as the rows. A value that is missing
    // still takes its place through NoValue().
    if (by == StatsBy::Association) {
        f.push_back({"#", "conn", WholeValue(l.connection)});
    }
    if (by == StatsBy::Request || by == StatsBy::Peer || by == StatsBy::Association) {
        f.push_back({"Calling AE", "calling_ae", TextValue(l.callingAe)});
        f.push_back({"Called AE", "called_ae", TextValue(l.calledAe)});
    }
    if (by == StatsBy::Request || by == StatsBy::Command) f.push_back({"Command", "command", TextValue(l.command)});
    if (by == StatsBy::Request || by == StatsBy::Sop) {
        f.push_back({"SOP Class", "sop_class", TextValue(l.sopClass)});
        f.push_back({"SOP Class UID", "sop_class_uid", l.sopClassUid.empty() ? NoValue() : TextValue(l.sopClassUid)});
    }
    if (by == StatsBy::Association) {
        const std::string start = IsoTimeText(l.startTime);
        f.push_back({"Start", "start", start.empty() ? NoValue() : TextValue(start)});
        f.push_back({"Duration s", "duration_s", FixedValue(l.durationSeconds)});
        f.push_back({"Messages", "messages", WholeValue(static_cast<std::int64_t>(l.messages))});
        f.push_back({"Active s", "active_s", FixedValue(l.activeSeconds)});
        f.push_back({"Idle s", "idle_s", FixedValue(l.idleSeconds)});
        f.push_back({"Stalled s", "stalled_s", l.stalledSeconds ? FixedValue(*l.stalledSeconds) : NoValue()});
        f.push_back({"Retransmissions", "retransmissions",
                     l.retransmissions ? WholeValue(static_cast<std::int64_t>(*l.retransmissions)) : NoValue()});
        f.push_back({"Outcome", "outcome", TextValue(l.outcome)});
    }
    // Without a timed response the percentiles do not exist; they are left out rather than shown
    // as 0.000, which would read as a measured time.
    const bool timed = l.timed > 0;
    f.push_back({"Count", "count", WholeValue(static_cast<std::int64_t>(l.count))});
    f.push_back({"Failed", "failed", WholeValue(static_cast<std::int64_t>(l.failed))});
    f.push_back({"Median ms", "median_ms", timed ? FixedValue(l.medianMs) : NoValue()});
    f.push_back({"P95 ms", "p95_ms", timed ? FixedValue(l.p95Ms) : NoValue()});
    f.push_back({"P99 ms", "p99_ms", timed ? FixedValue(l.p99Ms) : NoValue()});
    f.push_back({"Max ms", "max_ms", timed ? FixedValue(l.maxMs) : NoValue()});
    f.push_back({"Data MB", "data_mb", FixedValue(static_cast<double>(l.dataBytes) / BytesPerMiB)});
    // The rate has two decimals, where the other fixed-point fields use the default of three.
    f.push_back({"Median MB/s", "median_mb_s", l.medianRate ? FixedValue(*l.medianRate, 2) : NoValue()});
    // Row 0 stands for no slowest row.
    f.push_back({"Slowest row", "slowest_row",
                 l.slowestRow != 0 ? WholeValue(static_cast<std::int64_t>(l.slowestRow)) : NoValue()});
    return f;
}

}  // namespace

std::string StatsTsv(StatsBy by, const std::vector<StatsLine>& lines) {
    std::string out;
    bool first = true;
    // A default StatsLine is enough here, since only the captions are used. The header is
    // therefore written even when `lines` is empty.
    for (const Field& field : FieldsOf(by, StatsLine{})) {
        if (!first) out += '\t';
        first = false;
        out += field.caption;
    }
    out += '\n';
    for (const StatsLine& line : lines) {
        first = true;
        for (const Field& field : FieldsOf(by, line)) {
            if (!first) out += '\t';
            first = false;
            // A value of type None matches no branch below and leaves the field empty between its
            // tabs.
            const Value& v = field.value;
            // Texts are wire text already; the gate keeps any tab or line break out of the fields.
            if (v.type == Value::Text) AppendSafeText(v.text, out);
            else if (v.type == Value::Whole) AppendJsonNumber(out, v.whole);
            else if (v.type == Value::Fixed) AppendJsonFixed(out, v.fixed, v.decimals);
        }
        out += '\n';
    }
    return out;
}

std::string StatsJson(StatsBy by, const std::vector<StatsLine>& lines, bool final) {
    std::string out;
    for (const StatsLine& line : lines) {
        out += '{';
        for (const Field& field : FieldsOf(by, line)) {
            AppendJsonString(out, field.key);
            out += ':';
            const Value& v = field.value;
            if (v.type == Value::Text) AppendJsonString(out, v.text);
            else if (v.type == Value::Whole) AppendJsonNumber(out, v.whole);
            else if (v.type == Value::Fixed) AppendJsonFixed(out, v.fixed, v.decimals);
            else out += "null";
            // A comma can follow every field without a check for the last one, because "final"
            // always closes the object.
            out += ',';
        }
        out += "\"final\":";
        out += final ? "true" : "false";
        out += "}\n";
    }
    return out;
}

}  // namespace lt
