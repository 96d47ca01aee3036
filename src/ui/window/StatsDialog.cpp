/*
 * Reads the rows of the store into response-time groups and shows them as a sortable table, a
 * scatter chart over time and a histogram. Refresh drives it all: it feeds each row to a
 * ResponseStats, collects the timed requests per group, fills the table, then builds both charts.
 * The group number ties everything together: it indexes keys_, pairs_ and points_, and sits in
 * each table line's first cell, because sorting moves the lines. A selection change rebuilds the
 * histogram alone, from the points of the last refresh.
 */
#include "ui/window/StatsDialog.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

#include "stats/ResponseStats.h"
#include "ui/RowStore.h"

namespace lt {

namespace {

// The points kept per group for the charts; the newest.
constexpr std::size_t MaxPointsPerGroup = 5000;
constexpr int HistogramBins = 20;

// Indexed by Point::outcome. The same three colours are written as hex in the legend text of the
// constructor, such as 0, 130, 60 as #00823c, so change both together.
const QColor OutcomeColors[] = {QColor(0, 130, 60), QColor(220, 140, 0), QColor(200, 30, 30)};

// The order here is the order on screen and must match Captions, which is sized by SColumnCount.
enum Column : int {
    SColCalling, SColCalled, SColCommand, SColSop, SColCount, SColFailed, SColMedian, SColP95, SColP99, SColMax, SColData,
    SColRate, SColSlowest, SColumnCount
};
const char* const Captions[SColumnCount] = {"Calling AE", "Called AE", "Command", "SOP Class", "Count", "Failed",
                                           "Median ms", "P95 ms", "P99 ms", "Max ms", "Data MB", "Median MB/s",
                                           "Slowest row"};

// A cell that sorts by its number; empty when there is none.
QTableWidgetItem* NumberItem(double value, int decimals, bool present = true) {
    // A cell that is not present gets no display data at all, so it looks blank, and the
    // double-click handler can tell it from a zero by the invalid QVariant.
    auto* item = new QTableWidgetItem;
    if (present) {
        // The number itself is stored, not its text, so 9 sorts before 10. Rounding happens in the
        // value: 12.34567 with 3 decimals becomes 12346 / 1000 = 12.346.
        item->setData(Qt::DisplayRole, decimals == 0 ? QVariant(static_cast<qlonglong>(value))
                                                     : QVariant(std::round(value * std::pow(10, decimals)) /
                                                                std::pow(10, decimals)));
    }
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QTableWidgetItem* TextItem(const std::string& text) { return new QTableWidgetItem(QString::fromStdString(text)); }

}  // namespace

// Builds the widgets only; the table stays empty until the first Refresh, which comes from a
// caller or from the timer's first tick while visible. The store is held by reference and must
// outlive the dialog.
StatsDialog::StatsDialog(const RowStore& store, std::function<void(std::uint64_t)> jump, QWidget* parent)
    : QDialog(parent), store_(store), jump_(std::move(jump)) {
    setObjectName("StatsDialog");
    setWindowTitle(QStringLiteral("Statistics"));
    resize(1100, 700);
    table_ = new QTableWidget(0, SColumnCount, this);
    table_->setObjectName("StatsTable");
    for (int c = 0; c < SColumnCount; ++c) table_->setHorizontalHeaderItem(c, new QTableWidgetItem(Captions[c]));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSortingEnabled(true);
    table_->verticalHeader()->hide();
    table_->setToolTip(QStringLiteral("Double-click a line to select its slowest response in the list"));
    // The row passed in is the line's position on screen. Reading the seq from the cell of that
    // same line keeps the jump right under any sort order; a group without a slowest row does
    // nothing.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* item = table_->item(row, SColSlowest);
        if (item == nullptr || !item->data(Qt::DisplayRole).isValid()) return;
        jump_(item->data(Qt::DisplayRole).toULongLong());
    });
    // Refresh blocks this signal while it fills the table and calls FillHistogram itself at the
    // end.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { FillHistogram(); });

