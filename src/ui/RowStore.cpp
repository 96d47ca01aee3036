/*
 * Turns arriving rows into fixed-size records and back, and decides which of them the list shows.
 * Append gives each row to Keep, which interns texts and endpoints and puts the details into the
 * spill as one byte record; the filters are tested per row, the row limit and byte budget once per
 * batch. Load reverses Keep. matches_ is indexed by text id and ShownRows by row index, so
 * renumbering texts must empty the first and removing rows must rebuild the second. Even const
 * loads write to the shared record_, so a store is used by one thread at a time.
 */
#include "ui/RowStore.h"

#include <cstring>
#include <limits>

#include "ui/RowFilter.h"
#include "vocabulary/TextFormat.h"

namespace lt {

namespace {

// The length goes in front as four bytes in the machine's own order, which is enough because the
// same process reads the record back. A part of 3 bytes takes 7, an empty one 4. The size is
// narrowed to 32 bits, so a part must stay below 4 GiB.
void PutBytes(std::string& out, const void* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(static_cast<const char*>(data), size);
}

// Reads one length-prefixed part at `at`; false when the record ends early.
bool TakeBytes(std::string_view record, std::size_t& at, std::string_view& part) {
    std::uint32_t n = 0;
    // The subtraction cannot wrap: `at` starts within the record and moves on only after a check
    // that the bytes are there.
    if (record.size() - at < sizeof n) return false;
    // Copied rather than read through a pointer, because the parts before it have arbitrary
    // lengths and the number may lie unaligned.
    std::memcpy(&n, record.data() + at, sizeof n);
    at += sizeof n;
    if (record.size() - at < n) return false;
    part = record.substr(at, n);
    at += n;
    return true;
}

// Bits of a details record's first byte.
enum : std::uint8_t {
    // EncodeDetails combines these into one byte and DecodeDetails tests them one by one, so each
    // needs a bit of its own.
    KeptToPixelData = 1,
    SyntaxGuessed = 2,
    EncapsulatedGuess = 4,
    RetrieveLinked = 8,
};

// The parts of a row that only its details need, as one record; empty when it has none.
void EncodeDetails(const MsgRow& row, std::string& out) {
    // The order written here is the format: flag byte, the two retrieve numbers, then seven
    // length-prefixed parts. DecodeDetails reads by position, so a part added or moved here has to
    // be added or moved there, and also reset in ClearDetails.
    out.clear();
    if (row.cmdBytes.empty() && row.dataBytes.empty() && row.detailText.empty() && row.timingText.empty() &&
        row.differText.empty() && row.transferSyntax.empty() && !row.keptToPixelData && !row.syntaxGuessed &&
        !row.encapsulatedGuess && !row.retrieveLinked && row.subOperationText.empty()) {
        return;
    }
    out.push_back(static_cast<char>((row.keptToPixelData ? KeptToPixelData : 0) |
                                    (row.syntaxGuessed ? SyntaxGuessed : 0) |
                                    (row.encapsulatedGuess ? EncapsulatedGuess : 0) |
                                    (row.retrieveLinked ? RetrieveLinked : 0)));
    out.append(reinterpret_cast<const char*>(&row.retrieveConnection), sizeof row.retrieveConnection);
    out.append(reinterpret_cast<const char*>(&row.retrieveMessageId), sizeof row.retrieveMessageId);
    PutBytes(out, row.cmdBytes.data(), row.cmdBytes.size());
    PutBytes(out, row.dataBytes.data(), row.dataBytes.size());
    PutBytes(out, row.detailText.data(), row.detailText.size());
    PutBytes(out, row.timingText.data(), row.timingText.size());
    PutBytes(out, row.differText.data(), row.differText.size());
    PutBytes(out, row.transferSyntax.data(), row.transferSyntax.size());
    PutBytes(out, row.subOperationText.data(), row.subOperationText.size());
}

void ClearDetails(MsgRow& row) {
    row.cmdBytes.clear();
    row.dataBytes.clear();
    row.detailText.clear();
    row.timingText.clear();
    row.differText.clear();
    row.transferSyntax.clear();
    row.subOperationText.clear();
    row.keptToPixelData = false;
    row.syntaxGuessed = false;
    row.encapsulatedGuess = false;
    row.retrieveLinked = false;
    row.retrieveConnection = 0;
    row.retrieveMessageId = 0;
}

// The row is cleared first, so a reused row carries nothing over from another one. All seven parts
// are found as views before any is assigned, so a record that ends early leaves the row cleared
// and not half filled.
bool DecodeDetails(std::string_view record, MsgRow& row) {
    ClearDetails(row);
    // An empty record is how EncodeDetails stores a row without details, so it counts as success.
    if (record.empty()) return true;
    constexpr std::size_t head = 1 + sizeof row.retrieveConnection + sizeof row.retrieveMessageId;
    if (record.size() < head) return false;
    std::size_t at = head;
    std::string_view cmd, data, detail, timing, differ, syntax, subOperation;
    if (!TakeBytes(record, at, cmd) || !TakeBytes(record, at, data) || !TakeBytes(record, at, detail) ||
        !TakeBytes(record, at, timing) || !TakeBytes(record, at, differ) || !TakeBytes(record, at, syntax) ||
        !TakeBytes(record, at, subOperation)) {
        return false;
    }
    const auto flags = static_cast<std::uint8_t>(record[0]);
    row.keptToPixelData = (flags & KeptToPixelData) != 0;
    row.syntaxGuessed = (flags & SyntaxGuessed) != 0;
    row.encapsulatedGuess = (flags & EncapsulatedGuess) != 0;
    row.retrieveLinked = (flags & RetrieveLinked) != 0;
    // The numbers follow the flag byte directly and so begin at offset 1, unaligned; hence the
    // copies by bytes.
    std::memcpy(&row.retrieveConnection, record.data() + 1, sizeof row.retrieveConnection);
    std::memcpy(&row.retrieveMessageId, record.data() + 1 + sizeof row.retrieveConnection,
                sizeof row.retrieveMessageId);
    row.cmdBytes.assign(cmd.begin(), cmd.end());
    row.dataBytes.assign(data.begin(), data.end());
    row.detailText = detail;
    row.timingText = timing;
    row.differText = differ;
    row.transferSyntax = syntax;
    row.subOperationText = subOperation;
    return true;
}

// The port enters at bit 32, above the bits a small table's mask looks at. The shifts and the
// multiplication bring high bits down, so that endpoints differing only in their port still spread
// over the slots.
std::uint64_t EndpointHash(const IpAddress& ip, std::uint16_t port, std::uint32_t ae) {
    std::uint64_t h = ip.Hash() ^ (std::uint64_t{port} << 32) ^ (std::uint64_t{ae} * 0x9e3779b97f4a7c15ull);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    return h;
}

// Whether the column text holds the search filter, as RowPasses tests a row's searchText: the
// text with A to Z lowered, and when that misses and the text has other letters, case-folded.
bool TextHolds(std::string_view text, bool ascii, std::string_view filter, std::string& lowered) {
    // `lowered` is the caller's buffer, reused from text to text to save allocations. The filter
    // must already be lowered, as only the text is changed here.
    lowered.assign(text);
    for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lowered.find(filter) != std::string::npos) return true;
    // For a pure ASCII text lowering A to Z is the whole case folding, so the miss is final and
    // the costlier FoldCase is not needed.
    if (ascii) return false;
    return FoldCase(lowered).find(filter) != std::string::npos;
}

}  // namespace

