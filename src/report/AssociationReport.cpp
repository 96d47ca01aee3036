/*
 * Builds a one-page HTML report about a single connection from a list of message rows. The rows of
 * that connection are picked out and put in time order, and one pass over them finds the opening
 * row, the errors and the time range. Associations that carried stores for its C-MOVE requests are
 * gathered from the full list. When patient data is left out, the values to remove are collected
 * from the rows of both groups before the first text is written, because the writer scrubs against
 * that set. Both message tables share one set of aliases.
 */
#include "report/AssociationReport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "decoder/Details.h"
#include "report/Html.h"
#include "report/PatientData.h"
#include "vocabulary/ColumnCaptions.h"
#include "vocabulary/TextFormat.h"

namespace lt {

namespace {

// The last entries close the head and open the body, so whatever is written after this array must
// be body content. The nth-child pair selects cells five to eight of a table row; adding or moving
// a column among the first eight changes which cells may wrap.
constexpr std::string_view StyleSheet[] = {
    "<style>",
    "body{font-family:Segoe UI,Arial,sans-serif;color:#1d2733;background:#fff;margin:0;padding:24px;line-height:1.45}",
    "header{border-bottom:3px solid #1f5fa8;padding-bottom:12px;margin-bottom:20px}",
    ".brand{font-weight:700;color:#1f5fa8;letter-spacing:.02em}.brand span{color:#5b6b7c;font-weight:400}",
    "h1{font-size:1.5em;margin:.2em 0 .6em}h2{font-size:1.15em;margin:1.6em 0 .5em;color:#1f5fa8}",
    "h3{font-size:1em;margin:1.2em 0 .3em}",
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:0}dt{color:#5b6b7c}dd{margin:0}",
    ".verdict{font-size:1.1em;font-weight:600;padding:10px 14px;border-radius:6px}",
    ".ok{background:#e7f4ec;color:#145c32}.ko{background:#fbe9e9;color:#9b1c1c}",
    "table{border-collapse:collapse;width:100%;font-size:.86em}th,td{text-align:left;padding:4px 8px;border-bottom:1px "
    "solid #e1e6eb;vertical-align:top}th{background:#f2f5f8}",
    "tr.red td{color:#b42318}tr.gray td{color:#6b7785}tr.faint td{color:#a3adb8}",
    "td:nth-child(n+5):nth-child(-n+8),li,h3,dd,summary,.verdict{overflow-wrap:anywhere}",
    "summary{cursor:pointer;margin:.6em 0 .3em}",
    ".wrap{overflow-x:auto}pre{background:#f6f8fa;border:1px solid #e1e6eb;padding:10px;overflow-x:auto;font-size:."
    "82em;font-family:Consolas,monospace}",
    "pre .bad{color:#b42318}pre .hint{color:#9a6700}",
    "footer{margin-top:32px;padding-top:12px;border-top:1px solid #e1e6eb;color:#5b6b7c;font-size:.85em}",
    "a{color:#1f5fa8}",
    "@media print{body{padding:0}.wrap{overflow:visible}}",
    "</style>",
    "</head>",
    "<body>",
};

// The index is used as it is, so callers pass a Col constant or a loop value below ColCount.
const std::string& Cell(const MsgRow& row, int col) { return row.cols[static_cast<std::size_t>(col)]; }

// A row's time as the report orders it: whole seconds and milliseconds, rounded as the Time
// column shows them, so that rows showing the same time keep the order in which they came. A row
// without time (0, or past what a date can show) has none.
using TimeKey = std::pair<std::int64_t, std::int32_t>;

std::optional<TimeKey> TimeKeyOf(const MsgRow& row) {
    const double t = row.time;
    // Written as !(t > 0) so that NaN is refused along with zero and negative times. The upper
    // limit keeps the later cast to a 64-bit integer in range.
    if (!(t > 0) || t >= 9.2e18) return std::nullopt;
    double whole = std::floor(t);
    // Rounding goes to microseconds first and then half up to milliseconds, which can differ from
    // rounding once: a fraction of 0.0004996 becomes 500 microseconds and then 1 millisecond, not
    // 0.
    const long long micros = std::llround((t - whole) * 1e6);
    long long millis = (micros + 500) / 1000;
    // Rounding can reach a full second: a fraction of 0.9996 gives 1000 milliseconds, which is
    // carried into the seconds. Without the carry the key would compare as earlier than the next
    // whole second.
    if (millis >= 1000) {
        whole += 1;
        millis -= 1000;
    }
    return TimeKey{static_cast<std::int64_t>(whole), static_cast<std::int32_t>(millis)};
}

// A rejected or unanswered request counts as a start too. The report then takes its verdict from
// the problems or the opening row and not from the state of the connection.
bool IsAssociationStart(EventKind event) {
    return event == EventKind::AssociationAccepted || event == EventKind::AssociationRejected ||
           event == EventKind::AssociationUnanswered;
}

// The rows that open a TLS connection's story: all of them but the verdict at its close.
bool IsTlsStart(EventKind event) {
    switch (event) {
        case EventKind::TlsEncrypted:
        case EventKind::TlsExpected:
        case EventKind::TlsNegotiated:
        case EventKind::TlsAlert:
        case EventKind::TlsNotTls:
        case EventKind::TlsCut:
        case EventKind::TlsNotCaptured:
        case EventKind::TlsNoServerHello:
        case EventKind::TlsHandshakeIncomplete:
        case EventKind::TlsRefused: return true;
        default: return false;
    }
}

// Whether `request` is a request that `response` may answer: the same command, sent by the other
// side, and the same message ID when both carry one.
bool MayAnswer(const MsgRow& response, const MsgRow& request) {
    if (request.event != EventKind::DimseRequest) return false;
    // A DICOM response carries its request's command field with the high bit set: C-ECHO-RSP
    // 0x8030 masks to 0x0030, the C-ECHO-RQ. The side is 0 or 1, so 1 - side is the other peer.
    if (request.commandField != (response.commandField & 0x7FFF) || request.side != 1 - response.side) return false;
    // A missing ID on either row does not rule out a match; command and side then decide alone.
    return !response.respondedId || !request.messageId || *response.respondedId == *request.messageId;
}

// Returns an index into `rows`, or -1 when the position is out of range, the row is not a response
// or no earlier request fits. Entries from the position downwards are dereferenced without a
// check, so none of them may be null.
int FindRequest(std::span<const MsgRow* const> rows, int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= rows.size()) return -1;
    const MsgRow& response = *rows[static_cast<std::size_t>(position)];
    if (response.event != EventKind::DimseResponse) return -1;
    // The decoder links a response to the request it answers.
    if (response.requestSeq != 0) {
        for (int i = position - 1; i >= 0; --i) {
            const MsgRow& row = *rows[static_cast<std::size_t>(i)];
            if (row.seq == response.requestSeq) {
                if (MayAnswer(response, row)) return i;
                // The linked row was found but does not fit this response, so the link is dropped
                // and the search below decides.
                break;
            }
        }
    }
    // Without a link (the request was cut, or made before a reset), the nearest earlier request
    // it may answer: several may be outstanding at once, and the message ID tells which one.
    for (int i = position - 1; i >= 0; --i) {
        if (MayAnswer(response, *rows[static_cast<std::size_t>(i)])) return i;
    }
    return -1;
}

// Formats the time to the minute in local time, with the locale's time separator, and returns an
// empty string when the time cannot be converted. tm_year counts from 1900 and tm_mon from 0,
// hence the additions. snprintf cuts an unusually long separator at the end of the buffer.
std::string LocalMinuteText(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    const std::string& sep = LocaleSeparators().time;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d%s%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, sep.c_str(), local.tm_min);
    return text;
}

