// Reading a capture file into rows, shared by the modes that work on the decoder's rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/DicomDecoder.h"

namespace lt {

// Takes one batch of rows; returns false to stop reading the file.
using RowBatchSink = std::function<bool(std::vector<std::unique_ptr<MsgRow>>& rows)>;

// Reads `file` through `decoder` on the calling thread and hands the rows to `take` in small
// batches as they are made, so memory stays flat however long the capture; once the file has been
// read to its end, the end-of-file check for unanswered connection requests runs and its rows come
// last. Returns the error text that ended the reading: empty when the file was read (or `take`
// stopped it).
std::string ReadFileRows(DicomDecoder& decoder, const std::string& file, const RowBatchSink& take);

}  // namespace lt
