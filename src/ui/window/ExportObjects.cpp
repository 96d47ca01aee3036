#include "ui/window/ExportObjects.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QProgressDialog>
#include <QStatusBar>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/PrivateFile.h"
#include "capture/PrivateFolder.h"
#include "ui/window/ExportReading.h"
#include "ui/window/MainWindow.h"

namespace lt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

double Now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names in a folder of our own making, without "." and "..".
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

void RemoveFolder(const std::string& dir) {
    for (const std::string& name : Names(dir)) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

// Rows the first reading made up to and with row `index` of the store (the row numbers go on across readings).
std::uint64_t RowsUpTo(const RowStore& store, std::size_t index) { return store.DroppedRows + index + 1; }

}  // namespace

ExportObjects::ExportObjects(TfrmMain& window, QMenu& menu, QCheckBox& recordImages)
    : QObject(&window), window_(window), images_(Now(), recordImages.isChecked()) {
    menu.addSeparator();
    save_ = menu.addAction(QStringLiteral("Save DICOM object..."));
    save_->setObjectName("MnuSaveObject");
    exportAll_ = menu.addAction(QStringLiteral("Export DICOM objects..."));
    exportAll_->setObjectName("MnuExportObjects");
    connect(save_, &QAction::triggered, this, &ExportObjects::SaveObject);
    connect(exportAll_, &QAction::triggered, this, &ExportObjects::ExportAll);
    connect(&recordImages, &QCheckBox::toggled, this, [this](bool on) { images_.Changed(Now(), on); });

    askSavePath = [this](const QString& proposed) {
        QFileDialog dialog(&window_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("dcm"));
        dialog.setNameFilters({QStringLiteral("DICOM file (*.dcm)"), QStringLiteral("All files (*)")});
        if (!saveFolder_.empty()) dialog.setDirectory(Q(saveFolder_));
        dialog.selectFile(proposed);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };
    askFolder = [this] {
        return QFileDialog::getExistingDirectory(&window_, QStringLiteral("Export DICOM objects into"), Q(saveFolder_));
    };
    showBox = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, window_.windowTitle(), text, QMessageBox::Ok, &window_);
        box.exec();
    };
    PrepareMenu(-1);
}

ExportObjects::~ExportObjects() = default;

