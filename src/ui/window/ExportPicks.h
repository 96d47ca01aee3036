// What the window's object export decides without a toolkit: which rows are stores, the names of
// their files, which objects a reading of the capture passes to the exporter, and whether the
// live recording kept an object's pixel data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/DecoderEvents.h"
#include "decoder/MsgRow.h"
#include "ui/RowStore.h"

namespace lt {

// The message that carried an object: connection, sending side, message ID.
using ObjectKey = std::tuple<std::int32_t, int, std::uint16_t>;

// A C-STORE-RQ row with its message ID (the store itself, not a row about a missing answer).
bool IsStoreRequestRow(const MsgRow& row);
ObjectKey ObjectKeyOf(const MsgRow& row);

// The Affected SOP Instance UID of a command set (implicit VR little endian), "" when none.
std::string CommandSopInstance(const std::vector<std::uint8_t>& command);

// The file name the exporter gives the object of a store row:
// "<association #>-<message ID>-<SOP Instance UID>.dcm".
std::string ObjectFileName(const MsgRow& row);

// Passes every event to `next`, except the start of the messages that `accept` refuses (their
// bytes and ends then find no object there). With `stopAfter` set, calls `onDone` once that
// message has ended.
class ObjectFilter : public DecoderEvents {
public:
    using Accept = std::function<bool(const ObjectKey&, const MessageFacts&)>;
    ObjectFilter(DecoderEvents& next, Accept accept) : next_(next), accept_(std::move(accept)) {}

    void StopAfter(const ObjectKey& key, std::function<void()> onDone) {
        stopAfter_ = key;
        hasStop_ = true;
        onDone_ = std::move(onDone);
    }

    void AssociationEstablished(const TcpConn& c, double t, const AssociationFacts& f) override;
    void MessageStarted(const TcpConn& c, int side, double t, const MessageFacts& m) override;
    void DataSetBytes(const TcpConn& c, int side, const DataSetFragment& f) override;
    void MessageEnded(const TcpConn& c, int side, MessageOutcome o, std::string_view reason) override;
    void AssociationEnded(const TcpConn& c, double t, AssociationOutcome o) override;

    bool stopped() const { return stopped_; }
    // The accepted objects that held bytes restored as zeros (left out of a recording).
    std::size_t restoredObjects() const { return restored_.size(); }

private:
    DecoderEvents& next_;
    Accept accept_;
    ObjectKey stopAfter_{};
    bool hasStop_ = false;
    bool stopped_ = false;
    // The accepted messages in progress: their message ID by connection and side.
    std::map<std::pair<std::int32_t, int>, std::uint16_t> wanted_;
    std::function<void()> onDone_;
    std::set<ObjectKey> restored_;
};

// When "Record images" was on and off (wall-clock seconds), to tell which objects of the live
// recording lost their pixel data.
class ImagesHistory {
public:
    ImagesHistory(double now, bool on) { changes_.push_back({now, on}); }
    void Changed(double now, bool on);
    // True when the images were left out at any time from `from` to `to`.
    bool OffBetween(double from, double to) const;

private:
    std::vector<std::pair<double, bool>> changes_;  // in time order
};

// The slack around a store's times when asking whether its pixel data was recorded: a packet's
// time and the moment the recorder saw the check box differ a little.
inline constexpr double ImagesSlackSeconds = 1.0;

// The time up to which the object of a store row may have been arriving: its final response's
// time, or `now` when none is among `rows`.
double StoreEndTime(const MsgRow& row, const RowStore& store, double now);

}  // namespace lt
