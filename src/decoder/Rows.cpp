// Row creation and hand-over.
#include "decoder/DicomDecoder.h"

#include <array>
#include <cstring>

#include "base/Contained.h"
#include "packet/Packet.h"
#include "vocabulary/TextFormat.h"

namespace lt {

// The switch has no default, so a compiler that checks enum switches can point out a kind without
// a case; a value outside the enum reaches the last return and gives "none". Some identifiers say
// more than their enumerator, such as TlsNotTls giving "tls-server-not-tls", so none can be
// derived from the name. The views point to string literals and stay valid for the whole run.
std::string_view EventKindId(EventKind kind) {
    switch (kind) {
        case EventKind::None: return "none";
        case EventKind::AssociationAccepted: return "association-accepted";
        case EventKind::AssociationRejected: return "association-rejected";
        case EventKind::AssociationReleased: return "association-released";
        case EventKind::AssociationAborted: return "association-aborted";
        case EventKind::DimseRequest: return "dimse-request";
        case EventKind::DimseResponse: return "dimse-response";
        case EventKind::ConnectionRefused: return "connection-refused";
        case EventKind::NoAnswer: return "no-answer";
        case EventKind::AssociationUnanswered: return "association-unanswered";
        case EventKind::AssociationCut: return "association-cut";
        case EventKind::ReleaseUnanswered: return "release-unanswered";
        case EventKind::ReleaseAfterRelease: return "release-after-release";
        case EventKind::NoFinalResponse: return "no-final-response";
        case EventKind::ZeroWindow: return "zero-window";
        case EventKind::CaptureLoss: return "capture-loss";
        case EventKind::NotDicom: return "not-dicom";
        case EventKind::TlsEncrypted: return "tls-encrypted";
        case EventKind::TlsExpected: return "tls-expected";
        case EventKind::TlsNegotiated: return "tls-negotiated";
        case EventKind::TlsAlert: return "tls-alert";
        case EventKind::TlsNotTls: return "tls-server-not-tls";
        case EventKind::TlsCut: return "tls-cut";
        case EventKind::TlsNotCaptured: return "tls-negotiation-not-captured";
        case EventKind::TlsNoServerHello: return "tls-no-server-hello";
        case EventKind::TlsHandshakeIncomplete: return "tls-handshake-incomplete";
        case EventKind::TlsRefused: return "tls-refused-after-handshake";
        case EventKind::TlsClosed: return "tls-closed";
    }
    return "none";
}

namespace {

// The longest text a spare row keeps the room of.
constexpr std::size_t MaxSpareText = 512;

// With an AE title the port is left out, "LT_PACS (address)"; without one the port is kept, as
// nothing else tells two ends at the same address apart.
std::string EndpointTextOf(const std::string& ae, const IpAddress& ip, std::uint16_t port) {
    if (ae.empty()) return ip.TextWithPort(port);
    const std::string address = ip.Text();
    std::string text;
    // The 3 is for " (" and ")": a 7-character title and a 9-character address take 19 characters,
    // filled in without growing the string again.
    text.reserve(ae.size() + address.size() + 3);
    text += ae;
    text += " (";
    text += address;
    text += ')';
    return text;
}

// Endpoint texts of the last few endpoints: every row of a connection names the same two.
struct CachedEndpoint {
    std::string ae;
    IpAddress ip;
    std::uint16_t port = 0;
    std::string text;  // empty while the entry is unused
};

// Empties a spare row's text, keeping its room unless it is long.
void ClearText(std::string& s) {
    // Capacity is tested, not size, because a short text can sit in a large buffer left by an
    // earlier row. The swap gives the buffer to a temporary that frees it at once, while clear()
    // would keep it. A capacity of exactly 512 is kept.
    if (s.capacity() > MaxSpareText)
        std::string().swap(s);
    else
        s.clear();
}

// A row as a new one is, the room of its short strings and of its vectors kept. Every field of
// MsgRow is set here; the size check stops the build when a field is added, until it is set
// here too.
void ResetRow(MsgRow& r) {
#if defined(__x86_64__) && defined(__GLIBCXX__)
    // The size depends on the target and on how the standard library lays out its strings, so the
    // number is compared only for this pair; other builds compile without the check.
    static_assert(sizeof(MsgRow) == 896, "a field of MsgRow is not reset by ResetRow");
#endif
    r.kind = RowKind::Normal;
    for (std::string& col : r.cols) ClearText(col);
    ClearText(r.searchText);
    ClearText(r.detailText);
    // clear() keeps the room of both vectors; RecycleRows has already freed those with a capacity
    // above 512 bytes.
    r.cmdBytes.clear();
    r.dataBytes.clear();
    ClearText(r.transferSyntax);
    r.syntaxGuessed = false;
    r.encapsulatedGuess = false;
    ClearText(r.timingText);
    ClearText(r.differText);
    r.dataSetLength = 0;
    r.hasDataSet = false;
    r.keptToPixelData = false;
    r.side = -1;
    r.seq = 0;
    r.connection = 0;
    r.time = 0;
    for (RowEndpoint* e : {&r.source, &r.destination}) {
        e->ip = IpAddress{};
        e->port = 0;
        ClearText(e->ae);
    }
    r.event = EventKind::None;
    r.commandField = 0;
    r.messageId.reset();
    r.respondedId.reset();
    r.incomplete = false;
    r.hasStatus = false;
    r.status = 0;
    r.statusClass = DimseStatusClass::None;
    ClearText(r.sopClassUid);
    r.duration.reset();
    r.requestSeq = 0;
    r.finalResponse = false;
    r.retransmissions.reset();
    r.stallSeconds.reset();
    r.retrieveLinked = false;
    r.retrieveConnection = 0;
    r.retrieveMessageId = 0;
    ClearText(r.subOperationText);
}

// The text stays valid until the next call on this thread.
const std::string& CachedEndpointText(const std::string& ae, const IpAddress& ip, std::uint16_t port) {
    constexpr std::size_t Entries = 8;
    // One cache per thread, so no lock is needed. Entries are replaced in turn: the ninth
    // different endpoint overwrites the first, even if that one was used a moment ago.
    thread_local std::array<CachedEndpoint, Entries> cache;
    thread_local std::size_t next = 0;
    // The test for an empty text keeps an unused entry, whose port is 0 and whose AE title is
    // empty, from matching a lookup with those same values.
    for (const CachedEndpoint& e : cache)
        if (e.port == port && !e.text.empty() && e.ip == ip && e.ae == ae) return e.text;
    CachedEndpoint& e = cache[next];
    next = (next + 1) % Entries;
    e.ae = ae;
    e.ip = ip;
    e.port = port;
    e.text = EndpointTextOf(ae, ip, port);
    return e.text;
}

}  // namespace

// Side 0 is the TCP client with the calling AE title, side 1 the server with the called one. The
// title is copied as known at this moment, so a row made before the negotiation was read keeps an
// empty one.
void DicomDecoder::SetEndpoint(RowEndpoint& e, const TcpConn& c, const ConnDec& d, int side) {
    e.ip = side == 0 ? c.clientIp : c.serverIp;
    e.port = side == 0 ? c.clientPort : c.serverPort;
    e.ae = side == 0 ? d.callingAe : d.calledAe;
}

// Returns a copy, so the result outlives the next use of the cache.
std::string DicomDecoder::EndpointText(const RowEndpoint& e) { return CachedEndpointText(e.ae, e.ip, e.port); }

std::string DicomDecoder::EndpointText(const TcpConn& c, const ConnDec& d, int side) {
    return side == 0 ? EndpointTextOf(d.callingAe, c.clientIp, c.clientPort)
                     : EndpointTextOf(d.calledAe, c.serverIp, c.serverPort);
}

// Fills in what rows of all events share; the caller adds the rest before AddRow. The sender given
// by side becomes the source, and 1 - side the destination.
std::unique_ptr<MsgRow> DicomDecoder::NewRow(EventKind event, const TcpConn& c, const ConnDec& d, int side, double t) {
    std::unique_ptr<MsgRow> row;
    if (!spareRows_.empty()) {
        // A fresh row in the old one's place, its strings' room kept.
        row = std::move(spareRows_.back());
        // The move left a null pointer at the back, which must go before the next row is taken
        // from there.
        spareRows_.pop_back();
        // Spare rows wait with their old contents, so without this reset fields of an earlier row,
        // such as its status or retrieve link, would show up in the new one.
        ResetRow(*row);
    } else {
        row = std::make_unique<MsgRow>();
    }
    row->side = static_cast<std::int8_t>(side);
    // Numbers are given when a row is made, not when it is handed over, so a response can refer to
    // its request's row by this value.
    row->seq = ++rowSeq;
    row->connection = c.id;
    row->time = t;
    SetEndpoint(row->source, c, d, side);
    SetEndpoint(row->destination, c, d, 1 - side);
    row->event = event;
    // The "#" column shows the connection's number, shared by its rows, not the row's own seq.
    row->cols[ColNum] = std::to_string(c.id);
    AssignTimeText(row->cols[ColTime], t, LocaleSeparators());
    // Each cached text is copied into its column before the next call, which may overwrite the
    // entry the reference points to.
    row->cols[ColSource] = CachedEndpointText(row->source.ae, row->source.ip, row->source.port);
    row->cols[ColDest] = CachedEndpointText(row->destination.ae, row->destination.ip, row->destination.port);
    return row;
}

// Builds on the shorter overload for rows whose texts are known at once; the texts are copied, so
// the views need to last only for this call.
std::unique_ptr<MsgRow> DicomDecoder::NewRow(EventKind event, const TcpConn& c, const ConnDec& d, int side, double t,
                                             std::string_view command, std::string_view status, RowKind kind,
                                             std::string_view details) {
    auto row = NewRow(event, c, d, side, t);
    row->kind = kind;
    row->cols[ColCommand] = command;
    row->cols[ColStatus] = status;
    row->detailText = details;
    return row;
}

// Takes rows nobody uses any more and leaves the vector empty. Its pointers must not be null.
void DicomDecoder::RecycleRows(std::vector<std::unique_ptr<MsgRow>>& rows) {
    Hold guard(*this);
    for (std::unique_ptr<MsgRow>& row : rows) {
        // Rows beyond the limit stay in the vector and are destroyed by the clear() at the end.
        if (spareRows_.size() >= MaxSpareRows) break;
        // The bytes and the details' text are let go now (they may be large); ResetRow lets the
        // other long texts go.
        if (row->detailText.capacity() > MaxSpareText) std::string().swap(row->detailText);
        for (std::vector<std::uint8_t>* bytes : {&row->cmdBytes, &row->dataBytes})
            if (bytes->capacity() > MaxSpareText) std::vector<std::uint8_t>().swap(*bytes);
        spareRows_.push_back(std::move(row));
    }
    rows.clear();
}

// Takes ownership; the row must not be null. Linking comes first because it writes retrieve fields
// and subOperationText, which have to be in place before the size is counted and the row is handed
// over.
void DicomDecoder::AddRow(std::unique_ptr<MsgRow> row) {
    try {
        subOperations.OnRow(*row);
    } catch (...) {
        // The row goes out without its link; the linking forgets what it held.
        NoteContained("SubOperations");
        // An exception may have left the link state half updated, so all of it is dropped; later
        // stores are linked only to retrieves seen from here on.
        subOperations.Reset();
    }
    std::size_t size = 0;
    // One more per column for its tab: eleven columns with 60 bytes of text give 71.
    for (const std::string& col : row->cols) size += col.size() + 1;
    if (searchTexts_) {
        std::string& search = row->searchText;
        // Sized once to the exact total, so the copy loop below writes through a plain pointer
        // without checks. The sum above and the loop must stay in step.
        search.resize(size);
        char* out = search.data();
        for (const std::string& col : row->cols) {
            std::memcpy(out, col.data(), col.size());
            out += col.size();
            *out++ = '\t';
        }
        // ASCII letters lower-cased, all other bytes as they are: one pass the compiler vectorizes.
        for (char& ch : search) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    // Counted before the move below empties the pointer. Subtracting the number of columns takes
    // the tabs out again, 71 - 11 = 60 in the example, while searchText counts with its own size,
    // tabs included, or as 0 when it is not built.
    const std::size_t bytes = sizeof *row + row->cmdBytes.size() + row->dataBytes.size() + row->detailText.size() +
                              row->searchText.size() + row->timingText.size() + row->subOperationText.size() + size -
                              row->cols.size();
    newRows.push_back(std::move(row));
    // Relaxed order publishes only the number; a reader must not conclude from it that the rows
    // themselves are visible to its thread.
    rowsWaiting_.store(newRows.size(), std::memory_order_relaxed);
    // A separate load and store, not one atomic addition: writers of this counter must not run at
    // the same time, or one of the sums is lost.
    rowBytesWaiting_.store(rowBytesWaiting_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

}  // namespace lt
