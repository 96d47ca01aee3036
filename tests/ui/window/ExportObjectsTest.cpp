// The window's object export over real captures: a store row's object saved under the command
// line's name and equal to its export, the items disabled with their reason, every complete
// object into a folder with the command line's summary, and a cancelled export that leaves no
// partly written file.
#include "ui/window/ExportObjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"
#include "frames/FrameReader.h"
#include "ui/TestFiles.h"
#include "ui/window/ExportPicks.h"
#include "ui/window/ExportReading.h"
#include "ui/window/MainWindow.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

const QString Fixtures = QStringLiteral(LT_FIXTURE_DIR);

// Creates the one QApplication a process may have, on first use, and leaves it alive for the later
// tests. The platform is set before the constructor, which is where Qt picks it. argc and argv are
// static because QApplication keeps referring to them for as long as it lives.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "export_window_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// The file names in a folder, as a set, so that two folders compare equal whatever order they are
// listed in. A folder that does not exist gives an empty set and no exception, which lets a test
// poll before the export has created it.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir, ignored)) names.insert(e.path().filename().string());
    return names;
}

// The window with its own message boxes recorded instead of shown.
class TestWindow : public TfrmMain {
public:
    using TfrmMain::TfrmMain;
    QStringList windowBoxes;
    // Answers at once, because a real modal question would stop the test with nobody there to
    // click.
    Answer AskSaveDiscardCancel(const std::string& text) override {
        windowBoxes << QString::fromStdString(text);
        return Answer::No;
    }

protected:
    void ShowBox(QMessageBox::Icon, const QString& text) override { windowBoxes << text; }
};

// Gives each test a shown window whose files live in a temporary folder and whose export dialogs
// are replaced by callbacks. A test sets savePath or folder as the user's answer, triggers an
// action, waits with WaitForReading() and then looks at boxes and at the files. The event loop
// runs only inside the waits, so results of the background reading are not there straight after a
// trigger.
class ExportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is set before the window is built, so that any path taken from it lies
        // in the temporary folder and not in the user's own.
        setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
        EnsureApplication();
        window = std::make_unique<TestWindow>(temp / "linnavo-trace.ini");
        window->show();
        ExportObjects& e = *window->exportObjects();
        // The proposed name is recorded for the test to check, and savePath is handed back as the
        // choice. An empty savePath stands for a cancelled dialog.
        e.askSavePath = [this](const QString& proposed) {
            proposedNames << proposed;
            return savePath;
        };
        e.askFolder = [this] { return folder; };
        e.showBox = [this](QMessageBox::Icon, const QString& text) { boxes << text; };
    }
    // The window goes while the members its callbacks write to still exist. Left to the
    // destructor, boxes and proposedNames would be destroyed before it, since members go in
    // reverse order of declaration.
    void TearDown() override { window.reset(); }

    QString Status() { return window->findChild<QLabel*>(QStringLiteral("StatusText"))->text(); }
    // Opens a capture and runs the event loop until it is read, for about 12 s at most (600 waits
    // of 20 ms). The status must name this very file, so the text left by an earlier one does not
    // end the wait, and FileRead() must hold as well.
    bool Open(const QString& path) {
        window->OpenFile(path);
        const QString shown = QStringLiteral("File ") + path.section('/', -1);
        for (int i = 0; i < 600; ++i) {
            QTest::qWait(20);
            if (Status().startsWith(shown) && window->session().FileRead()) return true;
        }
        return false;
    }
    // The list position of the C-STORE-RQ row with this message ID, -1 when none.
    int StoreRow(std::uint16_t messageId) {
        // The index counts shown rows, which is what PrepareMenu() takes. Message IDs can repeat
        // between associations, and the first match wins.
        const RowStore& store = window->session().Store();
        for (std::size_t i = 0; i < store.ShownRows.size(); ++i) {
            const std::unique_ptr<MsgRow> row = store.ShownRow(i);
            if (IsStoreRequestRow(*row) && row->messageId == messageId) return static_cast<int>(i);
        }
        return -1;
    }
    // Waits up to about 20 s for the running export or save to finish, which shows as reading()
    // turning null. With nothing running it returns true at once, so call it after the trigger.
    bool WaitForReading() {
        for (int i = 0; i < 1000; ++i) {
            if (window->exportObjects()->reading() == nullptr) return true;
            QTest::qWait(20);
        }
        return false;
    }
    // The command line's export of a capture, for comparison.
    std::string CliExport(const QString& capture) {
        // Each run gets a new numbered folder, such as cli-1 and then cli-2, so that files of an
        // earlier export cannot mix into a comparison.
        const std::string dir = temp / ("cli-" + std::to_string(++cliRuns));
        const std::string command = std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli --quiet --export '" + dir +
                                    "' '" + capture.toStdString() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return dir;
    }

    // Declared before the window, so the folder is removed after the window is gone.
    test::TempFolder temp;
    std::unique_ptr<TestWindow> window;
    QStringList proposedNames;
    QStringList boxes;
    QString savePath;
    QString folder;
    int cliRuns = 0;
};

