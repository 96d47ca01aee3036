// The desktop window over one capture file, timed: how soon the first rows show, how long until
// every row is in the list, the resident memory then, each keystroke of a search, and the details
// of selected rows. Runs on whatever Qt platform is set (offscreen for the benchmark).
//
//   bench_window FILE [SEARCH_TEXT]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ui/window/DetailPane.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MessageModel.h"

namespace {

// VmRSS or VmHWM of this process in MiB.
double StatusMiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size() + 1)) / 1024.0;
    }
    return 0;
}

// Lets the window handle what is queued and paints the list and the detail pane now.
void Settle(lt::TfrmMain& window) {
    QApplication::processEvents();
    window.list()->viewport()->repaint();
    window.detailPane()->repaint();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window FILE [SEARCH_TEXT]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString search = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("benchscu3");
    QTemporaryDir settings;
    lt::TfrmMain window((settings.path() + "/settings.ini").toStdString());
    window.resize(1280, 800);
    window.show();
    Settle(window);
    std::printf("start: %.1f MiB resident\n", StatusMiB("VmRSS:"));

    QElapsedTimer clock;
    clock.start();
    if (!window.OpenFile(file)) return 1;
    double firstRows = -1;
    double lastChange = 0;  // when the list last grew
    double fileRead = -1;   // when the reading thread's end was handled
    std::size_t lastCount = 0;
    for (;;) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const std::size_t count = static_cast<std::size_t>(window.model()->rowCount());
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (count != lastCount) {
            Settle(window);
            lastChange = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            if (firstRows < 0) firstRows = lastChange;
            lastCount = count;
        }
        if (fileRead < 0 && window.session().FileRead()) fileRead = now;
        // Every row is in once the file was read and three ticks (250 ms each) brought nothing new.
        if (window.session().FileRead() && now - lastChange > 0.8) break;
        if (now > 600) break;
    }
    const double allRows = lastChange;
    std::printf("rows: %zu\nfirst rows shown: %.3f s\nfile read to its end: %.3f s\nall rows shown: %.3f s\n",
                lastCount, firstRows, fileRead, allRows);
    std::printf("resident: %.1f MiB (peak %.1f MiB)\n", StatusMiB("VmRSS:"), StatusMiB("VmHWM:"));
    const lt::RowStore& store = window.session().Store();
    std::printf("row store: %.1f MiB in memory, %.1f MiB in its file%s%s\n", store.MemoryBytes() / 1048576.0,
                store.Spill().FileBytes() / 1048576.0, store.Spill().Failure().empty() ? "" : ": ",
                store.Spill().Failure().c_str());

    // A search typed a key at a time, then deleted a key at a time.
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("EdSearch"));
    std::vector<double> keys;
    auto type = [&](const QString& text) {
        clock.restart();
        edit->setText(text);
        Settle(window);
        keys.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        std::printf("  search \"%s\": %d rows, %.1f ms\n", text.toUtf8().constData(), window.model()->rowCount(),
                    keys.back());
    };
    if (edit != nullptr) {
        for (int n = 1; n <= search.size(); ++n) type(search.left(n));
        for (int n = static_cast<int>(search.size()) - 1; n >= 0; --n) type(search.left(n));
        std::printf("search per keystroke: median %.1f ms, largest %.1f ms\n", Median(keys),
                    *std::max_element(keys.begin(), keys.end()));
    }

    // Rows selected across the list.
    const int count = window.model()->rowCount();
    std::vector<double> picks;
    for (int k = 0; k < 21 && count > 0; ++k) {
        const int row = static_cast<int>((static_cast<long long>(count - 1) * k) / 20);
        clock.restart();
        window.list()->selectRow(row);
        window.list()->scrollTo(window.model()->index(row, 0));
        Settle(window);
        picks.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    if (!picks.empty()) {
        std::printf("details of a selected row: median %.1f ms, largest %.1f ms\n", Median(picks),
                    *std::max_element(picks.begin(), picks.end()));
    }
    std::printf("resident at the end: %.1f MiB (peak %.1f MiB)\n", StatusMiB("VmRSS:"), StatusMiB("VmHWM:"));
    window.CloseWithoutQuestion();
    return 0;
}