    timeView_ = new QChartView(this);
    timeView_->setObjectName("StatsTimeChart");
    timeView_->setRenderHint(QPainter::Antialiasing);
    histogramView_ = new QChartView(this);
    histogramView_->setObjectName("StatsHistogram");
    auto* charts = new QSplitter(Qt::Horizontal, this);
    charts->addWidget(timeView_);
    charts->addWidget(histogramView_);
    charts->setStretchFactor(0, 3);
    charts->setStretchFactor(1, 2);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(charts);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    auto* legend = new QLabel(QStringLiteral(
        "Points: <span style='color:#00823c'>&#9679;</span> success &nbsp; "
        "<span style='color:#dc8c00'>&#9679;</span> warning &nbsp; "
        "<span style='color:#c81e1e'>&#9679;</span> failed; the marker's shape is the AE pair. Double-click a line to select its slowest response in the list."),
        this);
    legend->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(legend);

    // A live capture adds rows: the dialog follows each second while shown.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (isVisible()) Refresh();
    });
    timer_->start();
}

void StatsDialog::Refresh() {
    // Nothing new: the charts stay as they are (and keep their selection).
    const std::uint64_t lastSeq = store_.Empty() ? 0 : store_.Seq(store_.Size() - 1);
    // Size alone is not enough: a store that drops an old row for each new one keeps its size
    // while the last seq moves on. refreshed_ lets the first call through even with an empty
    // store, whose size and seq of 0 equal the initial fields.
    if (refreshed_ && store_.Size() == rowsSeen_ && lastSeq == lastSeq_) return;
    refreshed_ = true;
    rowsSeen_ = store_.Size();
    lastSeq_ = lastSeq;
    ResponseStats stats(StatsBy::Request);
    points_.clear();
    // Must be set before the rows are added, since it is what fills points_.
    stats.onTimed = [this](const TimedRequest& t) {
        // The group number is used as an index, so the vector grows to reach it; a group skipped
        // on the way holds an empty list.
        if (points_.size() <= t.group) points_.resize(t.group + 1);
        std::vector<Point>& p = points_[t.group];
        // Drops the oldest tenth at once, so that the costly shift at the front is not paid for
        // each point. At 5000 points 500 go, and the list then grows again from 4501.
        if (p.size() >= MaxPointsPerGroup) p.erase(p.begin(), p.begin() + MaxPointsPerGroup / 10);
        // A failed request counts as failed whatever its status class; what is neither failed nor
        // a warning is drawn as success.
        const int outcome = t.failed ? 2 : t.statusClass == DimseStatusClass::Warning ? 1 : 0;
        p.push_back(Point{t.time, t.ms, outcome});
    };
    MsgRow row;
    for (std::size_t i = 0; i < store_.Size(); ++i) {
        store_.Load(i, row);
        stats.Add(row);
    }
    const std::vector<StatsLine> lines = stats.Lines(false);
    // Groups without a timed request get an empty list here, so points_ has one entry per line, as
    // pairs_ and keys_ will. FillTimeChart indexes pairs_ by the positions of points_ and relies
    // on this.
    points_.resize(lines.size());

    // Taken before the table and keys_ change: the group number in the selected line belongs to
    // the previous refresh and means something only with the previous keys_. The key, not the
    // number, carries the selection over.
    const int selected = SelectedGroup();
    const std::string selectedKey = selected >= 0 && selected < static_cast<int>(keys_.size()) ? keys_[selected] : "";
    keys_.clear();
    pairs_.clear();
    // Without this, selection changes during the fill would run FillHistogram on half-filled keys_
    // and points_.
    table_->blockSignals(true);
    // With sorting on, setting a cell in the sort column could move the line at once, and the
    // remaining cells of that line would land in another one.
    table_->setSortingEnabled(false);
    table_->setRowCount(static_cast<int>(lines.size()));
    int reselect = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const StatsLine& l = lines[i];
        // The line feeds keep the parts apart, so "AB" with "C" differs from "A" with "BC". The
        // UID is part of the key though the table shows only the class text.
        keys_.push_back(l.callingAe + '\n' + l.calledAe + '\n' + l.command + '\n' + l.sopClassUid + '\n' + l.sopClass);
        pairs_.push_back(l.callingAe + " \u2192 " + l.calledAe);
        const int r = static_cast<int>(i);
        auto* first = TextItem(l.callingAe);
        // The line's group number, which travels with the cell when the table is sorted;
        // SelectedGroup reads it back.
        first->setData(Qt::UserRole, static_cast<int>(i));
        table_->setItem(r, SColCalling, first);
        table_->setItem(r, SColCalled, TextItem(l.calledAe));
        table_->setItem(r, SColCommand, TextItem(l.command));
        table_->setItem(r, SColSop, TextItem(l.sopClass));
        // Without a timed request there are no durations to show, so these cells stay blank rather
        // than reading 0.
        const bool timed = l.timed > 0;
        table_->setItem(r, SColCount, NumberItem(static_cast<double>(l.count), 0));
        table_->setItem(r, SColFailed, NumberItem(static_cast<double>(l.failed), 0));
        table_->setItem(r, SColMedian, NumberItem(l.medianMs, 3, timed));
        table_->setItem(r, SColP95, NumberItem(l.p95Ms, 3, timed));
        table_->setItem(r, SColP99, NumberItem(l.p99Ms, 3, timed));
        table_->setItem(r, SColMax, NumberItem(l.maxMs, 3, timed));
        // 1048576 is 1024 * 1024, so 1572864 bytes show as 1.5.
        table_->setItem(r, SColData, NumberItem(static_cast<double>(l.dataBytes) / 1048576.0, 3));
        table_->setItem(r, SColRate, NumberItem(l.medianRate.value_or(0), 2, l.medianRate.has_value()));
        table_->setItem(r, SColSlowest, NumberItem(static_cast<double>(l.slowestRow), 0, l.slowestRow != 0));
        if (keys_.back() == selectedKey) reselect = static_cast<int>(i);
    }
    // Sorts at once by the current sort column. From here on a line's position no longer equals
    // its group number, so the loop below looks for the number in the first cell.
    table_->setSortingEnabled(true);
    if (reselect >= 0) {
        for (int r = 0; r < table_->rowCount(); ++r) {
            if (table_->item(r, SColCalling)->data(Qt::UserRole).toInt() == reselect) table_->selectRow(r);
        }
    } else if (table_->rowCount() > 0 && table_->selectedItems().isEmpty()) {
        // With nothing to restore, the top line after sorting is selected, so the histogram has a
        // group to show.
        table_->selectRow(0);
    }
    table_->blockSignals(false);
    table_->resizeColumnsToContents();
    // Both charts need the finished points_, pairs_ and keys_, and the histogram also the restored
    // selection, so they come last.
    FillTimeChart();
    FillHistogram();
}

