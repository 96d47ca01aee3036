#include "ui/window/MainWindow.h"

#include <QAction>
#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "capture/Packet.h"
#include "ui/DialogFilter.h"
#include "ui/Paths.h"
#include "ui/window/DetailPane.h"
#include "ui/window/MessageModel.h"

namespace lt {

namespace {

constexpr int TopBarHeight = 41;
constexpr int ControlHeight = 25;
constexpr int CheckHeight = 21;
constexpr int DetailHeight = 260;
constexpr int SplitterWidth = 5;
constexpr int MinPaneHeight = 60;
constexpr QSize RestoredSize(1280, 720);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The message list; it can scroll to its last row right after rows were inserted, before the
// view's delayed layout has updated the scroll range.
class MessageListView : public QTableView {
public:
    using QTableView::QTableView;
    void ScrollToLast() {
        updateGeometries();
        scrollToBottom();
    }
};

QStringList QtFilters(std::string_view filter) {
    QStringList out;
    for (const std::string& f : NameFilters(filter)) out << Q(f);
    return out;
}

}  // namespace

QString TfrmMain::Banner() { return QStringLiteral("Linnavo Trace by Velmarkenso - https://www.velmarkenso.com"); }

TfrmMain::TfrmMain(const std::string& settingsPath, QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmMain");
    setWindowTitle(QStringLiteral("Velmarkenso Linnavo Trace"));
    session_ = std::make_unique<Session>(*this, settingsPath.empty() ? SettingsFilePath() : settingsPath);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BuildTopBar());

    model_ = new MessageModel(session_->Store(), this);
    LvMsg = new MessageListView(central);
    LvMsg->setObjectName("LvMsg");
    LvMsg->setModel(model_);
    LvMsg->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvMsg->setSelectionMode(QAbstractItemView::SingleSelection);
    LvMsg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvMsg->setShowGrid(false);
    LvMsg->setWordWrap(false);
    LvMsg->setCornerButtonEnabled(false);
    LvMsg->setSortingEnabled(false);
    LvMsg->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    LvMsg->verticalHeader()->hide();
    LvMsg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LvMsg->verticalHeader()->setDefaultSectionSize(LvMsg->fontMetrics().height() + 7);
    QHeaderView* header = LvMsg->horizontalHeader();
    header->setSectionsClickable(false);  // rows stay in arrival order
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < ColCount; ++c) LvMsg->setColumnWidth(c, MessageModel::ColumnWidths[c]);
    // A whole time stamp stays readable where the font is wider than the one the widths were made for.
    const int timeWidth = LvMsg->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-20 00:00:00.000")) + 14;
    LvMsg->setColumnWidth(ColTime, std::max(MessageModel::ColumnWidths[ColTime], timeWidth));
    // The selection keeps its colours when the list loses the focus.
    QPalette listPalette = LvMsg->palette();
    listPalette.setColor(QPalette::Inactive, QPalette::Highlight, listPalette.color(QPalette::Active, QPalette::Highlight));
    listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         listPalette.color(QPalette::Active, QPalette::HighlightedText));
    LvMsg->setPalette(listPalette);
    LvMsg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LvMsg->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmMain::LvMsgSelectItem);
    connect(LvMsg, &QWidget::customContextMenuRequested, this, &TfrmMain::LvMsgContextMenu);

    PopupList = new QMenu(this);
    PopupList->setObjectName("PopupList");
    PopupList->setToolTipsVisible(true);
    MnuReport = PopupList->addAction(QStringLiteral("Save report of this association..."));
    MnuReport->setObjectName("MnuReport");
    MnuReport->setToolTip(QStringLiteral(
        "Save the rows and details of the selected association as an HTML page, to send to the vendor"));
    connect(MnuReport, &QAction::triggered, this, &TfrmMain::MnuReportClick);

    MemoDetail = new DetailPane(central);
    Splitter = new QSplitter(Qt::Vertical, central);
    Splitter->setObjectName("Splitter");
    Splitter->setHandleWidth(SplitterWidth);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(LvMsg);
    Splitter->addWidget(MemoDetail);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    LvMsg->setMinimumHeight(MinPaneHeight);
    MemoDetail->setMinimumHeight(MinPaneHeight);
    column->addWidget(Splitter, 1);
    setCentralWidget(central);

    StatusText = new QLabel(this);
    StatusText->setObjectName("StatusText");
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(StatusText, 1);

    FitToScreen();

    const CaptureSettings& settings = session_->settings;
    EdPorts->setText(Q(settings.ports));
    EdHosts->setText(Q(settings.ips));
    ChkImages->setChecked(settings.recordImages);
    ChkLog->setChecked(settings.logToFile);
    ShowBanner();

    Timer = new QTimer(this);
    Timer->setInterval(250);
    connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
    Timer->start();
    TimerTimer();
}

TfrmMain::~TfrmMain() {
    Timer->stop();
    LvMsg->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    session_.reset();
}

