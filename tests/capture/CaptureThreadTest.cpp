#include "capture/CaptureThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "capture/Builders.h"
#include "tcp/RecordingTracker.h"

namespace lt {
namespace {

using test::Bytes;

std::string OnePacketFile() {
    test::DatagramFields fields;
    fields.payload = "abc";
    test::PcapWriter w(101);
    w.Add(10, 0, test::Datagram(fields));
    fields.seq = 4;
    w.Add(11, 0, test::Datagram(fields));
    return test::WriteTemp("one.pcap", w.bytes);
}

class ThrowingTracker : public test::RecordingTracker {
public:
    bool standard = true;
    void OnData(TcpConn&, int, const std::uint8_t*, std::uint32_t, double) override {
        if (standard) throw std::runtime_error("decoder failed");
        throw 42;
    }
};

TEST(CaptureThread, RunsOnlyAfterStartAndReportsItsEnd) {
    test::RecordingTracker t;
    TCaptureThread th(t, "", OnePacketFile());
    std::atomic<int> calls{0};
    std::thread::id callbackThread;
    th.onTerminate = [&] {
        callbackThread = std::this_thread::get_id();
        ++calls;
    };
    EXPECT_FALSE(th.capturing);
    EXPECT_TRUE(th.recordImages);
    EXPECT_EQ(th.recordedBytes, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.packets, 0u);  // created idle
    th.Start();
    th.WaitFor();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    EXPECT_EQ(th.errorText, "");
    EXPECT_EQ(t.stream[0], "abcabc");
}

TEST(CaptureThread, ExceptionsBecomeTheErrorText) {
    for (const bool standard : {true, false}) {
        ThrowingTracker t;
        t.standard = standard;
        TCaptureThread th(t, "", OnePacketFile());
        bool called = false;
        th.onTerminate = [&] { called = true; };
        th.Start();
        th.WaitFor();
        EXPECT_TRUE(called);
        EXPECT_EQ(th.errorText, standard ? "decoder failed" : "The capture ended with an unexpected error.");
        // The lock was released on the way out.
        EXPECT_TRUE(t.LockFree());
    }
}

TEST(CaptureThread, TerminationStopsBeforeTheNextRecord) {
    test::RecordingTracker t;
    TCaptureThread th(t, "", OnePacketFile());
    th.Terminate();
    th.Start();
    th.WaitFor();
    EXPECT_EQ(th.errorText, "");
    EXPECT_EQ(t.packets, 0u);
}

TEST(CaptureThread, DestroyedWithoutStartOrWhileRunning) {
    test::RecordingTracker t;
    { TCaptureThread idle(t, "", OnePacketFile()); }
    {
        TCaptureThread running(t, "", OnePacketFile());
        running.Start();
    }  // the destructor asks it to stop and waits
    SUCCEED();
}

}  // namespace
}  // namespace lt
