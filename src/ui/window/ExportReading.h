// One reading of a capture again, from its start, to export DICOM objects from it: a decoder of
// its own with the capture's port and address lists, the exporter behind an object filter, the
// file read on the reader's own thread. The window's thread only polls the progress (how many
// rows the reading has made of those the first one made) and takes the end; Cancel stops the
// reader, and the objects still in progress are then dropped with their partly written files.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/IpAddress.h"
#include "export/ObjectExporter.h"
#include "ui/window/ExportPicks.h"

class QTimer;

namespace lt {

class DicomDecoder;
class TCaptureThread;

class ExportReading : public QObject {
    Q_OBJECT
public:
    struct Setup {
        std::string path;                   // the capture file or the live recording
        std::set<std::uint16_t> ports;      // the lists the capture was read with
        std::set<IpAddress> ips;
        ExportOptions options;
        ObjectFilter::Accept accept;        // empty: every object
        std::optional<ObjectKey> only;      // stop once this message has ended
        std::uint64_t expectedRows = 0;     // rows the first reading made, for the progress
    };

    ExportReading(Setup setup, QObject* parent = nullptr);
    // Stops the reader and waits for it.
    ~ExportReading() override;

    // Opens the export folder and starts the reader; false with the reason in `error`.
    bool Start(std::string& error);
    void Cancel();

    bool running() const { return running_; }
    bool cancelled() const { return cancelled_; }
    int percent() const { return percent_; }
    // After finished(): the exporter's counts, its summary line and its first failure, the
    // reader's error.
    std::uint64_t written() const { return written_; }
    std::uint64_t skipped() const { return skipped_; }
    // Objects found with pixel values the recording left out (counted among the skipped).
    std::uint64_t restored() const { return restored_; }
    const std::string& summary() const { return summary_; }
    const std::string& exportError() const { return exportError_; }
    const std::string& readError() const { return readError_; }

signals:
    void progress(int percent);
    void finished();

private:
    void Poll();
    void Done();

    Setup setup_;
    std::unique_ptr<DicomDecoder> decoder_;
    std::unique_ptr<ObjectExporter> exporter_;
    std::unique_ptr<ObjectFilter> filter_;
    std::unique_ptr<TCaptureThread> thread_;
    QTimer* timer_ = nullptr;
    std::uint64_t rows_ = 0;
    bool running_ = false;
    bool cancelled_ = false;
    int percent_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t restored_ = 0;
    std::string summary_;
    std::string exportError_;
    std::string readError_;
};

}  // namespace lt