QWidget* TfrmMain::BuildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("TopBar");
    bar->setFixedHeight(TopBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);

    auto label = [bar](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), bar);
        l->setObjectName(name);
        return l;
    };
    auto edit = [bar](const char* name, int width, const char* hint) {
        auto* e = new QLineEdit(bar);
        e->setObjectName(name);
        e->setFixedSize(width, ControlHeight);
        e->setToolTip(QString::fromUtf8(hint));
        return e;
    };
    auto button = [bar](const char* name, int width, const char* text, const char* hint) {
        auto* b = new QPushButton(QString::fromUtf8(text), bar);
        b->setObjectName(name);
        b->setFixedSize(width, ControlHeight);
        b->setAutoDefault(false);
        if (hint != nullptr) b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    auto check = [bar](const char* name, const QString& text, const QString& hint) {
        auto* c = new QCheckBox(text, bar);
        c->setObjectName(name);
        c->setFixedHeight(CheckHeight);
        c->setToolTip(hint);
        return c;
    };

    LblPorts = label("LblPorts", "Ports:");
    EdPorts = edit("EdPorts", 110, "TCP ports to capture, separated by commas. Empty = all ports.");
    EdPorts->setText(QStringLiteral("104,11112"));
    LblHosts = label("LblHosts", "IPs:");
    EdHosts = edit("EdHosts", 140,
                   "IP addresses to capture, separated by commas: only the traffic to or from them. Empty = all.");
    BtnStart = button("BtnStart", 80, "Start", nullptr);
    BtnOpen = button("BtnOpen", 115, "Open capture...", "Open a .pcap or .pcapng file saved with Wireshark or tcpdump");
    BtnClear = button("BtnClear", 65, "Clear", nullptr);
    BtnSave = button("BtnSave", 115, "Save capture...",
                     "Save the live capture as a .pcap file, to open it later here or in Wireshark");
    ChkImages = check("ChkImages", QStringLiteral("Record images"),
                      QStringLiteral("Also record the images in the capture file. Off: the file keeps the messages, "
                                     "patients and sizes, but not the pixel data."));
    ChkLog = check("ChkLog", QStringLiteral("Log to file"),
                   QStringLiteral("Also write each row of a live capture to LinnavoTrace-<date>.log, in ") +
                       Q(session_->LogFolder) + QStringLiteral(": one file per day. It has patient names."));
    LblSearch = label("LblSearch", "Search:");
    EdSearch = edit("EdSearch", 150,
                    "Show only the rows that contain this text (AE title, IP, patient, accession, command...)");
    EdSearch->setClearButtonEnabled(true);
    ChkErrors = check("ChkErrors", QStringLiteral("Errors only"),
                      QStringLiteral("Show only the rows in red: rejections, failures, aborts and cut connections."));

    // Left to right, with the gaps of the bar's design.
    row->addWidget(LblPorts);
    row->addWidget(EdPorts);
    row->addSpacing(4);
    row->addWidget(LblHosts);
    row->addWidget(EdHosts);
    row->addSpacing(4);
    row->addWidget(BtnStart);
    row->addWidget(BtnOpen);
    row->addWidget(BtnClear);
    row->addWidget(BtnSave);
    row->addSpacing(6);
    row->addWidget(ChkImages);
    row->addSpacing(6);
    row->addWidget(ChkLog);
    row->addSpacing(6);
    row->addWidget(LblSearch);
    row->addWidget(EdSearch);
    row->addSpacing(4);
    row->addWidget(ChkErrors);
    row->addStretch(1);

    connect(BtnStart, &QPushButton::clicked, this, &TfrmMain::BtnStartClick);
    connect(BtnOpen, &QPushButton::clicked, this, &TfrmMain::BtnOpenClick);
    connect(BtnClear, &QPushButton::clicked, this, &TfrmMain::BtnClearClick);
    connect(BtnSave, &QPushButton::clicked, this, &TfrmMain::BtnSaveClick);
    connect(ChkImages, &QCheckBox::toggled, this, &TfrmMain::ChkImagesClick);
    connect(EdSearch, &QLineEdit::textChanged, this, &TfrmMain::EdSearchChange);
    connect(ChkErrors, &QCheckBox::toggled, this, &TfrmMain::ChkErrorsClick);
    return bar;
}

void TfrmMain::FitToScreen() {
    QSize size = RestoredSize;
    int detail = DetailHeight;
    if (const QScreen* s = screen()) {
        const QRect work = s->availableGeometry();
        if (size.width() > work.width()) size.setWidth(work.width());
        if (size.height() > work.height()) {
            const int excess = size.height() - work.height();
            size.setHeight(work.height());
            if (detail - excess / 2 > 120) detail -= excess / 2;
        }
        resize(size);
        move((work.width() - size.width()) / 2 + work.left(), (work.height() - size.height()) / 2 + work.top());
    } else {
        resize(size);
    }
    Splitter->setSizes({std::max(size.height() - TopBarHeight - detail - 30, MinPaneHeight), detail});
}

