// PDUs that are truncated, oversized or nonsense: reads end cleanly, inside the buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "pdu/AAbortRQ.h"
#include "pdu/AAssociate.h"
#include "pdu/AAssociateRJ.h"
#include "pdu/PduBuilder.h"

namespace lt {
namespace {

using namespace test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps items into a request whose length fields are all true. The tests then overwrite single
// length bytes, so each one has exactly the damage it is about.
Bytes Rq(const Bytes& items) { return Pdu(1, Cat({AssocFixed("SCP", "SCU"), items})); }

// A request with many kinds of user information sub-item, so truncation and corruption reach many
// of the sub-item readers.
Bytes GoodRq() {
    Bytes ui = Item(0x50, Cat({MaxLen(16384), Uid(0x52, "1.2.3.4"), Item(0x53, Cat({Be16(2), Be16(2)})),
                               Role(CtImage, 1, 1), Uid(0x55, "NAME"), UserId(2, "user", "pass"),
                               Item(0x56, Cat({Be16(3), Text("1.2"), {1}}))}));
    return Rq(Cat({Uid(0x10, AppCtx), Pc(1, CtImage, {ExplicitLE, ImplicitLE}), Pc(3, Verification, {ImplicitLE}), ui}));
}

// One accepted context and one with result 3, plus a user identity response (0x59).
Bytes GoodAc() {
    Bytes ui = Item(0x50, Cat({MaxLen(16384), Uid(0x52, "1.2.3.4"), Item(0x59, Cat({Be16(2), Text("ok")}))}));
    return Pdu(2, Cat({AssocFixed("SCP", "SCU"), Uid(0x10, AppCtx), Pca(1, 0, ExplicitLE), Pca(3, 3, ImplicitLE), ui}));
}

Bytes Fixture(const std::string& name) {
    std::ifstream in(std::string(LT_FIXTURE_DIR) + "/pdu/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads the bytes as the PDU their type byte names; returns the read's result.
bool ReadAny(std::span<const std::uint8_t> bytes) {
    // Besides returning the result, this checks limits that hold for any input, so the tests with
    // damaged bytes can use it without knowing what should be read.
    MemBuffer buf;
    buf.Load(bytes);
    // Empty input counts as type 0 and so goes to the A-ABORT reader, as does every type other
    // than 1, 2 and 3.
    std::uint8_t type = bytes.empty() ? 0 : bytes[0];
    bool ok = false;
    if (type == 1) {
        AAssociateRQ rq;
        ok = rq.Read(buf);
        // A context takes at least 8 bytes, a 4-byte item header and 4 bytes of its own, so a PDU
        // of 80 bytes can't yield more than 10. A reader that adds entries without consuming input
        // would break this.
        EXPECT_LE(rq.PresContexts.size(), bytes.size() / 8);
        for (const PresentationContext& pc : rq.PresContexts) {
            // Each transfer syntax needs at least its 4-byte item header.
            EXPECT_LE(pc.TrnSyntax.size(), bytes.size() / 4);
            // 64 characters is the longest UID that DICOM allows.
            EXPECT_LE(pc.AbsSyntax.UID.size(), 64u);
        }
    } else if (type == 2) {
        AAssociateAC ac;
        ok = ac.Read(buf);
        EXPECT_LE(ac.PresContexts.size(), bytes.size() / 8);
    } else if (type == 3) {
        AAssociateRJ rj;
        ok = rj.Read(buf);
    } else {
        AAbortRQ ab;
        ok = ab.Read(buf);
    }
    return ok;
}

TEST(Malformed, EveryTruncatedPrefixFailsCleanly) {
    std::vector<Bytes> good = {GoodRq(), GoodAc()};
    for (const char* name : {"echo-rq.bin", "echo-ac.bin", "negotiation-rq.bin", "negotiation-ac.bin",
                             "reject-rj.bin", "abort-abort.bin"}) {
        good.push_back(Fixture(name));
        // A missing fixture reads as an empty vector, and the prefix loop would then have nothing
        // to try. Six bytes is the PDU header alone.
        ASSERT_GT(good.back().size(), 6u) << name;
    }
    for (const Bytes& pdu : good) {
        // The whole PDU has to read first; otherwise the failures of its prefixes would prove
        // nothing.
        ASSERT_TRUE(ReadAny(pdu));
        // Runs from the empty prefix to the one that lacks only the last byte.
        for (std::size_t n = 0; n < pdu.size(); ++n) {
            SCOPED_TRACE(n);
            // Copied so that AddressSanitizer sees a read past the prefix.
            Bytes prefix(pdu.begin(), pdu.begin() + std::ptrdiff_t(n));
            EXPECT_FALSE(ReadAny(prefix));
        }
    }
}

TEST(Malformed, HugePduLengthReadsWhatIsThereAndWarns) {
    Bytes pdu = Rq(Cat({Uid(0x10, AppCtx), Pc(1, CtImage, {ImplicitLE})}));
    // Bytes 2 to 5 hold the PDU length, high byte first.
    pdu[2] = 0xFF, pdu[3] = 0xFF, pdu[4] = 0xFF, pdu[5] = 0xF0;  // length 0xFFFFFFF0
    DiagCapture diag;
    AAssociateRQ rq;
    MemBuffer buf;
    buf.Load(pdu);
    EXPECT_FALSE(rq.Read(buf));
    EXPECT_EQ(rq.Length, 0xFFFFFFF0u);
    EXPECT_EQ(rq.AppContext.UID, AppCtx);
    ASSERT_EQ(rq.PresContexts.size(), 1u);
    EXPECT_EQ(rq.PresContexts[0].AbsSyntax.UID, CtImage);
    // What the claimed length leaves after the items that are there: 68 bytes of fixed part, 25
    // for the application context (4 + 21) and 58 for the presentation context (4 + 4 + 29 + 21),
    // which gives 4294967129. The LL suffix makes the 64-bit arithmetic explicit.
    const std::int64_t left = 0xFFFFFFF0LL - 68 - 25 - 58;
    EXPECT_THAT(diag.Lines(), ElementsAre("ERROR, Buffer::ReadBlock, Error from ReadBinary()",
                                          "ERROR, Buffer::Read, failed ReadBlock",
                                          "WARNING, AAssociateRQ::Read Count=" + std::to_string(left)));
}

TEST(Malformed, PduLengthShorterThanTheFixedPart) {
    Bytes pdu = Rq({});
    // The true length is 68, so its upper three bytes are zero and changing the last one is
    // enough. The 68 bytes are still present, and the count ends at 10 - 68 = -58, so it has to be
    // signed.
    pdu[5] = 10;  // length 10 < 68
    DiagCapture diag;
    AAssociateRQ rq;
    MemBuffer buf;
    buf.Load(pdu);
    EXPECT_FALSE(rq.Read(buf));
    EXPECT_THAT(diag.Lines(), ElementsAre("WARNING, AAssociateRQ::Read Count=-58"));
}

// A presentation context that claims far more than the PDU holds ends at the PDU's end and
// keeps the transfer syntaxes that are there: no run of empty ones.
TEST(Malformed, ContextClaimingMoreThanThePduYieldsNoEmptyTransferSyntaxes) {
    Bytes pc = Pc(1, CtImage, {ImplicitLE});
    // Bytes 2 and 3 of an item are its length. The patch comes before Rq wraps the item, so the
    // PDU's own length stays true.
    pc[2] = 0xFF, pc[3] = 0xFF;  // context length 65535
    DiagCapture diag;
    AAssociateRQ rq;
    MemBuffer buf;
    Bytes pdu = Rq(pc);
    buf.Load(pdu);
    EXPECT_FALSE(rq.Read(buf));
    ASSERT_EQ(rq.PresContexts.size(), 1u);
    EXPECT_EQ(rq.PresContexts[0].AbsSyntax.UID, CtImage);
    ASSERT_EQ(rq.PresContexts[0].TrnSyntax.size(), 1u);
    EXPECT_EQ(rq.PresContexts[0].TrnSyntax[0].UID, ImplicitLE);
    // The count starts at 65535 and loses 4 bytes of context fields, 4 + 25 for the abstract
    // syntax and 4 + 17 for the transfer syntax, which leaves 65481. Contains is used because
    // other lines may be logged as well.
    EXPECT_THAT(diag.Lines(), Contains("WARNING, PresentationContext::Read Count=" +
                                       std::to_string(65535 - 8 - CtImage.size() - 4 - ImplicitLE.size())));
}

// A sub-item that claims more than its enclosing item is cut at that item's end, so the items
// after the enclosing one are still read from their real start.
TEST(Malformed, SubItemClaimingMoreThanItsItemDoesNotShiftTheNextItem) {
    Bytes badTs = Item(0x40, Text(ImplicitLE));
    // The low byte of a length that is really 17. The enclosing item is built afterwards from the
    // actual bytes, so only the sub-item's claim is wrong.
    badTs[3] = 200;  // claims 200 bytes
    Bytes pc1 = Item(0x20, Cat({{1, 0, 0, 0}, Uid(0x30, CtImage), badTs}));
    Bytes badImp = Uid(0x52, "1.2.3");
    badImp[3] = 100;
    Bytes ui = Item(0x50, Cat({MaxLen(4096), badImp}));
    DiagCapture diag;
    AAssociateRQ rq;
    MemBuffer buf;
    // The intact context comes last on purpose: it is found only if both damaged items before it
    // end at their own true length.
    Bytes pdu = Rq(Cat({pc1, ui, Pc(3, MrImage, {ExplicitLE})}));
    buf.Load(pdu);
    EXPECT_TRUE(rq.Read(buf));  // the items themselves fill the PDU exactly
    ASSERT_EQ(rq.PresContexts.size(), 2u);
    // The cut transfer syntax is dropped, not kept with part of its text.
    EXPECT_THAT(rq.PresContexts[0].TrnSyntax, IsEmpty());
    EXPECT_EQ(rq.PresContexts[1].PresentationContextID, 3);
    EXPECT_EQ(rq.PresContexts[1].AbsSyntax.UID, MrImage);
    EXPECT_EQ(rq.UserInfo.MaxSubLength.MaximumLength, 4096u);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, "");
    // The dropped sub-item counts as unread, header included: 17 + 4 = 21 bytes in the context and
    // 5 + 4 = 9 in the user information.
    EXPECT_THAT(diag.Lines(), ElementsAre("WARNING, PresentationContext::Read Count=" + std::to_string(ImplicitLE.size() + 4),
                                          "WARNING, UserInformation::Read Count=" + std::to_string(5 + 4)));
}

TEST(Malformed, UserIdentityFieldLengthsBeyondTheSubItem) {
    Bytes uid = UserId(2, "user", "pass");
    // Offsets 0 to 3 are the sub-item header, 4 the identity type, 5 the response flag, and 6 and
    // 7 the primary field length.
    uid[6] = 0xFF, uid[7] = 0xFF;  // primary field length 65535
    AAssociateRQ rq;
    MemBuffer buf;
    // The maximum length and the context after the bad sub-item show that the reader goes on at
    // the end given by the sub-item's own length, not by the field inside it.
    Bytes pdu = Rq(Cat({Item(0x50, Cat({uid, MaxLen(1234)})), Pc(1, CtImage, {ImplicitLE})}));
    buf.Load(pdu);
    EXPECT_TRUE(rq.Read(buf));
    EXPECT_EQ(rq.UserInfo.UserIdentity.Length, 0);  // not kept
    EXPECT_EQ(rq.UserInfo.MaxSubLength.MaximumLength, 1234u);
    EXPECT_EQ(rq.PresContexts.size(), 1u);
}

// Random corruption of good PDUs: whatever the bytes, the reads end inside the buffer.
TEST(Malformed, RandomlyCorruptedPdusNeverReadOutsideTheBuffer) {
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(20261220);
    const std::vector<Bytes> good = {GoodRq(), GoodAc(), Fixture("negotiation-rq.bin"), Fixture("negotiation-ac.bin")};
    for (int round = 0; round < 3000; ++round) {
        // Takes a fresh copy of the good PDUs in turn, 750 rounds for each of the four, so damage
        // doesn't build up.
        Bytes pdu = good[std::size_t(round) % good.size()];
        int flips = 1 + int(rng() % 8);
        // The type byte can be hit too, which sends the bytes of one PDU kind to the reader of
        // another.
        for (int i = 0; i < flips; ++i) pdu[rng() % pdu.size()] = std::uint8_t(rng());
        // Cuts off less than a quarter: 100 bytes lose 0 to 24, so 76 to 100 remain.
        pdu.resize(pdu.size() - rng() % (pdu.size() / 4));
        // The result is ignored because damaged bytes may still form a readable PDU. What counts
        // is that the limits in ReadAny hold and that a memory checker finds nothing.
        ReadAny(pdu);
    }
}

}  // namespace
}  // namespace lt
