// The capture session behind the main window: the decoder, the capture thread, the four capture
// commands, the capture states, the timer tick with its status text, and the settings values.
// Toolkit-free: the window supplies a SessionView and calls these on its main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"
#include "session/SessionDriver.h"
#include "ui/RowStore.h"
#include "ui/Settings.h"

namespace lt {

// What the session needs of its window. All calls come on the main thread, except PostToMain.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual std::string PortsText() = 0;
    virtual std::string HostsText() = 0;
    virtual bool RecordImagesChecked() = 0;
    virtual bool LogToFileChecked() = 0;
    virtual void SetLogToFileChecked(bool checked) = 0;
    virtual void SetStartCaption(const std::string& caption) = 0;

    // Message boxes with one "OK" button.
    virtual void ShowError(const std::string& text) = 0;
    virtual void ShowInfo(const std::string& text) = 0;
    // The save dialog of "Save capture..." with the proposed name; empty when cancelled.
    virtual std::string ChooseSaveFile(const std::string& proposedName) = 0;
    // The report's save dialog, likewise.
    virtual std::string ChooseReportFile(const std::string& proposedName) = 0;
    // A question box with "Yes", "No" and "Cancel"; closing it counts as Cancel.
    enum class Answer { Yes, No, Cancel };
    virtual Answer AskYesNoCancel(const std::string& text) = 0;
    // A question box with "Save...", "Discard" and "Cancel" (Yes, No, Cancel); closing it counts
    // as Cancel.
    virtual Answer AskSaveDiscardCancel(const std::string& text) = 0;

    // The detail pane back to its banner.
    virtual void ShowBanner() = 0;
    virtual void SetStatusText(const std::string& text) = 0;

    // The list: about to be rebuilt / rebuilt with `count` items (selection cleared); or grown
    // at the end to `count` items.
    virtual void ListAboutToReset() = 0;
    virtual void ListReset(std::size_t count) = 0;
    virtual void ListGrown(std::size_t count) = 0;
    // The index of the top visible item (-1 when none) and how many rows fit in the view.
    virtual int ListTopItem() = 0;
    virtual int ListVisibleRows() = 0;
    virtual void ScrollToLast() = 0;

    // Runs `call` later on the main thread. Called from the capture thread.
    virtual void PostToMain(std::function<void()> call) = 0;
};

// The pieces of the status bar's text.
struct StatusPieces {
    std::string stateText;
    bool showCapture = false;        // a live capture runs and the thread is capturing
    std::string interfacesText;
    std::uint64_t recordedBytes = 0;
    std::uint64_t packets = 0;
    std::int64_t assocCount = 0;
    std::size_t rows = 0;
    bool filtered = false;
    std::size_t shownRows = 0;
    std::uint64_t droppedRows = 0;
    std::string notice;
};

std::string ComposeStatusText(const StatusPieces& p);

// The question asked before an unsaved live capture would be deleted.
inline constexpr std::string_view UnsavedCaptureQuestion =
    "The live capture holds packets that have not been saved. Save them before they are deleted?";

// The error box's text for a capture thread's errorText: a file's reading names the file
// (`filePath` not empty), and a live capture refused for want of the capture right says how to
// grant it to the capture helper at `helperPath` (unless the text says so already).
std::string CaptureErrorText(const std::string& errorText, const std::string& filePath, const std::string& helperPath);

// The "Ports:" text with each of `ports` that it does not hold yet added at its end.
std::string PortsTextWith(const std::string& portsText, const std::vector<OtherPortCounter::PortCount>& ports);

class Session {
public:
    using ThreadFactory = SessionDriver::ThreadFactory;

