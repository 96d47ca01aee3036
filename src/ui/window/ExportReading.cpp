#include "ui/window/ExportReading.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"

namespace lt {

ExportReading::ExportReading(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

ExportReading::~ExportReading() {
    // Waits for the reader, and so for its end call: the end it posted here is dropped with this.
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
    }
    if (decoder_) {
        TcpTracker::Hold guard(*decoder_);
        decoder_->SetEvents(nullptr);
    }
}

bool ExportReading::Start(std::string& error) {
    exporter_ = std::make_unique<ObjectExporter>(setup_.options);
    if (!exporter_->Open(error)) return false;
    decoder_ = std::make_unique<DicomDecoder>();
    filter_ = std::make_unique<ObjectFilter>(*exporter_, setup_.accept);
    thread_ = std::make_unique<TCaptureThread>(*decoder_, std::string(), setup_.path);
    {
        TcpTracker::Hold guard(*decoder_);
        decoder_->ports = setup_.ports;
        decoder_->ips = setup_.ips;
        decoder_->SetEvents(filter_.get());
    }
    if (setup_.only) {
        // The one object is whole: the rest of the capture need not be read.
        TCaptureThread* thread = thread_.get();
        filter_->StopAfter(*setup_.only, [thread] { thread->Terminate(); });
    }
    thread_->onTerminate = [this] {
        // On the reader's thread: the end is taken on the window's.
        QMetaObject::invokeMethod(this, [this] { Done(); }, Qt::QueuedConnection);
    };
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ExportReading::Poll);
    timer_->start(100);
    running_ = true;
    thread_->Start();
    return true;
}

void ExportReading::Cancel() {
    if (!running_) return;
    cancelled_ = true;
    thread_->Terminate();
}

// The rows the reading makes are only counted, for the progress, and dropped.
void ExportReading::Poll() {
    std::vector<std::unique_ptr<MsgRow>> rows;
    decoder_->TakeRows(rows);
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
    thread_->WaitFor();
    timer_->stop();
    readError_ = cancelled_ || filter_->stopped() ? std::string() : thread_->errorText;
    {
        TcpTracker::Hold guard(*decoder_);
        exporter_->Finish();
        decoder_->SetEvents(nullptr);
        written_ = exporter_->written();
        skipped_ = exporter_->skippedIncomplete();
        restored_ = filter_->restoredObjects();
        summary_ = exporter_->Summary();
        exportError_ = exporter_->ErrorText();
    }
    thread_.reset();
    decoder_.reset();
    running_ = false;
    percent_ = 100;
    emit progress(percent_);
    emit finished();
}

}  // namespace lt
