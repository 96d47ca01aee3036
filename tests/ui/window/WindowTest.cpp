/*
 * Runs the main window on Qt's offscreen platform and checks what a user would see: texts, sizes,
 * rows, colours, the clipboard and saved files. Each window test starts with a new window whose
 * settings, data and runtime folders lie in a temporary folder. Rows reach the list either from a
 * fixture capture that the window opens or from Produce, which pushes them into the session's
 * decoder. Both ways need the event loop to turn, so the tests wait with WaitForFile or
 * QTest::qWait before they look at the model. Dialogs and message boxes are replaced by overrides
 * that record the question and hand back an answer set beforehand.
 */
#include "ui/window/MainWindow.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QUrl>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "decoder/DecoderProbe.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"
#include "ui/Settings.h"
#include "ui/TestFiles.h"
#include "ui/window/DetailPane.h"
#include "ui/window/FlowLayout.h"
#include "ui/window/FlowView.h"
#include "ui/window/MessageModel.h"

namespace lt {
namespace {

const QString Fixtures = QStringLiteral(LT_FIXTURE_DIR);

// Makes the process's one QApplication at the first call; later calls find it and do nothing. The
// argument count and array are static because QApplication keeps referring to them as long as it
// lives.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        // The constructor below reads this variable to choose its platform, so it has to be set
        // first. Offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: at exit Qt's own statics (the input devices that key clicks make) may
        // already be gone.
        new QApplication(argc, argv);
    }
}

// The window with its message boxes recorded instead of shown.
class TestWindow : public TfrmMain {
public:
    using TfrmMain::TfrmMain;
    // Texts in the order shown. The tests check the size before they index, so one box too many
    // fails at the count and not at a wrong text.
    QStringList boxes;
    QStringList questions;
    // With Cancel as the default, a window asked about unsaved packets stays open unless the test
    // chooses another answer.
    Answer unsavedAnswer = Answer::Cancel;
    QString openPath;             // what the open dialog returns
    QStringList openFolders;      // the folders it was opened in
    using TfrmMain::FitBoxToTitle;
    Answer AskSaveDiscardCancel(const std::string& text) override {
        questions << QString::fromStdString(text);
        return unsavedAnswer;
    }

protected:
    // Returns at once where a real box would wait for a click, so a test can go on after the
    // action that raised it.
    void ShowBox(QMessageBox::Icon, const QString& text) override { boxes << text; }
    // Keeps the folder the window proposes, which lets a test see that the second opening starts
    // where the first one ended.
    QString AskOpenPath(const QString& folder) override {
        openFolders << folder;
        return openPath;
    }

public:
    // Left empty, it stands for a dialog the user cancelled.
    QString savePath;  // what the save dialog returns
    QStringList saveProposals;

protected:
    // Only the proposed file name is kept; the other arguments are ignored.
    QString AskSavePath(std::string_view, const QString&, const QString&, const QString& proposed) override {
        saveProposals << proposed;
        return savePath;
    }
};

class WindowTest : public ::testing::Test {
protected:
    // The order matters: the environment variables are in place before the window is built, so the
    // paths it derives from them lie in the temporary folder, and the application exists before
    // the first widget, as Qt demands.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
        EnsureApplication();
        window = std::make_unique<TestWindow>(temp / "linnavo-trace.ini");
        window->show();
    }
    // Destroys the window while the temporary folder still exists, so what it does with its files
    // on the way out still finds them.
    void TearDown() override { window.reset(); }

    // Looks a control up by object name and type. A wrong name or type is recorded as a failure
    // with the name, and null is returned; EXPECT does not end the test.
    template <typename T>
    T* Control(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Status() { return Control<QLabel>("StatusText")->text(); }
    // Lets the timer and the thread's end event run until the state reads "File ".
    bool WaitForFile() {
        // 600 turns of 50 ms allow up to 30 seconds. Each turn waits first and looks afterwards,
        // so the event loop runs at least once even when the status still reads "File " from an
        // earlier reading.
        for (int i = 0; i < 600; ++i) {
            QTest::qWait(50);
            if (Status().startsWith(QStringLiteral("File "))) return true;
        }
        return false;
    }

    // Declared before the window, so it is destroyed after it.
    test::TempFolder temp;
    std::unique_ptr<TestWindow> window;
};

// The command line's folding is the window's: every code point folds as Qt folds it.
TEST(CaseFolding, EqualsQtsFoldingForEveryCodePoint) {
    int differences = 0;
    // Starts at 1, so the null character is left out. The surrogates D800 to DFFF are skipped
    // below because they are no characters by themselves.
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // A code point above FFFF becomes two UTF-16 units here and four bytes of UTF-8 in the
        // next line, so the comparison covers the long forms too.
        const QString folded = QString::fromUcs4(&cp, 1).toCaseFolded();
        const std::string ours = FoldCase(QString::fromUcs4(&cp, 1).toStdString());
        // The counter rises only when the texts differ. The first four differences are printed
        // with their code point and the rest are only counted, which keeps a broad failure
        // readable.
        if (QString::fromStdString(ours) != folded && ++differences < 5) ADD_FAILURE() << std::hex << unsigned(cp);
    }
    EXPECT_EQ(differences, 0);
}

