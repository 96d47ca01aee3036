#include "ui/window/MainWindow.h"

#include "report/AssociationReport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpacerItem>
#include <QSplitter>
#include <QTabWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>

#include "packet/Packet.h"
#include "sanitize/Sanitizer.h"
#include "ui/DialogFilter.h"
#include "ui/LogFormat.h"
#include "ui/Paths.h"
#include "ui/window/DetailPane.h"
#include "ui/window/ExportObjects.h"
#include "ui/window/FlowLayout.h"
#include "ui/window/FlowView.h"
#include "ui/window/MessageModel.h"
#include "ui/window/StatsDialog.h"

namespace lt {

namespace {

constexpr int TopBarHeight = 41;   // one row of controls
constexpr int TopBarMargin = 8;
constexpr int ControlHeight = 25;
constexpr int CheckHeight = 21;
constexpr int DetailHeight = 260;
constexpr int SplitterWidth = 5;
constexpr int MinPaneHeight = 60;
constexpr int CellPadding = 8;     // what the item view draws around a cell's text
constexpr QSize RestoredSize(1280, 720);
constexpr int TickMs = 250;      // the list, the status and the rows of a live capture
constexpr int FileTickMs = 5;    // the rows of a file being read, into the row store

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A line edit whose preferred width is given.
class SizedEdit : public QLineEdit {
public:
    SizedEdit(int width, QWidget* parent) : QLineEdit(parent), width_(width) {}
    QSize sizeHint() const override { return {width_, ControlHeight}; }

private:
    int width_;
};

// Cells without the focus frame: the whole row shows the selection, a single cell needs no mark.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

// The message list; it can scroll to its last row right after rows were inserted, before the
// view's delayed layout has updated the scroll range, and shows the whole text of a cut cell as
// its tooltip.
class MessageListView : public QTableView {
public:
    using QTableView::QTableView;
    void ScrollToLast() {
        updateGeometries();
        scrollToBottom();
    }

    QString CutText(const QPoint& pos) const {
        const QModelIndex index = indexAt(pos);
        if (!index.isValid()) return {};
        const QString text = index.data(Qt::DisplayRole).toString();
        const int room = visualRect(index).width() - CellPadding;
        return fontMetrics().horizontalAdvance(text) > room ? text : QString();
    }

protected:
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString text = CutText(help->pos());
            if (text.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(help->globalPos(), text, viewport(), visualRect(indexAt(help->pos())));
            return true;
        }
        return QTableView::viewportEvent(event);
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
    LvMsg->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LvMsg->setItemDelegate(new RowDelegate(LvMsg));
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
    // The design widths, wider where a caption would not fit.
    for (int c = 0; c < ColCount; ++c) {
        LvMsg->setColumnWidth(c, std::max(MessageModel::ColumnWidths[c], header->sectionSizeHint(c)));
    }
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
    MnuStats = PopupList->addAction(QStringLiteral("Statistics..."));
    MnuStats->setObjectName("MnuStats");
    MnuStats->setToolTip(QStringLiteral("Response times per AE pair, command and SOP class, with charts (Ctrl+T)"));
    connect(MnuStats, &QAction::triggered, this, &TfrmMain::ShowStatistics);
    MnuSanitize = PopupList->addAction(QStringLiteral("Save capture without patient data..."));
    MnuSanitize->setObjectName("MnuSanitize");
    MnuSanitize->setToolTip(QStringLiteral(
        "Save a copy of the capture with patient names, IDs, accession numbers and study and staff texts "
        "overwritten, to send to the vendor"));
    connect(MnuSanitize, &QAction::triggered, this, &TfrmMain::MnuSanitizeClick);
    MnuAssociation = PopupList->addAction(QStringLiteral("Show only this association"));
    MnuAssociation->setObjectName("MnuAssociation");
    connect(MnuAssociation, &QAction::triggered, this, &TfrmMain::MnuAssociationClick);
    connect(LvMsg, &QAbstractItemView::doubleClicked, this, &TfrmMain::LvMsgDoubleClick);
    exportObjects_ = new ExportObjects(*this, *PopupList, *ChkImages);

