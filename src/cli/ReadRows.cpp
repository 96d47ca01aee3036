#include "cli/ReadRows.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <limits>
#include <functional>
#include <mutex>
#include <utility>

#include "frames/CaptureFile.h"
#include "packet/Ipv6.h"
#include "packet/Packet.h"
#include "ui/Paths.h"

namespace lt {

namespace {

// The rows made so far are taken after this many records, or sooner once this many rows or bytes
// of rows wait: what is in flight stays small however fast the file is read.
constexpr std::size_t RecordsPerTake = 512;
constexpr std::size_t RowsPerTake = 256;
constexpr std::size_t BytesPerTake = 1024 * 1024;
constexpr std::size_t CheckEvery = 16;

// How often a live stream's rows are taken and its no-answer check runs, as in a live capture.
constexpr auto LiveTick = std::chrono::milliseconds(100);

// The local day that holds `t`: [start, end) in seconds since 1970.
void LocalDayOf(double t, double& start, double& end) {
    std::tm day = LocalTimeOf(t);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    std::tm next = day;
    ++next.tm_mday;
    const std::time_t from = std::mktime(&day);
    const std::time_t to = std::mktime(&next);
    if (from == static_cast<std::time_t>(-1) || to == static_cast<std::time_t>(-1) || to <= from) {
        start = -std::numeric_limits<double>::infinity();  // no day known: never split
        end = std::numeric_limits<double>::infinity();
        return;
    }
    start = static_cast<double>(from);
    end = static_cast<double>(to);
}

}  // namespace

std::string ReadFileRows(SessionDriver& session, const std::string& file, const RowBatchSink& take,
                         const ReadRowsOptions& how) {
    DicomDecoder& decoder = session.decoder;
    std::vector<std::unique_ptr<MsgRow>> rows;

    std::size_t records = 0;
    bool stopped = false;
    std::exception_ptr takeFailure;
    // The session's tick: with `live`, the no-answer check with the clock; then the rows.
    auto tick = [&](bool live) {
        session.Tick(live ? NowSeconds() : 0, live, rows);
        records = 0;
        try {
            if (!take(rows)) stopped = true;
        } catch (...) {
            takeFailure = std::current_exception();
            stopped = true;
        }
    };
    auto takeBatch = [&] { tick(false); };
    auto stopRequested = [&] { return how.stopRequested && how.stopRequested(); };
    // A live stream's tick: the no-answer check with the clock, then the rows.
    auto nextTick = std::chrono::steady_clock::now() + LiveTick;
    auto liveTick = [&] {
        nextTick = std::chrono::steady_clock::now() + LiveTick;
        tick(true);
    };
    // Asked before every record; only this thread touches the decoder while the file is read. A
    // file's batch is looked at every CheckEvery records (a stream waiting for bytes asks idle).
    auto stop = [&] {
        if ((++records % CheckEvery) != 0 && !how.liveStream && !stopped) return false;
        if (records >= RecordsPerTake || decoder.RowsWaiting() >= RowsPerTake ||
            decoder.RowBytesWaiting() >= BytesPerTake)
            takeBatch();
        if (how.liveStream && std::chrono::steady_clock::now() >= nextTick) liveTick();
        return stopped || stopRequested();
    };
    // A stream with nothing waiting: what has been made so far goes out now.
    auto idle = [&] {
        if (how.liveStream) liveTick();
        else if (decoder.RowsWaiting() > 0) takeBatch();
        return !stopped && !stopRequested();
    };
    double dayStart = std::numeric_limits<double>::infinity();
    double dayEnd = -std::numeric_limits<double>::infinity();
    // The file is read, decoded and printed on this thread.
    std::function<void(double)> beforeSegment;
    if (how.splitDays) {
        beforeSegment = [&](double time) {
            if (time < dayStart || time >= dayEnd) {
                if (decoder.RowsWaiting() > 0) takeBatch();  // the rows of the day before
                LocalDayOf(time, dayStart, dayEnd);
            }
        };
    }
    const std::string errorText = session.ReadFile(file, stop, idle, beforeSegment);
    if (takeFailure) std::rethrow_exception(takeFailure);
    session.Tick(0, false, rows);
    take(rows);
    auto notices = [&] {
        if (!how.notice) return;
        if (session.FileEndedInsideRecord()) how.notice(CaptureFileReader::CutShortNotice);
        for (const OtherPortCounter::PortCount& c : session.OtherPorts()) how.notice(OtherPortsNotice({c}, ""));
        if (const std::uint64_t n = session.Ipv6FragmentsDropped(); n > 0) how.notice(Ipv6FragmentsNotice(n));
    };
    if (!errorText.empty()) return errorText;
    if (how.liveStream) {
        notices();
        return errorText;
    }

    // Connection requests that got no answer before the end of the file, as a live capture
    // would report them once their time was up; in batches, as there may be very many.
    for (bool more = true; more;) {
        more = session.EndOfFile(RowsPerTake);
        session.Tick(0, false, rows);
        take(rows);
    }
    notices();
    return {};
}

}  // namespace lt
