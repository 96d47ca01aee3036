/*
 * Drives Session against a fake view, which holds the control values and answers a test sets and
 * records what the session shows. A capture thread reads a fixture file and leaves its rows with
 * the decoder; its end arrives as an event posted to the view. A test waits for that event, runs
 * it on its own thread and then calls Tick, which hands over the remaining rows and updates list
 * and status. FinishThread does this in the right order. Plain tests cover the free functions for
 * texts, port lists and old recordings.
 */
#include "ui/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "decoder/DecoderProbe.h"
#include "ui/DailyLog.h"
#include "ui/FakeView.h"
#include "ui/RowFilter.h"
#include "ui/SessionFiles.h"
#include "ui/TestFiles.h"

namespace lt {
namespace {

using test::FakeView;
using test::ModeOf;
using test::ReadWhole;
using test::TempFolder;
using test::WriteWhole;

// The build has to define LT_FIXTURE_DIR as a string; the fixture names are appended to it with a
// leading slash.
const std::string Fixtures = LT_FIXTURE_DIR;

// Every test gets its own private folder, settings and data folders.
class SessionTest : public ::testing::Test {
protected:
    // Both variables have to be set before a Session is made, because its recording path and log
    // folder are derived from them. The last argument 1 replaces values inherited from the user's
    // environment, so that nothing lands in the real folders.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", temp.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    }

    // A session whose "live" capture reads a fixture: the thread runs as a live one would for the
    // session (rows arrive, the recording path is set), without the right to capture.
    std::unique_ptr<Session> MakeSession(const std::string& liveFixture = "") {
        // Without a fixture the factory stays empty, which suits tests that open files by name or
        // push rows themselves.
        Session::ThreadFactory factory;
        if (!liveFixture.empty()) {
            // The fixture's name is captured by value, since the session calls the factory long
            // after MakeSession has returned. Start passes no file name and gets the fixture; Open
            // passes its own name, which wins.
            factory = [liveFixture](TcpTracker& tracker, const std::string& recordPath, const std::string& fileName) {
                return std::make_unique<TCaptureThread>(tracker, recordPath, fileName.empty() ? liveFixture : fileName);
            };
        }
        return std::make_unique<Session>(view, temp / "config/linnavo-trace.ini", factory);
    }

    // Lets the current thread end and its end event run; then one tick takes the rows.
    void FinishThread(Session& s, std::size_t events = 1) {
        // A failed ASSERT leaves this helper but not the calling test. A test that left an earlier
        // thread's end unhandled passes a higher count, so that the wait covers the newer thread
        // too.
        ASSERT_TRUE(view.WaitPosted(events));
        while (view.RunOne()) {
        }
        // The tick comes after the end event because that event changes the state text, and the
        // status line is composed from it at the tick.
        s.Tick(NowSeconds());
    }

    // Only the number column is filled. The search text is the lower-cased columns with a tab
    // after each, which keeps the end of one column from running into the start of the next.
    static std::unique_ptr<MsgRow> Row(int n, RowKind kind) {
        auto row = std::make_unique<MsgRow>();
        row->kind = kind;
        row->cols[ColNum] = std::to_string(n);
        for (const std::string& col : row->cols) row->searchText += LowerAscii(col) + '\t';
        return row;
    }
    // Pushes rows straight into the decoder, under the same lock a capture thread would need; the
    // guard is released on return, before the caller ticks. The rows reach the list at the next
    // Tick. Numbering restarts at 1 with every call, so row numbers repeat when a test calls this
    // twice.
    static void Produce(Session& s, int count, RowKind kind = RowKind::Normal) {
        TcpTracker::Hold guard(s.Decoder);
        for (int i = 0; i < count; ++i) DecoderProbe::PushRow(s.Decoder, Row(i + 1, kind));
    }