// The group number of the selected line, or -1 without a selection. It is an index into keys_ and
// points_ as of the last refresh, not a row of the table.
int StatsDialog::SelectedGroup() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) return -1;
    const QTableWidgetItem* first = table_->item(items.front()->row(), SColCalling);
    return first != nullptr ? first->data(Qt::UserRole).toInt() : -1;
}

// Builds a new chart from points_ and pairs_ and swaps it in. Groups of the same AE pair, such as
// its C-STORE and C-FIND lines, share one series.
void StatsDialog::FillTimeChart() {
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Response time over time"));
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("HH:mm:ss"));
    x->setTitleText(QStringLiteral("Time of the final response"));
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("ms"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // One series per AE pair.
    std::map<std::string, QScatterSeries*> series;
    double minT = 0, maxT = 0, maxMs = 0;
    bool any = false;
    for (std::size_t g = 0; g < points_.size(); ++g) {
        // A reference into the map: a new pair yields a null slot, and the assignment below stores
        // the series in the map itself.
        QScatterSeries*& s = series[pairs_[g]];
        if (s == nullptr) {
            // The AE pair by the marker's shape, the outcome by its colour.
            static const QScatterSeries::MarkerShape Shapes[] = {
                QScatterSeries::MarkerShapeCircle, QScatterSeries::MarkerShapeRectangle,
                QScatterSeries::MarkerShapeTriangle, QScatterSeries::MarkerShapeStar,
                QScatterSeries::MarkerShapePentagon, QScatterSeries::MarkerShapeRotatedRectangle};
            s = new QScatterSeries;
            s->setName(QString::fromStdString(pairs_[g]));
            // The new slot is already counted, hence the - 1: the first pair gets index 0, the
            // circle. With six shapes the seventh pair has 6 % 6 = 0 and is a circle again.
            s->setMarkerShape(Shapes[(series.size() - 1) % std::size(Shapes)]);
            s->setMarkerSize(9);
            // A neutral grey for the series as a whole, as the colours are set per point and stand
            // for the outcome.
            s->setColor(QColor(90, 90, 90));
            s->setBorderColor(Qt::transparent);
            chart->addSeries(s);
            // The series has to be in the chart before it can be attached to the chart's axes.
            s->attachAxis(x);
            s->attachAxis(y);
        }
        for (const Point& p : points_[g]) {
            // The date axis counts milliseconds since the epoch while Point::time is in seconds.
            s->append(p.time * 1000, p.ms);
            s->setPointConfiguration(s->count() - 1, QXYSeries::PointConfiguration::Color, OutcomeColors[p.outcome]);
            if (!any || p.time < minT) minT = p.time;
            if (!any || p.time > maxT) maxT = p.time;
            maxMs = std::max(maxMs, p.ms);
            any = true;
        }
    }
    if (any) {
        // Half a second of margin on each side gives even a single point an axis one second wide.
        x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minT * 1000) - 500),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxT * 1000) + 500));
        // A tenth of headroom above the highest point; the 0.001 keeps the range from collapsing
        // when all durations are 0.
        y->setRange(0, maxMs * 1.1 + 0.001);
    }
    // setChart hands the previous chart back to the caller, so it is deleted here, after the view
    // has let go of it.
    QChart* old = timeView_->chart();
    timeView_->setChart(chart);
    delete old;
}