    // The bar above the list while only one association is shown.
    BarAssociation = new QWidget(central);
    BarAssociation->setObjectName("BarAssociation");
    BarAssociation->setAutoFillBackground(true);
    QPalette barPalette = BarAssociation->palette();
    barPalette.setColor(QPalette::Window, QColor(255, 244, 200));
    BarAssociation->setPalette(barPalette);
    auto* barRow = new QHBoxLayout(BarAssociation);
    barRow->setContentsMargins(TopBarMargin, 2, TopBarMargin, 2);
    LblAssociation = new QLabel(BarAssociation);
    LblAssociation->setObjectName("LblAssociation");
    LblAssociation->setWordWrap(true);
    BtnAllAssociations = new QPushButton(QStringLiteral("Show all &associations"), BarAssociation);
    BtnAllAssociations->setObjectName("BtnAllAssociations");
    connect(BtnAllAssociations, &QPushButton::clicked, this, &TfrmMain::ShowAllAssociations);
    barRow->addWidget(LblAssociation, 1);
    barRow->addWidget(BtnAllAssociations);
    BarAssociation->setVisible(false);
    column->addWidget(BarAssociation);

    MemoDetail = new DetailPane(central);
    Flow = new FlowView(central);
    DetailTabs = new QTabWidget(central);
    DetailTabs->setObjectName("DetailTabs");
    DetailTabs->setDocumentMode(true);
    DetailTabs->addTab(MemoDetail, QStringLiteral("&Details"));
    DetailTabs->addTab(Flow, QStringLiteral("&Flow"));
    connect(DetailTabs, &QTabWidget::currentChanged, this, &TfrmMain::UpdateFlow);
    connect(Flow, &FlowView::SaveRequested, this, &TfrmMain::SaveFlow);
    Splitter = new QSplitter(Qt::Vertical, central);
    Splitter->setObjectName("Splitter");
    Splitter->setHandleWidth(SplitterWidth);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(LvMsg);
    Splitter->addWidget(DetailTabs);
    // Both panes give up height when the window gets lower, the list more than the details.
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 2);
    LvMsg->setMinimumHeight(MinPaneHeight);
    DetailTabs->setMinimumHeight(MinPaneHeight);
    column->addWidget(Splitter, 1);
    setCentralWidget(central);

    StatusText = new QLabel(this);
    StatusText->setObjectName("StatusText");
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(StatusText, 1);
    BtnReread = new QPushButton(this);
    BtnReread->setObjectName("BtnReread");
    BtnReread->setToolTip(QStringLiteral("Read the file shown again with the Ports and IPs lists"));
    BtnReread->setVisible(false);
    statusBar()->addPermanentWidget(BtnReread);
    connect(BtnReread, &QPushButton::clicked, this, &TfrmMain::BtnRereadClick);
    connect(EdPorts, &QLineEdit::textChanged, this, &TfrmMain::UpdateRereadButton);
    connect(EdHosts, &QLineEdit::textChanged, this, &TfrmMain::UpdateRereadButton);

    FitToScreen();
    RestoreWindowSettings();
    setAcceptDrops(true);
    BuildShortcuts();
    LvMsg->setFocus();

    const CaptureSettings& settings = session_->settings;
    EdPorts->setText(Q(settings.ports));
    EdHosts->setText(Q(settings.ips));
    ChkImages->setChecked(settings.recordImages);
    ChkLog->setChecked(settings.logToFile);
    ShowBanner();

    Timer = new QTimer(this);
    Timer->setInterval(TickMs);
    connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
    Timer->start();
    // While a file is read its rows are taken every few milliseconds (the list hears of them at
    // the tick): rows handed from the reading thread soon after they were made cost it far less
    // (still in its caches, fewer blocks held by the other thread) than a quarter second's worth.
    FileTimer = new QTimer(this);
    FileTimer->setInterval(FileTickMs);
    connect(FileTimer, &QTimer::timeout, this, [this] {
        if (!session_->TakeFileRows()) FileTimer->stop();
    });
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
    // The groups of controls flow into a second row when the window is too narrow for one.
    auto* flow = new FlowLayout(bar, 10, 6);
    flow->setContentsMargins(12, TopBarMargin, 12, TopBarMargin);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    bar->setSizePolicy(policy);