// The opening words matter: the detail colouring in RtfDetail.cpp recognises a line that starts
// with "Not decoded" and makes it gray.
std::string ReleasedBytesLine(std::uint64_t byteBudget) {
    return "Not decoded: the command set and data set of this row are no longer kept. To bound memory, the "
           "oldest rows give them up once all rows together keep more than " +
           SizeText(byteBudget) + ".";
}

RowStore::RowStore(std::uint64_t byteBudget_, std::string spillFolder)
    : spill_(std::move(spillFolder)), byteBudget(byteBudget_) {
    // The slot count must stay a power of two, since EndpointId uses the count less one as a bit
    // mask. Zero marks a free slot.
    endpointSlots_.assign(256, 0);
}

// Returns the id of an equal endpoint or adds a new one. The AE text is interned first, so that
// comparing two endpoints compares text ids and not strings.
std::uint32_t RowStore::EndpointId(const RowEndpoint& e) {
    const std::uint32_t ae = texts_.Intern(e.ae);
    const std::size_t mask = endpointSlots_.size() - 1;
    std::size_t s = EndpointHash(e.ip, e.port, ae) & mask;
    // Linear probing: from slot 255 of 256 the mask leads on to slot 0. The search ends because
    // the table is kept at most half full, so a free slot is always met.
    for (; endpointSlots_[s] != 0; s = (s + 1) & mask) {
        const Endpoint& known = endpoints_[endpointSlots_[s] - 1];
        if (known.ip == e.ip && known.port == e.port && known.ae == ae) return endpointSlots_[s] - 1;
    }
    const auto id = static_cast<std::uint32_t>(endpoints_.size());
    endpoints_.push_back(Endpoint{e.ip, e.port, ae});
    endpointSlots_[s] = id + 1;
    // With 256 slots the 129th endpoint doubles the table, as 258 is more than 256. Every endpoint
    // is placed again because the wider mask changes its slot; no comparison is needed, as they
    // are all different.
    if (endpoints_.size() * 2 > endpointSlots_.size()) {
        std::vector<std::uint32_t> slots(endpointSlots_.size() * 2, 0);
        const std::size_t m = slots.size() - 1;
        for (std::uint32_t k = 0; k < endpoints_.size(); ++k) {
            const Endpoint& p = endpoints_[k];
            std::size_t t = EndpointHash(p.ip, p.port, p.ae) & m;
            while (slots[t] != 0) t = (t + 1) & m;
            slots[t] = k + 1;
        }
        endpointSlots_.swap(slots);
    }
    return id;
}

