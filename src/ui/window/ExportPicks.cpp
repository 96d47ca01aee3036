#include "ui/window/ExportPicks.h"

#include <algorithm>

#include "export/ObjectExporter.h"
#include "tcp/TcpTracker.h"

namespace lt {

namespace {

constexpr std::uint16_t CStoreRq = 0x0001;

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

}  // namespace

bool IsStoreRequestRow(const MsgRow& row) {
    return row.event == EventKind::DimseRequest && row.commandField == CStoreRq && row.messageId.has_value() &&
           row.connection > 0;
}

ObjectKey ObjectKeyOf(const MsgRow& row) { return {row.connection, row.side, row.messageId.value_or(0)}; }

std::string CommandSopInstance(const std::vector<std::uint8_t>& command) {
    std::size_t at = 0;
    while (at + 8 <= command.size()) {
        const std::uint32_t group = Le(command, at, 2), element = Le(command, at + 2, 2);
        const std::uint32_t length = Le(command, at + 4, 4);
        at += 8;
        if (length > command.size() - at) break;
        if (group == 0x0000 && element == 0x1000) {
            std::string value(reinterpret_cast<const char*>(command.data() + at), length);
            // The exporter names files by the UID as the decoder reads it: up to a NUL, trimmed.
            value = value.substr(0, value.find('\0'));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        at += length;
    }
    return {};
}

std::string ObjectFileName(const MsgRow& row) {
    return std::to_string(row.connection) + "-" + std::to_string(row.messageId.value_or(0)) + "-" +
           SafeNamePart(CommandSopInstance(row.cmdBytes), ObjectExporter::MaxNameUidChars) + ".dcm";
}

void ObjectFilter::AssociationEstablished(const TcpConn& c, double t, const AssociationFacts& f) {
    next_.AssociationEstablished(c, t, f);
}

void ObjectFilter::MessageStarted(const TcpConn& c, int side, double t, const MessageFacts& m) {
    const ObjectKey key{c.id, side, m.hasMessageId ? m.messageId : m.respondedId};
    if (accept_ && !accept_(key, m)) {
        // A refused message still ends an object left in progress on its direction.
        if (wanted_.erase({c.id, side}) > 0) next_.MessageEnded(c, side, MessageOutcome::Incomplete, {});
        return;
    }
    wanted_[{c.id, side}] = std::get<2>(key);
    next_.MessageStarted(c, side, t, m);
}

void ObjectFilter::DataSetBytes(const TcpConn& c, int side, const DataSetFragment& f) {
    const auto it = wanted_.find({c.id, side});
    if (it == wanted_.end()) return;
    if (f.restored) restored_.insert({c.id, side, it->second});
    next_.DataSetBytes(c, side, f);
}

void ObjectFilter::MessageEnded(const TcpConn& c, int side, MessageOutcome o, std::string_view reason) {
    const auto it = wanted_.find({c.id, side});
    if (it == wanted_.end()) return;
    const ObjectKey key{c.id, side, it->second};
    wanted_.erase(it);
    next_.MessageEnded(c, side, o, reason);
    if (hasStop_ && !stopped_ && key == stopAfter_) {
        stopped_ = true;
        if (onDone_) onDone_();
    }
}

void ObjectFilter::AssociationEnded(const TcpConn& c, double t, AssociationOutcome o) {
    next_.AssociationEnded(c, t, o);
}

void ImagesHistory::Changed(double now, bool on) {
    if (!changes_.empty() && changes_.back().second == on) return;
    changes_.push_back({std::max(now, changes_.empty() ? now : changes_.back().first), on});
}

bool ImagesHistory::OffBetween(double from, double to) const {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        if (changes_[i].second) continue;
        const double start = changes_[i].first;
        const double end = i + 1 < changes_.size() ? changes_[i + 1].first : 1e300;
        if (start <= to && end >= from) return true;
    }
    return false;
}

double StoreEndTime(const MsgRow& row, const RowStore& store, double now) {
    for (std::size_t i = 0; i < store.Size(); ++i) {
        if (store.RequestSeq(i) == row.seq && store.IsFinalResponse(i)) return store.Time(i);
    }
    return now;
}

}  // namespace lt
