// A SessionView that records what the session asks of the window, for tests without widgets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Session.h"

namespace lt::test {

// Answers come from public fields that a test sets beforehand, and requests end up in lists and
// counters that it reads afterwards. Calls posted to the main thread are only queued; they run
// when the test calls RunOne, so the test decides when they happen.
class FakeView : public SessionView {
public:
    std::string PortsText() override { return ports; }
    std::string HostsText() override { return hosts; }
    bool RecordImagesChecked() override { return recordImages; }
    bool LogToFileChecked() override { return logToFile; }
    void SetLogToFileChecked(bool checked) override { logToFile = checked; }
    void SetStartCaption(const std::string& caption) override { startCaption = caption; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    std::string ChooseSaveFile(const std::string& proposed) override {
        proposedNames.push_back(proposed);
        return saveTarget;
    }
    // Shares proposedNames with ChooseSaveFile, so the list holds the proposals of both dialogs in
    // call order.
    std::string ChooseReportFile(const std::string& proposed) override {
        proposedNames.push_back(proposed);
        return reportTarget;
    }
    Answer AskYesNoCancel(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    Answer AskSaveDiscardCancel(const std::string& text) override {
        unsavedQuestions.push_back(text);
        return unsavedAnswer;
    }
    void ShowBanner() override { ++banners; }
    void SetStatusText(const std::string& text) override {
        status = text;
        ++statusWrites;
    }
    // Counted apart from ListReset, so a test can compare the two and notice a reset that was
    // begun but not completed.
    void ListAboutToReset() override { ++resetsBegun; }
    void ListReset(std::size_t count) override {
        ++resets;
        listCount = count;
    }
    // Updates the count without touching resets, which keeps growth and a full reset
    // distinguishable.
    void ListGrown(std::size_t count) override { listCount = count; }
    int ListTopItem() override { return top; }
    int ListVisibleRows() override { return visible; }
    void ScrollToLast() override { ++scrolls; }

    // May be called from any thread: the queue is the one member the mutex guards. The other
    // fields are plain and need to stay on one thread.
    void PostToMain(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            posted.push_back(std::move(call));
        }
        signal.notify_all();
    }

    // Waits until at least n calls are queued; false after the time-out.
    bool WaitPosted(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        // Counts calls still waiting, not all that were ever posted: after two posts and one
        // RunOne, n = 2 needs another post. The predicate is tested before sleeping, so a call
        // queued earlier is not missed.
        std::unique_lock<std::mutex> lock(mutex);
        return signal.wait_for(lock, timeout, [&] { return posted.size() >= n; });
    }
    // Runs the first queued call, as the main thread's event loop would.
    bool RunOne() {
        // The call is moved out and run after the lock is released, because it may itself post;
        // PostToMain would then lock the same non-recursive mutex again. Returns false at once if
        // nothing is queued.
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (posted.empty()) return false;
            call = std::move(posted.front());
            posted.pop_front();
        }
        call();
        return true;
    }

    std::string ports = "104,11112";
    std::string hosts;
    bool recordImages = false;
    bool logToFile = false;
    std::string startCaption = "Start";
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<std::string> proposedNames;
    std::string saveTarget;
    std::string reportTarget;
    Answer answer = Answer::Yes;
    std::vector<std::string> questions;
    Answer unsavedAnswer = Answer::No;  // Discard
    std::vector<std::string> unsavedQuestions;
    int banners = 0;
    std::string status;
    int statusWrites = 0;
    int resetsBegun = 0;
    int resets = 0;
    std::size_t listCount = 0;
    int top = -1;
    int visible = 20;
    int scrolls = 0;

private:
    std::mutex mutex;
    std::condition_variable signal;
    std::deque<std::function<void()>> posted;
};

}  // namespace lt::test
