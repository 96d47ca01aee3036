#include "ui/window/ExportReading.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

#include "session/SessionDriver.h"

namespace lt {

ExportReading::ExportReading(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

// Waits for the reader, and so for its end call: the end it posted here is dropped with this.
ExportReading::~ExportReading() { session_.reset(); }

bool ExportReading::Start(std::string& error) {
    exporter_ = std::make_unique<ObjectExporter>(setup_.options);
    if (!exporter_->Open(error)) return false;
    filter_ = std::make_unique<ObjectFilter>(*exporter_, setup_.accept);
    session_ = std::make_unique<SessionDriver>();
    DicomDecoder& decoder = session_->decoder;
    {
        TcpTracker::Hold guard(decoder);
        decoder.ports = setup_.ports;
        decoder.ips = setup_.ips;
        decoder.SetEvents(filter_.get());
    }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ExportReading::Poll);
    timer_->start(100);
    running_ = true;
    session_->Start("", setup_.path, [this](TCaptureThread& thread) {
        if (setup_.only) {
            // The one object is whole: the rest of the capture need not be read.
            filter_->StopAfter(*setup_.only, [&thread] { thread.Terminate(); });
        }
        thread.onTerminate = [this] {
            // On the reader's thread: the end is taken on the window's.
            QMetaObject::invokeMethod(this, [this] { Done(); }, Qt::QueuedConnection);
        };
    });
    return true;
}

void ExportReading::Cancel() {
    if (!running_) return;
    cancelled_ = true;
    session_->Thread()->Terminate();
}

// The rows the reading makes are only counted, for the progress, and dropped.
void ExportReading::Poll() {
    std::vector<std::unique_ptr<MsgRow>> rows;
    session_->TakeRows(rows);
    rows_ += rows.size();
    rows.clear();
    if (setup_.expectedRows == 0) return;
    const int now = static_cast<int>(std::min<std::uint64_t>(99, rows_ * 100 / setup_.expectedRows));
    if (now != percent_) {
        percent_ = now;
        emit progress(percent_);
    }
}

void ExportReading::Done() {
    if (!running_) return;
    session_->Stop();
    timer_->stop();
    readError_ = cancelled_ || filter_->stopped() ? std::string() : session_->Thread()->errorText;
    {
        TcpTracker::Hold guard(session_->decoder);
        exporter_->Finish();
        session_->decoder.SetEvents(nullptr);
        written_ = exporter_->written();
        skipped_ = exporter_->skippedIncomplete();
        restored_ = filter_->restoredObjects();
        summary_ = exporter_->Summary();
        exportError_ = exporter_->ErrorText();
    }
    session_.reset();
    running_ = false;
    percent_ = 100;
    emit progress(percent_);
    emit finished();
}

}  // namespace lt
