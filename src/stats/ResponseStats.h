// Response-time statistics over the decoder's rows: every request with its final response (or
// without one), grouped by peers, command, SOP class or association.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/MsgRow.h"
#include "stats/Quantiles.h"

namespace lt {

enum class StatsBy : std::uint8_t {
    Request,      // calling AE, called AE, command, SOP class
    Peer,         // calling AE, called AE
    Command,
    Sop,
    Association,  // one line per connection
};

// "request", "peer", "command", "sop", "association"; false for another name.
bool ParseStatsBy(std::string_view name, StatsBy& by);

// One line of the statistics table. Durations are in ms; the keys not used by the grouping are empty.
struct StatsLine {
    std::string callingAe;
    std::string calledAe;
    std::string command;      // the request's command name ("C-STORE-RQ")
    std::string sopClass;     // the SOP class as the rows name it
    std::string sopClassUid;  // empty when not known
    std::uint64_t count = 0;  // requests
    std::uint64_t failed = 0;  // failure or cancel status, no final response, cut by an abort
    std::uint64_t timed = 0;   // requests with a final response: the ones the durations are of
    double medianMs = 0, p95Ms = 0, p99Ms = 0, maxMs = 0;
    std::uint64_t dataBytes = 0;      // data sets of the requests and their responses
    std::optional<double> medianRate;  // MB/s (MiB), of transfers of at least 100 KiB
    std::uint64_t slowestRow = 0;      // the row (seq) of the slowest final response; 0 none
    // Association lines only.
    std::int32_t connection = 0;
    double startTime = 0;     // seconds since the epoch, of its first row
    double durationSeconds = 0;
    std::uint64_t messages = 0;  // DIMSE messages
    double activeSeconds = 0;    // some request waiting for its final response
    double idleSeconds = 0;
    // TCP totals of the connection, both directions, from the row that ended the association;
    // absent while none has.
    std::optional<double> stalledSeconds;           // receive windows kept closed
    std::optional<std::uint64_t> retransmissions;  // retransmitted segments
    std::string outcome;  // "released", "aborted", "cut", "rejected", "unanswered", "release unanswered", "open"
};

// A request that got its final response, for charts of the durations.
struct TimedRequest {
    std::size_t group = 0;    // its line's index in Lines()
    double time = 0;          // the final response's time, seconds since the epoch
    double ms = 0;
    DimseStatusClass statusClass = DimseStatusClass::None;
    bool failed = false;      // counted in Failed
    std::uint64_t row = 0;    // the final response's row (seq)
};

class ResponseStats {
public:
    explicit ResponseStats(StatsBy by = StatsBy::Request);

    // Called for each request as its final response is taken, when set.
    std::function<void(const TimedRequest&)> onTimed;

    // Takes one row, in the order the decoder made them.
    void Add(const MsgRow& row);
    // The table, groups in the order they were first seen. With `final`, requests still waiting
    // count as without final response (the input has ended).
    std::vector<StatsLine> Lines(bool final) const;
    StatsBy By() const { return by_; }

private:
    struct Group {
        StatsLine line;
        Quantiles durations;
        Quantiles rates;
    };
    struct Waiting {  // a request without its final response yet
        std::size_t group = 0;
        std::int32_t connection = 0;
        std::uint16_t commandField = 0;
        std::uint64_t dataLength = 0;
    };
    struct Assoc {
        std::size_t group = 0;
        double first = 0, last = 0;
        int waiting = 0;     // requests without final response
        double busySince = 0;
        double active = 0;
    };

    std::size_t GroupOf(const MsgRow& row);
    void Finished(const Waiting& request, double endTime);
    void Failed(std::size_t group, std::int32_t connection, double endTime);
    Assoc& AssocOf(const MsgRow& row);

    StatsBy by_;
    std::vector<Group> groups_;
    std::map<std::string, std::size_t> groupIndex_;
    std::unordered_map<std::uint64_t, Waiting> waiting_;  // by the request's row
    std::map<std::int32_t, Assoc> assocs_;
};

}  // namespace lt