    // A session is a local of the test body and uses the view by reference, so it is gone before
    // these members are destroyed. The view goes first and the folder last.
    TempFolder temp;
    FakeView view;
};

TEST_F(SessionTest, CreatedReadyWithItsOwnRecordingPathAndTheSavedSettings) {
    WriteWhole(temp / "config/linnavo-trace.ini", "");
    mkdir((temp / "config").c_str(), 0700);
    WriteWhole(temp / "config/linnavo-trace.ini", "[Capture]\nIPs=10.0.0.7\nLogToFile=1\n");
    auto s = MakeSession();
    EXPECT_EQ(s->StateText, "Ready");
    EXPECT_EQ(s->TempRecordingPath, temp / ("LinnavoTrace-" + std::to_string(getpid()) + ".pcap"));
    // The settings file names no ports, so this is the default list; the two values it does name
    // are taken over.
    EXPECT_EQ(s->settings.ports, "104,11112");
    EXPECT_EQ(s->settings.ips, "10.0.0.7");
    EXPECT_TRUE(s->settings.logToFile);
    EXPECT_EQ(s->LogFolder, temp / "data/linnavo-trace");
    s->Tick(NowSeconds());
    EXPECT_EQ(view.status, "Ready  |  0 TCP packets, 0 associations, 0 rows");
    s->Tick(NowSeconds());
    EXPECT_EQ(view.statusWrites, 1);  // written only when it changes
}

TEST_F(SessionTest, OpenReadsTheFileThenShowsFileFiltersAndClears) {
    auto s = MakeSession();
    view.hosts = "127.0.0.1";
    s->OpenCapture(Fixtures + "/store-three-images.pcap");
    // The state changes inside OpenCapture itself, before the thread has delivered anything.
    EXPECT_EQ(s->StateText, "Reading store-three-images.pcap");
    EXPECT_TRUE(s->FileShown);
    EXPECT_FALSE(s->LiveCapture);
    FinishThread(*s);
    EXPECT_EQ(s->StateText, "File store-three-images.pcap");
    EXPECT_TRUE(view.errors.empty());
    ASSERT_EQ(s->Store().Size(), 8u);
    EXPECT_EQ(view.listCount, 8u);
    EXPECT_EQ(view.scrolls, 1);  // the list was empty: it follows the new rows
    EXPECT_EQ(view.status.rfind("File store-three-images.pcap  |  ", 0), 0u);
    EXPECT_NE(view.status.find(" TCP packets, 1 associations, 8 rows"), std::string::npos);
    // Interfaces and recorded size belong to a live capture and have to stay out of a file's
    // status.
    EXPECT_EQ(view.status.find(" on "), std::string::npos);
    EXPECT_EQ(view.status.find(" (recorded "), std::string::npos);

    // Details of the success response: its Status element in green.
    std::vector<std::string> lines;
    // Starts as Error so that the check below proves DetailsOf has set it.
    RowKind kind = RowKind::Error;
    ASSERT_TRUE(s->DetailsOf(2, lines, kind));
    EXPECT_EQ(kind, RowKind::Normal);
    // Eight rows have the indexes 0 to 7, so 8 is the first one past the end.
    EXPECT_FALSE(s->DetailsOf(8, lines, kind));

    const int banners = view.banners;
    // The blanks around the word and its capital letter must not keep the row from being found.
    // The list changes at once, while the status learns of the filter at the next tick.
    s->SearchChanged("  Mustermann ");
    EXPECT_EQ(view.listCount, 1u);
    EXPECT_EQ(view.banners, banners + 1);
    s->Tick(NowSeconds());
    EXPECT_NE(view.status.find(" 8 rows (1 shown)"), std::string::npos);
    s->SearchChanged("");
    // No row of this file is an error, so the filter empties the list; the store keeps its rows,
    // and all eight return when the filter is lifted.
    s->ErrorsOnlyChanged(true);
    EXPECT_EQ(view.listCount, 0u);
    s->ErrorsOnlyChanged(false);
    EXPECT_EQ(view.listCount, 8u);

    s->SaveCapture();
    EXPECT_EQ(view.infos.back(), "The list shows a file that is already on disk. Save capture saves a live capture.");

    s->Clear();
    EXPECT_EQ(view.listCount, 0u);
    EXPECT_TRUE(s->Store().Empty());
    EXPECT_EQ(s->StateText, "File store-three-images.pcap");  // Clear keeps the state
    EXPECT_TRUE(s->FileShown);
}

TEST_F(SessionTest, AFilesRowsGoToTheStoreBetweenTicksAndTheListHearsOfThemAtTheTick) {
    auto s = MakeSession();
    s->OpenCapture(Fixtures + "/assoc-rejected.pcap");
    // Waiting without running the event holds the session between two states: the rows are with
    // the decoder, yet ReadingFile is still true.
    ASSERT_TRUE(view.WaitPosted(1));  // the thread has read the file; its end is not handled yet
    EXPECT_TRUE(s->ReadingFile());
    // Counted after OpenCapture, so that only a reset caused by the rows themselves would show.
    const int resets = view.resets;
    // Moves rows from the decoder to the store without telling the view, which is why the store
    // grows while the list count stays 0. It returns false once the end event has run.
    EXPECT_TRUE(s->TakeFileRows());
    EXPECT_GT(s->Store().Size(), 0u);
    EXPECT_EQ(view.listCount, 0u);  // not told yet
    while (view.RunOne()) {
    }
    EXPECT_FALSE(s->ReadingFile());
    EXPECT_FALSE(s->TakeFileRows());  // the tick takes what is left
    s->Tick(NowSeconds());
    EXPECT_EQ(view.listCount, s->Store().Size());
    EXPECT_EQ(view.resets, resets);  // grown, not reset
    EXPECT_GT(view.scrolls, 0);
}

TEST_F(SessionTest, ErrorsOnlyOfAFileKeepsTheRedRows) {
    auto s = MakeSession();
    // The filter is set before any row exists, so this covers rows tested as they arrive rather
    // than a list filtered afterwards.
    s->ErrorsOnlyChanged(true);
    s->OpenCapture(Fixtures + "/assoc-rejected.pcap");
    FinishThread(*s);
    ASSERT_EQ(view.listCount, 1u);
    // ShownRow counts among the rows that pass the filter: index 0 is the first error, wherever it
    // stands in the store.
    EXPECT_EQ(s->Store().ShownRow(0)->cols[ColCommand], "A-ASSOCIATE-RJ");
    EXPECT_NE(view.status.find(" (1 shown)"), std::string::npos);
}

TEST_F(SessionTest, AnUnreadableFileEndsInError) {
    auto s = MakeSession();
    s->OpenCapture(temp / "missing.pcap");
    // A thread that cannot open its file still posts its end, so the same wait works for failures.
    FinishThread(*s);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "Cannot open " + (temp / "missing.pcap") + ": No such file or directory");
    EXPECT_EQ(s->StateText, "Error reading missing.pcap");
    EXPECT_EQ(view.startCaption, "Start");
    EXPECT_FALSE(s->LiveCapture);
    EXPECT_EQ(view.status.rfind("Error reading missing.pcap  |  ", 0), 0u);
    // A file that no longer opens leaves the recent files; one that opens is put first.
    EXPECT_TRUE(s->settings.window.recentFiles.empty());
    s->OpenCapture(Fixtures + "/echo.pcap");
    FinishThread(*s);
    EXPECT_EQ(s->settings.window.recentFiles, std::vector<std::string>{Fixtures + "/echo.pcap"});
}

// A file cut inside a record shows its rows and says in the status that it was cut; the next
// file, whole, clears the notice.
TEST_F(SessionTest, ACutFileSaysSoInTheStatus) {
    const std::string echo = ReadWhole(Fixtures + "/echo.pcap");
    WriteWhole(temp / "cut.pcap", echo.substr(0, echo.size() - 7));
    auto s = MakeSession();
    s->OpenCapture(temp / "cut.pcap");
    FinishThread(*s);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(s->StateText, "File cut.pcap");
    EXPECT_EQ(s->Store().Size(), 4u);  // the cut is in the last packet, after the release
    const std::string notice = CaptureFileReader::CutShortNotice;
    // The notice is the last piece of the status, after the packet and row counts.
    EXPECT_TRUE(view.status.ends_with("  |  " + notice)) << view.status;
    s->OpenCapture(Fixtures + "/echo.pcap");
    FinishThread(*s);
    EXPECT_EQ(view.status.find(notice), std::string::npos);
}

// A file's requests on ports the list leaves out are named in the status; with the ports added
// the file is read again and shows them.
TEST_F(SessionTest, DicomOnOtherPortsIsNamedAndTheFileReadAgainWithThem) {
    auto s = MakeSession();
    // The file has its traffic on ports 104 and 11112, so with 9999 alone nothing is decoded into
    // rows and both ports are reported instead.
    view.ports = "9999";
    s->OpenCapture(Fixtures + "/move.pcap");
    // False until the thread's end has been handled, as the other ports are known only after the
    // whole file was read.
    EXPECT_FALSE(s->FileRead());
    FinishThread(*s);
    EXPECT_TRUE(s->FileRead());
    EXPECT_TRUE(s->Store().Empty());
    EXPECT_EQ(s->RereadCaption(), "Add ports 104, 11112 and read again");
    EXPECT_TRUE(view.status.ends_with("  |  DICOM was also seen on port 104 (1 connection), not shown: add it to Ports. "
                                      "DICOM was also seen on port 11112 (1 connection), not shown: add it to Ports."))
        << view.status;
    view.ports = PortsTextWith(view.ports, s->OtherPorts);
    EXPECT_EQ(view.ports, "9999,104,11112");
    ASSERT_TRUE(s->ReadFileAgain());
    FinishThread(*s);
    // With no filter set, every stored row is also a shown one.
    EXPECT_EQ(s->Store().Size(), s->Store().ShownRows.size());
    EXPECT_GT(s->Store().Size(), 8u);
    EXPECT_TRUE(s->OtherPorts.empty());
    EXPECT_EQ(view.status.find("DICOM was also seen"), std::string::npos);
    // Changing a list afterwards offers to read the file again with it.
    EXPECT_EQ(s->RereadCaption(), "");
    view.hosts = "127.0.0.2";
    EXPECT_EQ(s->RereadCaption(), "Read the file again");
    view.hosts = "";
    // The caption depends on comparing the lists with those the file was last read with, not on
    // whether they were edited: putting the old value back withdraws the offer.
    EXPECT_EQ(s->RereadCaption(), "");
    s->Clear();
    EXPECT_EQ(s->RereadCaption(), "");
    view.ports = "104";
    EXPECT_EQ(s->RereadCaption(), "Read the file again");  // the file is still the one shown
}

// One association at a time: only its rows, the other filters still apply within it, a bar
// text naming it, and back to all; a new file shows every association again.
TEST_F(SessionTest, OneAssociationAtATime) {
    auto s = MakeSession();
    s->OpenCapture(Fixtures + "/find.pcap");
    FinishThread(*s);
    const std::size_t all = s->Store().Size();
    // The row count doubles as "not found", since no row has that index; the assertion after the
    // loop relies on it.
    std::size_t second = all;
    for (std::size_t i = 0; i < all; ++i) {
        if (s->Store().ShownRow(i)->connection == 2) {
            second = i;
            break;
        }
    }
    ASSERT_LT(second, all);
    EXPECT_EQ(s->AssociationBarText(), "");
    // Takes the index of a row in the list, not an association number; the association is the one
    // that row belongs to.
    ASSERT_TRUE(s->ShowOneAssociation(second));
    EXPECT_EQ(s->ShownAssociation(), 2);
    const std::size_t shown = view.listCount;
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, all);
    for (std::size_t i = 0; i < shown; ++i) EXPECT_EQ(s->Store().ShownRow(i)->connection, 2);
    // The rows of an association can also be asked for by its number, and must be as many as the
    // list shows.
    EXPECT_EQ(s->AssociationRows(2).size(), shown);
    EXPECT_EQ(s->AssociationBarText(), "Only association #2 is shown: LT_WORKSTATION (127.0.0.1:45788) to LT_PACS (127.0.0.1:11112).");
    s->Tick(NowSeconds());
    EXPECT_NE(view.status.find(" rows (" + std::to_string(shown) + " shown)"), std::string::npos) << view.status;
    s->SearchChanged("C-FIND-RSP");
    for (std::size_t i = 0; i < view.listCount; ++i) {
        EXPECT_EQ(s->Store().ShownRow(i)->connection, 2);
        EXPECT_EQ(s->Store().ShownRow(i)->cols[ColCommand], "C-FIND-RSP");
    }
    s->SearchChanged("");
    s->ShowAllAssociations();
    EXPECT_EQ(view.listCount, all);
    EXPECT_EQ(s->AssociationBarText(), "");
    EXPECT_FALSE(s->ShowOneAssociation(all));  // no row there