    auto label = [bar](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), bar);
        l->setObjectName(name);
        return l;
    };
    // An edit prefers its design width and gives up to a third of it on a narrow window.
    auto edit = [bar](const char* name, int width, const char* hint) {
        auto* e = new SizedEdit(width, bar);
        e->setObjectName(name);
        e->setFixedHeight(ControlHeight);
        e->setMinimumWidth(width * 2 / 3);
        e->setMaximumWidth(width);
        e->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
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

    LblPorts = label("LblPorts", "&Ports:");
    EdPorts = edit("EdPorts", 110, "TCP ports to capture, separated by commas. Empty = all ports.");
    EdPorts->setText(QStringLiteral("104,11112"));
    LblHosts = label("LblHosts", "&IPs:");
    EdHosts = edit("EdHosts", 140,
                   "IP addresses to capture, separated by commas: only the traffic to or from them. Empty = all.");
    BtnStart = button("BtnStart", 80, "&Start", nullptr);
    BtnOpen = button("BtnOpen", 115, "&Open capture...", "Open a .pcap or .pcapng file saved with Wireshark or tcpdump");
    BtnClear = button("BtnClear", 65, "&Clear", nullptr);
    BtnSave = button("BtnSave", 115, "Sa&ve capture...",
                     "Save the live capture as a .pcap file, to open it later here or in Wireshark");
    BtnRecent = new QToolButton(bar);
    BtnRecent->setObjectName("BtnRecent");
    BtnRecent->setFixedSize(20, ControlHeight);
    BtnRecent->setArrowType(Qt::DownArrow);
    BtnRecent->setToolTip(QStringLiteral("Open one of the last capture files again"));
    BtnRecent->setPopupMode(QToolButton::InstantPopup);
    BtnRecent->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));  // the arrow says it
    MnuRecent = new QMenu(QStringLiteral("Recent files"), this);
    MnuRecent->setObjectName("MnuRecent");
    BtnRecent->setMenu(MnuRecent);
    ChkImages = check("ChkImages", QStringLiteral("Record i&mages"),
                      QStringLiteral("Also record the images in the capture file. Off: the file keeps the messages, "
                                     "patients and sizes, but not the pixel data."));
    ChkLog = check("ChkLog", QStringLiteral("&Log to file"),
                   QStringLiteral("Also write each row of a live capture to LinnavoTrace-<date>.log, in ") +
                       Q(session_->LogFolder) + QStringLiteral(": one file per day. It has patient names."));
    LblSearch = label("LblSearch", "Sea&rch:");
    EdSearch = edit("EdSearch", 150,
                    "Show only the rows that contain this text (AE title, IP, patient, accession, command...)");
    EdSearch->setClearButtonEnabled(true);
    ChkErrors = check("ChkErrors", QStringLiteral("&Errors only"),
                      QStringLiteral("Show only the rows in red: rejections, failures, aborts and cut connections."));

    LblPorts->setBuddy(EdPorts);
    LblHosts->setBuddy(EdHosts);
    LblSearch->setBuddy(EdSearch);

    // Left to right in groups that stay together when the bar wraps.
    auto group = [bar, flow](const char* name, std::initializer_list<QWidget*> widgets) {
        auto* g = new QWidget(bar);
        g->setObjectName(name);
        auto* row = new QHBoxLayout(g);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (QWidget* w : widgets) {
            w->setParent(g);
            row->addWidget(w);
        }
        flow->addWidget(g);
    };
    group("GrpPorts", {LblPorts, EdPorts});
    group("GrpHosts", {LblHosts, EdHosts});
    group("GrpCommands", {BtnStart, BtnOpen, BtnRecent, BtnClear, BtnSave});
    group("GrpRecording", {ChkImages, ChkLog});
    group("GrpSearch", {LblSearch, EdSearch, ChkErrors});

    connect(BtnStart, &QPushButton::clicked, this, &TfrmMain::BtnStartClick);
    connect(BtnOpen, &QPushButton::clicked, this, &TfrmMain::BtnOpenClick);
    connect(BtnClear, &QPushButton::clicked, this, &TfrmMain::BtnClearClick);
    connect(BtnSave, &QPushButton::clicked, this, &TfrmMain::BtnSaveClick);
    connect(ChkImages, &QCheckBox::toggled, this, &TfrmMain::ChkImagesClick);
    connect(EdSearch, &QLineEdit::textChanged, this, &TfrmMain::EdSearchChange);
    connect(ChkErrors, &QCheckBox::toggled, this, &TfrmMain::ChkErrorsClick);
    return bar;
}

