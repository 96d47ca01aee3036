// linnavo-trace: the desktop program. `linnavo-trace FILE` opens FILE as "Open capture..." would.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

// SIGTERM, SIGINT and SIGHUP close the window as the user would, so the capture stops, the
// settings are saved and the temporary recording (it holds patient data) is deleted. The handler
// only writes a byte; the window closes from the event loop.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[0], &byte, 1);
    (void)ignored;
}

void CloseOnSignals(lt::TfrmMain& window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        const ssize_t ignored = ::read(signalPipe[1], &byte, 1);
        (void)ignored;
        window.CloseWithoutQuestion();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("linnavo-trace"));
    QApplication::setApplicationVersion(QStringLiteral(LT_VERSION));
    QApplication::setApplicationDisplayName(AppTitle);
    QApplication::setDesktopFileName(QStringLiteral("linnavo-trace"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/linnavo-trace.png")));
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Segoe UI"), font.family()});
    font.setPixelSize(13);
    QApplication::setFont(font);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches DICOM network traffic, live or from a capture file."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A .pcap or .pcapng file to open at start."),
                                 QStringLiteral("[FILE]"));
    parser.process(app);
    ApplyStyle(app);

    try {
        lt::TfrmMain window;
        CloseOnSignals(window);
        window.ShowAsSaved();
        const QStringList files = parser.positionalArguments();
        if (!files.isEmpty() && !files.front().isEmpty()) window.OpenFile(files.front());
        return QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, AppTitle, QString::fromUtf8(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, AppTitle, QStringLiteral("Unexpected error."));
    }
    return 1;
}