    // The index found earlier is valid again because all associations are shown, in the same order
    // as before.
    ASSERT_TRUE(s->ShowOneAssociation(second));
    s->OpenCapture(Fixtures + "/find.pcap");
    FinishThread(*s);
    EXPECT_EQ(s->ShownAssociation(), 0);
    EXPECT_EQ(view.listCount, all);
}

// The first list already has 104, so just 4242 is appended, and the blank at its end is dropped.
// In the second a closing semicolon gives way to the comma. In the third the port is recognised
// inside its quotes, which stay as typed, and 104 is added.
TEST(PortsTextWith, AddsOnlyThePortsTheListLacks) {
    const std::vector<OtherPortCounter::PortCount> ports{{104, 1}, {4242, 3}};
    EXPECT_EQ(PortsTextWith("104, 11112 ", ports), "104, 11112,4242");
    EXPECT_EQ(PortsTextWith("11112;", ports), "11112,104,4242");
    EXPECT_EQ(PortsTextWith("\"4242\"", ports), "\"4242\",104");
}

TEST(CaptureErrorText, NamesTheFileAndSaysHowToGrantTheCaptureRight) {
    // The field contains is a text that has to occur somewhere in the result; hint says whether
    // the setcap command has to be there. An empty file stands for a live capture.
    struct Case {
        std::string error, file, contains;
        bool hint;
    };
    const std::vector<Case> cases = {
        {"Cannot open /x/y.pcap: No such file or directory", "/x/y.pcap",
         "Cannot open /x/y.pcap: No such file or directory", false},
        {"Truncated .pcap header.", "/x/y.pcap", "Cannot read /x/y.pcap: Truncated .pcap header.", false},
        {"Could not capture on any interface. 127.0.0.1 (lo): You don't have permission to perform this capture "
         "on that device (socket: Operation not permitted)",
         "", "sudo setcap cap_net_raw+ep /opt/lt/linnavo-trace-capture\n", true},
        {"Could not capture on any interface. 10.0.0.5 (eth0): socket: Operation not permitted", "",
         "CAP_NET_RAW", true},
        {"select() error Interrupted system call", "", "select() error Interrupted system call", false},
    };
    // The first case already names its file and is left as it is, while the second gets "Cannot
    // read" and the path in front. The hint is checked both ways, so an error unrelated to
    // permissions must not suggest setcap.
    for (const Case& c : cases) {
        const std::string text = CaptureErrorText(c.error, c.file, "/opt/lt/linnavo-trace-capture");
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        EXPECT_EQ(text.find("setcap") != std::string::npos, c.hint) << text;
    }
}