void TfrmMain::BuildShortcuts() {
    auto shortcut = [this](const QKeySequence& keys, QWidget* on, Qt::ShortcutContext context, auto slot) {
        auto* action = new QAction(on);
        action->setShortcut(keys);
        action->setShortcutContext(context);
        on->addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    shortcut(QKeySequence::Open, this, Qt::WindowShortcut, &TfrmMain::BtnOpenClick);
    shortcut(QKeySequence::Save, this, Qt::WindowShortcut, &TfrmMain::BtnSaveClick);
    shortcut(QKeySequence::Find, this, Qt::WindowShortcut, &TfrmMain::FocusSearch);
    shortcut(QKeySequence(Qt::Key_F5), this, Qt::WindowShortcut, &TfrmMain::BtnStartClick);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this, Qt::WindowShortcut, &TfrmMain::ShowStatistics);
    shortcut(QKeySequence(Qt::Key_F8), this, Qt::WindowShortcut, [this] { GoToErrorRow(1); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this, Qt::WindowShortcut, [this] { GoToErrorRow(-1); });
    shortcut(QKeySequence::Copy, LvMsg, Qt::WidgetShortcut, &TfrmMain::CopySelectedRows);
    shortcut(QKeySequence(Qt::Key_Escape), EdSearch, Qt::WidgetShortcut, [this] { EdSearch->clear(); });
}

void TfrmMain::ShowStatistics() {
    if (statsDialog_ == nullptr) {
        statsDialog_ = new StatsDialog(session_->Store(), [this](std::uint64_t seq) { SelectRowBySeq(seq); }, this);
    }
    statsDialog_->Refresh();
    statsDialog_->show();
    statsDialog_->raise();
    statsDialog_->activateWindow();
}

bool TfrmMain::SelectRowBySeq(std::uint64_t seq) {
    const RowStore& store = session_->Store();
    for (std::size_t i = 0; i < store.ShownRows.size(); ++i) {
        if (store.Seq(static_cast<std::size_t>(store.ShownRows[i])) != seq) continue;
        const QModelIndex index = model_->index(static_cast<int>(i), 0);
        LvMsg->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        LvMsg->scrollTo(index);
        activateWindow();
        return true;
    }
    return false;
}

void TfrmMain::FocusSearch() {
    EdSearch->setFocus(Qt::ShortcutFocusReason);
    EdSearch->selectAll();
}

bool TfrmMain::GoToErrorRow(int step) {
    const int count = model_->rowCount();
    const QModelIndex current = LvMsg->currentIndex();
    int row = current.isValid() ? current.row() + step : (step > 0 ? 0 : count - 1);
    for (; row >= 0 && row < count; row += step) {
        const std::ptrdiff_t r = session_->Store().ShownIndex(static_cast<std::size_t>(row));
        if (r >= 0 && session_->Store().Kind(static_cast<std::size_t>(r)) == RowKind::Error) {
            // Not selectRow: with Shift held for Shift+F8 it would extend the selection.
            LvMsg->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                                 QItemSelectionModel::Rows);
            LvMsg->scrollTo(model_->index(row, 0));
            return true;
        }
    }
    return false;
}

QString TfrmMain::SelectedRowsText() const {
    QModelIndexList rows = LvMsg->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    for (const QModelIndex& index : rows) {
        const std::unique_ptr<MsgRow> row = session_->Store().ShownRow(static_cast<std::size_t>(index.row()));
        if (row == nullptr) continue;
        AppendLogLine(text, *row);
        text += "\r\n";
    }
    return Q(text);
}