void RowStore::Keep(MsgRow& row) {
    Kept k{};
    k.time = row.time;
    // NaN stands for no duration, which keeps the field a plain double; Load turns it back into an
    // empty optional.
    k.duration = row.duration ? *row.duration : std::numeric_limits<double>::quiet_NaN();
    k.seq = row.seq;
    k.requestSeq = row.requestSeq;
    k.dataSetLength = row.dataSetLength;
    k.connection = row.connection;
    k.source = EndpointId(row.source);
    k.destination = EndpointId(row.destination);
    k.sopClassUid = texts_.Intern(row.sopClassUid);
    for (int c = 0; c < ColCount; ++c) k.cols[c] = texts_.Intern(row.cols[static_cast<std::size_t>(c)]);
    k.commandField = row.commandField;
    k.messageId = row.messageId.value_or(0);
    k.respondedId = row.respondedId.value_or(0);
    k.status = row.status;
    // A missing message id is stored as 0, which could also be a real value, so the flag bits tell
    // the two apart.
    k.flags = static_cast<std::uint16_t>((row.messageId ? HasMessageId : 0) | (row.respondedId ? HasRespondedId : 0) |
                                         (row.incomplete ? Incomplete : 0) | (row.hasStatus ? HasStatus : 0) |
                                         (row.finalResponse ? FinalResponse : 0) | (row.hasDataSet ? HasDataSet : 0));
    // Only rows with one of these values take an entry in extras_; the others save the space in
    // their record.
    if (row.retransmissions || row.stallSeconds) {
        k.flags |= HasExtra;
        k.extra = static_cast<std::uint32_t>(extras_.size());
        extras_.push_back(Extra{row.retransmissions, row.stallSeconds});
    }
    k.kind = static_cast<std::uint8_t>(row.kind);
    k.event = static_cast<std::uint8_t>(row.event);
    k.statusClass = static_cast<std::uint8_t>(row.statusClass);
    k.side = row.side;
    EncodeDetails(row, record_);
    const RowSpill::Place place = spill_.Put(record_);
    k.spillOffset = place.offset;
    k.spillLength = place.length;
    // The budget counts only command and data set bytes, not the texts in the same record.
    // Whatever changes this field must change keptBytes by the same amount, or the budget drifts.
    k.cmdDataBytes = static_cast<std::uint32_t>(row.cmdBytes.size() + row.dataBytes.size());
    keptBytes += k.cmdDataBytes;
    rows_.push_back(k);
}