// Collects the page in one string through chained calls. Raw appends markup unchanged, so text
// taken from rows goes through Esc, Status or Details instead. The patient values are held by
// reference: they must outlive the writer and be complete before the first scrubbed text is asked
// for.
class Writer {
public:
    Writer(bool leaveOut, const PatientValues& values) : leaveOut_(leaveOut), values_(values) {}
    Writer& Raw(std::string_view text) {
        out_.append(text);
        return *this;
    }
    Writer& Esc(std::string_view text) {
        AppendHtmlEscaped(text, out_);
        return *this;
    }
    // A Status text, with the query keys' and the free text's patient values removed when asked.
    Writer& Status(std::string_view text) { return Esc(StatusText(text)); }
    // Returns plain text that is not yet escaped, so the verdict and the table cells can use it
    // and escape it once when they are written. The query keys are scrubbed first, then the
    // collected patient values.
    std::string StatusText(std::string_view text) const {
        return leaveOut_ ? values_.Scrub(ScrubQueryText(text)) : std::string(text);
    }
    Writer& Details(const MsgRow& row) { return Raw(HtmlDetails(row, leaveOut_, &values_)); }
    std::string& Out() { return out_; }

private:
    bool leaveOut_;
    const PatientValues& values_;
    std::string out_;
};