    // Creates the decoder, sets the temporary recording path in the private folder, deletes stale
    // recordings there, and loads the settings from `settingsPath` into `settings`.
    Session(SessionView& view, std::string settingsPath, ThreadFactory threadFactory = {});
    // Stops the thread without its end handling and deletes the temporary recording.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void StartStop();                           // "Start" / "Stop"
    // "Open capture..." once a file is chosen; false when the user kept an unsaved capture or the
    // address list is wrong.
    bool OpenCapture(const std::string& path);
    void Clear();                               // "Clear"
    bool SaveCapture();                         // "Save capture..."; true when saved
    // "Save report of this association..." for the row at list position `shownIndex` (-1: none).
    void SaveReport(int shownIndex);
    void RecordImagesChanged(bool checked);     // "Record images" clicked
    void SearchChanged(std::string_view text);  // the search box's text changed
    void ErrorsOnlyChanged(bool checked);       // "Errors only" clicked
    // Only the rows of the association of the row at list position `shownIndex` (false when
    // there is none there, or the row has no connection number); ShowAllAssociations goes back.
    // A new file, a new capture and Clear show every association again.
    bool ShowOneAssociation(std::size_t shownIndex);
    void ShowAllAssociations();
    std::int32_t ShownAssociation() const { return store.Association(); }
    // The text of the bar above the list while one association is shown, "" otherwise.
    std::string AssociationBarText() const;
    // Every row received of connection `connection`, in the order made, whatever the filters.
    std::vector<std::unique_ptr<MsgRow>> AssociationRows(std::int32_t connection) const;
    void Tick(double now);                      // the 250 ms timer
    // While a file is read: its rows made so far go to the row store, and the list hears of them
    // at the next Tick. False once no file is being read.
    bool TakeFileRows();
    // The window closes: stops the capture and saves the settings taken from the view, with the
    // window's own values as they are in settings.window.
    void Close();

    // True when the live recording holds packets that were not saved since (a file shown has no
    // recording).
    bool HasUnsavedCapture();
    // Before a command deletes the recording: when it holds unsaved packets, asks Save... /
    // Discard / Cancel. True when the command may go on: nothing unsaved, Discard, or Save...
    // that saved; false on Cancel or a save that was cancelled or failed.
    bool ConfirmDiscardCapture();

    // The details lines and kind of the row at list position i; false outside the shown rows.
    bool DetailsOf(std::size_t shownIndex, std::vector<std::string>& lines, RowKind& kind) const;

    bool LiveCaptureRunning() const { return CaptureThread() != nullptr && LiveCapture; }
    // A file was read to its end (or its error): it can be read again with other lists.
    bool FileRead() const { return FileShown && endHandled && !fileShownPath.empty(); }
    // A file is being read: its thread runs and its end has not been handled yet.
    bool ReadingFile() const { return FileShown && CaptureThread() != nullptr && !endHandled; }
    const std::string& FileShownPath() const { return fileShownPath; }
    // The file shown read again with the view's lists as they are now.
    bool ReadFileAgain() { return FileRead() && OpenCapture(fileShownPath); }
    // The caption of the button that offers to read the file shown again, "" when none is offered:
    // "Add port 4242 and read again" ("Add ports 104, 4242 and read again") while the "Ports:"
    // list lacks ports the file's requests went to, else "Read the file again" once the "Ports:"
    // or "IPs:" list differs from the one the file was read with.
    std::string RereadCaption();
    // The offer concerns ports to add (PortsTextWith gives the new list).
    bool RereadAddsPorts();
    const RowStore& Store() const { return store; }
    StatusPieces CurrentStatus() const;

private:
    SessionDriver driver;  // before the members below that refer to it

public:
    DicomDecoder& Decoder = driver.decoder;
    // The capture thread of the file or live capture shown, until it is stopped; nullptr when none.
    TCaptureThread* CaptureThread() const { return driver.Thread(); }
    bool LiveCapture = false;
    bool FileShown = false;
    std::string StateText = "Ready";
    std::string Notice;
    // After a file was read: the other ports its association requests went to.
    std::vector<OtherPortCounter::PortCount> OtherPorts;
    std::string TempRecordingPath;
    std::string SettingsPath;
    std::string LogFolder;          // the daily log's folder
    CaptureSettings settings;       // as loaded; the window applies them to its controls

private:
    void StopCapture();
    void ClearCapture();
    std::uint64_t RecordingSize();
    void StartThread(const std::string& recordPath, const std::string& fileName);
    void CaptureThreadDone(std::uint64_t serial);
    void HandleThreadEnd();
    void RebuildShown();

    SessionView& view;
    RowStore store;
    std::string fileShownName;      // the opened file's name without its folder
    std::string fileShownPath;      // and its whole path
    std::string readPorts;          // the lists the file was read with
    std::string readHosts;
    std::uint64_t threadSerial = 0; // of the current thread; end events of older ones are ignored
    bool endHandled = false;        // the current thread's end has been handled
    std::uint64_t packets = 0;
    std::int32_t assocCount = 0;
    std::string statusShown;
    std::uint64_t savedBytes = 0;   // the recording's size when it was last saved
    std::vector<std::unique_ptr<MsgRow>> taken;  // the rows of one tick; reused
    bool rowsUntold = false;        // TakeFileRows added rows the list has not heard of...
    std::size_t shownTold = 0;      // ...when it showed this many
    bool trimHeap = false;          // a file's last rows are still to be taken
};

}  // namespace lt
