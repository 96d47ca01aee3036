// Reading a capture file into rows, shared by the modes that work on the decoder's rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/DicomDecoder.h"
#include "session/SessionDriver.h"

namespace lt {

// Takes one batch of rows; returns false to stop reading the file.
using RowBatchSink = std::function<bool(std::vector<std::unique_ptr<MsgRow>>& rows)>;

// How a file is read into rows.
struct ReadRowsOptions {
    // The file is a live stream: the check for unanswered connection requests runs with the clock
    // every tick while it is read, as in a live capture, and not once at its end.
    bool liveStream = false;
    // A batch ends before the first frame of a new local day, so that each batch's rows belong
    // to the day of the tracker's lastTime (the daily log's file of a file's rows).
    bool splitDays = false;
    // Asked before every record and while a stream waits; true ends the reading without an error.
    std::function<bool()> stopRequested;
    // Told, once the file has been read without an error, each notice about it: that it ends
    // inside a packet record, and on which other ports association requests were seen.
    std::function<void(const std::string& text)> notice;
};

// Reads `file` ("-": standard input) through the session's decoder on the calling thread and hands the rows
// to `take` in small batches as they are made, so memory stays flat however long the capture; a
// stream's rows are handed on whenever it has no more bytes waiting, so they come as its packets
// arrive. Once the file has been read to its end (unless it is a live stream), the end-of-file
// check for unanswered connection requests runs and its rows come last. Returns the error text
// that ended the reading: empty when the file was read (or `take` or stopRequested stopped it).
std::string ReadFileRows(SessionDriver& session, const std::string& file, const RowBatchSink& take,
                         const ReadRowsOptions& how = {});

}  // namespace lt
