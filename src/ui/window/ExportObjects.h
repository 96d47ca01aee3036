// The window's DICOM object export, two items of the list's pop-up menu:
// "Save DICOM object..." saves the object of the C-STORE-RQ row under the menu, under the name
// the command line's export would give it; "Export DICOM objects..." writes every complete object
// of the capture into a chosen folder. The bytes are not kept in memory: the file shown, or the
// live recording, is read again from its start (ExportReading) behind a progress dialog that can
// cancel it. An object that is incomplete, or whose bytes the live recording did not keep, gets
// the item disabled with the reason in the status bar and the item's tip.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "ui/window/ExportPicks.h"

class QAction;
class QCheckBox;
class QMenu;
class QProgressDialog;

namespace lt {

class ExportReading;
class TfrmMain;

// The texts the items show when they cannot be used.
inline constexpr const char* ObjectIncompleteText =
    "The object is incomplete: not every byte of its data set was captured, so it cannot be saved.";
inline constexpr const char* ObjectContextUnknownText =
    "The object's presentation context is unknown (the capture started after the association), so it "
    "cannot be saved.";
inline constexpr const char* NotRecordedText =
    "The capture is not recorded, so the objects' bytes were not kept.";
inline constexpr const char* StillReadingText = "The file is still being read; wait for its end.";
inline constexpr const char* NothingCapturedText = "Nothing has been captured yet.";
inline constexpr const char* PixelsZerosText =
    "The recording left pixel data out: the object's pixel values were not recorded (zeros in their "
    "place), so it is not saved.";
inline constexpr const char* PixelsLeftOutText =
    "The recording left pixel data out: \"Record images\" was off while this object arrived, so its "
    "bytes were not kept.";

class ExportObjects : public QObject {
    Q_OBJECT
public:
    ExportObjects(TfrmMain& window, QMenu& menu, QCheckBox& recordImages);
    ~ExportObjects() override;

    // Before the pop-up menu opens over list row `shownRow` (-1: none): enables the items, or
    // disables them with their reason.
    void PrepareMenu(int shownRow);

    QAction* saveAction() const { return save_; }
    QAction* exportAction() const { return exportAll_; }
    // The reading under way, nullptr when none.
    ExportReading* reading() const { return reading_; }
    QProgressDialog* progressDialog() const { return progress_; }

    // The dialogs; tests replace them. The save dialog gets the proposed name, the folder dialog
    // nothing; both give "" when cancelled.
    std::function<QString(const QString& proposed)> askSavePath;
    std::function<QString()> askFolder;
    std::function<void(QMessageBox::Icon, const QString&)> showBox;

    void SaveObject();
    void ExportAll();

private:
    struct Source {
        std::string path;  // empty: none, `why` says why
        std::string why;
        bool recording = false;  // the live recording, not a file
    };
    Source CurrentSource() const;
    // "" when the object of this store row can be saved, else why not.
    std::string WhyNotSaveable(const MsgRow& row, const Source& source) const;
    bool PixelsLeftOut(const MsgRow& row) const;
    bool Begin(ExportReading* reading, const QString& label);
    void SaveDone(const std::string& tempDir, const std::string& target);
    void ExportDone(const std::string& dir, std::uint64_t leftOut);
    void Tell(const std::string& text);

    TfrmMain& window_;
    QAction* save_ = nullptr;
    QAction* exportAll_ = nullptr;
    ImagesHistory images_;
    std::uint64_t rowSeq_ = 0;  // the row the menu was prepared for; 0: none
    ExportReading* reading_ = nullptr;
    QProgressDialog* progress_ = nullptr;
    std::string saveFolder_;
};

}  // namespace lt
