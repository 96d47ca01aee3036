// linnavo-trace: the desktop program. `linnavo-trace FILE` opens FILE as "Open capture..." would.
#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <exception>

#include "ui/window/MainWindow.h"

namespace {

const QString AppTitle = QStringLiteral("Velmarkenso Linnavo Trace");

// The program's visual style, carried as a resource.
void ApplyStyle(QApplication& app) {
    QFile style(QStringLiteral(":/styles/Slate Classico.qss"));
    if (!style.open(QIODevice::ReadOnly)) {
        QMessageBox::critical(nullptr, AppTitle, QStringLiteral("The style \"Slate Classico\" could not be applied."));
        return;
    }
    app.setStyleSheet(QString::fromUtf8(style.readAll()));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("linnavo-trace"));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setDesktopFileName(QStringLiteral("linnavo-trace"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/linnavo-trace.png")));
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Segoe UI"), font.family()});
    font.setPixelSize(13);
    QApplication::setFont(font);
    ApplyStyle(app);

    try {
        lt::TfrmMain window;
        window.showMaximized();
        const QStringList args = QApplication::arguments();
        if (args.size() > 1 && !args.at(1).isEmpty()) window.OpenFile(args.at(1));
        return QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, AppTitle, QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, AppTitle, QStringLiteral("Unexpected error."));
    }
    return 1;
}
