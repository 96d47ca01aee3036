// The "Statistics" dialog: the response-time table of the rows in the window, a chart of the
// response times over time (one series per AE pair, points coloured by outcome) and a histogram
// of the durations of the selected group. It refreshes each second while shown.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QChart;
class QChartView;
class QTableWidget;
class QTimer;

namespace lt {

class RowStore;

class StatsDialog : public QDialog {
    Q_OBJECT
public:
    // `jump` selects the row with the given seq in the message list.
    StatsDialog(const RowStore& store, std::function<void(std::uint64_t)> jump, QWidget* parent = nullptr);

    // The table and charts anew from the rows in the store.
    void Refresh();

private:
    struct Point {
        double time = 0;
        double ms = 0;
        int outcome = 0;  // 0 success, 1 warning, 2 failed
    };
    void FillTable();
    void FillTimeChart();
    void FillHistogram();
    int SelectedGroup() const;

    const RowStore& store_;
    std::function<void(std::uint64_t)> jump_;
    QTableWidget* table_ = nullptr;
    QChartView* timeView_ = nullptr;
    QChartView* histogramView_ = nullptr;
    QTimer* timer_ = nullptr;
    bool refreshed_ = false;
    std::size_t rowsSeen_ = 0;
    std::uint64_t lastSeq_ = 0;
    // Of the last refresh: the lines' keys and each group's timed requests (the newest kept).
    std::vector<std::string> keys_;
    std::vector<std::string> pairs_;  // "CALLING -> CALLED" of each group
    std::vector<std::vector<Point>> points_;
};

}  // namespace lt
