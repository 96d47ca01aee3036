#include "ui/FlowDiagram.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureThread.h"
#include "decoder/DicomDecoder.h"

namespace lt {
namespace {

// Every row a fixture makes, on all ports.
std::vector<std::unique_ptr<MsgRow>> RowsOf(const std::string& fixture) {
    DicomDecoder decoder;
    decoder.SetPortFilter("");
    TCaptureThread thread(decoder, "", std::string(LT_FIXTURE_DIR) + "/" + fixture);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.errorText, "");
    TcpTracker::Hold guard(decoder);
    decoder.NoAnswerCheck(decoder.lastTime);
    std::vector<std::unique_ptr<MsgRow>> rows;
    decoder.TakeRows(rows);
    return rows;
}

std::vector<const MsgRow*> Pointers(const std::vector<std::unique_ptr<MsgRow>>& rows) {
    std::vector<const MsgRow*> out;
    for (const auto& row : rows) out.push_back(row.get());
    return out;
}

// A store that stalls on a zero window: the arrows in time order with their sides, commands,
// statuses and offsets; the stall between the request and its response, with the quiet times
// around it; everything placed downwards inside the diagram.
TEST(FlowDiagram, AStalledStoreAsALadder) {
    const auto rows = RowsOf("store-stalled.pcap");
    const FlowDiagram d = LayoutFlow(Pointers(rows));
    EXPECT_EQ(d.connection, 1);
    EXPECT_EQ(d.clientName, "LT_CT_SCANNER");
    EXPECT_EQ(d.serverName, "LT_ARCHIVE");
    EXPECT_EQ(d.serverAddress, "127.0.0.1:104");
    EXPECT_EQ(d.clientAddress.rfind("127.0.0.1:", 0), 0u);
    EXPECT_LT(d.clientX, d.serverX);

    struct Expected {
        const char* label;
        bool fromClient;
        const char* detail;
        const char* offset;
    };
    const std::vector<Expected> expected = {
        {"A-ASSOCIATE-RQ", true, "", "+0.000 s"},
        {"A-ASSOCIATE-AC", false, "Accepted", "+0.000 s"},
        {"C-STORE-RQ", true, "ID 1", "+0.001 s"},
        {"C-STORE-RSP", false, "0000 Success, 7.007 s", "+7.008 s"},
        {"A-RELEASE-RQ", true, "", "+7.052 s"},
        {"A-RELEASE-RP", false, "Released", "+7.052 s"},
    };
    ASSERT_EQ(d.arrows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(d.arrows[i].label, expected[i].label);
        EXPECT_EQ(d.arrows[i].fromClient, expected[i].fromClient);
        EXPECT_EQ(d.arrows[i].detail, expected[i].detail);
        EXPECT_EQ(d.arrows[i].offset, expected[i].offset);
        EXPECT_NE(d.arrows[i].tone, FlowTone::Error);
        if (i > 0) {
            EXPECT_GE(d.arrows[i].y - d.arrows[i - 1].y, FlowDiagram::ArrowStep);
        }
    }

    ASSERT_EQ(d.bands.size(), 3u);
    EXPECT_EQ(d.bands[0].kind, FlowBand::Kind::Gap);
    EXPECT_EQ(d.bands[0].text, "2.002 s without a message");
    EXPECT_EQ(d.bands[1].kind, FlowBand::Kind::Stall);
    EXPECT_EQ(d.bands[1].text, "Stall: the server stopped the client (TCP zero window)");
    EXPECT_EQ(d.bands[1].offset, "+2.003 s");
    EXPECT_EQ(d.bands[2].kind, FlowBand::Kind::Gap);
    EXPECT_EQ(d.bands[2].text, "5.005 s without a message");
    for (const FlowBand& b : d.bands) {
        EXPECT_GT(b.y, d.arrows[2].y);  // between the request and its response
        EXPECT_LT(b.y, d.arrows[3].y);
    }
    EXPECT_LT(d.bands[0].y, d.bands[1].y);
    EXPECT_LT(d.bands[1].y, d.bands[2].y);
    EXPECT_GT(d.height, d.arrows.back().y);
}

// An aborted store: the abort comes from the server in red, the cut request says so; rows of
// another connection are left out; no rows, no diagram.
TEST(FlowDiagram, AnAbortAndOtherConnections) {
    auto rows = RowsOf("assoc-abort-during.pcap");
    auto other = std::make_unique<MsgRow>();
    other->connection = 9;
    other->side = 0;
    other->event = EventKind::DimseRequest;
    std::vector<const MsgRow*> input = Pointers(rows);
    input.insert(input.begin() + 1, other.get());
    const FlowDiagram d = LayoutFlow(input);
    ASSERT_EQ(d.arrows.size(), 4u);
    EXPECT_EQ(d.arrows[2].label, "C-STORE-RQ");
    EXPECT_EQ(d.arrows[2].detail, "ID 1, incomplete");
    EXPECT_EQ(d.arrows[2].tone, FlowTone::Error);
    EXPECT_EQ(d.arrows[3].label, "A-ABORT");
    EXPECT_FALSE(d.arrows[3].fromClient);
    EXPECT_EQ(d.arrows[3].tone, FlowTone::Error);
    EXPECT_TRUE(LayoutFlow({}).Empty());
}

}  // namespace
}  // namespace lt
