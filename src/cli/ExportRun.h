// --export in the modes that read the decoder: the exporter on the decoder's event sink.
#pragma once

#include <cstdio>
#include <memory>

#include "cli/CommandLine.h"
#include "decoder/DicomDecoder.h"
#include "export/ObjectExporter.h"

namespace lt {

// With --export: opens the folder and sets the exporter as the decoder's sink. False (the reason
// on `err`) when the folder cannot be used; `exporter` stays empty without --export.
bool StartExport(const CliOptions& options, DicomDecoder& decoder, std::unique_ptr<ObjectExporter>& exporter,
                 std::FILE* err);

// Writes the exporter's notices so far to `err`, under the decoder's lock.
void TellExportNotices(DicomDecoder& decoder, ObjectExporter* exporter, std::FILE* err);

// Ends the objects still in progress, writes the notices and the summary. False when a write
// failed (the reason on `err`).
bool FinishExport(DicomDecoder& decoder, ObjectExporter* exporter, std::FILE* err);

}  // namespace lt