// `row` may be one used before: optional values are reset and details cleared when this row has
// none. On false the facts and column texts are still filled in and only the details are empty.
bool RowStore::Load(std::size_t i, MsgRow& row, bool details) const {
    const Kept& k = rows_[i];
    row.kind = static_cast<RowKind>(k.kind);
    for (int c = 0; c < ColCount; ++c) row.cols[static_cast<std::size_t>(c)] = texts_.Text(k.cols[c]);
    row.searchText.clear();
    row.seq = k.seq;
    row.connection = k.connection;
    row.time = k.time;
    for (auto [id, end] : {std::pair{k.source, &row.source}, std::pair{k.destination, &row.destination}}) {
        const Endpoint& e = endpoints_[id];
        end->ip = e.ip;
        end->port = e.port;
        end->ae = texts_.Text(e.ae);
    }
    row.event = static_cast<EventKind>(k.event);
    row.commandField = k.commandField;
    row.messageId = (k.flags & HasMessageId) ? std::optional<std::uint16_t>(k.messageId) : std::nullopt;
    row.respondedId = (k.flags & HasRespondedId) ? std::optional<std::uint16_t>(k.respondedId) : std::nullopt;
    row.incomplete = (k.flags & Incomplete) != 0;
    row.hasStatus = (k.flags & HasStatus) != 0;
    row.status = k.status;
    row.statusClass = static_cast<DimseStatusClass>(k.statusClass);
    row.sopClassUid = texts_.Text(k.sopClassUid);
    row.duration = std::isnan(k.duration) ? std::nullopt : std::optional<double>(k.duration);
    row.requestSeq = k.requestSeq;
    row.finalResponse = (k.flags & FinalResponse) != 0;
    row.hasDataSet = (k.flags & HasDataSet) != 0;
    row.dataSetLength = k.dataSetLength;
    row.side = k.side;
    row.retransmissions.reset();
    row.stallSeconds.reset();
    if (k.flags & HasExtra) {
        row.retransmissions = extras_[k.extra].retransmissions;
        row.stallSeconds = extras_[k.extra].stallSeconds;
    }
    if (!details) {
        ClearDetails(row);
        return true;
    }
    if (!spill_.Get({k.spillOffset, k.spillLength}, record_) || !DecodeDetails(record_, row)) {
        ClearDetails(row);
        return false;
    }
    return true;
}

// The result of Load is not passed on: when the details cannot be read, the caller gets the row
// with them empty.
std::unique_ptr<MsgRow> RowStore::Row(std::size_t i, bool details) const {
    auto row = std::make_unique<MsgRow>();
    Load(i, *row, details);
    return row;
}

std::unique_ptr<MsgRow> RowStore::ShownRow(std::size_t shown, bool details) const {
    const std::ptrdiff_t i = ShownIndex(shown);
    // ShownRows is public and may be older than the rows, so its index is checked against the rows
    // as well.
    if (i < 0 || static_cast<std::size_t>(i) >= rows_.size()) return nullptr;
    return Row(static_cast<std::size_t>(i), details);
}

