// The main window: the top bar of capture controls, the message list, the detail pane and the
// status bar, wired to the toolkit-free session.
#pragma once

#include <QMainWindow>
#include <QMessageBox>

#include <memory>
#include <string>

#include "ui/Session.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace lt {

class DetailPane;
class ExportObjects;
class FlowView;
class MessageModel;

class TfrmMain : public QMainWindow, public SessionView {
    Q_OBJECT
public:
    // `settingsPath` empty: the user's settings file.
    explicit TfrmMain(const std::string& settingsPath = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // "Open capture..." with a file already chosen, as for a file named on the command line or
    // dropped on the window. False when nothing was opened.
    bool OpenFile(const QString& path);
    // Shows the window as it was left: the saved place and size, or maximized the first time.
    void ShowAsSaved();
    // Closes without the question about an unsaved capture (a signal asks the program to end).
    void CloseWithoutQuestion();

    // The text of the cell at `pos` of the list's viewport when the cell shows it cut, else empty.
    QString CutCellText(const QPoint& pos) const;
    // The selected rows as the daily log's lines, in list order, each ended by CR LF.
    QString SelectedRowsText() const;
    // Selects the next (step 1) or previous (step -1) red row after the current one; false when
    // there is none.
    bool GoToErrorRow(int step);
    QMenu* recentMenu() const { return MnuRecent; }
    // The status bar's button that reads the file shown again (hidden when not offered).
    QPushButton* rereadButton() const { return BtnReread; }

    Session& session() { return *session_; }
    QTableView* list() const { return LvMsg; }
    MessageModel* model() const { return model_; }
    DetailPane* detailPane() const { return MemoDetail; }
    // "Statistics..." (the list's context menu, Ctrl+T): shows the statistics dialog.
    void ShowStatistics();
    // Selects the row with this seq in the list; false when it is not shown.
    bool SelectRowBySeq(std::uint64_t seq);
    FlowView* flowView() const { return Flow; }
    // "Save DICOM object..." and "Export DICOM objects..." of the list's pop-up menu.
    ExportObjects* exportObjects() const { return exportObjects_; }
    QTabWidget* detailTabs() const { return DetailTabs; }
    // Only the association of the list row `row` (as a double click on its "#" does), or all again.
    bool ShowOneAssociation(int row);
    void ShowAllAssociations();
    // Saves the Flow tab's diagram, asking where; suffix "png" or "svg".
    void SaveFlow(const QString& suffix);

    static QString Banner();

    // SessionView.
    std::string PortsText() override;
    std::string HostsText() override;
    bool RecordImagesChecked() override;
    bool LogToFileChecked() override;
    void SetLogToFileChecked(bool checked) override;
    void SetStartCaption(const std::string& caption) override;
    void ShowError(const std::string& text) override;
    void ShowInfo(const std::string& text) override;
    std::string ChooseSaveFile(const std::string& proposedName) override;
    std::string ChooseReportFile(const std::string& proposedName) override;
    Answer AskYesNoCancel(const std::string& text) override;
    Answer AskSaveDiscardCancel(const std::string& text) override;
    void ShowBanner() override;
    void SetStatusText(const std::string& text) override;
    void ListAboutToReset() override;
    void ListReset(std::size_t count) override;
    void ListGrown(std::size_t count) override;
    int ListTopItem() override;
    int ListVisibleRows() override;
    void ScrollToLast() override;
    void PostToMain(std::function<void()> call) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // One message box with an "OK" button; tests replace it.
    virtual void ShowBox(QMessageBox::Icon icon, const QString& text);
    // The save dialog with the program's filter, default extension and proposed name in
    // `folder`; empty when cancelled. Tests replace it.
    virtual QString AskSavePath(std::string_view filter, const QString& suffix, const QString& folder,
                                const QString& proposed);
    // The open dialog in `folder`; empty when cancelled. Tests replace it.
    virtual QString AskOpenPath(const QString& folder);
    // A message box's width so that its title is not cut.
    void FitBoxToTitle(QMessageBox& box) const;

private slots:
    void BtnStartClick();
    void BtnOpenClick();
    void BtnClearClick();
    void BtnSaveClick();
    void ChkImagesClick();
    void EdSearchChange(const QString& text);
    void ChkErrorsClick();
    void TimerTimer();
    void LvMsgSelectItem();
    void LvMsgContextMenu(const QPoint& pos);
    void MnuReportClick();
    void MnuSanitizeClick();
    void CopySelectedRows();
    void FocusSearch();
    void BtnRereadClick();
    void LvMsgDoubleClick(const QModelIndex& index);
    void MnuAssociationClick();
    void UpdateAssociationBar();
    void UpdateFlow();
    void UpdateRereadButton();

private:
    QWidget* BuildTopBar();
    void BuildShortcuts();
    void FitToScreen();
    void RestoreWindowSettings();
    void KeepWindowSettings();
    void UpdateRecentMenu();

    QLabel* LblPorts = nullptr;
    QLineEdit* EdPorts = nullptr;
    QLabel* LblHosts = nullptr;
    QLineEdit* EdHosts = nullptr;
    QPushButton* BtnStart = nullptr;
    QPushButton* BtnOpen = nullptr;
    QPushButton* BtnClear = nullptr;
    QPushButton* BtnSave = nullptr;
    QToolButton* BtnRecent = nullptr;
    QMenu* MnuRecent = nullptr;
    QCheckBox* ChkImages = nullptr;
    QCheckBox* ChkLog = nullptr;
    QLabel* LblSearch = nullptr;
    QLineEdit* EdSearch = nullptr;
    QCheckBox* ChkErrors = nullptr;
    QTableView* LvMsg = nullptr;
    QSplitter* Splitter = nullptr;
    DetailPane* MemoDetail = nullptr;
    QTabWidget* DetailTabs = nullptr;
    FlowView* Flow = nullptr;
    QWidget* BarAssociation = nullptr;
    QLabel* LblAssociation = nullptr;
    QPushButton* BtnAllAssociations = nullptr;
    QAction* MnuAssociation = nullptr;
    std::size_t flowRows = 0;       // rows received when the Flow tab was last drawn
    QLabel* StatusText = nullptr;
    QPushButton* BtnReread = nullptr;
    QTimer* Timer = nullptr;
    QTimer* FileTimer = nullptr;
    QMenu* PopupList = nullptr;
    QAction* MnuReport = nullptr;
    QAction* MnuStats = nullptr;
    QAction* MnuSanitize = nullptr;
    class StatsDialog* statsDialog_ = nullptr;
    ExportObjects* exportObjects_ = nullptr;

    std::unique_ptr<Session> session_;
    MessageModel* model_ = nullptr;
    bool closed = false;
    bool askOnClose = true;
    bool geometryRestored = false;
};

}  // namespace lt