// Open, Clear and closing ask before an unsaved live recording is deleted.
TEST_F(SessionTest, AnUnsavedCaptureIsNotDeletedWithoutAQuestion) {
    auto s = MakeSession(Fixtures + "/echo.pcap");
    EXPECT_TRUE(s->ConfirmDiscardCapture());  // nothing recorded
    s->StartStop();
    FinishThread(*s);
    // Replaces the recording with known bytes after the thread has ended, so that it cannot write
    // over them. A pcap file header is 24 bytes long, and a file of just that size holds no packet
    // worth asking about.
    WriteWhole(s->TempRecordingPath, std::string(24, 'h'));
    EXPECT_FALSE(s->HasUnsavedCapture());  // the header alone
    const std::string recording = std::string(24, 'h') + std::string(500, 'r');
    WriteWhole(s->TempRecordingPath, recording);
    const std::size_t rows = s->Store().Size();
    ASSERT_GT(rows, 0u);

    // Cancel, and Save... whose dialog is cancelled, keep everything.
    for (SessionView::Answer answer : {SessionView::Answer::Cancel, SessionView::Answer::Yes}) {
        view.unsavedAnswer = answer;
        view.saveTarget = "";
        s->Clear();
        EXPECT_FALSE(s->OpenCapture(Fixtures + "/assoc-rejected.pcap"));
        EXPECT_FALSE(s->ConfirmDiscardCapture());  // as closing asks
        EXPECT_EQ(s->Store().Size(), rows);
        EXPECT_EQ(ReadWhole(s->TempRecordingPath), recording);
        // The fixture has been read to its end, but a live capture counts as running until it is
        // stopped.
        EXPECT_TRUE(s->LiveCaptureRunning());
    }
    ASSERT_EQ(view.unsavedQuestions.size(), 6u);
    EXPECT_EQ(view.unsavedQuestions[0], UnsavedCaptureQuestion);

    // Save... that saves lets the command go on; nothing new since: no question.
    view.saveTarget = temp / "saved.pcap";
    // The answer is still Yes from the last round of the loop; only the target has changed, so
    // this time the save succeeds.
    EXPECT_TRUE(s->ConfirmDiscardCapture());
    EXPECT_EQ(ReadWhole(view.saveTarget), recording);
    EXPECT_FALSE(s->HasUnsavedCapture());
    // The recording is now four bytes longer than what was saved, which is enough to make it
    // unsaved again.
    WriteWhole(s->TempRecordingPath, recording + "more");
    EXPECT_TRUE(s->HasUnsavedCapture());  // packets since the save

    // A save that fails keeps the capture.
    view.saveTarget = temp / "no-such-folder/saved.pcap";
    EXPECT_FALSE(s->ConfirmDiscardCapture());
    EXPECT_EQ(view.errors.back(), "Could not save the capture to " + view.saveTarget + ": No such file or directory");

    // Discard goes on: a stopped capture's recording too.
    s->StartStop();
    const std::size_t asked = view.unsavedQuestions.size();
    view.unsavedAnswer = SessionView::Answer::No;
    EXPECT_TRUE(s->OpenCapture(Fixtures + "/assoc-rejected.pcap"));
    EXPECT_EQ(view.unsavedQuestions.size(), asked + 1);
    FinishThread(*s);
    EXPECT_EQ(s->Store().Size(), 1u);
    EXPECT_FALSE(s->HasUnsavedCapture());  // a file shown
    s->Clear();
    EXPECT_EQ(view.unsavedQuestions.size(), asked + 1);
}