TEST_F(ExportWindowTest, AStoreRowsObjectIsSavedAsTheCommandLineExportsIt) {
    const QString capture = Fixtures + "/store-three-images.pcap";
    ASSERT_TRUE(Open(capture));
    ExportObjects& e = *window->exportObjects();
    // Only store rows offer the item.
    e.PrepareMenu(0);
    EXPECT_FALSE(e.saveAction()->isVisible());
    EXPECT_TRUE(e.exportAction()->isEnabled());

    const int row = StoreRow(2);
    ASSERT_GE(row, 0);
    e.PrepareMenu(row);
    ASSERT_TRUE(e.saveAction()->isVisible());
    ASSERT_TRUE(e.saveAction()->isEnabled()) << e.saveAction()->statusTip().toStdString();
    savePath = QString::fromStdString(temp / "chosen.dcm");
    e.saveAction()->trigger();
    ASSERT_TRUE(WaitForReading());
    // The name is made of connection, message ID and SOP instance UID, here connection 1 and
    // message 2. The dialog must propose the same name the command line writes.
    const std::string name = "1-2-1.2.826.0.1.3680043.9.7431.9.3.2.1.1.dcm";
    EXPECT_EQ(proposedNames, QStringList{QString::fromStdString(name)});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "Saved " + savePath.toStdString());
    const std::string saved = test::ReadWhole(savePath.toStdString());
    const std::string exported = test::ReadWhole(CliExport(capture) + "/" + name);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not pages of binary
    // data.
    EXPECT_TRUE(saved == exported) << saved.size() << " vs " << exported.size() << " bytes";
    EXPECT_GT(saved.size(), 8786u);
    EXPECT_EQ(test::ModeOf(savePath.toStdString()), 0600u);
    // Nothing but the file is left beside it.
    for (const std::string& n : Names(temp.path)) EXPECT_EQ(n.rfind(".lt-save", 0), std::string::npos) << n;

    // Cancelled in the dialog: nothing happens.
    savePath.clear();
    e.PrepareMenu(row);
    e.saveAction()->trigger();
    // No reading was started, so there is nothing to wait for here.
    EXPECT_EQ(e.reading(), nullptr);
}