TEST_F(WindowTest, TopBarHoldsTheControlsInOrderWithTheirTexts) {
    QLayout* bar = window->findChild<QWidget*>(QStringLiteral("TopBar"))->layout();
    QStringList names;
    // The bar's layout holds group widgets, each with a layout of its own, so the names are
    // gathered on two levels. Inner items without a widget, such as spacing, are passed over.
    for (int i = 0; i < bar->count(); ++i) {
        QLayout* group = bar->itemAt(i)->widget()->layout();
        for (int k = 0; k < group->count(); ++k) {
            if (QWidget* w = group->itemAt(k)->widget()) names << w->objectName();
        }
    }
    EXPECT_EQ(names, (QStringList{"LblPorts", "EdPorts", "LblHosts", "EdHosts", "BtnStart", "BtnOpen", "BtnRecent",
                                  "BtnClear", "BtnSave", "ChkImages", "ChkLog", "LblSearch", "EdSearch", "ChkErrors"}));
    EXPECT_EQ(window->windowTitle(), "Velmarkenso Linnavo Trace");
    EXPECT_EQ(Control<QLineEdit>("EdPorts")->text(), "104,11112");
    EXPECT_EQ(Control<QLineEdit>("EdPorts")->width(), 110);
    EXPECT_EQ(Control<QPushButton>("BtnStart")->text(), "&Start");
    EXPECT_EQ(Control<QPushButton>("BtnOpen")->text(), "&Open capture...");
    // The buddy is the control that gets the focus when Alt and the label's underlined letter are
    // pressed.
    EXPECT_EQ(Control<QLabel>("LblPorts")->buddy(), Control<QLineEdit>("EdPorts"));
    EXPECT_EQ(Control<QLabel>("LblSearch")->buddy(), Control<QLineEdit>("EdSearch"));
    EXPECT_EQ(Control<QPushButton>("BtnSave")->width(), 115);
    EXPECT_EQ(Control<QCheckBox>("ChkErrors")->toolTip(),
              "Show only the rows in red: rejections, failures, aborts and cut connections.");
    EXPECT_TRUE(Control<QCheckBox>("ChkLog")->toolTip().contains(QString::fromStdString(temp / "data/linnavo-trace")));
    EXPECT_EQ(window->detailPane()->toPlainText(), TfrmMain::Banner());
    EXPECT_EQ(Status(), "Ready  |  0 TCP packets, 0 associations, 0 rows");

    // Closing saves the controls.
    Control<QLineEdit>("EdHosts")->setText("127.0.0.1");
    Control<QCheckBox>("ChkImages")->setChecked(true);
    window->close();
    const CaptureSettings saved = LoadSettings(temp / "linnavo-trace.ini");
    EXPECT_EQ(saved.ips, "127.0.0.1");
    EXPECT_TRUE(saved.recordImages);
}

// Every control stays within the window at the common widths; the bar wraps only when it must.
TEST_F(WindowTest, TheTopBarFitsNarrowWindowsAndBothPanesShrink) {
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("TopBar"));
    // The window must be able to shrink to 1024 pixels by its own hint; a wider minimum would keep
    // it from fitting a screen of that width.
    EXPECT_LE(window->minimumSizeHint().width(), 1024);
    struct Case {
        int width;
        int rows;
    };
    // Width in pixels and the rows the bar then needs. The switch from one row to two lies between
    // 1280 and 1093, and 700 still manages with two.
    for (const Case c : {Case{1600, 1}, Case{1280, 1}, Case{1093, 2}, Case{1024, 2}, Case{700, 2}, Case{560, 3}}) {
        window->resize(c.width, 700);
        // The resize is followed by layout work in the event loop; the geometry is read only after
        // that.
        QTest::qWait(20);
        // Shows that the window really took the width. Were its minimum larger, it would stay
        // wider and the checks below would measure another case.
        EXPECT_EQ(window->width(), c.width);
        // The cast is unchecked and relies on the top bar being laid out by a FlowLayout.
        const auto* flow = static_cast<const FlowLayout*>(bar->layout());
        EXPECT_EQ(flow->RowCount(), c.rows) << c.width;
        for (const char* name : {"EdPorts", "EdHosts", "BtnStart", "BtnSave", "ChkLog", "EdSearch", "ChkErrors"}) {
            QWidget* w = Control<QWidget>(name);
            // A control's own position counts from its group, so it is mapped to window
            // coordinates before it is compared with the window's rectangle.
            const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window->rect().contains(r)) << name << " at " << c.width;
        }
        // One row is 41 pixels high and each further row adds 31: three rows at width 560 give 41
        // + 2 * 31 = 103.
        EXPECT_EQ(bar->height(), 41 + (c.rows - 1) * 31) << c.width;
    }
    // A low window takes height from both panes.
    window->resize(1280, 720);
    QTest::qWait(20);
    // Index 0 is the list and index 1 the pane below it. Both must give up height, so neither one
    // alone pays for the lower window.
    const QList<int> tall = window->findChild<QSplitter*>(QStringLiteral("Splitter"))->sizes();
    window->resize(1280, 450);
    QTest::qWait(20);
    const QList<int> low = window->findChild<QSplitter*>(QStringLiteral("Splitter"))->sizes();
    EXPECT_LT(low[0], tall[0]);
    EXPECT_LT(low[1], tall[1]);
    EXPECT_GE(low[0], 120);  // a few rows of the list remain
}