TEST_F(SessionTest, AnInvalidAddressStopsStartAndOpenWithItsMessage) {
    auto s = MakeSession(Fixtures + "/echo.pcap");
    // Empty entries are skipped and both comma and semicolon separate, which leaves three
    // addresses. Ports that are no number, zero or above 65535 are dropped without a message,
    // while a wrong address is an error.
    view.hosts = "10.0.0.7,,10.0.0.8; 10.0.0.9";
    view.ports = "104, abc, 0, 70000, 11112";
    s->StartStop();
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(s->Decoder.ips.size(), 3u);
    EXPECT_EQ(s->Decoder.ports, (std::set<std::uint16_t>{104, 11112}));
    s->StartStop();

    // The addresses are checked before anything else changes: after the refusal the session is
    // still Stopped and shows no file.
    view.hosts = "10.0.0.7, pacs";
    s->OpenCapture(Fixtures + "/echo.pcap");
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "\"pacs\" is not an IPv4 or IPv6 address. Use addresses like 10.0.0.7 or 2001:db8::7, separated by commas.");
    EXPECT_FALSE(s->FileShown);
    EXPECT_EQ(s->StateText, "Stopped");
}

TEST_F(SessionTest, StartStopStatesRecordingAndClearDuringACapture) {
    auto s = MakeSession(Fixtures + "/store-three-images.pcap");
    view.recordImages = true;
    s->StartStop();
    EXPECT_EQ(s->StateText, "Capturing");
    EXPECT_EQ(view.startCaption, "Stop");
    EXPECT_TRUE(s->LiveCaptureRunning());
    ASSERT_NE(s->CaptureThread(), nullptr);
    EXPECT_TRUE(s->CaptureThread()->recordImages.load());
    // Unticking the box reaches the running thread at once; no restart is needed.
    s->RecordImagesChanged(false);
    EXPECT_FALSE(s->CaptureThread()->recordImages.load());
    FinishThread(*s);
    EXPECT_EQ(s->StateText, "Capturing");  // a live capture's end without error changes nothing
    EXPECT_EQ(s->Store().Size(), 8u);

    // The recorder's file, as it would have written it; Clear during a capture starts it afresh.
    WriteWhole(s->TempRecordingPath, std::string(100, 'x'));
    {
        // The recording is also used by the capture thread, so opening it from here needs the
        // decoder's lock.
        TcpTracker::Hold guard(s->Decoder);
        s->CaptureThread()->OpenRecording(TCaptureThread::RecordMode::Continue);
    }
    s->Clear();
    // The 100 bytes are gone and a new file header of 24 bytes is left, which Save then treats as
    // nothing captured.
    EXPECT_EQ(ReadWhole(s->TempRecordingPath).size(), 24u);
    s->SaveCapture();
    EXPECT_EQ(view.infos.back(), "Nothing has been captured yet.");

    s->StartStop();
    EXPECT_EQ(s->StateText, "Stopped");
    EXPECT_EQ(view.startCaption, "Start");
    EXPECT_EQ(s->CaptureThread(), nullptr);
    EXPECT_TRUE(view.errors.empty());

    // Start after Stop continues the same list.
    Produce(*s, 2);
    s->Tick(NowSeconds());
    s->StartStop();
    FinishThread(*s);
    EXPECT_EQ(s->Store().Size(), 10u);
    s->StartStop();

    // Start after a file was shown begins with an empty list.
    s->OpenCapture(Fixtures + "/assoc-rejected.pcap");
    FinishThread(*s);
    EXPECT_EQ(s->Store().Size(), 1u);
    s->StartStop();
    EXPECT_FALSE(s->FileShown);
    // Rows of a file and rows of a live capture never share a list, so the file's row is gone
    // before the first live one arrives.
    EXPECT_EQ(view.listCount, 0u);
    FinishThread(*s);
    EXPECT_EQ(s->Store().Size(), 8u);
}