// The item stays visible but disabled for a store row whose object cannot be saved. The reason
// must appear both as the action's status tip and in the status bar, already when the menu is
// prepared.
TEST_F(ExportWindowTest, ObjectsThatCannotBeSavedSayWhy) {
    const struct {
        const char* fixture;
        std::uint16_t messageId;
        const char* why;
    } cases[] = {
        {"assoc-abort-during.pcap", 1, ObjectIncompleteText},
        {"mid-transfer.pcap", 2, ObjectContextUnknownText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ASSERT_TRUE(Open(Fixtures + "/" + c.fixture));
        const int row = StoreRow(c.messageId);
        ASSERT_GE(row, 0);
        ExportObjects& e = *window->exportObjects();
        e.PrepareMenu(row);
        EXPECT_TRUE(e.saveAction()->isVisible());
        EXPECT_FALSE(e.saveAction()->isEnabled());
        EXPECT_EQ(e.saveAction()->statusTip(), QString::fromUtf8(c.why));
        EXPECT_EQ(window->statusBar()->currentMessage(), QString::fromUtf8(c.why));
    }
}

TEST_F(ExportWindowTest, EveryCompleteObjectGoesIntoTheFolderWithTheSummary) {
    // Each case gives a capture, the number of files expected and what follows the folder in the
    // summary. The last one has a single store cut off by an abort, so nothing is written and the
    // summary counts it as incomplete.
    const struct {
        const char* fixture;
        std::size_t files;
        std::string summaryEnd;
    } cases[] = {
        {"move.pcap", 3, ""},
        {"store-syntaxes.pcap", 7, ""},
        {"assoc-abort-during.pcap", 0, "; 1 incomplete not written (--export-incomplete writes them)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString capture = Fixtures + "/" + c.fixture;
        ASSERT_TRUE(Open(capture));
        const std::string dir = temp / ("objects-" + std::string(c.fixture));
        folder = QString::fromStdString(dir);
        // All cases share one window, so the box of the case before must go for the count of 1
        // below to hold.
        boxes.clear();
        // Preparing the menu refreshes the enabled state of the actions, and trigger() does
        // nothing on a disabled action.
        window->exportObjects()->PrepareMenu(0);
        window->exportObjects()->exportAction()->trigger();
        ASSERT_TRUE(WaitForReading());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].toStdString(), "Exported " + std::to_string(c.files) +
                                              (c.files == 1 ? " object" : " objects") + " (0.0 MB) to " + dir +
                                              c.summaryEnd);
        const std::string cli = CliExport(capture);
        // The same names and the same bytes as the command line's export are required. In the case
        // without files the mode check further down still proves that the folder was made, since
        // ModeOf() gives 0 for a missing path.
        EXPECT_EQ(Names(dir), Names(cli));
        EXPECT_EQ(Names(dir).size(), c.files);
        for (const std::string& n : Names(dir)) EXPECT_TRUE(test::ReadWhole(dir + "/" + n) == test::ReadWhole(cli + "/" + n)) << n;
        EXPECT_EQ(test::ModeOf(dir), 0700u);
    }
}

