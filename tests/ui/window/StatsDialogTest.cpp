// The "Statistics" dialog over a capture opened in the window, on the offscreen platform.
#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/RowStore.h"
#include "ui/TestFiles.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MessageModel.h"
#include "ui/window/StatsDialog.h"

namespace lt {
namespace {

// Creates the process's single QApplication on first use. The arguments are static because
// QApplication keeps referring to them.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "stats_dialog_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        // Offscreen unless told otherwise (the README's screenshot is taken under Xvfb).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Runs the event loop for up to about 30 s until the status begins with "File ". Any file name
// satisfies it, so it suits the first file opened in a window and not a second one.
bool WaitForFile(TfrmMain& window) {
    for (int i = 0; i < 600; ++i) {
        QTest::qWait(50);
        if (window.findChild<QLabel*>("StatusText")->text().startsWith(QStringLiteral("File "))) return true;
    }
    return false;
}

// Finds the column by its caption, so the tests do not depend on column order. An unknown caption
// is recorded as a failure and gives an empty text.
QString Cell(QTableWidget* table, int row, const QString& caption) {
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c)->text() == caption) return table->item(row, c)->text();
    }
    ADD_FAILURE() << caption.toStdString();
    return {};
}

TEST(StatsDialog, TableSortsChartsShowAndADoubleClickSelectsTheSlowestRow) {
    test::TempFolder temp;
    setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
    setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    EnsureApplication();
    TfrmMain window(temp / "linnavo-trace.ini");
    window.show();
    const char* capture = std::getenv("LT_STATS_CAPTURE");  // the README's screenshot uses another
    window.OpenFile(capture != nullptr ? QString::fromLocal8Bit(capture)
                                       : QStringLiteral(LT_FIXTURE_DIR "/move.pcap"));
    ASSERT_TRUE(WaitForFile(window));
    QTest::qWait(300);

    window.ShowStatistics();
    auto* dialog = window.findChild<StatsDialog*>("StatsDialog");
    ASSERT_NE(dialog, nullptr);
    auto* table = dialog->findChild<QTableWidget*>("StatsTable");
    ASSERT_NE(table, nullptr);
    if (const char* dir = std::getenv("LT_SCREENSHOT_DIR")) {
        QTest::qWait(200);
        dialog->grab().save(QString::fromLocal8Bit(dir) + "/statistics.png");
    }
    // The numbers below belong to move.pcap, so with another capture the test ends once the dialog
    // has been shown.
    if (capture != nullptr) return;

    ASSERT_EQ(table->rowCount(), 2);  // the C-MOVE and the sub-association's stores
    // Sorted by Max ms both ways: numbers, not texts.
    int maxColumn = -1;
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c)->text() == "Max ms") maxColumn = c;
    }
    // The order tells numbers from texts: as a text, "188" would come before "9".
    table->sortItems(maxColumn, Qt::AscendingOrder);
    EXPECT_EQ(Cell(table, 0, "Command"), "C-STORE-RQ");
    EXPECT_EQ(Cell(table, 0, "Count"), "3");
    table->sortItems(maxColumn, Qt::DescendingOrder);
    EXPECT_EQ(Cell(table, 0, "Command"), "C-MOVE-RQ");
    EXPECT_EQ(Cell(table, 0, "Slowest row"), "14");

    // The chart: one series per AE pair; the histogram of the selected group.
    auto* timeView = dialog->findChild<QChartView*>("StatsTimeChart");
    ASSERT_NE(timeView, nullptr);
    ASSERT_EQ(timeView->chart()->series().size(), 2);
    // The four points are the three stores and the one C-MOVE, spread over two series.
    int points = 0;
    for (QAbstractSeries* s : timeView->chart()->series()) points += static_cast<QScatterSeries*>(s)->count();
    EXPECT_EQ(points, 4);
    // Row 0 is the C-MOVE, left on top by the descending sort. Its one response took 188 ms, which
    // gives the "1 durations, 0 to 188 ms" in the title.
    table->selectRow(0);
    auto* histogram = dialog->findChild<QChartView*>("StatsHistogram");
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->chart()->series().size(), 1);
    EXPECT_TRUE(histogram->chart()->title().startsWith("1 durations, 0 to 188 ms"));

    // A double-click selects the slowest final response in the list.
    emit table->cellDoubleClicked(0, 0);
    const QModelIndex current = window.list()->currentIndex();
    ASSERT_TRUE(current.isValid());
    // The cells are fetched by row and column, since the current index may stand in any column.
    // The selected row must be the response, because that is where the duration is shown, and its
    // 188 ms match the histogram.
    EXPECT_EQ(window.list()->model()->index(current.row(), ColCommand).data().toString(), "C-MOVE-RSP");
    EXPECT_EQ(window.list()->model()->index(current.row(), ColDuration).data().toString(), "188 ms");
}

}  // namespace
}  // namespace lt