TEST_F(SessionTest, SaveCopiesTheRecordingPrivately) {
    auto s = MakeSession(Fixtures + "/echo.pcap");
    s->SaveCapture();
    EXPECT_EQ(view.infos.back(), "Nothing has been captured yet.");
    s->StartStop();
    const std::string recording = std::string(24, 'h') + std::string(5000, 'r');
    // Written after Start, as a recording of 5,024 bytes whose content the saved copy can be
    // compared with.
    WriteWhole(s->TempRecordingPath, recording);

    view.saveTarget = "";  // cancelled
    s->SaveCapture();
    ASSERT_EQ(view.proposedNames.size(), 1u);
    // Compares the first 15 characters, which are "DICOM-", the eight digits of the date and a
    // dash. The time may have moved on by a second since the name was made, so the rest is checked
    // by its length alone.
    EXPECT_EQ(view.proposedNames[0], SaveCaptureName(NowSeconds()).substr(0, 15) + view.proposedNames[0].substr(15));
    EXPECT_EQ(view.proposedNames[0].size(), std::string("DICOM-20261220-100000.pcap").size());

    view.saveTarget = temp / "saved.pcap";
    // The target exists already, longer lived and readable by others: saving has to replace its
    // content and also narrow its mode from 0644 to 0600.
    WriteWhole(view.saveTarget, "old");
    chmod(view.saveTarget.c_str(), 0644);
    s->SaveCapture();
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(ReadWhole(view.saveTarget), recording);
    EXPECT_EQ(ModeOf(view.saveTarget), 0600u);

    view.saveTarget = temp / "no-such-folder/saved.pcap";
    s->SaveCapture();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "Could not save the capture to " + view.saveTarget + ": No such file or directory");
    EXPECT_TRUE(view.infos.size() == 1u);

    // Open during a capture stops it and deletes its recording.
    s->OpenCapture(Fixtures + "/echo.pcap");
    EXPECT_NE(access(s->TempRecordingPath.c_str(), F_OK), 0);
    // Two ends are waiting here, that of the live thread, which this test has not run yet, and
    // that of the file's thread.
    FinishThread(*s, 2);
    s->SaveCapture();
    EXPECT_EQ(view.infos.back(), "The list shows a file that is already on disk. Save capture saves a live capture.");
}

TEST_F(SessionTest, ReportOfTheSelectedRowsAssociation) {
    auto s = MakeSession();
    // An index of -1 means that no row is selected.
    s->SaveReport(-1);
    ASSERT_EQ(view.infos.size(), 1u);
    EXPECT_EQ(view.infos[0], "Select a row of the association first.");

    s->OpenCapture(Fixtures + "/store-three-images.pcap");
    FinishThread(*s);
    // Cancelling the question about patient data ends the command before a file name is proposed.
    // Yes leaves the data out, No keeps it in.
    view.answer = SessionView::Answer::Cancel;
    s->SaveReport(2);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].rfind("Leave the patient data out of the report?\n\nRecommended", 0), 0u);
    EXPECT_TRUE(view.proposedNames.empty());

    view.answer = SessionView::Answer::Yes;
    view.reportTarget = temp / "report.html";
    s->SaveReport(2);
    ASSERT_EQ(view.proposedNames.size(), 1u);
    EXPECT_EQ(view.proposedNames[0].rfind("DICOM-association-1-", 0), 0u);
    EXPECT_EQ(view.proposedNames[0].size(), std::string("DICOM-association-1-20261220-100000.html").size());
    const std::string withoutPatients = ReadWhole(view.reportTarget);
    // The report begins with the UTF-8 byte order mark.
    EXPECT_EQ(withoutPatients.rfind("\xEF\xBB\xBF<!doctype html>", 0), 0u);
    EXPECT_NE(withoutPatients.find("file store-three-images.pcap"), std::string::npos);
    EXPECT_EQ(withoutPatients.find("DOE^JANE"), std::string::npos);
    EXPECT_EQ(ModeOf(view.reportTarget), 0600u);

    view.answer = SessionView::Answer::No;
    s->SaveReport(2);
    EXPECT_NE(ReadWhole(view.reportTarget).find("DOE^JANE"), std::string::npos);

    view.reportTarget = temp / "missing/report.html";
    s->SaveReport(0);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "Could not save the report to " + view.reportTarget + ": No such file or directory");
}