// The result starts with a space so that it can follow a tag name directly; a normal row gets an
// empty string and no attribute.
const char* RowClass(RowKind kind) {
    switch (kind) {
        case RowKind::Info: return " class=\"gray\"";
        case RowKind::Error: return " class=\"red\"";
        case RowKind::Pending: return " class=\"faint\"";
        case RowKind::Normal: break;
    }
    return "";
}

// Writes a message with its details open. The status goes through the scrubbing path, while time
// and command are only escaped.
void Article(Writer& w, const MsgRow& row) {
    w.Raw("<article>\n<h3>").Esc(Cell(row, ColTime)).Raw(" &middot; ").Esc(Cell(row, ColCommand));
    w.Raw(" &middot; ").Status(Cell(row, ColStatus)).Raw("</h3>\n");
    w.Details(row).Raw("\n</article>\n");
}

// The article of a message that went well: closed until the reader opens it.
void CollapsedArticle(Writer& w, const MsgRow& row) {
    w.Raw("<article>\n<details>\n<summary>").Esc(Cell(row, ColTime)).Raw(" &middot; ").Esc(Cell(row, ColCommand));
    // An empty status is left out together with its separator, so the summary does not end in a
    // dangling dot.
    if (!Cell(row, ColStatus).empty()) w.Raw(" &middot; ").Status(Cell(row, ColStatus));
    w.Raw("</summary>\n");
    w.Details(row).Raw("\n</details>\n</article>\n");
}

// The verdict of a row that stands for a whole connection without association, or empty.
std::string ConnectionVerdict(const MsgRow& row) {
    switch (row.event) {
        case EventKind::ConnectionRefused:
        case EventKind::NotDicom: return Cell(row, ColCommand);
        case EventKind::NoAnswer:
        case EventKind::TlsEncrypted: return Cell(row, ColStatus);
        default: return {};
    }
}