// The capture is read again from a pipe that the test fills: the export is cancelled while the
// large object is half written, and the window keeps answering meanwhile.
TEST_F(ExportWindowTest, ACancelledExportLeavesNoPartWrittenFile) {
    const std::string capture = test::ReadWhole((Fixtures + "/store-large.pcap").toStdString());
    const std::string pipe = temp / "capture.pcap";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Writes the first `bytes` bytes of the capture into the pipe from a thread of its own. With a
    // `wait` flag it then keeps the write end open until the flag is cleared, so the reader meets
    // no end of file but simply gets no more data.
    auto feed = [&](std::size_t bytes, std::atomic<bool>* wait) {
        // Waits up to 10 s for the reader; a writer never blocks the test for good.
        int fd = -1;
        for (int i = 0; i < 1000 && fd < 0; ++i) {
            // A non-blocking open for writing fails as long as nobody has the pipe open for
            // reading, hence the retries. Once it is open the flag is cleared, so that write()
            // waits for the reader when the pipe is full.
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(fd, capture.data() + done, bytes - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        while (wait != nullptr && *wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(fd);
    };
    {
        // The first pass feeds the whole capture and closes the pipe, so that the window can list
        // the rows. The export later opens the same path again and needs a second writer.
        std::thread writer(feed, capture.size(), nullptr);
        const bool opened = Open(QString::fromStdString(pipe));
        // Joined before the assertion, because a failed ASSERT returns from the test and
        // destroying a thread that is still joinable ends the process.
        writer.join();
        ASSERT_TRUE(opened);
    }
    const std::string dir = temp / "objects";
    folder = QString::fromStdString(dir);
    std::atomic<bool> holdOpen{true};
    // Two thirds of the capture end inside the large object, and the open pipe then holds the
    // export at that point for as long as the test needs.
    std::thread writer(feed, capture.size() * 2 / 3, &holdOpen);
    window->exportObjects()->PrepareMenu(0);
    window->exportObjects()->exportAction()->trigger();
    bool partSeen = false;
    for (int i = 0; i < 500 && !partSeen; ++i) {
        QTest::qWait(20);
        // The unfinished file is known by its name prefix, .lt-export-. Seeing it proves that
        // writing had begun before the cancel, without which the empty folder at the end would
        // mean nothing.
        for (const std::string& n : Names(dir)) partSeen = partSeen || n.rfind(".lt-export-", 0) == 0;
    }
    EXPECT_TRUE(partSeen);
    QProgressDialog* progress = window->exportObjects()->progressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_NE(window->exportObjects()->reading(), nullptr);
    // The progress moves (the association's row is made) while the window goes on answering.
    for (int i = 0; i < 100 && progress->value() <= 0; ++i) QTest::qWait(20);
    EXPECT_GT(progress->value(), 0);
    // One export at a time.
    window->exportObjects()->PrepareMenu(0);
    EXPECT_FALSE(window->exportObjects()->exportAction()->isEnabled());
    // The dialog's own button, as a user cancels.
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Released after the click and not before, or the reader could reach the end of the data and
    // finish without being cancelled. Closing the pipe also ends a read that is still waiting in
    // it.
    holdOpen = false;
    writer.join();
    ASSERT_TRUE(WaitForReading());
    EXPECT_TRUE(Names(dir).empty());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].left(17).toStdString(), "Export cancelled.");
}

// A classic pcap with its records moved in time so that the first is at `start` (seconds since
// the epoch), as a live capture's recording made now would be.
std::string AtTime(const std::string& pcap, std::uint32_t start) {
    std::string out = pcap;
    // Reads four bytes as a little-endian number, so the pcap must be stored in that order. The
    // step through unsigned char keeps bytes from 0x80 up from being sign-extended.
    auto u32 = [&out](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(out[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(out[at + 3])) << 24;
    };
    // The pcap file header takes 24 bytes, and the first record begins with its time in seconds.
    const std::uint32_t first = u32(24);
    // A record has a 16-byte header with the captured length at offset 8. With 60 captured bytes
    // in the first record, the next one starts at 24 + 16 + 60 = 100. The loop ends when no whole
    // header is left.
    for (std::size_t at = 24; at + 16 <= out.size(); at += 16 + u32(at + 8)) {
        // The spacing of the records is kept: one that came 2 s after the first lands at start +
        // 2. The fraction of a second is stored separately and stays as it was.
        const std::uint32_t t = u32(at) - first + start;
        for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>(t >> (8 * i) & 0xff);
    }
    return out;
}

// After a live capture the bytes come from its recording; stores that arrived while "Record
// images" was off are not offered, and the export leaves them out and says so.
TEST_F(ExportWindowTest, TheLiveRecordingServesOnlyObjectsWhoseImagesItKept) {
    const std::string fixture = test::ReadWhole((Fixtures + "/store-three-images.pcap").toStdString());
    QCheckBox* images = window->findChild<QCheckBox*>(QStringLiteral("ChkImages"));
    ASSERT_NE(images, nullptr);
    const bool wasOn = images->isChecked();
    // On and then off, so that switching off is a real change whatever the box showed before.
    // Setting a check box to the state it already has emits no signal.
    images->setChecked(true);
    images->setChecked(false);
    struct Phase {
        bool on;
        bool saveable;
        std::size_t files;
        std::string summaryEnd;
    };
    const Phase phases[] = {
        {false, false, 0,
         ". The recording left pixel data out: 3 objects whose pixel values were not recorded not written"},
        {true, true, 3, ""},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.on);
        if (p.on) images->setChecked(true);
        // The traffic now, or 3 s after the images were turned on again.
        const auto at = static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch()) + (p.on ? 3 : 0);
        // The time is part of the file and folder names, and the two phases lie at least 3 s
        // apart, so they do not share any. The 3 s also put the traffic clearly after the switch,
        // since an object that overlaps a time without images is refused.
        const std::string recording = temp / ("recording-" + std::to_string(at) + ".pcap");
        test::WriteWhole(recording, AtTime(fixture, at));
        ASSERT_TRUE(Open(QString::fromStdString(recording)));
        // The rows as a live capture left them, its recording in its place.
        Session& session = window->session();
        ASSERT_FALSE(session.TempRecordingPath.empty());
        // The recording gets the same shifted traffic the rows were read from, so that rows and
        // bytes belong together. Clearing FileShown then makes the window treat the rows as
        // captured live and not as those of an opened file.
        test::WriteWhole(session.TempRecordingPath, AtTime(fixture, at));
        session.FileShown = false;

        ExportObjects& e = *window->exportObjects();
        const int row = StoreRow(1);
        ASSERT_GE(row, 0);
        e.PrepareMenu(row);
        EXPECT_EQ(e.saveAction()->isEnabled(), p.saveable);
        EXPECT_EQ(e.saveAction()->statusTip(), p.saveable ? QString() : QString::fromUtf8(PixelsLeftOutText));

        const std::string dir = temp / ("objects-" + std::to_string(at));
        folder = QString::fromStdString(dir);
        boxes.clear();
        e.exportAction()->trigger();
        ASSERT_TRUE(WaitForReading());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].toStdString(), "Exported " + std::to_string(p.files) + " objects (0.0 MB) to " + dir +
                                              p.summaryEnd);
        EXPECT_EQ(Names(dir).size(), p.files);
        // A file shown again, so that the next one opens without the question about the recording.
        session.FileShown = true;
    }
    // Puts the check box back as the test found it.
    images->setChecked(wasOn);
}

