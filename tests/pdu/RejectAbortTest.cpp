/*
 * Feeds hand-written bytes to the A-ASSOCIATE-RJ and A-ABORT readers and checks the decoded
 * fields, including what they hold after a failed read. Each test loads a MemBuffer first and then
 * lets the PDU object read from it.
 */
#include "pdu/AAbortRQ.h"
#include "pdu/AAssociateRJ.h"

#include <gtest/gtest.h>

#include "pdu/PduBuilder.h"

namespace lt {
namespace {

using test::Bytes;

// Result, source and reason all differ, so reading them in the wrong order would show.
TEST(AAssociateRJ, ReadsResultSourceAndReason) {
    const Bytes pdu = {
        0x03, 0x00,              // PDU type 3, reserved
        0x00, 0x00, 0x00, 0x04,  // length 4
        0x00,                    // reserved
        0x02,                    // result: rejected (transient)
        0x03,                    // source: service provider (presentation)
        0x01,                    // reason: temporary congestion
    };
    MemBuffer buf;
    buf.Load(pdu);
    AAssociateRJ rj;
    ASSERT_TRUE(rj.Read(buf));
    EXPECT_EQ(rj.ItemType, 3);
    EXPECT_EQ(rj.Length, 4u);
    EXPECT_EQ(rj.Result, 2);
    EXPECT_EQ(rj.Source, 3);
    EXPECT_EQ(rj.Reason, 1);
}

TEST(AAbortRQ, ReadsSourceAndReasonWhateverTheLength) {
    const Bytes pdu = {
        0x07, 0x00,              // PDU type 7, reserved
        0x00, 0x00, 0x00, 0x09,  // length 9: not looked at
        0x00, 0x00,              // reserved
        0x02,                    // source: service provider
        0x06,                    // reason: invalid PDU parameter value
    };
    MemBuffer buf;
    buf.Load(pdu);
    AAbortRQ ab;
    ASSERT_TRUE(ab.Read(buf));
    // The stated 9 is kept as read, although only four bytes follow the header.
    EXPECT_EQ(ab.Length, 9u);
    EXPECT_EQ(ab.Source, 2);
    EXPECT_EQ(ab.Reason, 6);
}

TEST(AAssociateRJ, TruncatedPduKeepsTheInitialValuesOfWhatIsMissing) {
    const Bytes pdu = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02};
    // The longest prefix has 7 bytes and ends before the result at offset 7. Source and reason, at
    // offsets 8 and 9, are therefore never reached, and the values checked below are the ones the
    // objects start with.
    for (std::size_t n = 0; n < pdu.size(); ++n) {
        MemBuffer buf;
        buf.Load(std::span(pdu).first(n));
        AAssociateRJ rj;
        AAbortRQ ab;
        EXPECT_FALSE(rj.Read(buf));
        // Loaded again because the first read has used up the buffer.
        buf.Load(std::span(pdu).first(n));
        EXPECT_FALSE(ab.Read(buf));
        EXPECT_EQ(rj.Source, 3);
        EXPECT_EQ(rj.Reason, 1);
        EXPECT_EQ(ab.Reason, 1);
    }
}

}  // namespace
}  // namespace lt