RowStore::AppendResult RowStore::Append(std::vector<std::unique_ptr<MsgRow>>& batch, bool limited) {
    AppendResult result;
    result.shownBefore = ShownRows.size();
    for (std::unique_ptr<MsgRow>& row : batch) {
        if (!row) continue;
        Keep(*row);
        // Each row is freed as soon as it is kept, so a large batch is not held twice until the
        // end.
        row.reset();
        if (Passes(rows_.size() - 1)) ShownRows.push_back(static_cast<int>(rows_.size() - 1));
    }
    batch.clear();

    // Dropping to RowsKept leaves room, so the costly erase at the front does not recur with each
    // batch: 1,000,001 rows lose 100,001 and stay below the limit for the next 100,000.
    if (limited && rows_.size() > RowLimit) {
        const std::size_t k = rows_.size() - RowsKept;
        DropOldest(k);
        result.dropped = k;
        // Dropping moves every remaining row to a lower index, which makes the indexes in
        // ShownRows wrong.
        RebuildShown();
    }
    // Comes after the drop, so no work goes into rewriting the details of rows about to be
    // removed.
    ApplyByteBudget();
    // After a drop the list may be shorter although new rows passed, so false does not mean that
    // nothing changed; `dropped` tells.
    result.shownGrew = ShownRows.size() > result.shownBefore;
    return result;
}

// `count` must not exceed the number of rows. The spill places are released before the erase,
// since only the rows know them.
void RowStore::DropOldest(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        keptBytes -= rows_[i].cmdDataBytes;
        spill_.Release({rows_[i].spillOffset, rows_[i].spillLength});
    }
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count));
    // An index into rows_, so it moves with them: 150,000 becomes 49,999 after dropping 100,001,
    // and it stops at 0.
    releasedBelow = releasedBelow > count ? releasedBelow - count : 0;
    DroppedRows += count;
    // Times to the millisecond make new texts all the time: the pool is made anew from the
    // rows kept once it has grown well past what they use.
    if (texts_.Size() > 2 * textsAtCompact_ + 65536) Compact();
}

// Builds pool, endpoints and extras again in row order, which gives new ids throughout; each
// stored id must be translated exactly once. With no earlier compaction a drop leads here above
// 65,536 texts, and with 100,000 texts left by the last one above 265,536.
void RowStore::Compact() {
    // Real copies are needed, as clearing the pool ends the life of the texts it handed out.
    std::vector<std::string> strings;  // the old pool's texts by id, while the new one is filled
    strings.reserve(texts_.Size());
    for (std::uint32_t id = 0; id < texts_.Size(); ++id) strings.emplace_back(texts_.Text(id));
    std::vector<Endpoint> oldEndpoints;
    oldEndpoints.swap(endpoints_);
    std::vector<Extra> oldExtras;
    oldExtras.swap(extras_);
    texts_.Clear();
    endpointSlots_.assign(256, 0);
    for (Kept& k : rows_) {
        for (std::uint32_t& col : k.cols) col = texts_.Intern(strings[col]);
        k.sopClassUid = texts_.Intern(strings[k.sopClassUid]);
        for (std::uint32_t* id : {&k.source, &k.destination}) {
            const Endpoint& e = oldEndpoints[*id];
            *id = EndpointId(RowEndpoint{e.ip, e.port, strings[e.ae]});
        }
        if (k.flags & HasExtra) {
            const Extra extra = oldExtras[k.extra];
            k.extra = static_cast<std::uint32_t>(extras_.size());
            extras_.push_back(extra);
        }
    }
    textsAtCompact_ = texts_.Size();
    // The verdicts belong to the old ids; kept, they would be read for other texts.
    matches_.clear();
}