// A file that is a recording made without images: the rows look whole, but reading it again
// finds the pixel values restored as zeros, and the window says so instead of saving them.
TEST_F(ExportWindowTest, PixelValuesARecordingLeftOutAreNotSaved) {
    const std::string recording = temp / "without-images.pcap";
    {
        // Builds the recording through the capture thread's own code, with a capture file as the
        // source of frames and no live interface. recordImages is switched off before the
        // recording is opened, so it covers every frame. The guard is held for opening and for
        // closing but not while the frames go through.
        DicomDecoder decoder;
        decoder.SetPortFilter("104, 11112");
        TCaptureThread thread(decoder, recording, "");
        thread.recordImages = false;
        {
            TcpTracker::Hold guard(decoder);
            thread.OpenRecording(TCaptureThread::RecordMode::Fresh);
        }
        FrameReader frames(thread);
        CaptureFileReader reader;
        ASSERT_EQ(reader.Read((Fixtures + "/store-three-images.pcap").toStdString(),
                              [&frames](std::uint32_t link, const std::uint8_t* f, std::uint32_t cap, std::uint32_t wire,
                                        double time) { frames.ProcessFrame(link, f, cap, wire, time); },
                              [] { return false; }),
                  "");
        // The recording is closed before the window opens the file, so that the window reads a
        // finished one. At the end of the block the guard goes first, then the thread, then the
        // decoder.
        TcpTracker::Hold guard(decoder);
        thread.CloseRecording();
    }
    ASSERT_TRUE(Open(QString::fromStdString(recording)));
    ExportObjects& e = *window->exportObjects();
    const int row = StoreRow(2);
    ASSERT_GE(row, 0);
    e.PrepareMenu(row);
    // Unlike in the live case the item is offered, because the missing pixel values come to light
    // only when the bytes are read again.
    ASSERT_TRUE(e.saveAction()->isEnabled());
    savePath = QString::fromStdString(temp / "chosen.dcm");
    e.saveAction()->trigger();
    ASSERT_TRUE(WaitForReading());
    EXPECT_EQ(boxes, QStringList{QString::fromUtf8(PixelsZerosText)});
    // The refusal must leave nothing at the chosen path, not even an empty file.
    EXPECT_FALSE(fs::exists(savePath.toStdString()));

    const std::string dir = temp / "objects";
    folder = QString::fromStdString(dir);
    boxes.clear();
    e.PrepareMenu(0);
    e.exportAction()->trigger();
    ASSERT_TRUE(WaitForReading());
    ASSERT_EQ(boxes.size(), 1);
    // The same three objects are counted twice: as incomplete and as lacking their pixel values.
    // After a live capture the second part stands alone.
    EXPECT_EQ(boxes[0].toStdString(), "Exported 0 objects (0.0 MB) to " + dir +
                                          "; 3 incomplete not written (--export-incomplete writes them). The recording "
                                          "left pixel data out: 3 objects whose pixel values were not recorded not written");
    EXPECT_TRUE(Names(dir).empty());
}