// The rows in time order. A row without time keeps its place after the row before it; rows of
// the same time keep the order in which they came.
std::vector<const MsgRow*> InTimeOrder(const std::vector<const MsgRow*>& rows) {
    std::vector<std::pair<TimeKey, const MsgRow*>> keyed;
    keyed.reserve(rows.size());
    // Real keys have seconds of 0 or more, so rows that come before the first timed row get a key
    // that sorts ahead of all of them.
    TimeKey last{-1, 0};
    for (const MsgRow* row : rows) {
        // A row without time inherits the key of the row before it in arrival order. Rows with
        // times 5, none and 3 get the keys 5, 5 and 3, and come out as 3, 5, none.
        last = TimeKeyOf(*row).value_or(last);
        keyed.emplace_back(last, row);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const MsgRow*> ordered;
    ordered.reserve(rows.size());
    for (const auto& [key, row] : keyed) ordered.push_back(row);
    return ordered;
}

// The table of messages of `rows`, one line per row.
void MessagesTable(Writer& w, const std::vector<const MsgRow*>& rows, bool leaveOutPatientData, Aliases& aliases) {
    w.Raw("<div class=\"wrap\"><table>\n<tr>");
    for (int c = ColTime; c < ColCount; ++c) w.Raw("<th>").Raw(ColumnCaptions[static_cast<std::size_t>(c)]).Raw("</th>");
    w.Raw("</tr>\n");
    for (const MsgRow* row : rows) {
        w.Raw("<tr").Raw(RowClass(row->kind)).Raw(">");
        for (int c = ColTime; c < ColCount; ++c) {
            // A copy, so scrubbing and aliasing leave the row itself unchanged. Both work on the
            // plain text, and escaping comes last, because a value that contains an ampersand
            // would no longer match once escaped.
            std::string text = Cell(*row, c);
            if (leaveOutPatientData) {
                if (c == ColStatus) text = w.StatusText(text);
                if (c == ColPatient) text = AliasFor(text, aliases, "PATIENT");
                if (c == ColStudy) text = AliasFor(text, aliases, "STUDY");
            }
            w.Raw("<td>").Esc(text).Raw("</td>");
        }
        w.Raw("</tr>\n");
    }
    w.Raw("</table></div>\n");
}

// The associations other than `connection` that carried the stores of its retrieves (C-MOVE
// sub-associations), each with its rows in time order and the retrieves it served, in the order
// they were first seen.
struct SubAssociation {
    std::string connection;
    std::vector<const MsgRow*> rows;
    std::vector<std::uint16_t> retrieves;  // Message IDs
};

// Works in two passes. The first finds the other connections that have at least one row linked to
// a retrieve of this connection; the second collects every row of those connections, including
// rows without a link such as the opening. The result is in the order in which the connections
// were first seen, and is empty when nothing is linked.
std::vector<SubAssociation> SubAssociationsOf(std::span<const MsgRow* const> rows, std::string_view connection) {
    std::vector<SubAssociation> subs;
    auto find = [&subs](std::string_view conn) {
        return std::find_if(subs.begin(), subs.end(), [conn](const SubAssociation& s) { return s.connection == conn; });
    };
    for (const MsgRow* row : rows) {
        if (row == nullptr || !row->retrieveLinked || row->retrieveConnection == 0) continue;
        const std::string& conn = Cell(*row, ColNum);
        // Stores on the connection itself, as a C-GET makes them, are not a sub-association. The
        // retrieve's connection is a number and is compared as decimal text.
        if (conn == connection || std::to_string(row->retrieveConnection) != connection) continue;
        auto it = find(conn);
        if (it == subs.end()) it = subs.insert(subs.end(), SubAssociation{conn, {}, {}});
        // One association can carry many stores of the same retrieve, so each message ID is listed
        // once.
        if (std::find(it->retrieves.begin(), it->retrieves.end(), row->retrieveMessageId) == it->retrieves.end())
            it->retrieves.push_back(row->retrieveMessageId);
    }
    if (subs.empty()) return subs;
    std::vector<std::vector<const MsgRow*>> arrived(subs.size());
    for (const MsgRow* row : rows) {
        if (row == nullptr) continue;
        const auto it = find(Cell(*row, ColNum));
        if (it != subs.end()) arrived[static_cast<std::size_t>(it - subs.begin())].push_back(row);
    }
    for (std::size_t i = 0; i < subs.size(); ++i) subs[i].rows = InTimeOrder(arrived[i]);
    return subs;
}

// The section of the sub-associations: each one's messages and their details.
void SubAssociationsSection(Writer& w, const std::vector<SubAssociation>& subs, bool leaveOutPatientData,
                            Aliases& aliases) {
    w.Raw("<section>\n<h2>Sub-associations</h2>\n");
    w.Raw("<p>Associations the SCP opened to the move destination for the C-MOVE requests of this "
          "association, and the stores they carried.</p>\n");
    for (const SubAssociation& sub : subs) {
        const MsgRow* head = sub.rows.empty() ? nullptr : sub.rows.front();
        w.Raw("<h3>Connection #").Esc(sub.connection);
        if (head != nullptr) {
            // Source and destination are swapped when the first row was sent by the server, so the
            // line always reads from the side that opened the connection.
            const bool fromServer = head->side == 1;
            w.Raw(" &middot; ").Esc(Cell(*head, fromServer ? ColDest : ColSource)).Raw(" to ");
            w.Esc(Cell(*head, fromServer ? ColSource : ColDest));
        }
        w.Raw("</h3>\n<p>Sub-operations of ");
        for (std::size_t i = 0; i < sub.retrieves.size(); ++i) {
            // Three retrieves 1, 2 and 3 come out as "C-MOVE #1, C-MOVE #2 and C-MOVE #3".
            w.Raw(i == 0 ? "" : (i + 1 == sub.retrieves.size() ? " and " : ", "));
            w.Raw("C-MOVE #").Raw(std::to_string(sub.retrieves[i]));
        }
        w.Raw(".</p>\n");
        MessagesTable(w, sub.rows, leaveOutPatientData, aliases);
        for (const MsgRow* row : sub.rows) {
            if (row->kind == RowKind::Info || row->kind == RowKind::Error)
                Article(w, *row);
            else
                CollapsedArticle(w, *row);
        }
    }
    w.Raw("</section>\n");
}

}  // namespace

// Gives other code the same matching as the report. The position and the result both index
// `reportRows`, whose entries must not be null up to that position.
int FindRequestRow(std::span<const MsgRow* const> reportRows, int position) {
    return FindRequest(reportRows, position);
}

// Uses the current time as the report time; the overload below takes it as a parameter, which
// makes the output repeatable.
std::string BuildAssociationReport(std::span<const MsgRow* const> rows, std::string_view connection,
                                   std::string_view seenOn, bool leaveOutPatientData) {
    return BuildAssociationReport(rows, connection, seenOn, leaveOutPatientData, std::time(nullptr));
}

