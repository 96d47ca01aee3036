/*
 * Runs the capture session on the window's main thread: it starts and stops live captures and file
 * readings, keeps their rows in a store and tells the view what changed. Each start gets a serial
 * number, and the thread's end comes back through PostToMain, is checked against that serial and
 * is handled once, either there or inside StopCapture. Decoded rows reach the store through Tick
 * or, while a file is read, TakeFileRows, and the list learns of them in Tick. Commands that
 * delete a live recording ask first, and the recording's size compared with the size last saved
 * tells whether anything would be lost.
 */
#include "ui/Session.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <set>

#include "capture/CaptureHelper.h"
#include "packet/Ipv6.h"
#include "packet/Packet.h"
#include "capture/PrivateFolder.h"
#include "decoder/Details.h"
#include "report/AssociationReport.h"
#include "report/ReportFile.h"
#include "ui/DailyLog.h"
#include "ui/Paths.h"
#include "ui/SessionFiles.h"
#include "vocabulary/TextFormat.h"

namespace lt {

namespace {

// A path without a slash is returned whole; "/data/a.pcap" has its last slash at 5, so the name is
// taken from 6, "a.pcap".
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the rows keep the parts only their details need: the private folder, else memory.
std::string RowSpillFolder() {
    // The error text is dropped here because StartStop asks for the folder again when it has to
    // explain why nothing is recorded.
    std::string error;
    return PrivateFolder(error);
}

// Cuts blanks and tabs at both ends. For " 104 " the first kept character is at 1 and the last at
// 3, so 3 - 1 + 1 = 3 characters remain; a text of blanks only gives an empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

}  // namespace

std::string ComposeStatusText(const StatusPieces& p) {
    std::string s = p.stateText;
    if (p.showCapture) {
        // A megabyte is 1048576 bytes here, so 3145728 recorded bytes are passed on as 3.0.
        s += " on " + p.interfacesText + " (recorded " + RateText(static_cast<double>(p.recordedBytes) / 1048576.0) +
             " MB)";
    }
    s += "  |  " + CountText(p.packets) + " TCP packets, " +
         CountText(static_cast<std::uint64_t>(p.assocCount < 0 ? 0 : p.assocCount)) + " associations, " +
         CountText(p.rows) + " rows";
    if (p.filtered) s += " (" + CountText(p.shownRows) + " shown)";
    if (p.droppedRows > 0) s += ", oldest " + CountText(p.droppedRows) + " dropped";
    if (!p.notice.empty()) s += "  |  " + p.notice;
    return s;
}

// A file's error gets its path in front unless the text already holds it, so the path isn't shown
// twice. The capture right hint belongs to live captures alone, which is why the file branch
// returns before it.
std::string CaptureErrorText(const std::string& errorText, const std::string& filePath, const std::string& helperPath) {
    std::string text = errorText;
    if (!filePath.empty()) {
        if (text.find(filePath) == std::string::npos) text = "Cannot read " + filePath + ": " + text;
        return text;
    }
    // The capture thread says how to grant the right itself when the helper lacked it.
    if (LacksCaptureRight(text) && text.find("setcap") == std::string::npos) text += "\n\n" + CaptureRightHint(helperPath);
    return text;
}

// Ports are compared as text after trimming, and each added port joins the held set, so a port
// listed twice in `ports` is added once. Trailing blanks, commas and semicolons are cut first so
// that the join makes a single comma: "104, " with ports 104 and 4242 becomes "104,4242". An empty
// text gets no leading comma.
std::string PortsTextWith(const std::string& portsText, const std::vector<OtherPortCounter::PortCount>& ports) {
    std::set<std::string> held;
    for (const std::string& entry : SplitFilterList(portsText)) held.insert(Trimmed(entry));
    std::string text = portsText;
    while (!text.empty() && (text.back() == ' ' || text.back() == ',' || text.back() == ';')) text.pop_back();
    for (const OtherPortCounter::PortCount& p : ports) {
        const std::string port = std::to_string(p.port);
        if (!held.insert(port).second) continue;
        text += (text.empty() ? "" : ",") + port;
    }
    return text;
}

Session::Session(SessionView& view_, std::string settingsPath, ThreadFactory threadFactory)
    : driver(std::move(threadFactory)),
      SettingsPath(std::move(settingsPath)),
      view(view_),
      store(RowStore::DefaultByteBudget, RowSpillFolder()) {
    std::string folderError;
    const std::string folder = PrivateFolder(folderError);
    if (!folder.empty()) {
        // Without a private folder TempRecordingPath stays empty, and the other methods take that
        // as "no recording": RecordingSize gives 0 and nothing is unlinked.
        TempRecordingPath = RecordingFileName(folder);
        DeleteStaleRecordings(folder, NowSeconds());
    }
    LogFolder = DataFolder();
    settings = LoadSettings(SettingsPath);
}

Session::~Session() {
    // The window is going away: no end handling and no calls into it.
    driver.Drop();
    store.Clear();
    if (!TempRecordingPath.empty()) ::unlink(TempRecordingPath.c_str());
}

void Session::StopCapture() {
    if (CaptureThread()) {
        driver.Stop();
        // The end event may still be on its way; it is handled here, as it would have run while
        // waiting, and the queued one is then ignored (also while an error box of this one is open).
        if (!endHandled) {
            // Set before the handling, not after it: HandleThreadEnd can open an error box, and an
            // end event that runs meanwhile must find the end already handled.
            endHandled = true;
            HandleThreadEnd();
        }
        // Dropped only after the end handling, which still reads the thread's error text and
        // counts.
        driver.Drop();
    }
    view.SetStartCaption("Start");
}

// An empty `recordPath` or `fileName` means there is none: a live capture passes only the first, a
// file only the second. The serial is copied into the callback, so an end event posted by an
// earlier thread still carries the old number and CaptureThreadDone ignores it.
void Session::StartThread(const std::string& recordPath, const std::string& fileName) {
    const std::uint64_t serial = ++threadSerial;
    endHandled = false;
    SessionView* target = &view;
    driver.Start(recordPath, fileName, [&](TCaptureThread& thread) {
        thread.recordImages = view.RecordImagesChecked();
        thread.onTerminate = [this, target, serial] {
            target->PostToMain([this, serial] { CaptureThreadDone(serial); });
        };
    });
}

// Runs on the main thread. By then the thread may have been replaced, dropped, or had its end
// handled by StopCapture, and each of the three tests covers one of these cases.
void Session::CaptureThreadDone(std::uint64_t serial) {
    if (serial != threadSerial || !CaptureThread() || endHandled) return;
    endHandled = true;
    HandleThreadEnd();
}

// Needs a current thread, so it must run before driver.Drop; both callers set endHandled first. An
// error ends a live capture's state, while a file without error gets its closing notices here. A
// live capture that ends without error keeps its state text, which StartStop sets.
void Session::HandleThreadEnd() {
    const TCaptureThread& thread = *CaptureThread();
    if (!thread.errorText.empty()) {
        // After a file's error the status keeps its name.
        const bool live = LiveCapture;
        StateText = live ? "Error" : "Error reading " + fileShownName;
        view.SetStartCaption("Start");
        LiveCapture = false;
        const std::string helper = live ? thread.helperPath : std::string();
        // The error and helper path are copied, so what follows does not depend on the thread
        // object while the error box is open.
        const std::string error = thread.errorText;
        // A recent file that no longer opens leaves the list.
        if (!live && error.rfind("Cannot open " + fileShownPath + ":", 0) == 0) {
            RemoveRecentFile(settings.window.recentFiles, fileShownPath);
        }
        view.ShowError(CaptureErrorText(error, live ? std::string() : fileShownPath, helper));
    } else if (!LiveCapture) {
        StateText = "File " + fileShownName;
        // Requests that got no answer before the end of the file are reported as a live capture
        // would, at the time of the file's last packet (their rows come with the next tick).
        driver.EndOfFile();
        OtherPorts = driver.OtherPorts();
        std::string notice = thread.fileEndedInsideRecord ? CaptureFileReader::CutShortNotice : "";
        const std::string others = OtherPortsNotice(OtherPorts, " ");
        if (!others.empty()) notice += (notice.empty() ? "" : " ") + others;
        const std::string fragments = Ipv6FragmentsNotice(thread.Ipv6FragmentsDropped());
        if (!fragments.empty()) notice += (notice.empty() ? "" : " ") + fragments;
        // The parts are joined with single blanks, and an existing notice stays when there is
        // nothing to report.
        if (!notice.empty()) Notice = notice;
    }
    trimHeap = !LiveCapture;
}

// The button has both meanings: a running live capture is stopped, anything else leads to a new
// start. The address list is checked before anything is stopped or cleared, so a wrong list leaves
// a shown file and its rows in place.
void Session::StartStop() {
    if (LiveCaptureRunning()) {
        StopCapture();
        StateText = "Stopped";
        return;
    }
    std::string error;
    if (!Decoder.SetIpFilter(view.HostsText(), error)) {
        view.ShowError(error);
        return;
    }
    StopCapture();
    if (FileShown) {
        ClearCapture();
        FileShown = false;
    }
    Notice.clear();
    // The capture still runs without a recording; the folder is asked for again only to get the
    // reason for the status bar.
    if (TempRecordingPath.empty()) {
        std::string folderError;
        PrivateFolder(folderError);
        Notice = "The capture is not recorded: " + folderError;
    }
    Decoder.SetPortFilter(view.PortsText());
    LiveCapture = true;
    StartThread(TempRecordingPath, "");
    view.SetStartCaption("Stop");
    StateText = "Capturing";
}

// The refusals come before the first change to the list, so a wrong address list or a Cancel keeps
// the rows. StopCapture must precede ClearCapture, which otherwise would restart the recording of
// a running capture instead of deleting it. The state text and notice are set after both, because
// the old thread's end handling may write them too.
bool Session::OpenCapture(const std::string& path) {
    std::string error;
    if (!Decoder.SetIpFilter(view.HostsText(), error)) {
        view.ShowError(error);
        return false;
    }
    if (!ConfirmDiscardCapture()) return false;
    StopCapture();
    ClearCapture();
    Decoder.SetPortFilter(view.PortsText());
    LiveCapture = false;
    FileShown = true;
    Notice.clear();
    OtherPorts.clear();
    fileShownName = BaseName(path);
    // `path` may be fileShownPath itself, as ReadFileAgain passes it, so nothing above may change
    // that member before `path` is last needed.
    fileShownPath = path;
    // Kept so that RereadCaption can tell whether the lists have been edited since this reading.
    readPorts = view.PortsText();
    readHosts = view.HostsText();
    StateText = "Reading " + fileShownName;
    AddRecentFile(settings.window.recentFiles, path);
    StartThread("", path);
    return true;
}

bool Session::RereadAddsPorts() {
    if (!FileRead() || OtherPorts.empty()) return false;
    const std::string ports = view.PortsText();
    return PortsTextWith(ports, OtherPorts) != ports;
}

// Missing ports take precedence over edited lists, so the button shows one offer at a time.
std::string Session::RereadCaption() {
    if (!FileRead()) return {};
    if (RereadAddsPorts()) {
        std::string list;
        for (const OtherPortCounter::PortCount& p : OtherPorts) list += (list.empty() ? "" : ", ") + std::to_string(p.port);
        return (OtherPorts.size() == 1 ? "Add port " : "Add ports ") + list + " and read again";
    }
    if (view.PortsText() != readPorts || view.HostsText() != readHosts) return "Read the file again";
    return {};
}

void Session::Clear() {
    if (ConfirmDiscardCapture()) ClearCapture();
}

std::uint64_t Session::RecordingSize() {
    if (TempRecordingPath.empty()) return 0;
    // Records are written whole under the tracker's lock, so the size read under it ends at a
    // record boundary.
    TcpTracker::Hold guard(Decoder);
    struct stat st {};
    // No file yet, a failed stat or something other than a regular file all count as an empty
    // recording.
    if (stat(TempRecordingPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool Session::HasUnsavedCapture() {
    if (FileShown) return false;
    const std::uint64_t size = RecordingSize();
    // A file no longer than its header holds no packets. Beyond that, any size other than the one
    // last saved counts as unsaved: saved at 5000 bytes and now 7000 long, it needs the question
    // again.
    return size > RecordingHeaderBytes && size != savedBytes;
}

bool Session::ConfirmDiscardCapture() {
    if (!HasUnsavedCapture()) return true;
    switch (view.AskSaveDiscardCancel(std::string(UnsavedCaptureQuestion))) {
    // Yes lets the command go on only if the save succeeded, so a cancelled or failed save keeps
    // the packets.
    case SessionView::Answer::Yes: return SaveCapture();
    case SessionView::Answer::No: return true;
    default: return false;
    }
}

void Session::ClearCapture() {
    {
        // One hold covers both the reset and the restart, so no record can be written between them
        // and the new recording begins with the emptied decoder.
        TcpTracker::Hold guard(Decoder);
        Decoder.Reset();
        if (LiveCaptureRunning()) CaptureThread()->RestartRecording();
    }
    if (!LiveCaptureRunning() && !TempRecordingPath.empty()) ::unlink(TempRecordingPath.c_str());
    savedBytes = 0;
    // The view is warned before the store is emptied and told the new count afterwards. Rows still
    // untold are forgotten, since the reset to 0 covers them.
    view.ListAboutToReset();
    rowsUntold = false;
    store.Clear();
    store.SetAssociation(0);  // the numbers start again
    view.ListReset(0);
    view.ShowBanner();
}

bool Session::SaveCapture() {
    if (FileShown) {
        view.ShowInfo("The list shows a file that is already on disk. Save capture saves a live capture.");
        return false;
    }
    // Only the size read now is copied while the capture goes on.
    const std::uint64_t size = RecordingSize();
    if (size <= RecordingHeaderBytes) {
        view.ShowInfo("Nothing has been captured yet.");
        return false;
    }
    const std::string target = view.ChooseSaveFile(SaveCaptureName(NowSeconds()));
    if (target.empty()) return false;
    const std::string error = CopyRecording(TempRecordingPath, target, size);
    if (!error.empty()) {
        view.ShowError("Could not save the capture to " + target + ": " + error);
        return false;
    }
    savedBytes = size;
    return true;
}

void Session::SaveReport(int shownIndex) {
    // The row is held by its own pointer, so the two dialogs that follow don't depend on its place
    // in the list.
    const std::unique_ptr<MsgRow> row = shownIndex < 0 ? nullptr : store.ShownRow(static_cast<std::size_t>(shownIndex));
    if (row == nullptr) {
        view.ShowInfo(std::string(ReportSelectRowText));
        return;
    }
    const SessionView::Answer answer = view.AskYesNoCancel(std::string(ReportQuestionText));
    if (answer == SessionView::Answer::Cancel) return;
    const std::string connection = row->cols[ColNum];
    const std::string path = view.ChooseReportFile(ReportFileName(connection, std::time(nullptr)));
    if (path.empty()) return;
    std::vector<std::unique_ptr<MsgRow>> kept;
    // Goes through the whole store, not the shown rows, so a search or "Errors only" does not thin
    // out the report.
    for (std::size_t i = 0; i < store.Size(); ++i) {
        if (store.Text(i, ColNum) == connection) kept.push_back(store.Row(i, true));
    }
    // These are plain pointers into `kept`, which must outlive them until the document is built.
    const std::vector<const MsgRow*> rows = RowViews(kept);
    const std::string document = BuildAssociationReport(rows, connection, SeenOnText(FileShown, fileShownPath),
                                                        answer == SessionView::Answer::Yes);
    std::string error;
    if (!WriteReportFile(path, document, error)) view.ShowError("Could not save the report to " + path + ": " + error);
}

void Session::RecordImagesChanged(bool checked) {
    // Only a running live capture is told; a thread started later reads the checkbox in
    // StartThread.
    if (LiveCaptureRunning()) CaptureThread()->recordImages = checked;
}

// Every filter change ends here. Clearing rowsUntold matters because the count in shownTold
// belongs to the list before the rebuild, and the next Tick would compare against it.
void Session::RebuildShown() {
    rowsUntold = false;  // the list is told everything now
    view.ListAboutToReset();
    store.RebuildShown();
    view.ListReset(store.ShownRows.size());
    view.ShowBanner();
}

void Session::SearchChanged(std::string_view text) {
    store.SetSearchText(text);
    RebuildShown();
}

void Session::ErrorsOnlyChanged(bool checked) {
    store.SetErrorsOnly(checked);
    RebuildShown();
}

bool Session::ShowOneAssociation(std::size_t shownIndex) {
    const std::ptrdiff_t i = store.ShownIndex(shownIndex);
    // 0 stands for "no single association" in the store, so a row with that connection number
    // cannot be used as the filter.
    if (i < 0 || store.Connection(static_cast<std::size_t>(i)) == 0) return false;
    store.SetAssociation(store.Connection(static_cast<std::size_t>(i)));
    RebuildShown();
    return true;
}

void Session::ShowAllAssociations() {
    if (store.Association() == 0) return;
    store.SetAssociation(0);
    RebuildShown();
}

// Takes the endpoints from the first stored row of the association. On a row of side 1 the source
// is the server, so the two ends are swapped to keep the client first. If no row is stored any
// more, the text ends after "is shown".
std::string Session::AssociationBarText() const {
    const std::int32_t n = store.Association();
    if (n == 0) return {};
    std::string text = "Only association #" + std::to_string(n) + " is shown";
    for (std::size_t i = 0; i < store.Size(); ++i) {
        if (store.Connection(i) != n) continue;
        const std::unique_ptr<MsgRow> row = store.Row(i);
        const bool fromClient = row->side != 1;
        const RowEndpoint& client = fromClient ? row->source : row->destination;
        const RowEndpoint& server = fromClient ? row->destination : row->source;
        auto name = [](const RowEndpoint& e) {
            const std::string address = e.ip.TextWithPort(e.port);
            return e.ae.empty() ? address : e.ae + " (" + address + ")";
        };
        text += ": " + name(client) + " to " + name(server);
        break;
    }
    return text + ".";
}

std::vector<std::unique_ptr<MsgRow>> Session::AssociationRows(std::int32_t connection) const {
    std::vector<std::unique_ptr<MsgRow>> rows;
    if (connection == 0) return rows;
    for (std::size_t i = 0; i < store.Size(); ++i) {
        if (store.Connection(i) == connection) rows.push_back(store.Row(i));
    }
    return rows;
}

// The order matters: facts and notices first, then the rows, then the status text, which thus
// shows this tick's counts and any log failure.
void Session::Tick(double now) {
    {
        SessionDriver::TickFacts facts = driver.Tick(now, LiveCaptureRunning(), taken);
        packets = facts.packets;
        assocCount = facts.associations;
        // A recording that stopped on a write error says so until the next Start or Open.
        if (!facts.recordFailure.empty() && Notice.empty()) Notice = std::move(facts.recordFailure);
        // An interface lost or found again: the latest such notice is shown.
        for (std::string& notice : facts.notices) Notice = std::move(notice);
    }
    if (!taken.empty() || rowsUntold) {
        // The count the list was last told. With untold rows the store is already ahead of the
        // list, so its own size would be wrong here.
        const std::size_t before = rowsUntold ? shownTold : store.ShownRows.size();
        rowsUntold = false;
        const int top = view.ListTopItem();
        // Measured before the list changes. With 100 rows told and 20 fitting, a top item of 80
        // reaches 100 and the list follows new rows; at 79 it reaches 99 and stays where the user
        // scrolled.
        const bool atEnd =
            before == 0 || (top >= 0 && static_cast<std::size_t>(top) + static_cast<std::size_t>(std::max(view.ListVisibleRows(), 0)) >= before);
        if (LiveCapture && view.LogToFileChecked()) {
            const std::string failure = AppendToDailyLog(LogFolder, taken, now);
            if (!failure.empty()) {
                // Logging is switched off after a failure, so the same error does not come back
                // with each tick.
                view.SetLogToFileChecked(false);
                Notice = failure;
            }
        }
        // Only a live capture drops its oldest rows; a file's are all kept.
        const bool willDrop = LiveCapture && store.Size() + taken.size() > RowStore::RowLimit;
        // Dropping the oldest rows shifts the positions of the rest, so the list needs a reset,
        // announced before the store changes. Growth at the end needs no such warning.
        if (willDrop) view.ListAboutToReset();
        const RowStore::AppendResult result = store.Append(taken, LiveCapture);
        if (result.dropped > 0) {
            view.ListReset(store.ShownRows.size());
            view.ShowBanner();
        } else {
            if (willDrop) view.ListReset(store.ShownRows.size());  // null rows only: nothing dropped
            else view.ListGrown(store.ShownRows.size());
        }
        // Scrolls only if rows were added or dropped; a batch hidden by the filters leaves the
        // view alone.
        if (atEnd && !store.ShownRows.empty() && (store.ShownRows.size() > before || result.dropped > 0)) view.ScrollToLast();
    }
    // If another thread was started since, endHandled is false again and the trim waits for that
    // one's end.
    if (trimHeap && endHandled) {
        // A file's rows were made on the reading thread and freed here: what that thread's heap
        // keeps free goes back to the system.
        trimHeap = false;
        malloc_trim(0);
    }
    const std::string text = ComposeStatusText(CurrentStatus());
    // The view is called only for a changed text, not on each tick.
    if (text != statusShown) {
        statusShown = text;
        view.SetStatusText(text);
    }
}

// An empty batch still returns true, because the reading goes on.
bool Session::TakeFileRows() {
    if (!ReadingFile()) return false;
    driver.TakeRows(taken);
    if (taken.empty()) return true;
    // Kept from the first batch after a Tick only. If the list shows 50 rows and two calls add 30
    // and 20 shown ones, Tick still compares with 50 and reports growth to 100.
    if (!rowsUntold) shownTold = store.ShownRows.size();
    rowsUntold = true;
    store.Append(taken, false);  // a file's rows: nothing is dropped, the list only grows
    return true;
}

StatusPieces Session::CurrentStatus() const {
    StatusPieces p;
    p.stateText = StateText;
    // The interfaces and recorded size are read only once the thread reports that it is capturing;
    // until then the status shows the state text alone.
    if (LiveCaptureRunning() && CaptureThread()->capturing.load()) {
        p.showCapture = true;
        p.interfacesText = CaptureThread()->interfacesText;
        p.recordedBytes = CaptureThread()->recordedBytes.load();
    }
    p.packets = packets;
    p.assocCount = assocCount;
    p.rows = store.Size();
    p.filtered = store.Filtered();
    p.shownRows = store.ShownRows.size();
    p.droppedRows = store.DroppedRows;
    p.notice = Notice;
    return p;
}

void Session::Close() {
    // Comes before settings.window is copied, because the end handling it may run can remove a
    // file from the recent list, and that change must be saved too.
    StopCapture();
    CaptureSettings current;
    current.ports = view.PortsText();
    current.ips = view.HostsText();
    current.recordImages = view.RecordImagesChecked();
    current.logToFile = view.LogToFileChecked();
    current.window = settings.window;
    SaveSettings(SettingsPath, current);
    settings = current;
}

// `lines` and `kind` are left as they were when there is no such row, so callers must check the
// result.
bool Session::DetailsOf(std::size_t shownIndex, std::vector<std::string>& lines, RowKind& kind) const {
    const std::unique_ptr<MsgRow> row = store.ShownRow(shownIndex, true);
    if (row == nullptr) return false;
    DetailLines(*row, lines);
    kind = row->kind;
    return true;
}

}  // namespace lt