TEST_F(WindowTest, OpenFilterSelectCopyAndClearAFixture) {
    // Watches the model's signals and indexes during the whole test. In Fatal mode the first
    // breach of Qt's model rules ends the program there.
    QAbstractItemModelTester tester(window->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Taken from the view, so the checks read what the list really displays.
    QAbstractItemModel* model = window->list()->model();
    window->OpenFile(Fixtures + "/store-three-images.pcap");
    ASSERT_TRUE(WaitForFile());
    // WaitForFile returns as soon as the state changes; this gives the event loop some more turns
    // before rows and counts are compared.
    QTest::qWait(300);
    ASSERT_EQ(model->rowCount(), 8);
    EXPECT_TRUE(Status().startsWith("File store-three-images.pcap  |  52 TCP packets, 1 associations, 8 rows"));
    EXPECT_EQ(model->headerData(8, Qt::Horizontal).toString(), "Accession / Study");
    EXPECT_EQ(model->index(2, ColCommand).data().toString(), "C-STORE-RSP");
    // Row 0 is drawn in grey, while row 1 gives no foreground at all and so keeps the view's own
    // text colour.
    EXPECT_EQ(model->index(0, ColCommand).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(128, 128, 128));
    EXPECT_FALSE(model->index(1, ColCommand).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model->index(1, ColSize).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_TRUE(window->boxes.isEmpty());

    Control<QCheckBox>("ChkErrors")->click();
    // The filter acts on the model at once, but the status text is refreshed later, hence the wait
    // before it is read. None of the eight rows is an error, so none is shown.
    EXPECT_EQ(model->rowCount(), 0);
    QTest::qWait(300);
    EXPECT_TRUE(Status().endsWith("8 rows (0 shown)"));
    Control<QCheckBox>("ChkErrors")->click();
    EXPECT_EQ(model->rowCount(), 8);

    // Selecting the first response shows its details, the Status value in green.
    window->list()->selectRow(2);
    const QString details = window->detailPane()->toPlainText();
    EXPECT_TRUE(details.startsWith("Timing of C-STORE-RQ\n"));
    // Stays invalid if no line starts with the status tag, which the ASSERT after the loop catches
    // before the block is used. If several lines matched, the last would win.
    QTextBlock status;
    for (QTextBlock b = window->detailPane()->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().startsWith("(0000,0900)")) status = b;
    }
    ASSERT_TRUE(status.isValid());
    // A block is split into fragments wherever the format changes. The value is the last piece of
    // the line, so the loop keeps the last fragment it meets.
    QTextBlock::iterator last = status.begin();
    for (QTextBlock::iterator it = status.begin(); !it.atEnd(); ++it) last = it;
    EXPECT_EQ(last.fragment().text().trimmed(), "0");
    EXPECT_EQ(last.fragment().charFormat().foreground().color(), QColor(0, 130, 60));

    // Copying puts the plain text and the RTF on the clipboard.
    window->detailPane()->selectAll();
    window->detailPane()->copy();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->text().startsWith("Timing of C-STORE-RQ"));
    EXPECT_TRUE(copied->data("text/rtf").startsWith("{\\rtf1\\ansi"));
    // The command cf7 selects entry 7 of the RTF's colour table; its presence shows that colours
    // are copied along with the text.
    EXPECT_TRUE(copied->data("text/rtf").contains("{\\cf7 "));

    // Typing a search shows the banner again and lists the matching rows only.
    Control<QLineEdit>("EdSearch")->setText("  Mustermann");
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(window->detailPane()->toPlainText(), TfrmMain::Banner());
    EXPECT_TRUE(window->list()->selectionModel()->selectedRows().isEmpty());
    // An empty search takes the filter away again before the next steps.
    Control<QLineEdit>("EdSearch")->clear();

    // A file from disk is not a live capture, so the click ends in a message and no save dialog is
    // needed.
    Control<QPushButton>("BtnSave")->click();
    ASSERT_EQ(window->boxes.size(), 1);
    EXPECT_EQ(window->boxes[0], "The list shows a file that is already on disk. Save capture saves a live capture.");

    Control<QPushButton>("BtnClear")->click();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(window->detailPane()->toPlainText(), TfrmMain::Banner());

    // The list's pop-up menu: its report command with nothing selected.
    QAction* report = window->findChild<QAction*>(QStringLiteral("MnuReport"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(), "Save report of this association...");
    report->trigger();
    ASSERT_EQ(window->boxes.size(), 2);
    EXPECT_EQ(window->boxes[1], "Select a row of the association first.");

    // The file shown saved without patient data; a place that cannot be written is named with
    // the reason; a cancelled dialog does nothing.
    QAction* sanitize = window->findChild<QAction*>(QStringLiteral("MnuSanitize"));
    ASSERT_NE(sanitize, nullptr);
    EXPECT_EQ(sanitize->text(), "Save capture without patient data...");
    window->savePath = QString::fromStdString(temp / "copy.pcap");
    // The list was cleared above, yet the window still knows the file: the copy is written, and
    // the proposed name is the file's own name with "-without-patient-data" put before the
    // extension.
    sanitize->trigger();
    ASSERT_EQ(window->boxes.size(), 3);
    EXPECT_TRUE(window->boxes[2].startsWith("Saved to " + window->savePath)) << window->boxes[2].toStdString();
    EXPECT_TRUE(window->boxes[2].contains("person names"));
    EXPECT_EQ(window->saveProposals.back(), "store-three-images-without-patient-data.pcap");
    // The folder "missing" was never made, so the writing has to fail.
    window->savePath = QString::fromStdString(temp / "missing/copy.pcap");
    sanitize->trigger();
    ASSERT_EQ(window->boxes.size(), 4);
    EXPECT_TRUE(window->boxes[3].startsWith("The capture without patient data could not be saved to " + window->savePath));
    window->savePath.clear();
    sanitize->trigger();
    // Still four, as the empty path leads neither to a success message nor to an error.
    EXPECT_EQ(window->boxes.size(), 4);
}

// Rows handed over as the decoder does; the window's timer takes them.
void Produce(Session& s, int first, int count) {
    // Held for the whole loop, so the window cannot take half a batch between two rows.
    TcpTracker::Hold guard(s.Decoder);
    for (int i = 0; i < count; ++i) {
        auto row = std::make_unique<MsgRow>();
        // Counts from the start of the batch, not from the row's number: its 1st, 4th, 7th row and
        // so on are errors. With first = 41 the error rows are 41, 44 and so on.
        row->kind = i % 3 == 0 ? RowKind::Error : RowKind::Normal;
        row->cols[ColNum] = std::to_string(first + i);
        // The search looks in this text and not in the columns, so the number has to be repeated
        // here to be found.
        row->searchText = row->cols[ColNum] + "\t";
        // The row's ownership passes to the decoder; the pointer is empty afterwards.
        DecoderProbe::PushRow(s.Decoder, std::move(row));
    }
}

TEST_F(WindowTest, EachBatchIsOneInsertionAtTheEnd) {
    QAbstractItemModelTester tester(window->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // First and last model row of each insertion, in order. Comparing the whole list proves both
    // the positions and that no batch came in pieces.
    QList<std::pair<int, int>> inserted;
    int resets = 0;
    QObject::connect(window->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.append({first, last}); });
    QObject::connect(window->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    Produce(window->session(), 1, 40);
    // Lets the window take the first batch before the second is made; otherwise both could arrive
    // as one.
    QTest::qWait(400);
    Produce(window->session(), 41, 5);
    QTest::qWait(400);
    // Numbers 1 to 40 are model rows 0 to 39, and the five that follow are rows 40 to 44.
    EXPECT_EQ(inserted, (QList<std::pair<int, int>>{{0, 39}, {40, 44}}));
    // The view followed the new rows: the last one is on screen.
    const QRect last = window->list()->visualRect(window->model()->index(44, 0));
    EXPECT_TRUE(window->list()->viewport()->rect().contains(last));
    // Scrolled up, new rows leave the view where it is.
    window->list()->scrollToTop();
    Produce(window->session(), 46, 5);
    QTest::qWait(400);
    // The row at the top edge is still the first one, although five rows were added below.
    EXPECT_EQ(window->list()->rowAt(0), 0);

    // Rows that are not a live capture's are all kept: past the old limit of 100,000 no reset.
    Produce(window->session(), 51, 100'000);
    QTest::qWait(600);
    // Counted from the start of the test. The 50 earlier rows and the 100,000 new ones give
    // 100,050, and number 1 is still in front, so nothing was dropped.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(window->model()->rowCount(), 100'050);
    EXPECT_EQ(window->model()->index(0, ColNum).data().toString(), "1");

}

// Counts the focus frames a widget's painting asks for.
class FocusFrameCounter : public QProxyStyle {
public:
    FocusFrameCounter() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect) ++frames;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Mutable because drawPrimitive is const and still has to count.
    mutable int frames = 0;
};

// The selected row shows as one band: its current cell gets no focus frame of its own.
TEST_F(WindowTest, TheCurrentCellOfTheSelectedRowHasNoFocusFrame) {
    Produce(window->session(), 1, 2);
    QTest::qWait(400);
    QTableView* list = window->list();
    auto* counter = new FocusFrameCounter;
    // QWidget::setStyle does not take ownership, so the list is made the parent and deletes the
    // style with itself.
    counter->setParent(list);
    list->setStyle(counter);
    // A widget has the focus only in the active window, and without focus no frame would be drawn,
    // whatever the delegate does.
    list->activateWindow();
    list->setFocus(Qt::TabFocusReason);
    // Makes one cell current and selects its whole row, the state a click on a row leaves.
    list->selectionModel()->setCurrentIndex(window->model()->index(0, ColCommand),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(list->hasFocus());
    // Grabbing paints the viewport before it returns, so the counter can be read on the next line.
    list->viewport()->grab();
    EXPECT_EQ(counter->frames, 0);

    // The same list with a plain delegate frames the current cell: the count above means something.
    QAbstractItemDelegate* own = list->itemDelegate();
    QStyledItemDelegate plain;
    list->setItemDelegate(&plain);
    list->viewport()->grab();
    EXPECT_GT(counter->frames, 0);
    // Must come before the plain delegate goes out of scope, or the list would be left without its
    // own delegate.
    list->setItemDelegate(own);
}

TEST_F(WindowTest, KeyboardSearchErrorRowsAndCopyingRows) {
    // The offscreen platform has no user to activate the window, and shortcuts and focus work only
    // in an active one.
    QApplication::setActiveWindow(window.get());
    EXPECT_EQ(window->focusWidget(), window->list());  // the list has the focus first
    Produce(window->session(), 1, 7);  // rows 1, 4 and 7 are red
    QTest::qWait(400);
    ASSERT_EQ(window->model()->rowCount(), 7);

    // F8 goes from red row to red row, Shift+F8 back; past the last one nothing moves.
    auto current = [&] { return window->list()->currentIndex().row(); };
    QTest::keyClick(window->list(), Qt::Key_F8);
    EXPECT_EQ(current(), 0);
    QTest::keyClick(window->list(), Qt::Key_F8);
    EXPECT_EQ(current(), 3);
    // Two presses on purpose: the first reaches row 6, the second finds no further error row and
    // must leave the selection there.
    QTest::keyClick(window->list(), Qt::Key_F8);
    QTest::keyClick(window->list(), Qt::Key_F8);
    EXPECT_EQ(current(), 6);
    QTest::keyClick(window->list(), Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(current(), 3);
    EXPECT_EQ(window->list()->selectionModel()->selectedRows().size(), 1);  // Shift does not extend

    // Ctrl+C in the list: the selected rows as the daily log's lines, in list order.
    window->list()->selectionModel()->select(window->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(window->list(), Qt::Key_C, Qt::ControlModifier);
    const Session& s = window->session();
    // Each line ends with a carriage return and a line feed, the last one too.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromStdString(LogLine(*s.Store().ShownRow(1)) + "\r\n" + LogLine(*s.Store().ShownRow(3)) + "\r\n"));
    // Model row 1 bears the number 2 and is a normal row, so its line starts with "info".
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("info\t2\t"));

    // Ctrl+F puts the focus in Search; Esc there clears it.
    QTest::keyClick(window->list(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = Control<QLineEdit>("EdSearch");
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, "4");
    // Of the numbers 1 to 7 only one contains a 4.
    EXPECT_EQ(window->model()->rowCount(), 1);
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(window->model()->rowCount(), 7);

    // Alt and the underlined letter work a control.
    QTest::keyClick(window.get(), Qt::Key_E, Qt::AltModifier);
    QTest::qWait(300);  // a button's shortcut clicks it after its press is shown
    EXPECT_TRUE(Control<QCheckBox>("ChkErrors")->isChecked());
    // Rows 1, 4 and 7 remain, the three errors of the batch.
    EXPECT_EQ(window->model()->rowCount(), 3);
    QTest::keyClick(window.get(), Qt::Key_P, Qt::AltModifier);
    // The letter belongs to the label LblPorts, which hands the focus on to its buddy.
    EXPECT_EQ(QApplication::focusWidget(), Control<QLineEdit>("EdPorts"));
}

TEST_F(WindowTest, CutCellsShowTheirWholeTextAndHeadersFitTheirCaptions) {
    QHeaderView* header = window->list()->horizontalHeader();
    // Each column is at least as wide as its header asks for, so no caption is cut at the start.
    for (int c = 0; c < ColCount; ++c) EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
    {
        // The inner block ends the hold before the event loop runs and the window fetches the row.
        TcpTracker::Hold guard(window->session().Decoder);
        auto row = std::make_unique<MsgRow>();
        row->cols[ColNum] = "1";
        row->cols[ColPatient] = "VERYLONGFAMILYNAME^GIVENNAME";
        DecoderProbe::PushRow(window->session().Decoder, std::move(row));
    }
    QTest::qWait(400);
    window->list()->setColumnWidth(ColPatient, 40);
    // CutCellText takes a point in the viewport, so the centre of the cell is worked out anew
    // after each change of width.
    const QPoint cell = window->list()->visualRect(window->model()->index(0, ColPatient)).center();
    EXPECT_EQ(window->CutCellText(cell), "VERYLONGFAMILYNAME^GIVENNAME");
    window->list()->setColumnWidth(ColPatient, 400);
    // At 400 pixels the name fits, and a cell that shows its whole text gives an empty string. The
    // short number in the next check does the same at its normal width.
    EXPECT_EQ(window->CutCellText(window->list()->visualRect(window->model()->index(0, ColPatient)).center()), "");
    EXPECT_EQ(window->CutCellText(window->list()->visualRect(window->model()->index(0, ColNum)).center()), "");
}

TEST_F(WindowTest, SentencesWrapDumpsScrollAndTheBannerIsPlain) {
    DetailPane* pane = window->detailPane();
    // Narrow enough that the hint has to wrap and the dump line does not fit.
    pane->setFixedWidth(320);
    const std::vector<std::string> lines = {
        "Association #1   127.0.0.1:37232  ->  127.0.0.1:11112",
        "Hint: the server did not send a single byte. If this port is configured for TLS and the client is not, "
        "the server waits for a handshake that never comes.",
        "    (0008,0016) UI       26  SOP Class UID                     1.2.840.10008.5.1.4.1.1.7 (Secondary Capture)",
    };
    pane->ShowDetails(lines, RowKind::Normal);
    QTest::qWait(20);
    // Each line handed over is a text block of its own, so the three blocks follow the order of
    // the vector.
    const QTextBlock heading = pane->document()->begin();
    const QTextBlock hint = heading.next();
    const QTextBlock dump = hint.next();
    EXPECT_GT(hint.layout()->lineCount(), 1);
    EXPECT_EQ(dump.layout()->lineCount(), 1);
    // A range above zero means there is something to scroll to: the dump line stays on one line
    // and runs past the right edge.
    EXPECT_GT(pane->horizontalScrollBar()->maximum(), 0);

    // The banner after details: no bold, no heading colour left over from them.
    pane->ShowPlain(TfrmMain::Banner());
    // The format of the first piece of text is looked at, where the heading of the details stood
    // before.
    const QTextCharFormat format = pane->document()->begin().begin().fragment().charFormat();
    EXPECT_NE(format.fontWeight(), QFont::Bold);
    EXPECT_NE(format.foreground().color(), QColor(0, 100, 140));
    EXPECT_EQ(pane->toPlainText(), TfrmMain::Banner());
}

TEST_F(WindowTest, MessageBoxesAreWideEnoughForTheirTitle) {
    // The text is kept very short, so the box's natural width is smaller than its title needs.
    QMessageBox box(QMessageBox::Information, window->windowTitle(), "OK?", QMessageBox::Ok, window.get());
    const int before = box.sizeHint().width();
    window->FitBoxToTitle(box);
    EXPECT_GT(box.sizeHint().width(), before);
    // The title's text and at least 100 pixels more have to fit.
    EXPECT_GE(box.sizeHint().width(), box.fontMetrics().horizontalAdvance(window->windowTitle()) + 100);
}

// Folders, recent files, the window's size, splitter and columns come back in the next window.
TEST_F(WindowTest, TheWindowRemembersWhereItWasLeft) {
    const QString file = Fixtures + "/store-three-images.pcap";
    window->openPath = file;
    Control<QPushButton>("BtnOpen")->click();
    ASSERT_TRUE(WaitForFile());
    Control<QPushButton>("BtnOpen")->click();
    ASSERT_TRUE(WaitForFile());
    // The first dialog has no folder to start from, so it gets an empty one; the second starts in
    // the folder of the file just opened.
    EXPECT_EQ(window->openFolders, (QStringList{"", Fixtures}));
    window->resize(700, 500);
    window->list()->setColumnWidth(ColPatient, 222);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("Splitter"));
    splitter->setSizes({300, 150});
    // Read back because the splitter may adjust the sizes asked for to the height it has. The next
    // window is compared with what was really set.
    const QList<int> sizes = splitter->sizes();
    window->close();

    const CaptureSettings saved = LoadSettings(temp / "linnavo-trace.ini");
    EXPECT_FALSE(saved.window.geometry.empty());
    EXPECT_EQ(saved.window.openFolder, Fixtures.toStdString());
    // The file was opened twice but is listed once.
    EXPECT_EQ(saved.window.recentFiles, std::vector<std::string>{file.toStdString()});
    EXPECT_EQ(saved.window.columnWidths.at(ColPatient), 222);
    EXPECT_EQ(saved.ports, "104,11112");

    // The second window is built from the same settings file, after close() has written it. Only
    // then does the assignment destroy the first window.
    window = std::make_unique<TestWindow>(temp / "linnavo-trace.ini");
    // Takes the place of show() and brings back the saved geometry.
    window->ShowAsSaved();
    QTest::qWait(20);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_EQ(window->list()->columnWidth(ColPatient), 222);
    EXPECT_EQ(window->findChild<QSplitter*>(QStringLiteral("Splitter"))->sizes(), sizes);
    // The recent file opens from its menu.
    const QList<QAction*> recent = window->recentMenu()->actions();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_TRUE(recent[0]->text().endsWith(file));
    recent[0]->trigger();
    ASSERT_TRUE(WaitForFile());
    EXPECT_EQ(window->model()->rowCount(), 8);
}

// A file with DICOM on a port the list leaves out: the status names it, and the status bar's button
// adds the port and reads the file again; editing a list afterwards offers to read it again.
TEST_F(WindowTest, DicomOnAnotherPortIsOfferedToBeReadAgain) {
    auto* ports = Control<QLineEdit>("EdPorts");
    QPushButton* again = window->rereadButton();
    ports->setText("9999");
    // Before a file has been read there is nothing to read again, so changing the ports offers
    // nothing yet.
    EXPECT_FALSE(again->isVisible());
    window->OpenFile(Fixtures + "/echo.pcap");
    ASSERT_TRUE(WaitForFile());
    QTest::qWait(300);
    EXPECT_TRUE(Status().endsWith("DICOM was also seen on port 104 (1 connection), not shown: add it to Ports."));
    // The file was read, but its only connection uses port 104 and the list names 9999, so no row
    // appears.
    EXPECT_EQ(window->list()->model()->rowCount(), 0);
    ASSERT_TRUE(again->isVisible());
    EXPECT_EQ(again->text(), "Add port 104 and read again");
    again->click();
    // The port is added behind the user's entry, which is kept.
    EXPECT_EQ(ports->text(), "9999,104");
    ASSERT_TRUE(WaitForFile());
    QTest::qWait(300);
    EXPECT_EQ(window->list()->model()->rowCount(), 4);
    EXPECT_FALSE(again->isVisible());
    // Editing a list changes nothing in the rows by itself; it only brings the button back, with
    // another text as there is no port to add.
    Control<QLineEdit>("EdHosts")->setText("127.0.0.2");
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->text(), "Read the file again");
    again->click();
    ASSERT_TRUE(WaitForFile());
    QTest::qWait(300);
    EXPECT_EQ(window->list()->model()->rowCount(), 0);
    EXPECT_FALSE(again->isVisible());
}

// A double click on a row's "#" shows only its association with a bar saying so, whose button
// (or the pop-up menu) goes back; a double click elsewhere does nothing.
TEST_F(WindowTest, OneAssociationAtATimeFromTheNumberColumn) {
    window->OpenFile(Fixtures + "/find.pcap");
    ASSERT_TRUE(WaitForFile());
    QTest::qWait(300);
    QTableView* list = window->list();
    QAbstractItemModel* model = list->model();
    const int all = model->rowCount();
    // Model row of the first entry of association 2. It stays -1 if there is none, and the ASSERT
    // below then stops the test before the row is used.
    int second = -1;
    for (int r = 0; r < all && second < 0; ++r) {
        if (model->index(r, ColNum).data().toString() == "2") second = r;
    }
    ASSERT_GE(second, 0);
    auto* bar = Control<QWidget>("BarAssociation");
    EXPECT_FALSE(bar->isVisible());
    auto doubleClick = [&](int row, int column) {
        // The cell has to be on screen, otherwise its centre would lie outside the viewport and
        // the click would miss it.
        list->scrollTo(model->index(row, column));
        const QPoint at = list->visualRect(model->index(row, column)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);  // a double click follows a press
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(second, ColCommand);
    EXPECT_EQ(model->rowCount(), all);
    doubleClick(second, ColNum);
    // Fewer rows than before and, by the loop below, all of association 2. The first check alone
    // would accept a wrong choice of rows.
    ASSERT_LT(model->rowCount(), all);
    for (int r = 0; r < model->rowCount(); ++r) EXPECT_EQ(model->index(r, ColNum).data().toString(), "2");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(Control<QLabel>("LblAssociation")->text().startsWith("Only association #2 is shown: "));
    auto* menuItem = window->findChild<QAction*>(QStringLiteral("MnuAssociation"));
    ASSERT_NE(menuItem, nullptr);
    EXPECT_EQ(menuItem->text(), "Show all associations");
    Control<QPushButton>("BtnAllAssociations")->click();
    EXPECT_EQ(model->rowCount(), all);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(menuItem->text(), "Show only this association");
    // The menu command works on the selected row, so one is selected first. It then switches both
    // ways: once to this association, once back to all.
    list->selectRow(0);
    menuItem->trigger();
    EXPECT_LT(model->rowCount(), all);
    menuItem->trigger();
    EXPECT_EQ(model->rowCount(), all);
}

// The Flow tab draws the selected row's association and saves it as PNG and SVG pictures.
TEST_F(WindowTest, TheFlowTabDrawsTheAssociationAndSavesIt) {
    window->OpenFile(Fixtures + "/store-stalled.pcap");
    ASSERT_TRUE(WaitForFile());
    QTest::qWait(300);
    QTabWidget* tabs = window->detailTabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "&Flow");
    window->list()->selectRow(2);
    EXPECT_TRUE(window->flowView()->Diagram().Empty());  // laid out only while the tab is shown
    // Showing the tab has to lay out the diagram at once, because it is read without a wait.
    tabs->setCurrentIndex(1);
    const FlowDiagram& d = window->flowView()->Diagram();
    // ASSERT, as the arrows are indexed below.
    ASSERT_EQ(d.arrows.size(), 6u);
    EXPECT_EQ(d.arrows[3].label, "C-STORE-RSP");
    EXPECT_EQ(d.bands.size(), 3u);
    auto* canvas = Control<QWidget>("FlowCanvas");
    // The diagram's measures are fractions, and the canvas takes them cut down to whole pixels.
    EXPECT_EQ(canvas->size(), QSize(static_cast<int>(d.width), static_cast<int>(d.height)));
    const QImage shot = canvas->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Samples one pixel at the client's position, 15 pixels below the first arrow, so the check
    // shows that the picture was really painted and not just sized.
    EXPECT_EQ(shot.pixelColor(static_cast<int>(d.clientX), static_cast<int>(d.arrows[0].y) + 15), QColor(60, 60, 60));

    const QString png = QString::fromStdString(temp / "flow.png");
    const QString svg = QString::fromStdString(temp / "flow.svg");
    // An empty result means success; otherwise it is the sentence to show, as the last check of
    // the pictures proves.
    EXPECT_EQ(window->flowView()->SavePng(png), "");
    EXPECT_EQ(window->flowView()->SaveSvg(svg), "");
    const QImage saved(png);
    // The picture has two pixels for each unit of the diagram's width.
    EXPECT_EQ(saved.width(), static_cast<int>(d.width) * 2);
    const std::string svgText = test::ReadWhole(svg.toStdString());
    EXPECT_NE(svgText.find("<svg"), std::string::npos);
    EXPECT_NE(svgText.find("C-STORE-RSP"), std::string::npos);
    EXPECT_EQ(window->flowView()->SavePng(QString::fromStdString(temp / "missing/flow.png")),
              QString::fromStdString("Cannot write " + (temp / "missing/flow.png") + ": No such file or directory"));

    // Clear empties it.
    Control<QPushButton>("BtnClear")->click();
    EXPECT_TRUE(window->flowView()->Diagram().Empty());
}

TEST_F(WindowTest, ADroppedFileOpens) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Fixtures + "/store-three-images.pcap")});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events are sent straight to the window, so no real drag has to be played.
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(WaitForFile());
    EXPECT_EQ(window->model()->rowCount(), 8);

    QMimeData text;
    text.setText("not a file");
    QDragEnterEvent other(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts from a refusal, so only the window itself could turn it into an acceptance. Plain
    // text without a file address must not do so.
    other.setAccepted(false);
    QApplication::sendEvent(window.get(), &other);
    EXPECT_FALSE(other.isAccepted());
}

