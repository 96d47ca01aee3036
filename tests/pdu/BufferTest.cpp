/*
 * Checks the byte reader below the PDU records and the length limits laid over it. A Buffer reads
 * from a chain of chunks in its byte order and can ask a source for more, and a MemBuffer holds
 * one loaded PDU. An ItemScope keeps reads inside an item's declared length; nested scopes share
 * the buffer's position, so reading in an inner one also moves the outer one on.
 */
#include "pdu/Buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdu/ItemScope.h"
#include "pdu/PduBuilder.h"

namespace lt {
namespace {

using test::Bytes;
using test::DiagCapture;
using ::testing::ElementsAre;

TEST(Buffer, ReadsNumbersInItsByteOrderAcrossChunks) {
    Bytes a = {0x12, 0x34, 0x56};
    Bytes b = {0x78, 0x9A};
    for (auto order : {Buffer::BigEndian, Buffer::LittleEndian}) {
        Buffer buf(order);
        buf.AppendView(a);
        buf.Append(b);
        std::uint8_t v8 = 0;
        std::uint32_t v32 = 0;
        ASSERT_TRUE(buf.Read8(v8));
        ASSERT_TRUE(buf.Read32(v32));  // spans both chunks
        EXPECT_EQ(v8, 0x12);
        // After 0x12 the number takes 34 56 from the first chunk and 78 9A from the second.
        EXPECT_EQ(v32, order == Buffer::BigEndian ? 0x3456789Au : 0x9A785634u);
        EXPECT_EQ(buf.Available(), 0u);
    }
    Buffer le(Buffer::LittleEndian);
    le.Append(Bytes{0x01, 0x02});
    std::uint16_t v16 = 0;
    ASSERT_TRUE(le.Read16(v16));
    EXPECT_EQ(v16, 0x0201);
}

TEST(Buffer, FailedReadConsumesNothingAndLogsBothLines) {
    DiagCapture diag;
    MemBuffer buf;
    Bytes pdu = {1, 2, 3};
    buf.Load(pdu);
    // A marker value, to show that a failed read leaves the caller's variable alone.
    std::uint32_t v = 0xDEADBEEF;
    EXPECT_FALSE(buf.Read32(v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(buf.Available(), 3u);
    // Skip fails just as a read does, consuming nothing and logging the same two lines, which is
    // why the list below holds them twice.
    EXPECT_FALSE(buf.Skip(4));
    std::uint8_t out[3] = {};
    EXPECT_TRUE(buf.Read(out, 3));
    EXPECT_THAT(out, ElementsAre(1, 2, 3));
    EXPECT_THAT(diag.Lines(), ElementsAre("ERROR, Buffer::ReadBlock, Error from ReadBinary()",
                                          "ERROR, Buffer::Read, failed ReadBlock",
                                          "ERROR, Buffer::ReadBlock, Error from ReadBinary()",
                                          "ERROR, Buffer::Read, failed ReadBlock"));
}

TEST(Buffer, RefillSourceIsAskedUntilEnoughBytesAndAnEmptyDeliveryFails) {
    int calls = 0;
    Buffer buf(Buffer::BigEndian, [&](std::vector<std::uint8_t>& chunk) {
        ++calls;
        if (calls <= 2) chunk = {std::uint8_t(calls), std::uint8_t(calls)};
        return true;  // from the third call on: "success" with nothing delivered
    });
    std::uint32_t v = 0;
    ASSERT_TRUE(buf.Read32(v));
    // Two deliveries, 01 01 and 02 02, fill one 32-bit read, and the source is not asked again
    // once there are enough bytes.
    EXPECT_EQ(v, 0x01010202u);
    EXPECT_EQ(calls, 2);
    std::uint8_t b = 0;
    EXPECT_FALSE(buf.Read8(b));  // must not spin on the empty deliveries
    EXPECT_EQ(calls, 3);
}

TEST(Buffer, LoadViewsThePduAndClearEmpties) {
    Bytes first = {0xAA, 0xBB};
    Bytes second = {0xCC};
    MemBuffer buf;
    buf.Load(first);
    buf.Load(second);  // replaces, does not append
    std::uint8_t v = 0;
    ASSERT_TRUE(buf.Read8(v));
    EXPECT_EQ(v, 0xCC);
    buf.Load(first);
    buf.Clear();
    EXPECT_EQ(buf.Available(), 0u);
}

TEST(ItemScope, ReadsStopAtTheScopeEndButNotBeforeTheBuffersEnd) {
    DiagCapture diag;
    Bytes bytes = {1, 2, 3, 4, 5, 6};
    MemBuffer buf;
    buf.Load(bytes);
    ItemScope all(buf, 6);
    ItemScope inner(all, 3);
    std::uint16_t v = 0;
    ASSERT_TRUE(inner.Read16(v));
    EXPECT_FALSE(inner.Read16(v));  // would cross into the enclosing item: fails quietly
    EXPECT_EQ(inner.Left(), 1u);
    // One byte of the inner item is left; passing it puts the shared buffer at byte 4, with three
    // to go.
    inner.SkipRest();
    EXPECT_EQ(buf.Available(), 3u);
    ItemScope beyond(all, 100);  // claims more than the enclosing item: cut at its end
    EXPECT_TRUE(beyond.Cut());
    EXPECT_EQ(beyond.Left(), 3u);
    EXPECT_TRUE(diag.Lines().empty());
    std::string text;
    // Only three bytes remain in the whole buffer, so this is not just a crossed scope end, which
    // fails quietly, and the buffer logs its two error lines.
    EXPECT_FALSE(beyond.ReadText(4, text, 64));  // past the buffer's end: the buffer reports it
    EXPECT_EQ(diag.Lines().size(), 2u);
}

TEST(ItemScope, ReadTextKeepsAtMostKeepBytesUpToTheFirstNul) {
    Bytes bytes = test::Cat({test::Text("1.2.3"), {0, 'x', 'y'}, test::Text("ABCDEFGH")});
    MemBuffer buf;
    buf.Load(bytes);
    ItemScope all(buf, bytes.size());
    std::string a, b;
    ASSERT_TRUE(all.ReadText(8, a, 64));
    // All 8 bytes are consumed although 3 are kept, or the buffer would not be empty at the end.
    // In the first text the NUL ends the value, and "xy" behind it is consumed but dropped.
    ASSERT_TRUE(all.ReadText(8, b, 3));
    EXPECT_EQ(a, "1.2.3");
    EXPECT_EQ(b, "ABC");
    EXPECT_EQ(buf.Available(), 0u);
}

}  // namespace
}  // namespace lt