TEST_F(SessionTest, TheEndOfAThreadThatIsNoLongerCurrentIsIgnored) {
    auto s = MakeSession();
    s->OpenCapture(Fixtures + "/store-three-images.pcap");
    s->OpenCapture(Fixtures + "/assoc-rejected.pcap");  // stops the first reading
    EXPECT_EQ(s->StateText, "Reading assoc-rejected.pcap");
    // Both ends have to be queued before the first is run, so that the outdated one is handled
    // while the second file is still the current one.
    ASSERT_TRUE(view.WaitPosted(2));
    view.RunOne();  // the first thread's end
    EXPECT_EQ(s->StateText, "Reading assoc-rejected.pcap");
    view.RunOne();
    EXPECT_EQ(s->StateText, "File assoc-rejected.pcap");
    s->Tick(NowSeconds());
    EXPECT_EQ(s->Store().Size(), 1u);
}

TEST_F(SessionTest, NewRowsFollowTheEndOnlyWhenTheUserIsThere) {
    auto s = MakeSession();
    Produce(*s, 50);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.scrolls, 1);
    // The fake view shows 20 rows, so whether the user is at the end follows from the top row and
    // the count: 35 + 20 reaches the last of 55 rows, 0 + 20 does not.
    view.top = 0;  // scrolled up: rows 0 to 19 visible of 50
    Produce(*s, 5);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.scrolls, 1);
    EXPECT_EQ(view.listCount, 55u);
    view.top = 35;  // the last row is visible
    Produce(*s, 5);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.scrolls, 2);
    view.top = -1;  // rows shown but no top item: not at the end
    Produce(*s, 5);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.scrolls, 2);
    // Rows that the filter hides do not scroll.
    view.top = 45;
    s->ErrorsOnlyChanged(true);
    s->ErrorsOnlyChanged(false);
    Produce(*s, 5, RowKind::Info);
    s->ErrorsOnlyChanged(true);
    // These rows and the five before them are all hidden by the filter, so the tick adds nothing
    // to the list and has no reason to scroll.
    Produce(*s, 3, RowKind::Info);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.scrolls, 2);
}