// Images are on from 100, off from 110, and on again from 120. An object is affected if any part
// of its time overlaps an off period: 105 to 111 reaches into it, 119 to 125 starts in it, and 121
// to 200 lies wholly after it. An off period without an end, as from 130, covers every later time.
TEST(ImagesHistory, OffAtAnyTimeOfTheObject) {
    ImagesHistory h(100, true);
    h.Changed(110, false);
    h.Changed(120, true);
    EXPECT_FALSE(h.OffBetween(101, 109));
    EXPECT_TRUE(h.OffBetween(105, 111));
    EXPECT_TRUE(h.OffBetween(112, 113));
    EXPECT_TRUE(h.OffBetween(119, 125));
    EXPECT_FALSE(h.OffBetween(121, 200));
    h.Changed(130, false);
    EXPECT_TRUE(h.OffBetween(500, 600));  // still off
}

TEST(ObjectNames, CommandSopInstanceAndFileName) {
    MsgRow row;
    row.connection = 3;
    row.messageId = 17;
    // (0000,0002) then (0000,1000) with a NUL pad and a hostile value.
    auto element = [](std::uint16_t el, const std::string& v) {
        // A command element in implicit VR little endian: group 0000, the element number with its
        // low byte first, then a four-byte length. Just the lowest length byte is filled in, so a
        // value must be shorter than 256 bytes.
        std::vector<std::uint8_t> b = {0, 0, static_cast<std::uint8_t>(el & 0xff), static_cast<std::uint8_t>(el >> 8),
                                       static_cast<std::uint8_t>(v.size()), 0, 0, 0};
        b.insert(b.end(), v.begin(), v.end());
        return b;
    };
    // The length is given explicitly because a string built from the literal alone would stop at
    // the NUL. The UID has 25 characters, and the pad makes 26.
    row.cmdBytes = element(0x0002, std::string("1.2.840.10008.5.1.4.1.1.2\0", 26));
    const auto instance = element(0x1000, std::string("../../etc/passwd\0", 17));
    row.cmdBytes.insert(row.cmdBytes.end(), instance.begin(), instance.end());
    EXPECT_EQ(CommandSopInstance(row.cmdBytes), "../../etc/passwd");
    // Slashes become underscores while the dots stay, so the value from the network remains a
    // single file name and cannot lead into another folder. Connection 3 and message 17 come in
    // front.
    EXPECT_EQ(ObjectFileName(row), "3-17-.._.._etc_passwd.dcm");
    row.cmdBytes.resize(20);  // cut inside the second element
    // An element cut short by the end of the bytes gives an empty string.
    EXPECT_EQ(CommandSopInstance(row.cmdBytes), "");
}

}  // namespace
}  // namespace lt