// releasedBelow only moves forward, so a row is handled once and not again with the next batch.
// With a budget of 100 and rows of 60, 0 and 50 bytes, the first gives up its 60, the kept 50 fit,
// and the loop stops.
void RowStore::ApplyByteBudget() {
    MsgRow row;
    while (keptBytes > byteBudget && releasedBelow < rows_.size()) {
        Kept& k = rows_[releasedBelow++];
        if (k.cmdDataBytes == 0) continue;
        keptBytes -= k.cmdDataBytes;
        k.cmdDataBytes = 0;
        const RowSpill::Place old{k.spillOffset, k.spillLength};
        if (!spill_.Get(old, record_) || !DecodeDetails(record_, row)) ClearDetails(row);
        // A row that has its own detail text keeps it unchanged; only one without gets the timing
        // text and the explaining line.
        if (row.detailText.empty()) {
            if (!row.timingText.empty()) row.detailText = row.timingText + "\r\n\r\n";
            row.detailText += ReleasedBytesLine(byteBudget);
        }
        row.cmdBytes.clear();
        row.dataBytes.clear();
        EncodeDetails(row, record_);
        const RowSpill::Place place = spill_.Put(record_);
        spill_.Release(old);
        // The shortened record lies at a new place, so the row must point there: the old place has
        // just been released.
        k.spillOffset = place.offset;
        k.spillLength = place.length;
    }
}

void RowStore::UpdateMatches() {
    if (SearchFilter.empty()) return;
    std::string lowered;
    // Continues where the last call stopped, so position and text id stay equal: with 500 verdicts
    // and 520 texts only the last 20 are tested.
    for (std::size_t id = matches_.size(); id < texts_.Size(); ++id) {
        const auto text = static_cast<std::uint32_t>(id);
        matches_.push_back(TextHolds(texts_.Text(text), texts_.Ascii(text), SearchFilter, lowered) ? 1 : 0);
    }
}

// The cheap comparisons of numbers come first. For text, the cached verdict per pool text replaces
// a search in each row, which pays off because rows share texts.
bool RowStore::Passes(std::size_t i) {
    const Kept& k = rows_[i];
    if (errorsOnly && static_cast<RowKind>(k.kind) != RowKind::Error) return false;
    if (association != 0 && k.connection != association) return false;
    if (SearchFilter.empty()) return true;
    if (!filterHasTab_) {
        // A filter without a tab lies within one column of the row's search text.
        UpdateMatches();
        for (std::uint32_t col : k.cols) {
            if (matches_[col] != 0) return true;
        }
        return false;
    }
    // A filter with a tab can span two columns, so the columns are joined, lowered and each
    // followed by a tab, and RowPasses judges the result. The errors-only switch was tested above,
    // hence the false. The swaps lend the buffer to the row and take it back with its capacity.
    MsgRow row;
    row.kind = static_cast<RowKind>(k.kind);
    spilledText_.clear();
    for (std::uint32_t col : k.cols) {
        for (char ch : texts_.Text(col)) spilledText_.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        spilledText_.push_back('\t');
    }
    row.searchText.swap(spilledText_);
    const bool passes = RowPasses(row, false, SearchFilter);
    row.searchText.swap(spilledText_);
    return passes;
}

void RowStore::RebuildShown() {
    ShownRows.clear();
    UpdateMatches();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (Passes(i)) ShownRows.push_back(static_cast<int>(i));
    }
}

// The old verdicts are dropped because they answer for the old filter. ShownRows still shows that
// filter until RebuildShown, while Append already tests new rows against the new one.
void RowStore::SetSearchText(std::string_view editText) {
    SearchFilter = SearchFilterOf(editText);
    filterHasTab_ = SearchFilter.find('\t') != std::string::npos;
    matches_.clear();
}

void RowStore::Clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    extras_.clear();
    endpoints_.clear();
    // Reset together with endpoints_: a slot left filled would point to an endpoint that is gone.
    endpointSlots_.assign(256, 0);
    texts_.Clear();
    textsAtCompact_ = 0;
    matches_.clear();
    spill_.Clear();
    ShownRows.clear();
    ShownRows.shrink_to_fit();
    DroppedRows = 0;
    keptBytes = 0;
    releasedBelow = 0;
}

// Counts capacities and not sizes, since reserved room takes memory too.
std::size_t RowStore::MemoryBytes() const {
    return rows_.capacity() * sizeof(Kept) + extras_.capacity() * sizeof(Extra) +
           endpoints_.capacity() * sizeof(Endpoint) + endpointSlots_.capacity() * sizeof(std::uint32_t) +
           texts_.Bytes() + spill_.MemoryBytes();
}

}  // namespace lt