void TfrmMain::CopySelectedRows() {
    const QString text = SelectedRowsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

QString TfrmMain::CutCellText(const QPoint& pos) const { return static_cast<MessageListView*>(LvMsg)->CutText(pos); }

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

void TfrmMain::RestoreWindowSettings() {
    const WindowSettings& w = session_->settings.window;
    if (!w.geometry.empty()) {
        geometryRestored = restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(w.geometry)));
        // A place saved on a larger screen still fits this one's work area.
        if (geometryRestored && !isMaximized()) {
            if (const QScreen* s = screen()) {
                const QRect work = s->availableGeometry();
                QRect frame = geometry();
                frame.setSize(frame.size().boundedTo(work.size()));
                if (!work.contains(frame)) frame.moveTo(std::clamp(frame.x(), work.left(), work.right() - frame.width() + 1),
                                                        std::clamp(frame.y(), work.top(), work.bottom() - frame.height() + 1));
                setGeometry(frame);
            }
        }
    }
    if (w.splitter.size() == 2 && w.splitter[0] >= MinPaneHeight && w.splitter[1] >= MinPaneHeight) {
        Splitter->setSizes({w.splitter[0], w.splitter[1]});
    }
    if (w.columnWidths.size() == static_cast<std::size_t>(ColCount)) {
        for (int c = 0; c < ColCount; ++c) {
            if (w.columnWidths[static_cast<std::size_t>(c)] >= 8) LvMsg->setColumnWidth(c, w.columnWidths[static_cast<std::size_t>(c)]);
        }
    }
    UpdateRecentMenu();
}

void TfrmMain::KeepWindowSettings() {
    WindowSettings& w = session_->settings.window;
    w.geometry = saveGeometry().toBase64().toStdString();
    const QList<int> sizes = Splitter->sizes();
    w.splitter.assign(sizes.begin(), sizes.end());
    w.columnWidths.clear();
    for (int c = 0; c < ColCount; ++c) w.columnWidths.push_back(LvMsg->columnWidth(c));
}

void TfrmMain::UpdateRecentMenu() {
    MnuRecent->clear();
    const std::vector<std::string>& recent = session_->settings.window.recentFiles;
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const QString path = Q(recent[i]);
        QAction* action = MnuRecent->addAction(QStringLiteral("&%1  %2").arg(i + 1).arg(path));
        connect(action, &QAction::triggered, this, [this, path] { OpenFile(path); });
    }
    if (recent.empty()) MnuRecent->addAction(QStringLiteral("No recent files"))->setEnabled(false);
    BtnRecent->setEnabled(!recent.empty());
}

void TfrmMain::ShowAsSaved() {
    if (geometryRestored) show();
    else showMaximized();
}

void TfrmMain::CloseWithoutQuestion() {
    askOnClose = false;
    close();
}

bool TfrmMain::OpenFile(const QString& path) {
    const QString whole = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    const bool opened = session_->OpenCapture(whole.toStdString());
    if (opened) {
        session_->settings.window.openFolder = FolderOf(whole.toStdString());
        FileTimer->start();
    }
    UpdateRecentMenu();
    return opened;
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    const QString path = urls.front().toLocalFile();
    // The file opens once the drag has ended, so that a question or an error box can be shown.
    QMetaObject::invokeMethod(this, [this, path] { OpenFile(path); }, Qt::QueuedConnection);
}

// Commands.

void TfrmMain::BtnStartClick() { session_->StartStop(); }

QString TfrmMain::AskOpenPath(const QString& folder) {
    return QFileDialog::getOpenFileName(this, QString(), folder, QtFilters(OpenDialogFilter).join(";;"));
}

void TfrmMain::BtnOpenClick() {
    const QString path = AskOpenPath(Q(session_->settings.window.openFolder));
    if (path.isEmpty()) return;
    OpenFile(path);
}

void TfrmMain::BtnClearClick() { session_->Clear(); }

void TfrmMain::BtnSaveClick() { session_->SaveCapture(); }

void TfrmMain::ChkImagesClick() { session_->RecordImagesChanged(ChkImages->isChecked()); }

void TfrmMain::EdSearchChange(const QString& text) { session_->SearchChanged(text.toStdString()); }

void TfrmMain::ChkErrorsClick() { session_->ErrorsOnlyChanged(ChkErrors->isChecked()); }

void TfrmMain::TimerTimer() {
    session_->Tick(NowSeconds());
    UpdateRereadButton();
    UpdateAssociationBar();
    // A live association grows: its diagram follows.
    if (session_->Store().Size() != flowRows && !Flow->Diagram().Empty()) UpdateFlow();
}

bool TfrmMain::ShowOneAssociation(int row) {
    if (row < 0 || !session_->ShowOneAssociation(static_cast<std::size_t>(row))) return false;
    UpdateAssociationBar();
    return true;
}

