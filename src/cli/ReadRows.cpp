#include "cli/ReadRows.h"

#include <exception>
#include <mutex>

#include "capture/CaptureFile.h"
#include "capture/CaptureThread.h"

namespace lt {

namespace {

// The rows made so far are taken after this many records, or sooner once this many rows or bytes
// of rows wait: what is in flight stays small however fast the file is read.
constexpr std::size_t RecordsPerTake = 512;
constexpr std::size_t RowsPerTake = 256;
constexpr std::size_t BytesPerTake = 1024 * 1024;

constexpr const char* UnknownFailure = "The capture ended with an unexpected error.";

}  // namespace

std::string ReadFileRows(DicomDecoder& decoder, const std::string& file, const RowBatchSink& take) {
    std::vector<std::unique_ptr<MsgRow>> rows;
    // The file is read, decoded and printed on this thread; the capture thread's object is used
    // for its frame handling only and never started.
    TCaptureThread frames(decoder, "", file);
    CaptureFileReader reader;

    std::size_t records = 0;
    bool stopped = false;
    std::exception_ptr takeFailure;
    auto takeBatch = [&] {
        decoder.TakeRows(rows);
        records = 0;
        try {
            if (!take(rows)) stopped = true;
        } catch (...) {
            takeFailure = std::current_exception();
            stopped = true;
        }
    };
    // Asked before every record; only this thread touches the decoder while the file is read.
    auto stop = [&] {
        if (++records >= RecordsPerTake || decoder.RowsWaiting() >= RowsPerTake ||
            decoder.RowBytesWaiting() >= BytesPerTake)
            takeBatch();
        return stopped;
    };

    // A failure inside the decoding ends the reading with its text, as it would end a capture thread.
    std::string errorText;
    try {
        errorText = reader.Read(
            file,
            [&](std::uint32_t linkType, const std::uint8_t* frame, std::uint32_t capLen, std::uint32_t wireLen,
                double time) { frames.ProcessFrame(linkType, frame, capLen, wireLen, time); },
            stop);
    } catch (const std::exception& e) {
        errorText = (e.what() != nullptr && *e.what() != '\0') ? e.what() : UnknownFailure;
    } catch (...) {
        errorText = UnknownFailure;
    }
    if (takeFailure) std::rethrow_exception(takeFailure);
    decoder.TakeRows(rows);
    take(rows);
    if (!errorText.empty()) return errorText;

    // Connection requests that got no answer before the end of the file, as a live capture
    // would report them once their time was up; in batches, as there may be very many.
    for (bool more = true; more;) {
        {
            std::lock_guard<std::recursive_mutex> guard(decoder.lock);
            more = decoder.NoAnswerCheck(decoder.lastTime, RowsPerTake);
            decoder.TakeRows(rows);
        }
        take(rows);
    }
    return {};
}

}  // namespace lt