TEST_F(SessionTest, AFileKeepsAllItsRowsALiveCaptureDropsPastTheLimitAndTheStatusSaysHowMany) {
    auto s = MakeSession();
    const int resets = view.resets;
    // 100 rounds of 10,000 rows and one more make 1,000,001, all kept because the session is not
    // live. Rows are only appended, so the view is never reset.
    for (int k = 0; k < 100; ++k) {
        Produce(*s, 10'000);
        s->Tick(NowSeconds());
    }
    Produce(*s, 1);
    s->Tick(NowSeconds());
    EXPECT_EQ(view.resets, resets);
    EXPECT_EQ(view.listCount, 1'000'001u);
    // Set by hand, as no thread runs here. One more row makes 1,000,002; cutting back to 900,000
    // drops the oldest 100,002. The remaining rows change their indexes, which is why the view
    // needs a reset.
    s->LiveCapture = true;  // rows of a live capture from here on
    Produce(*s, 1);
    s->Tick(NowSeconds());
    s->LiveCapture = false;
    EXPECT_EQ(view.resets, resets + 1);
    EXPECT_EQ(view.listCount, 900'000u);
    EXPECT_EQ(view.status, "Ready  |  0 TCP packets, 0 associations, 900,000 rows, oldest 100,002 dropped");
}

TEST_F(SessionTest, LiveRowsGoToTheDailyLogFileRowsNever) {
    auto s = MakeSession(Fixtures + "/assoc-rejected.pcap");
    view.logToFile = true;
    s->OpenCapture(Fixtures + "/assoc-rejected.pcap");
    FinishThread(*s);
    const std::string log = temp / "data/linnavo-trace/" + DailyLogName(NowSeconds());
    // Logging was on while the file was read, and still no log file may exist.
    EXPECT_NE(access(log.c_str(), F_OK), 0);

    s->StartStop();
    FinishThread(*s);
    const std::string text = ReadWhole(log);
    // The log opens with a byte order mark and the column titles; each row then follows on its own
    // line, its level first.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "Level\t#\tTime", 0), 0u);
    EXPECT_NE(text.find("\r\nERROR\t1\t"), std::string::npos);
    EXPECT_EQ(ModeOf(log), 0600u);

    // A failure unchecks the box and shows the notice until the next Start.
    s->LogFolder = temp / "data/linnavo-trace/" + DailyLogName(NowSeconds()) + "/sub";
    Produce(*s, 1);
    s->Tick(NowSeconds());
    EXPECT_FALSE(view.logToFile);
    EXPECT_EQ(s->Notice.rfind("Could not write the log file " + s->LogFolder + "/", 0), 0u);
    EXPECT_NE(view.status.find("  |  Could not write the log file "), std::string::npos);
    // The first call stops the running capture and the second starts a new one, which clears the
    // notice.
    s->StartStop();
    s->StartStop();
    EXPECT_EQ(s->Notice, "");
}

TEST_F(SessionTest, CloseSavesTheControlsAndDestructionDeletesTheRecording) {
    std::string recording;
    {
        // The inner block ends the session's life before the checks below it, which look at what
        // destruction leaves behind. The path is copied out for the same reason.
        auto s = MakeSession(Fixtures + "/echo.pcap");
        s->StartStop();
        recording = s->TempRecordingPath;
        WriteWhole(recording, std::string(30, 'r'));
        // Changed after Start, so the saved values show that Close reads the controls again.
        view.ports = "4242";
        view.hosts = "127.0.0.1";
        view.recordImages = true;
        s->Close();
        EXPECT_EQ(s->CaptureThread(), nullptr);
        // Close stops the thread but leaves the recording; deleting it is left to the destructor.
        EXPECT_EQ(access(recording.c_str(), F_OK), 0);
    }
    EXPECT_NE(access(recording.c_str(), F_OK), 0);
    const CaptureSettings saved = LoadSettings(temp / "config/linnavo-trace.ini");
    EXPECT_EQ(saved.ports, "4242");
    EXPECT_EQ(saved.ips, "127.0.0.1");
    EXPECT_TRUE(saved.recordImages);
    EXPECT_FALSE(saved.logToFile);
}

TEST_F(SessionTest, AStoppedRecordingShowsItsReasonUntilTheNextStart) {
    auto s = MakeSession(Fixtures + "/echo.pcap");
    s->StartStop();
    {
        // Puts the thread into the state of a failed recording, under the decoder's lock; the next
        // tick picks up the text as the notice.
        TcpTracker::Hold guard(s->Decoder);
        s->CaptureThread()->recordFailureText = "Recording stopped: No space left on device.";
        s->CaptureThread()->recordFailed = true;
    }
    s->Tick(NowSeconds());
    EXPECT_EQ(s->Notice, "Recording stopped: No space left on device.");
    EXPECT_NE(view.status.find("  |  Recording stopped: No space left on device."), std::string::npos);
    s->StartStop();
    s->StartStop();
    // The new thread has no failure set, so the tick must not bring the old reason back.
    s->Tick(NowSeconds());
    EXPECT_EQ(s->Notice, "");
}

TEST(StatusText, PiecesInTheirOrder) {
    StatusPieces p;
    p.stateText = "Capturing";
    p.showCapture = true;
    p.interfacesText = "10.0.0.5, 192.168.1.20";
    // Sizes are shown in units of 1,048,576 bytes: 12,900,000 divided by that is 12.30, hence
    // "12.3 MB".
    p.recordedBytes = 12'900'000;
    p.packets = 48'210;
    p.assocCount = 37;
    p.rows = 1'204;
    p.filtered = true;
    p.shownRows = 88;
    p.droppedRows = 10'000;
    p.notice = "Recording stopped: No space left on device.";
    EXPECT_EQ(ComposeStatusText(p),
              "Capturing on 10.0.0.5, 192.168.1.20 (recorded 12.3 MB)  |  48,210 TCP packets, 37 associations, "
              "1,204 rows (88 shown), oldest 10,000 dropped  |  Recording stopped: No space left on device.");
    // With default pieces the optional parts vanish with their separators, while the three counts
    // stay even when they are zero.
    p = StatusPieces{};
    p.stateText = "Stopped";
    EXPECT_EQ(ComposeStatusText(p), "Stopped  |  0 TCP packets, 0 associations, 0 rows");
}

TEST(StaleRecordings, OnlyOurDayOldRecordingsGo) {
    TempFolder temp;
    const double now = NowSeconds();
    auto make = [&](const std::string& name, double age) {
        WriteWhole(temp / name, "x");
        // utimensat takes the access time first and the modification time second; both are set to
        // the same age.
        const timespec times[2] = {{static_cast<time_t>(now - age), 0}, {static_cast<time_t>(now - age), 0}};
        utimensat(AT_FDCWD, (temp / name).c_str(), times, 0);
    };
    // This one alone meets all conditions: the name's beginning, the .pcap ending and an age of
    // two days. The files after it each miss one, by being an hour old, by the ending or by the
    // name.
    make("LinnavoTrace-111.pcap", 2 * 86400);
    make("LinnavoTrace-222.pcap", 3600);        // another copy, running
    make("LinnavoTrace-333.pcapng", 2 * 86400);
    make("Other-444.pcap", 2 * 86400);
    mkdir((temp / "LinnavoTrace-555.pcap").c_str(), 0700);
    // The result is the number of files deleted.
    EXPECT_EQ(DeleteStaleRecordings(temp.path, now), 1);
    EXPECT_NE(access((temp / "LinnavoTrace-111.pcap").c_str(), F_OK), 0);
    EXPECT_EQ(access((temp / "LinnavoTrace-222.pcap").c_str(), F_OK), 0);
    EXPECT_EQ(access((temp / "LinnavoTrace-333.pcapng").c_str(), F_OK), 0);
    EXPECT_EQ(access((temp / "Other-444.pcap").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace lt