void TfrmMain::ShowAllAssociations() {
    session_->ShowAllAssociations();
    UpdateAssociationBar();
}

void TfrmMain::UpdateAssociationBar() {
    const QString text = Q(session_->AssociationBarText());
    if (LblAssociation->text() != text) LblAssociation->setText(text);
    BarAssociation->setVisible(!text.isEmpty());
    MnuAssociation->setText(text.isEmpty() ? QStringLiteral("Show only this association")
                                           : QStringLiteral("Show all associations"));
}

void TfrmMain::LvMsgDoubleClick(const QModelIndex& index) {
    if (index.isValid() && index.column() == ColNum) ShowOneAssociation(index.row());
}

void TfrmMain::MnuAssociationClick() {
    if (session_->ShownAssociation() != 0) {
        ShowAllAssociations();
        return;
    }
    const QModelIndex current = LvMsg->currentIndex();
    if (current.isValid()) ShowOneAssociation(current.row());
}

// The Flow tab draws the association of the selected row while it is the tab shown.
void TfrmMain::UpdateFlow() {
    if (DetailTabs->currentWidget() != Flow) return;
    flowRows = session_->Store().Size();
    const QModelIndex current = LvMsg->currentIndex();
    const bool selected = current.isValid() && LvMsg->selectionModel()->isRowSelected(current.row(), QModelIndex());
    const std::ptrdiff_t row = selected ? session_->Store().ShownIndex(static_cast<std::size_t>(current.row())) : -1;
    Flow->ShowDiagram(row >= 0 ? LayoutFlow(RowViews(session_->AssociationRows(session_->Store().Connection(static_cast<std::size_t>(row)))))
                               : FlowDiagram{});
}

void TfrmMain::SaveFlow(const QString& suffix) {
    const FlowDiagram& d = Flow->Diagram();
    if (d.Empty()) return;
    std::string& folder = session_->settings.window.reportFolder;
    const bool png = suffix == QStringLiteral("png");
    const QString proposed = QStringLiteral("LinnavoTrace-association-%1.%2").arg(d.connection).arg(suffix);
    const QString path = AskSavePath(png ? PngDialogFilter : SvgDialogFilter, suffix, Q(folder), proposed);
    if (path.isEmpty()) return;
    folder = FolderOf(path.toStdString());
    const QString error = png ? Flow->SavePng(path) : Flow->SaveSvg(path);
    if (!error.isEmpty()) ShowBox(QMessageBox::Warning, error);
}

void TfrmMain::UpdateRereadButton() {
    if (BtnReread == nullptr || !session_) return;
    const QString caption = Q(session_->RereadCaption());
    if (BtnReread->text() != caption) BtnReread->setText(caption);
    BtnReread->setVisible(!caption.isEmpty());
}

void TfrmMain::BtnRereadClick() {
    if (session_->RereadAddsPorts()) EdPorts->setText(Q(PortsTextWith(PortsText(), session_->OtherPorts)));
    if (session_->ReadFileAgain()) FileTimer->start();
    UpdateRereadButton();
}

// The details of the current row while it is selected; with several rows selected, of the one
// clicked last.
void TfrmMain::LvMsgSelectItem() {
    const QModelIndex current = LvMsg->currentIndex();
    if (!current.isValid() || !LvMsg->selectionModel()->isRowSelected(current.row(), QModelIndex())) return;
    std::vector<std::string> lines;
    RowKind kind = RowKind::Normal;
    if (!session_->DetailsOf(static_cast<std::size_t>(current.row()), lines, kind)) return;
    MemoDetail->ShowDetails(lines, kind);
    UpdateFlow();
}

void TfrmMain::LvMsgContextMenu(const QPoint& pos) {
    if (!LvMsg->indexAt(pos).isValid()) return;
    exportObjects_->PrepareMenu(LvMsg->indexAt(pos).row());
    PopupList->popup(LvMsg->viewport()->mapToGlobal(pos));
}

void TfrmMain::MnuReportClick() {
    const QModelIndex current = LvMsg->currentIndex();
    const bool selected = current.isValid() && LvMsg->selectionModel()->isRowSelected(current.row(), QModelIndex());
    session_->SaveReport(selected ? current.row() : -1);
}