// Spreads the kept durations of the selected group over equal bins from 0 to the longest. Without
// a selection or timed requests the chart has only a title.
void StatsDialog::FillHistogram() {
    auto* chart = new QChart;
    chart->legend()->hide();
    const int group = SelectedGroup();
    std::vector<double> ms;
    if (group >= 0 && group < static_cast<int>(points_.size())) {
        for (const Point& p : points_[group]) ms.push_back(p.ms);
    }
    chart->setTitle(group >= 0 && group < static_cast<int>(keys_.size())
                        ? QStringLiteral("Durations of the selected group (%1 timed)").arg(ms.size())
                        : QStringLiteral("Durations of the selected group"));
    if (!ms.empty()) {
        const double top = *std::max_element(ms.begin(), ms.end());
        // A longest duration of 40 ms gives bins of 2 ms. If all are 0, a width of 1 avoids
        // dividing by zero and puts them all in the first bin.
        const double width = top > 0 ? top / HistogramBins : 1;
        std::vector<int> counts(HistogramBins, 0);
        // The longest value falls just past the end: 40 / 2 = 20, while the last bin is 19, so it
        // is clamped into that one.
        for (double v : ms) ++counts[std::min(HistogramBins - 1, static_cast<int>(v / width))];
        auto* set = new QBarSet(QStringLiteral("requests"));
        QStringList labels;
        for (int b = 0; b < HistogramBins; ++b) {
            *set << counts[b];
            labels << QString::number(b);
        }
        auto* bars = new QBarSeries;
        bars->setBarWidth(1.0);
        bars->append(set);
        chart->addSeries(bars);
        auto* x = new QBarCategoryAxis;
        x->append(labels);
        // The categories are mere bin numbers; the title gives the range in ms instead.
        x->setLabelsVisible(false);
        chart->setTitle(QStringLiteral("%1 durations, 0 to %2 ms")
                            .arg(ms.size())
                            .arg(top, 0, 'f', top < 10 ? 2 : 0));
        auto* y = new QValueAxis;
        y->setLabelFormat(QStringLiteral("%d"));
        y->setTitleText(QStringLiteral("requests"));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        bars->attachAxis(x);
        bars->attachAxis(y);
        const int most = *std::max_element(counts.begin(), counts.end());
        // Small counts get one tick per whole number, since the %d labels would repeat with
        // fractional steps. A highest bar of 4 gives the range 0 to 5 with 6 ticks.
        if (most <= 10) {
            y->setRange(0, most + 1);
            y->setTickCount(most + 2);
        } else {
            y->setRange(0, most);
            y->applyNiceNumbers();
        }
    }
    QChart* old = histogramView_->chart();
    histogramView_->setChart(chart);
    delete old;
}

}  // namespace lt