void TfrmMain::OpenFile(const QString& path) { session_->OpenCapture(path.toStdString()); }

// Commands.

void TfrmMain::BtnStartClick() { session_->StartStop(); }

void TfrmMain::BtnOpenClick() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QtFilters(OpenDialogFilter).join(";;"));
    if (path.isEmpty()) return;
    OpenFile(path);
}

void TfrmMain::BtnClearClick() { session_->Clear(); }

void TfrmMain::BtnSaveClick() { session_->SaveCapture(); }

void TfrmMain::ChkImagesClick() { session_->RecordImagesChanged(ChkImages->isChecked()); }

void TfrmMain::EdSearchChange(const QString& text) { session_->SearchChanged(text.toStdString()); }

void TfrmMain::ChkErrorsClick() { session_->ErrorsOnlyChanged(ChkErrors->isChecked()); }

void TfrmMain::TimerTimer() { session_->Tick(NowSeconds()); }

void TfrmMain::LvMsgSelectItem() {
    const QModelIndexList rows = LvMsg->selectionModel()->selectedRows();
    if (rows.size() != 1) return;
    std::vector<std::string> lines;
    RowKind kind = RowKind::Normal;
    if (!session_->DetailsOf(static_cast<std::size_t>(rows.front().row()), lines, kind)) return;
    MemoDetail->ShowDetails(lines, kind);
}

void TfrmMain::LvMsgContextMenu(const QPoint& pos) {
    if (!LvMsg->indexAt(pos).isValid()) return;
    PopupList->popup(LvMsg->viewport()->mapToGlobal(pos));
}

void TfrmMain::MnuReportClick() {
    const QModelIndexList rows = LvMsg->selectionModel()->selectedRows();
    session_->SaveReport(rows.size() == 1 ? rows.front().row() : -1);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!closed) {
        closed = true;
        Timer->stop();
        session_->Close();
    }
    event->accept();
}

// SessionView.

std::string TfrmMain::PortsText() { return EdPorts->text().toStdString(); }
std::string TfrmMain::HostsText() { return EdHosts->text().toStdString(); }
bool TfrmMain::RecordImagesChecked() { return ChkImages->isChecked(); }
bool TfrmMain::LogToFileChecked() { return ChkLog->isChecked(); }
void TfrmMain::SetLogToFileChecked(bool checked) { ChkLog->setChecked(checked); }
void TfrmMain::SetStartCaption(const std::string& caption) { BtnStart->setText(Q(caption)); }

void TfrmMain::ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

void TfrmMain::ShowError(const std::string& text) { ShowBox(QMessageBox::Critical, Q(text)); }
void TfrmMain::ShowInfo(const std::string& text) { ShowBox(QMessageBox::Information, Q(text)); }

QString TfrmMain::AskSavePath(std::string_view filter, const QString& suffix, const QString& proposed) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilters(QtFilters(filter));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

std::string TfrmMain::ChooseSaveFile(const std::string& proposedName) {
    return AskSavePath(SaveDialogFilter, QStringLiteral("pcap"), Q(proposedName)).toStdString();
}

std::string TfrmMain::ChooseReportFile(const std::string& proposedName) {
    return AskSavePath(ReportDialogFilter, QStringLiteral("html"), Q(proposedName)).toStdString();
}

SessionView::Answer TfrmMain::AskYesNoCancel(const std::string& text) {
    QMessageBox box(QMessageBox::Question, windowTitle(), Q(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
    }
}

void TfrmMain::ShowBanner() { MemoDetail->ShowPlain(Banner()); }

void TfrmMain::SetStatusText(const std::string& text) { StatusText->setText(Q(text)); }

void TfrmMain::ListAboutToReset() { model_->BeginReset(); }
void TfrmMain::ListReset(std::size_t count) { model_->EndReset(count); }
void TfrmMain::ListGrown(std::size_t count) { model_->SetListCount(count); }

int TfrmMain::ListTopItem() { return LvMsg->rowAt(0); }

// The rows from the top item down to the last one at least partly on screen: scrolled to its end,
// the view aligns the last row with its bottom edge and the top row is cut.
int TfrmMain::ListVisibleRows() {
    const int top = LvMsg->rowAt(0);
    if (top < 0) return 0;
    int bottom = LvMsg->rowAt(LvMsg->viewport()->height() - 1);
    if (bottom < 0) bottom = model_->rowCount() - 1;
    return bottom - top + 1;
}

void TfrmMain::ScrollToLast() { static_cast<MessageListView*>(LvMsg)->ScrollToLast(); }

void TfrmMain::PostToMain(std::function<void()> call) {
    QMetaObject::invokeMethod(this, [call = std::move(call)] { call(); }, Qt::QueuedConnection);
}

}  // namespace lt