ExportObjects::Source ExportObjects::CurrentSource() const {
    Session& session = window_.session();
    Source s;
    if (session.FileShown) {
        if (!session.FileRead()) {
            s.why = StillReadingText;
        } else {
            s.path = session.FileShownPath();
        }
        return s;
    }
    if (session.TempRecordingPath.empty()) {
        s.why = NotRecordedText;
        return s;
    }
    struct stat st {};
    if (stat(session.TempRecordingPath.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(RecordingHeaderBytes)) {
        s.why = NothingCapturedText;
        return s;
    }
    s.path = session.TempRecordingPath;
    s.recording = true;
    return s;
}

bool ExportObjects::PixelsLeftOut(const MsgRow& row) const {
    const double end = StoreEndTime(row, window_.session().Store(), Now());
    return images_.OffBetween(row.time - ImagesSlackSeconds, end + ImagesSlackSeconds);
}

std::string ExportObjects::WhyNotSaveable(const MsgRow& row, const Source& source) const {
    if (row.incomplete || !row.hasDataSet) return ObjectIncompleteText;
    // A syntax guessed from the data is not the negotiated one: such objects export only as incomplete.
    if (row.transferSyntax.empty() || row.syntaxGuessed) return ObjectContextUnknownText;
    if (source.path.empty()) return source.why;
    if (source.recording && PixelsLeftOut(row)) return PixelsLeftOutText;
    return {};
}

void ExportObjects::PrepareMenu(int shownRow) {
    const bool busy = reading_ != nullptr;
    // Loaded with its details: the transfer syntax is kept with them.
    const std::unique_ptr<MsgRow> row =
        shownRow < 0 ? nullptr : window_.session().Store().ShownRow(static_cast<std::size_t>(shownRow), true);
    const Source source = CurrentSource();
    rowSeq_ = 0;
    exportAll_->setEnabled(!busy && !source.path.empty());
    exportAll_->setStatusTip(source.path.empty() ? Q(source.why) : QString());
    exportAll_->setToolTip(source.path.empty() ? Q(source.why)
                                               : QStringLiteral("Write every complete object of the capture into a folder"));
    const bool store = row != nullptr && IsStoreRequestRow(*row);
    save_->setVisible(store);
    if (!store) return;
    const std::string why = WhyNotSaveable(*row, source);
    save_->setEnabled(!busy && why.empty());
    save_->setStatusTip(Q(why));
    save_->setToolTip(why.empty() ? QStringLiteral("Save this store's object as a DICOM file") : Q(why));
    if (why.empty()) {
        rowSeq_ = row->seq;
    } else {
        window_.statusBar()->showMessage(Q(why), 10'000);
    }
}

bool ExportObjects::Begin(ExportReading* reading, const QString& label) {
    std::string error;
    if (!reading->Start(error)) {
        delete reading;
        showBox(QMessageBox::Critical, Q(error));
        return false;
    }
    reading_ = reading;
    progress_ = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, &window_);
    progress_->setObjectName("ExportProgress");
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(300);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setValue(0);
    connect(reading, &ExportReading::progress, progress_, &QProgressDialog::setValue);
    connect(progress_, &QProgressDialog::canceled, reading, &ExportReading::Cancel);
    return true;
}

void ExportObjects::Tell(const std::string& text) { window_.statusBar()->showMessage(Q(text), 10'000); }

void ExportObjects::SaveObject() {
    if (reading_ != nullptr || rowSeq_ == 0) return;
    const RowStore& store = window_.session().Store();
    std::unique_ptr<MsgRow> row;
    std::size_t index = 0;
    for (std::size_t i = store.Size(); i-- > 0 && row == nullptr;) {
        if (store.Seq(i) == rowSeq_) {
            row = store.Row(i, true);
            index = i;
        }
    }
    const Source source = CurrentSource();
    if (row == nullptr || source.path.empty()) return;
    const ObjectKey key = ObjectKeyOf(*row);
    const std::string target = askSavePath(Q(ObjectFileName(*row))).toStdString();
    if (target.empty()) return;
    saveFolder_ = FolderOf(target);
    std::string refused;
    if (!MayReplace(target, refused)) {
        showBox(QMessageBox::Critical, Q("Could not save the object to " + target + ": " + refused));
        return;
    }
    // The exporter writes into a private folder beside the target, so that the file is whole
    // when it takes the chosen name.
    std::string temp = saveFolder_ + "/.lt-save-XXXXXX";
    if (mkdtemp(temp.data()) == nullptr) {
        showBox(QMessageBox::Critical,
                Q("Could not save the object to " + target + ": " + std::strerror(errno)));
        return;
    }
    ExportReading::Setup setup;
    setup.path = source.path;
    {
        Session& session = window_.session();
        TcpTracker::Hold guard(session.Decoder);
        setup.ports = session.Decoder.ports;
        setup.ips = session.Decoder.ips;
    }
    setup.options.dir = temp;
    setup.accept = [key](const ObjectKey& k, const MessageFacts&) { return k == key; };
    setup.only = key;
    setup.expectedRows = RowsUpTo(store, index);
    auto* reading = new ExportReading(std::move(setup), this);
    connect(reading, &ExportReading::finished, this, [this, temp, target] { SaveDone(temp, target); });
    if (!Begin(reading, QStringLiteral("Reading the capture again for the object..."))) RemoveFolder(temp);
}

void ExportObjects::SaveDone(const std::string& tempDir, const std::string& target) {
    ExportReading* reading = reading_;
    reading_ = nullptr;
    progress_->deleteLater();
    progress_ = nullptr;
    const std::vector<std::string> names = Names(tempDir);
    std::string failure;
    if (reading->cancelled()) {
        failure.clear();
    } else if (!reading->exportError().empty()) {
        failure = reading->exportError();
    } else if (!reading->readError().empty()) {
        failure = reading->readError();
    } else if (reading->restored() > 0) {
        failure = PixelsZerosText;
    } else if (reading->written() != 1 || names.size() != 1) {
        failure = reading->skipped() > 0 ? "the object is incomplete in the capture read again"
                                         : "the object was not found in the capture read again";
    } else if (!MayReplace(target, failure)) {
        // Checked again: the target may have changed while the capture was read.
    } else if (std::rename((tempDir + "/" + names.front()).c_str(), target.c_str()) != 0) {
        failure = std::strerror(errno);
    }
    const bool cancelled = reading->cancelled();
    reading->deleteLater();
    RemoveFolder(tempDir);
    if (cancelled) {
        Tell("Saving the object was cancelled.");
    } else if (failure == PixelsZerosText) {
        showBox(QMessageBox::Warning, Q(failure));
    } else if (!failure.empty()) {
        showBox(QMessageBox::Warning, Q("Could not save the object to " + target + ": " + failure));
    } else {
        Tell("Saved " + target);
    }
}

void ExportObjects::ExportAll() {
    if (reading_ != nullptr) return;
    const Source source = CurrentSource();
    if (source.path.empty()) {
        showBox(QMessageBox::Information, Q(source.why));
        return;
    }
    const std::string dir = askFolder().toStdString();
    if (dir.empty()) return;
    saveFolder_ = dir;
    Session& session = window_.session();
    const RowStore& store = session.Store();
    // The live recording: the stores that arrived while images were left out are not written.
    std::set<ObjectKey> leftOut;
    if (source.recording) {
        MsgRow row;
        for (std::size_t i = 0; i < store.Size(); ++i) {
            if (!store.Load(i, row)) continue;
            if (IsStoreRequestRow(row) && PixelsLeftOut(row)) leftOut.insert(ObjectKeyOf(row));
        }
    }
    ExportReading::Setup setup;
    setup.path = source.path;
    {
        TcpTracker::Hold guard(session.Decoder);
        setup.ports = session.Decoder.ports;
        setup.ips = session.Decoder.ips;
    }
    setup.options.dir = dir;
    if (!leftOut.empty()) {
        setup.accept = [leftOut](const ObjectKey& k, const MessageFacts&) { return leftOut.count(k) == 0; };
    }
    setup.expectedRows = store.Empty() ? 0 : RowsUpTo(store, store.Size() - 1);
    auto* reading = new ExportReading(std::move(setup), this);
    const std::uint64_t count = leftOut.size();
    connect(reading, &ExportReading::finished, this, [this, dir, count] { ExportDone(dir, count); });
    Begin(reading, QStringLiteral("Exporting the DICOM objects..."));
}

void ExportObjects::ExportDone(const std::string&, std::uint64_t leftOut) {
    ExportReading* reading = reading_;
    reading_ = nullptr;
    progress_->deleteLater();
    progress_ = nullptr;
    std::string text = reading->summary();
    leftOut += reading->restored();
    if (leftOut > 0) {
        text += ". The recording left pixel data out: " + std::to_string(leftOut) +
                (leftOut == 1 ? " object" : " objects") + " whose pixel values were not recorded not written";
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    if (reading->cancelled()) {
        text = "Export cancelled. " + text;
    } else if (!reading->exportError().empty() || !reading->readError().empty()) {
        text = (reading->exportError().empty() ? reading->readError() : reading->exportError()) + "\n" + text;
        icon = QMessageBox::Warning;
    }
    reading->deleteLater();
    showBox(icon, Q(text));
}

}  // namespace lt