// Closing with packets in the recording that were never saved asks first; Cancel keeps the window.
TEST_F(WindowTest, ClosingAsksAboutAnUnsavedCapture) {
    // The session chooses this path itself; it has to exist as a name before anything is captured.
    const std::string recording = window->session().TempRecordingPath;
    ASSERT_FALSE(recording.empty());
    // Puts 200 bytes where live packets would be recorded. The stream is a temporary, so it is
    // closed and written out by the end of this line, before the window is asked to close.
    std::ofstream(recording, std::ios::binary) << std::string(200, 'r');
    window->unsavedAnswer = SessionView::Answer::Cancel;
    // close() gives false when the window refuses, and the window then stays visible.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->questions.size(), 1);
    EXPECT_TRUE(window->questions[0].startsWith("The live capture holds packets that have not been saved."));
    window->unsavedAnswer = SessionView::Answer::No;
    EXPECT_TRUE(window->close());
    // The second attempt asks afresh; the earlier Cancel is not remembered as an answer.
    EXPECT_EQ(window->questions.size(), 2);
}

TEST_F(WindowTest, AFileThatCannotBeReadShowsTheErrorBox) {
    window->OpenFile(QString::fromStdString(temp / "missing.pcap"));
    // The error comes from the reading in the background, so the loop waits for the box, for at
    // most 200 turns of 50 ms or 10 seconds.
    for (int i = 0; i < 200 && window->boxes.isEmpty(); ++i) QTest::qWait(50);
    ASSERT_EQ(window->boxes.size(), 1);
    EXPECT_FALSE(window->boxes[0].isEmpty());
    QTest::qWait(300);
    EXPECT_TRUE(Status().startsWith("Error reading missing.pcap  |  "));
    // After the failed reading the button offers to start again, so the window is not stuck in a
    // running state.
    EXPECT_EQ(Control<QPushButton>("BtnStart")->text(), "&Start");
}

}  // namespace
}  // namespace lt