std::string BuildAssociationReport(std::span<const MsgRow* const> rows, std::string_view connection,
                                   std::string_view seenOn, bool leaveOutPatientData, std::time_t now) {
    std::vector<const MsgRow*> arrived;
    for (const MsgRow* row : rows) {
        // Null entries are dropped here, and the code below relies on it when it dereferences the
        // selected rows.
        if (row != nullptr && Cell(*row, ColNum) == connection) arrived.push_back(row);
    }
    // Diagnosis rows come when their connection ends, with the time of what they diagnose.
    const std::vector<const MsgRow*> selected = InTimeOrder(arrived);

    const MsgRow* opening = nullptr;
    bool association = false;
    std::string connectionVerdict;
    std::vector<const MsgRow*> problems;
    // Diagnosis rows are made late with early times, so the range is taken over all rows.
    const MsgRow* earliest = nullptr;
    const MsgRow* latest = nullptr;
    TimeKey earliestKey;
    TimeKey latestKey;
    // The rows are in time order, so the opening, the connection verdict and the first problem
    // found here are the earliest ones.
    for (const MsgRow* row : selected) {
        const bool associationStart = IsAssociationStart(row->event);
        if (opening == nullptr && (associationStart || IsTlsStart(row->event))) opening = row;
        association = association || associationStart;
        if (connectionVerdict.empty()) connectionVerdict = ConnectionVerdict(*row);
        if (row->kind == RowKind::Error) problems.push_back(row);
        const std::optional<TimeKey> key = TimeKeyOf(*row);
        if (!key) continue;
        // The key is compared only once a row has been stored. On equal times the earliest keeps
        // the first row, while the test for the latest takes the last one.
        if (earliest == nullptr || *key < earliestKey) {
            earliest = row;
            earliestKey = *key;
        }
        if (latest == nullptr || !(*key < latestKey)) {
            latest = row;
            latestKey = *key;
        }
    }
    // When no row has a usable time, the first and last rows stand in. Both pointers are therefore
    // set whenever a head row exists, which the Time line of the header depends on.
    if (earliest == nullptr && !selected.empty()) {
        earliest = selected.front();
        latest = selected.back();
    }
    const MsgRow* head = opening != nullptr ? opening : (selected.empty() ? nullptr : selected.front());
    const std::vector<SubAssociation> subs = SubAssociationsOf(rows, connection);

    // The rows of the sub-associations are noted too, since their status texts and details are
    // printed with the same writer. A value seen in one row can then be removed from another.
    PatientValues values;
    if (leaveOutPatientData) {
        std::vector<std::string> lines;
        auto note = [&](const MsgRow* row) {
            values.Note(Cell(*row, ColPatient), true);
            DetailLines(*row, lines);
            for (const std::string& line : lines) values.NoteDetailsEntry(line);
        };
        for (const MsgRow* row : selected) note(row);
        for (const SubAssociation& sub : subs) {
            for (const MsgRow* row : sub.rows) note(row);
        }
    }
    Writer w(leaveOutPatientData, values);

    // What happened: the connection's fate when no association was tried, else the first
    // problem, else the opening.
    std::string verdict;
    // The connection's own verdict counts only when no association start was seen. If one was, an
    // error row comes before the opening row, so an accepted association with a failed store is
    // headed by the failure.
    if (!association && !connectionVerdict.empty()) {
        verdict = connectionVerdict;
    } else if (!problems.empty()) {
        verdict = Cell(*problems.front(), ColCommand) + ": " + w.StatusText(Cell(*problems.front(), ColStatus));
    } else if (opening != nullptr) {
        verdict = Cell(*opening, ColCommand) + ": " + w.StatusText(Cell(*opening, ColStatus));
    } else if (!selected.empty()) {
        verdict = "The start of the association was not captured.";
    } else {
        verdict = "No rows for this connection.";
    }

    w.Raw("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    w.Raw("<title>DICOM association report #").Esc(connection).Raw("</title>\n");
    for (std::string_view line : StyleSheet) w.Raw(line).Raw("\n");
    w.Raw("<header>\n<div class=\"brand\">Velmarkenso <span>Linnavo Trace</span></div>\n"
          "<h1>DICOM association report</h1>\n<dl>\n");
    w.Raw("<dt>Connection</dt><dd>#").Esc(connection).Raw("</dd>\n");
    if (head != nullptr) {
        // The requestor is the TCP client, also when the head row was sent by the server.
        const bool fromServer = head->side == 1;
        w.Raw("<dt>Requestor</dt><dd>").Esc(Cell(*head, fromServer ? ColDest : ColSource)).Raw("</dd>\n");
        w.Raw("<dt>Acceptor</dt><dd>").Esc(Cell(*head, fromServer ? ColSource : ColDest)).Raw("</dd>\n");
        w.Raw("<dt>Time</dt><dd>").Esc(Cell(*earliest, ColTime)).Raw(" to ").Esc(Cell(*latest, ColTime));
        w.Raw("</dd>\n");
    }
    w.Raw("<dt>Seen on</dt><dd>").Esc(seenOn).Raw("</dd>\n");
    w.Raw("<dt>Report</dt><dd>").Esc(LocalMinuteText(now)).Raw("</dd>\n");
    w.Raw("<dt>Patient data</dt><dd>").Raw(leaveOutPatientData ? "left out" : "included").Raw("</dd>\n");
    w.Raw("</dl>\n</header>\n");

    w.Raw("<section>\n<h2>Result</h2>\n");
    // The colour follows the error rows alone, not the wording of the verdict.
    w.Raw("<p class=\"verdict ").Raw(problems.empty() ? "ok" : "ko").Raw("\">").Esc(verdict).Raw("</p>\n");
    if (!problems.empty()) {
        w.Raw("<p>").Raw(std::to_string(problems.size())).Raw(problems.size() == 1 ? " problem:" : " problems:");
        w.Raw("</p>\n<ul>\n");
        for (const MsgRow* row : problems) {
            w.Raw("<li>").Esc(Cell(*row, ColTime)).Raw(" &middot; ").Esc(Cell(*row, ColCommand));
            w.Raw(" &middot; ").Status(Cell(*row, ColStatus)).Raw("</li>\n");
        }
        w.Raw("</ul>\n");
    } else {
        w.Raw("<p>No problems were seen in this connection.</p>\n");
    }
    w.Raw("</section>\n");

    w.Raw("<section>\n<h2>Messages</h2>\n");
    // Declared outside the table call because the section of the sub-associations uses the same
    // set further down.
    Aliases aliases;
    MessagesTable(w, selected, leaveOutPatientData, aliases);
    w.Raw("</section>\n");

    w.Raw("<section>\n<h2>Details</h2>\n");
    // A failed response's request is shown open right before it, and not again on its own.
    std::vector<int> requestOf(selected.size(), -1);
    std::vector<bool> shownWithResponse(selected.size(), false);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (selected[i]->kind != RowKind::Error) continue;
        requestOf[i] = FindRequest(selected, static_cast<int>(i));
        if (requestOf[i] >= 0) shownWithResponse[static_cast<std::size_t>(requestOf[i])] = true;
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const MsgRow& row = *selected[i];
        if (row.kind != RowKind::Info && row.kind != RowKind::Error) {
            // Only a row that would be collapsed is skipped; a request that is itself an Info or
            // Error row still gets its own article.
            if (!shownWithResponse[i]) CollapsedArticle(w, row);
            continue;
        }
        if (requestOf[i] >= 0) {
            const MsgRow& rq = *selected[static_cast<std::size_t>(requestOf[i])];
            w.Raw("<article>\n<h3>").Esc(Cell(rq, ColTime)).Raw(" &middot; ").Esc(Cell(rq, ColCommand));
            w.Raw(" (the request of the failed response below)</h3>\n");
            w.Details(rq).Raw("\n</article>\n");
        }
        Article(w, row);
    }
    w.Raw("</section>\n");
    if (!subs.empty()) SubAssociationsSection(w, subs, leaveOutPatientData, aliases);

    // The link text is the address without its scheme: the search finds the colon, and adding 3
    // steps over the "://". The address must contain that separator for the cut to fall in the
    // right place.
    w.Raw("<footer>Generated by <strong>Velmarkenso Linnavo Trace</strong>, the free DICOM traffic analyzer "
          "&middot; <a href=\"")
        .Esc(MakerWebAddress)
        .Raw("\">")
        .Esc(MakerWebAddress.substr(MakerWebAddress.find("://") + 3))
        .Raw("</a></footer>\n</body>\n</html>\n");
    // Out() returns a reference to the writer's string, so without the move the whole page would
    // be copied.
    return std::move(w.Out());
}

}  // namespace lt