void TfrmMain::MnuSanitizeClick() {
    // The file shown, or else the live recording (as far as it is written).
    std::string input;
    struct stat st {};
    if (session_->FileRead()) {
        input = session_->FileShownPath();
    } else if (!session_->FileShown && stat(session_->TempRecordingPath.c_str(), &st) == 0 && st.st_size > 24) {
        input = session_->TempRecordingPath;
    }
    if (input.empty()) {
        ShowInfo("There is no capture to save: open a capture file or capture live first.");
        return;
    }
    std::string& folder = session_->settings.window.saveFolder;
    QString base = QFileInfo(Q(input)).completeBaseName();
    if (input == session_->TempRecordingPath) base = QStringLiteral("capture");
    const bool pcapng = QFileInfo(Q(input)).suffix().compare(QStringLiteral("pcapng"), Qt::CaseInsensitive) == 0;
    const QString suffix = pcapng ? QStringLiteral("pcapng") : QStringLiteral("pcap");
    const std::string filter = pcapng ? "Capture files (*.pcapng)|*.pcapng" : std::string(SaveDialogFilter);
    const std::string path =
        AskSavePath(filter, suffix, Q(folder), base + QStringLiteral("-without-patient-data.") + suffix).toStdString();
    if (path.empty()) return;
    folder = FolderOf(path);
    SanitizeOptions how;
    how.input = input;
    how.output = path;
    how.force = true;  // the save dialog asked before replacing a file
    how.ports = PortsText();
    SanitizeSummary summary;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string error = SanitizeCapture(how, summary);
    QApplication::restoreOverrideCursor();
    if (!error.empty()) {
        ShowError("The capture without patient data could not be saved to " + path + ": " + error);
        return;
    }
    ShowInfo("Saved to " + path + ".\n\n" + summary.Text());
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!closed) {
        if (askOnClose && !session_->ConfirmDiscardCapture()) {
            event->ignore();
            return;
        }
        closed = true;
        Timer->stop();
        KeepWindowSettings();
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
// "Start" and "Stop" both answer to Alt+S.
void TfrmMain::SetStartCaption(const std::string& caption) { BtnStart->setText(QChar('&') + Q(caption)); }

void TfrmMain::FitBoxToTitle(QMessageBox& box) const {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    // The title bar also holds the icon and the buttons of the window manager.
    const int width = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle()) + 160;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void TfrmMain::ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
    FitBoxToTitle(box);
    box.exec();
}

void TfrmMain::ShowError(const std::string& text) { ShowBox(QMessageBox::Critical, Q(text)); }
void TfrmMain::ShowInfo(const std::string& text) { ShowBox(QMessageBox::Information, Q(text)); }

QString TfrmMain::AskSavePath(std::string_view filter, const QString& suffix, const QString& folder,
                              const QString& proposed) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilters(QtFilters(filter));
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog.setDirectory(folder);
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

std::string TfrmMain::ChooseSaveFile(const std::string& proposedName) {
    std::string& folder = session_->settings.window.saveFolder;
    const std::string path = AskSavePath(SaveDialogFilter, QStringLiteral("pcap"), Q(folder), Q(proposedName)).toStdString();
    if (!path.empty()) folder = FolderOf(path);
    return path;
}

std::string TfrmMain::ChooseReportFile(const std::string& proposedName) {
    std::string& folder = session_->settings.window.reportFolder;
    const std::string path =
        AskSavePath(ReportDialogFilter, QStringLiteral("html"), Q(folder), Q(proposedName)).toStdString();
    if (!path.empty()) folder = FolderOf(path);
    return path;
}

SessionView::Answer TfrmMain::AskYesNoCancel(const std::string& text) {
    QMessageBox box(QMessageBox::Question, windowTitle(), Q(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setEscapeButton(QMessageBox::Cancel);
    FitBoxToTitle(box);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
    }
}

SessionView::Answer TfrmMain::AskSaveDiscardCancel(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), Q(text), QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(QStringLiteral("&Save..."), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    FitBoxToTitle(box);
    box.exec();
    if (box.clickedButton() == save) return Answer::Yes;
    if (box.clickedButton() == discard) return Answer::No;
    return Answer::Cancel;
}

void TfrmMain::ShowBanner() {
    MemoDetail->ShowPlain(Banner());
    if (Flow != nullptr) Flow->ShowDiagram({});
}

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
