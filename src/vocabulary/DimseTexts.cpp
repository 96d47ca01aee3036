/*
 * Turns numeric DIMSE and association codes into English text by looking them up in constant
 * tables. Commands and statuses are found by binary search in sorted tables, the shorter tables by
 * a scan or by index. A code without an entry still yields text: its class by first hex digit, a
 * general word, or its numbers. Nothing here changes after start, so the functions share no
 * mutable state.
 */
#include "vocabulary/DimseTexts.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/Text.h"
#include "vocabulary/CommandFields.h"

namespace lt {
namespace {

// Holds request fields only; CommandName strips the response bit before the search and adds the
// suffix itself.
struct CommandRow {
    std::uint16_t field;
    std::string_view name;
};

// Sorted by field.
constexpr CommandRow commandRows[] = {
    {CStoreRq, "C-STORE"},
    {CGetRq, "C-GET"},
    {CFindRq, "C-FIND"},
    {CMoveRq, "C-MOVE"},
    {CEchoRq, "C-ECHO"},
    {NEventReportRq, "N-EVENT-REPORT"},
    {NGetRq, "N-GET"},
    {NSetRq, "N-SET"},
    {NActionRq, "N-ACTION"},
    {NCreateRq, "N-CREATE"},
    {NDeleteRq, "N-DELETE"},
};

// Which commands a status row applies to; rows of one status are tried in order.
enum class For : std::uint8_t { Any, Store, GetOrMove };

// A status may have several rows. The first one that applies wins, so a row for certain commands
// must stand before the For::Any row of the same status, which would otherwise hide it.
struct StatusRow {
    std::uint16_t status;
    For when;
    std::string_view text;
};

// Sorted by status.
constexpr StatusRow statusRows[] = {
    {0x0000, For::Any, "Success"},
    {0x0001, For::Any, "Warning: requested optional attributes not supported"},
    {0x0105, For::Any, "Failure: no such attribute"},
    {0x0106, For::Any, "Failure: invalid attribute value"},
    {0x0107, For::Any, "Warning: attribute list error"},
    {0x0110, For::Any, "Failure: processing failure"},
    {0x0111, For::Any, "Failure: duplicate SOP Instance"},
    {0x0112, For::Any, "Failure: no such SOP Instance"},
    {0x0113, For::Any, "Failure: no such event type"},
    {0x0114, For::Any, "Failure: no such argument"},
    {0x0115, For::Any, "Failure: invalid argument value"},
    {0x0116, For::Any, "Warning: attribute value out of range"},
    {0x0117, For::Any, "Failure: invalid object instance"},
    {0x0118, For::Any, "Failure: no such SOP Class"},
    {0x0119, For::Any, "Failure: class-instance conflict"},
    {0x0120, For::Any, "Failure: missing attribute"},
    {0x0121, For::Any, "Failure: missing attribute value"},
    {0x0122, For::Any, "Refused: SOP Class not supported"},
    {0x0123, For::Any, "Failure: no such action type"},
    {0x0124, For::Any, "Refused: not authorized"},
    {0x0210, For::Any, "Failure: duplicate invocation"},
    {0x0211, For::Any, "Failure: unrecognized operation"},
    {0x0212, For::Any, "Failure: mistyped argument"},
    {0x0213, For::Any, "Failure: resource limitation"},
    {0xA700, For::Any, "Refused: out of resources"},
    {0xA701, For::Any, "Refused: out of resources, unable to calculate number of matches"},
    {0xA702, For::Any, "Refused: out of resources, unable to perform sub-operations"},
    {0xA801, For::Any, "Refused: move destination unknown"},
    {0xA900, For::Store, "Error: data set does not match SOP Class"},
    {0xA900, For::Any, "Failed: identifier does not match SOP Class"},
    {0xB000, For::GetOrMove, "Warning: sub-operations complete, one or more failures"},
    {0xB000, For::Any, "Warning: coercion of data elements"},
    {0xB006, For::Any, "Warning: elements discarded"},
    {0xB007, For::Any, "Warning: data set does not match SOP Class"},
    {0xFE00, For::Any, "Cancel"},
    {0xFF00, For::Any, "Pending"},
    {0xFF01, For::Any, "Pending, optional keys not supported"},
};

// Scanned from the top, so here too the row for C-STORE has to precede the For::Any row of the
// same digit.
struct StatusRangeRow {
    std::uint8_t highNibble;
    For when;
    std::string_view text;
};

// Statuses without a row of their own, by their first hex digit.
constexpr StatusRangeRow statusRangeRows[] = {
    {0xA, For::Store, "Refused: out of resources"},
    {0xA, For::Any, "Failed"},
    {0xB, For::Any, "Warning"},
    {0xC, For::Store, "Error: cannot understand"},
    {0xC, For::Any, "Failed: unable to process"},
};

// The binary search in CommandName needs this order; a row added in the wrong place stops the
// build instead of making lookups miss.
static_assert(std::is_sorted(std::begin(commandRows), std::end(commandRows),
                             [](const CommandRow& a, const CommandRow& b) { return a.field < b.field; }));
// Compares statuses only. Rows of equal status pass in either order, so putting the specific row
// first is left to whoever edits the table.
static_assert(std::is_sorted(std::begin(statusRows), std::end(statusRows),
                             [](const StatusRow& a, const StatusRow& b) { return a.status < b.status; }));

// Expects a request field: a response field such as 0x8001 would not equal CStoreRq, so StatusText
// removes the response bit first.
bool Applies(For when, std::uint16_t command) {
    switch (when) {
    case For::Any: return true;
    case For::Store: return command == CStoreRq;
    case For::GetOrMove: return command == CGetRq || command == CMoveRq;
    }
    return false;
}

// A reason has a meaning only together with its source: reason 2 is a different text for sources
// 1, 2 and 3.
struct RejectRow {
    std::uint8_t source;
    std::uint8_t reason;
    std::string_view text;
};

// Sorted by source, then reason.
constexpr RejectRow rejectRows[] = {
    {1, 1, "no reason given"},
    {1, 2, "application context name not supported"},
    {1, 3, "calling AE title not recognized"},
    {1, 7, "called AE title not recognized"},
    {2, 1, "no reason given (ACSE)"},
    {2, 2, "protocol version not supported"},
    {3, 1, "temporary congestion"},
    {3, 2, "local limit exceeded"},
};

// Provider abort reasons 0 to 6; 3 has no text of its own.
constexpr std::string_view providerAbortReasons[] = {
    "reason not specified",
    "unrecognized PDU",
    "unexpected PDU",
    "",
    "unrecognized PDU parameter",
    "unexpected PDU parameter",
    "invalid PDU parameter value",
};

// The result value is the index, so the order of these texts is their meaning.
constexpr std::string_view pcResults[] = {
    "accepted",
    "rejected by the user",
    "rejected, no reason",
    "rejected, abstract syntax not supported",
    "rejected, transfer syntaxes not supported",
};

}  // namespace

// The field without its response bit selects the name, the bit selects the suffix: 0x8020 finds
// 0x0020 and gives "C-FIND-RSP". An unknown field is printed as it came, response bit included.
std::string CommandName(std::uint16_t commandField) {
    const auto base = RequestField(commandField);
    // Not in the table, so that it is answered before a suffix is chosen.
    if (base == CCancelRq) return "C-CANCEL-RQ";
    auto it = std::lower_bound(std::begin(commandRows), std::end(commandRows), base,
                               [](const CommandRow& r, std::uint16_t f) { return r.field < f; });
    // lower_bound yields the first row not below the field, which need not be equal: 0x0002 lands
    // on C-GET, 0x0010, and must be turned down here.
    if (it == std::end(commandRows) || it->field != base) return "Command 0x" + Hex4(commandField);
    std::string s(it->name);
    s += IsResponse(commandField) ? "-RSP" : "-RQ";
    return s;
}

// Decides from the code alone, apart from the texts in statusRows: a new warning row there outside
// the B range also needs its code added here. Codes not named here are failures, unknown ones
// included.
StatusKind StatusClass(std::uint16_t status) {
    if (status == 0x0000) return StatusSuccess;
    if (status == 0xFF00 || status == 0xFF01) return StatusPending;
    if (status == 0xFE00) return StatusCancel;
    if (status == 0x0001 || status == 0x0107 || status == 0x0116 ||
        (status >= 0xB000 && status <= 0xBFFF))
        return StatusWarning;
    return StatusFailure;
}

// Tries the exact status first, then its first hex digit, then plain "Failure". A900 on a C-STORE
// response, 0x8001, takes the store row; on a C-FIND response it falls through to "Failed:
// identifier does not match SOP Class".
std::string StatusText(std::uint16_t status, std::uint16_t commandField) {
    const auto command = RequestField(commandField);
    std::string s = Hex4(status) + ' ';
    auto it = std::lower_bound(std::begin(statusRows), std::end(statusRows), status,
                               [](const StatusRow& r, std::uint16_t v) { return r.status < v; });
    // The search stops at the first of the rows with this status, so walking on while the status
    // is equal visits them all in table order.
    for (; it != std::end(statusRows) && it->status == status; ++it)
        if (Applies(it->when, command)) return s += it->text;
    // The top four bits: A7FF gives 0xA, which reads "Refused: out of resources" for C-STORE and
    // "Failed" for C-MOVE. A status such as 0300 has no range row and ends at "Failure".
    const auto nibble = static_cast<std::uint8_t>(status >> 12);
    for (const auto& r : statusRangeRows)
        if (r.highNibble == nibble && Applies(r.when, command)) return s += r.text;
    return s += "Failure";
}

// Only result 2 is called transient; other values read as permanent. A pair without a row keeps
// its numbers: source 1 with reason 5 ends in "source 1, reason 5".
std::string RejectText(std::uint8_t result, std::uint8_t source, std::uint8_t reason) {
    std::string s = result == 2 ? "Rejected (transient): " : "Rejected (permanent): ";
    for (const auto& r : rejectRows)
        if (r.source == source && r.reason == reason) return s += r.text;
    return s + "source " + std::to_string(source) + ", reason " + std::to_string(reason);
}

// The reason is ignored for source 0 and looked up for source 2 only. The bounds test has to come
// before the index. Reason 3, or 7 and above, falls through to the numbers, as do other sources.
std::string AbortText(std::uint8_t source, std::uint8_t reason) {
    if (source == 0) return "Aborted by the service user";
    if (source == 2 && reason < std::size(providerAbortReasons) && !providerAbortReasons[reason].empty())
        return "Aborted by the service provider: " + std::string(providerAbortReasons[reason]);
    return "Aborted, source " + std::to_string(source) + ", reason " + std::to_string(reason);
}

// Values past the table, from 5 on, are given as a number: "result 5".
std::string PcResultText(std::uint8_t result) {
    if (result < std::size(pcResults)) return std::string(pcResults[result]);
    return "result " + std::to_string(result);
}

}  // namespace lt
