#include "session/SessionDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/Builders.h"

namespace lt {
namespace {

using Rows = std::vector<std::unique_ptr<MsgRow>>;

// Two connection requests to port 104 that nobody answers, at 1000 s and 1001 s, and the last
// packet of the file, of another connection, at 1060 s.
std::string TwoUnansweredRequests() {
    test::PcapWriter w(101);
    for (std::uint32_t i = 0; i < 2; ++i) {
        test::DatagramFields syn;
        syn.srcPort = static_cast<std::uint16_t>(50000 + i);
        syn.flags = 0x02;
        w.Add(1000 + i, 0, test::Datagram(syn));
    }
    test::DatagramFields other;
    other.src = "10.0.0.3";
    w.Add(1060, 0, test::Datagram(other));
    return test::WriteTemp("unanswered.pcap", w.bytes);
}

std::size_t NoAnswerRows(const Rows& rows) {
    std::size_t n = 0;
    for (const auto& row : rows) n += row->event == EventKind::NoAnswer ? 1 : 0;
    return n;
}

TEST(SessionDriver, EndOfFileReportsTheUnansweredRequestsInBatches) {
    SessionDriver session;
    session.decoder.SetPortFilter("104");
    ASSERT_EQ(session.ReadFile(TwoUnansweredRequests(), [] { return false; }), "");
    EXPECT_FALSE(session.FileEndedInsideRecord());
    Rows rows;
    const SessionDriver::TickFacts facts = session.Tick(0, false, rows);
    EXPECT_EQ(facts.packets, 3u);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(session.EndOfFile(1));
    session.Tick(0, false, rows);
    EXPECT_EQ(NoAnswerRows(rows), 1u);
    EXPECT_FALSE(session.EndOfFile(1));
    session.Tick(0, false, rows);
    EXPECT_EQ(NoAnswerRows(rows), 2u);
    EXPECT_EQ(rows.size(), 2u);
}

// A live tick checks by the clock it is given; a tick that is not live never does.
TEST(SessionDriver, LiveTicksCheckForUnansweredRequestsByTheClock) {
    SessionDriver session;
    session.decoder.SetPortFilter("104");
    ASSERT_EQ(session.ReadFile(TwoUnansweredRequests(), [] { return false; }), "");
    Rows rows;
    session.Tick(1e9, false, rows);
    EXPECT_TRUE(rows.empty());
    session.Tick(1001.5, true, rows);
    EXPECT_TRUE(rows.empty());
    session.Tick(1200, true, rows);
    EXPECT_EQ(NoAnswerRows(rows), 2u);
}

// A file read on a capture thread: the stop waits for it, its results stay until the drop.
TEST(SessionDriver, ThreadResultsStayUntilDropped) {
    SessionDriver session;
    session.decoder.SetPortFilter("104");
    std::atomic<bool> ended{false};
    session.Start("", TwoUnansweredRequests(), [&ended](TCaptureThread& t) { t.onTerminate = [&ended] { ended = true; }; });
    for (int i = 0; i < 5000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session.Stop();
    EXPECT_TRUE(ended);
    ASSERT_NE(session.Thread(), nullptr);
    EXPECT_EQ(session.Thread()->errorText, "");
    session.EndOfFile();
    Rows rows;
    EXPECT_EQ(session.Tick(0, false, rows).packets, 3u);
    EXPECT_EQ(NoAnswerRows(rows), 2u);
    session.Drop();
    EXPECT_EQ(session.Thread(), nullptr);
}

}  // namespace
}  // namespace lt
