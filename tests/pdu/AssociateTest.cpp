/*
 * Sends association request and accept PDUs through a MemBuffer into the Read methods of
 * AAssociateRQ and AAssociateAC, then checks the fields left in the record. Apart from one PDU
 * written out byte by byte, Rq and Ac compose the input by putting the fixed part in front of a
 * list of items. Where logged lines matter, a DiagCapture is created before the read. The cases
 * cover item order, absent and unknown items, overlong texts and credentials that must not be
 * kept.
 */
#include "pdu/AAssociate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdu/PduBuilder.h"

namespace lt {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes either record type. The buffer ends with this call, and a PDU built in the argument ends
// with the caller's statement, so a record must own whatever the tests look at afterwards.
template <typename Record>
bool ReadPdu(Record& record, const Bytes& pdu) {
    MemBuffer buf;
    buf.Load(pdu);
    return record.Read(buf);
}

// Reduces the transfer syntaxes to their UID texts in the order read, so that ElementsAre can
// compare them.
std::vector<std::string> TsUids(const PresentationContext& pc) {
    std::vector<std::string> out;
    for (const UIDitem& ts : pc.TrnSyntax) out.push_back(ts.UID);
    return out;
}

// A minimal A-ASSOCIATE-RQ, field by field.
const Bytes MinimalRq = {
    0x01, 0x00,                    // PDU type 1, reserved
    0x00, 0x00, 0x00, 0x9B,        // PDU length 155
    0x00, 0x01, 0x00, 0x00,        // protocol version 1, reserved
    'S', 'C', 'P', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // called AE
    'S', 'C', 'U', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // calling AE
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved (32 bytes)
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x10, 0x00, 0x00, 0x15,        // application context item, length 21
    '1', '.', '2', '.', '8', '4', '0', '.', '1', '0', '0', '0', '8', '.', '3', '.', '1', '.', '1', '.', '1',
    0x20, 0x00, 0x00, 0x2E,        // presentation context item, length 46
    0x01, 0x00, 0x00, 0x00,        // ID 1, three reserved bytes
    0x30, 0x00, 0x00, 0x11,        // abstract syntax, length 17
    '1', '.', '2', '.', '8', '4', '0', '.', '1', '0', '0', '0', '8', '.', '1', '.', '1',
    0x40, 0x00, 0x00, 0x11,        // transfer syntax, length 17
    '1', '.', '2', '.', '8', '4', '0', '.', '1', '0', '0', '0', '8', '.', '1', '.', '2',
    0x50, 0x00, 0x00, 0x08,        // user information item, length 8
    0x51, 0x00, 0x00, 0x04,        // maximum length sub-item, length 4
    0x00, 0x00, 0x40, 0x00,        // 16384
};

TEST(AAssociateRQ, ReadsEveryFieldOfAWellFormedRequest) {
    DiagCapture diag;
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, MinimalRq));
    EXPECT_EQ(rq.ItemType, 1);
    EXPECT_EQ(rq.Length, 155u);
    // Fixed fields 2 + 2 + 16 + 16 + 32 = 68, application context 25, presentation context 50 and
    // user information 12 add up to 155; the 6 bytes of type, reserved byte and length are not
    // counted.
    EXPECT_EQ(rq.ProtocolVersion, 1);
    // AE titles keep their padding: all 16 characters are stored, trailing spaces included.
    EXPECT_EQ(rq.CalledApTitle, "SCP             ");
    EXPECT_EQ(rq.CallingApTitle, "SCU             ");
    EXPECT_EQ(rq.AppContext.UID, AppCtx);
    ASSERT_EQ(rq.PresContexts.size(), 1u);
    EXPECT_EQ(rq.PresContexts[0].PresentationContextID, 1);
    EXPECT_EQ(rq.PresContexts[0].AbsSyntax.UID, Verification);
    EXPECT_THAT(TsUids(rq.PresContexts[0]), ElementsAre(ImplicitLE));
    // Size() counts the 4-byte item header as well: 46 + 4 here, and 8 + 4 for the user
    // information below.
    EXPECT_EQ(rq.PresContexts[0].Size(), 50u);
    EXPECT_EQ(rq.UserInfo.MaxSubLength.MaximumLength, 16384u);
    EXPECT_EQ(rq.UserInfo.Size(), 12u);
    EXPECT_THAT(diag.Lines(), IsEmpty());
}

// Puts the fixed part in front of the items and wraps both as PDU type 1; tests that are not about
// AE titles leave them at the defaults.
Bytes Rq(const Bytes& items, std::string_view called = "SCP", std::string_view calling = "SCU") {
    return Pdu(1, Cat({AssocFixed(called, calling), items}));
}

Bytes Ac(const Bytes& items) { return Pdu(2, Cat({AssocFixed("SCP", "SCU"), items})); }

TEST(AAssociateRQ, ItemsInAnyOrderAndTheLastRoleSelectionWins) {
    Bytes ui = Item(0x50, Cat({Role(CtImage, 1, 0), Uid(0x55, "NAME"), Role(MrImage, 0, 1), Uid(0x52, "1.2.3"),
                               MaxLen(0)}));
    AAssociateRQ rq;
    // The user information comes first and the application context stands between the two
    // presentation contexts, so a reader tied to the usual order would fail.
    ASSERT_TRUE(ReadPdu(rq, Rq(Cat({ui, Pc(3, CtImage, {ExplicitLE, ImplicitLE}), Uid(0x10, AppCtx),
                                   Pc(1, Verification, {ImplicitLE})}))));
    ASSERT_EQ(rq.PresContexts.size(), 2u);
    // Contexts stay in the order of arrival, 3 before 1, and are not sorted by ID.
    EXPECT_EQ(rq.PresContexts[0].PresentationContextID, 3);
    EXPECT_THAT(TsUids(rq.PresContexts[0]), ElementsAre(ExplicitLE, ImplicitLE));
    EXPECT_EQ(rq.PresContexts[1].PresentationContextID, 1);
    // Each role selection overwrites this single field, so the last one stays, while the list
    // below keeps both in order.
    EXPECT_EQ(rq.UserInfo.SCPSCURole.SOPClassUID, MrImage);
    EXPECT_EQ(rq.UserInfo.SCPSCURole.SCPRole, 1);
    ASSERT_EQ(rq.UserInfo.SCPSCURoles.size(), 2u);
    EXPECT_EQ(rq.UserInfo.SCPSCURoles[0].SOPClassUID, CtImage);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, "1.2.3");
    EXPECT_EQ(rq.UserInfo.ImpVersion.UID, "NAME");
}

TEST(AAssociateRQ, WithoutUserInformationKeepsTheInitialValues) {
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, Rq(Cat({Uid(0x10, AppCtx), Pc(1, Verification, {ImplicitLE})}))));
    // A peer may also send 0, for no limit, so this value alone does not tell whether the sub-item
    // was there.
    EXPECT_EQ(rq.UserInfo.MaxSubLength.MaximumLength, 0u);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, "");
    EXPECT_EQ(rq.UserInfo.ImpVersion.UID, "");
    EXPECT_EQ(rq.UserInfo.UserIdentity.Length, 0);
    // 1 is the DICOM default when no asynchronous window is negotiated; 0 would mean unlimited.
    EXPECT_EQ(rq.UserInfo.AsyncOpWindow.MaxOperationsInvoked, 1);
}

TEST(AAssociateRQ, AeTitlesEndAtTheFirstNul) {
    Bytes pdu = Rq(Uid(0x10, AppCtx), "AB", "CD");
    // The title starts at byte 10, after the 6-byte PDU header and 4 bytes of version and
    // reserved. The padding behind the NUL goes with it, while the calling title has no NUL and
    // keeps its spaces.
    pdu[12] = 0;  // third byte of the called AE title
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, pdu));
    EXPECT_EQ(rq.CalledApTitle, "AB");
    EXPECT_EQ(rq.CallingApTitle, "CD              ");
}

// UIDs and names longer than 64 bytes: the whole declared length is consumed, the first 64
// characters kept, and the fields after them are read from the right place.
TEST(AAssociateRQ, LongUidsAreCutTo64AndConsumedWhole) {
    const std::string longUid = "1.2." + std::string(96, '7');  // 100 bytes
    const std::string first64 = longUid.substr(0, 64);
    // Each 100-byte text has something behind it. A reader that stopped after 64 bytes would take
    // the other 36 for the next field, and "bob" at the end would not be found.
    Bytes ui = Item(0x50, Cat({MaxLen(32768), Uid(0x52, longUid), Role(longUid, 1, 1), Uid(0x55, longUid),
                               UserId(1, "bob", "")}));
    DiagCapture diag;
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, Rq(Cat({Uid(0x10, longUid), Pc(1, longUid, {longUid, ExplicitLE}),
                                   Pc(3, CtImage, {ImplicitLE}), ui}))));
    EXPECT_THAT(diag.Lines(), IsEmpty());
    EXPECT_EQ(rq.AppContext.UID, first64);
    ASSERT_EQ(rq.PresContexts.size(), 2u);
    EXPECT_EQ(rq.PresContexts[0].AbsSyntax.UID, first64);
    // Length stays as declared, so it can be larger than the text that was kept.
    EXPECT_EQ(rq.PresContexts[0].AbsSyntax.Length, 100);
    EXPECT_THAT(TsUids(rq.PresContexts[0]), ElementsAre(first64, ExplicitLE));
    EXPECT_EQ(rq.PresContexts[1].AbsSyntax.UID, CtImage);
    EXPECT_EQ(rq.UserInfo.MaxSubLength.MaximumLength, 32768u);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, first64);
    EXPECT_EQ(rq.UserInfo.SCPSCURole.SOPClassUID, first64);
    EXPECT_EQ(rq.UserInfo.SCPSCURole.SCURole, 1);
    EXPECT_EQ(rq.UserInfo.SCPSCURole.SCPRole, 1);
    EXPECT_EQ(rq.UserInfo.ImpVersion.UID, first64);
    EXPECT_EQ(rq.UserInfo.UserIdentity.PrimaryField, "bob");
}

TEST(UserInformation, UnknownSubItemsAreSkippedAndLaterOnesStillRead) {
    // SOP class extended negotiation (0x56), then common extended negotiation (0x57, not
    // kept) in front of the user identity.
    Bytes ext = Item(0x56, Cat({Be16(unsigned(CtImage.size())), Text(CtImage), {2, 0, 3, 0, 0, 0}}));
    Bytes common = Item(0x57, Cat({Be16(3), Text("1.2"), Be16(0)}));
    Bytes ui = Item(0x50, Cat({MaxLen(16384), ext, common, UserId(2, "alice", "hunter2"), Uid(0x52, "1.9")}));
    DiagCapture diag;
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, Rq(Cat({Uid(0x10, AppCtx), Pc(1, CtImage, {ImplicitLE}), ui}))));
    // The single warning is for 0x57; 0x56 is known and stored. An unknown sub-item is stepped
    // over by its length and does not fail the read, unlike an unknown item directly in the PDU.
    EXPECT_THAT(diag.Lines(), ElementsAre("WARNING, UserInformation::Read Unknown Packet"));
    ASSERT_EQ(rq.UserInfo.SOPClassExtNegs.size(), 1u);
    EXPECT_EQ(rq.UserInfo.SOPClassExtNegs[0].SOPClassUID, CtImage);
    EXPECT_THAT(rq.UserInfo.SOPClassExtNegs[0].ServiceClassAppInfo, ElementsAre(2, 0, 3, 0, 0, 0));
    EXPECT_EQ(rq.UserInfo.UserIdentity.UserIdentityType, 2);
    EXPECT_EQ(rq.UserInfo.UserIdentity.PositiveResponseRequested, 1);
    EXPECT_EQ(rq.UserInfo.UserIdentity.PrimaryField, "alice");
    // Type 2 is a user name with a passcode; of the passcode only the length is checked here.
    EXPECT_EQ(rq.UserInfo.UserIdentity.SecondaryFieldLength, 7);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, "1.9");
}

// In DICOM, types 3 to 5 are Kerberos tickets, SAML assertions and JSON web tokens. Their bytes
// are consumed but not stored, and the length, 12 for "ticket-bytes", remains. An empty field with
// a nonzero length therefore means withheld, not absent.
TEST(UserInformation, CredentialsOtherThanAUserNameAreNotKept) {
    for (std::uint8_t type : {3, 4, 5}) {
        AAssociateRQ rq;
        // User information alone is enough for a successful read; Read does not insist on the
        // other items.
        ASSERT_TRUE(ReadPdu(rq, Rq(Item(0x50, UserId(type, "ticket-bytes", "")))));
        EXPECT_EQ(rq.UserInfo.UserIdentity.UserIdentityType, type);
        EXPECT_EQ(rq.UserInfo.UserIdentity.PrimaryFieldLength, 12);
        EXPECT_EQ(rq.UserInfo.UserIdentity.PrimaryField, "");
    }
    AAssociateAC ac;
    ASSERT_TRUE(ReadPdu(ac, Ac(Item(0x50, Item(0x59, Cat({Be16(5), Text("token")}))))));
    // Two bytes of response length and five of token make a sub-item length of 7.
    EXPECT_EQ(ac.UserInfo.UserIdentityResponse.Length, 7);
    EXPECT_EQ(ac.UserInfo.UserIdentityResponse.ServerResponseLength, 5);
}

TEST(UserInformation, AsyncWindowIsRead) {
    AAssociateRQ rq;
    ASSERT_TRUE(ReadPdu(rq, Rq(Item(0x50, Item(0x53, Cat({Be16(5), Be16(0)}))))));
    EXPECT_EQ(rq.UserInfo.AsyncOpWindow.MaxOperationsInvoked, 5);
    // In DICOM 0 means unlimited, so it has to be stored as sent and not taken for a missing
    // value.
    EXPECT_EQ(rq.UserInfo.AsyncOpWindow.MaxOperationsPerformed, 0);
}

TEST(AAssociateRQ, UnknownItemStopsTheReadWithAWarning) {
    DiagCapture diag;
    AAssociateRQ rq;
    // Reading ends at item 0x33, so the presentation context behind it is not reached, while the
    // application context before it stays. A record whose Read returned false can thus be partly
    // filled.
    EXPECT_FALSE(ReadPdu(rq, Rq(Cat({Uid(0x10, AppCtx), Item(0x33, Bytes(4, 0)), Pc(1, CtImage, {ImplicitLE})}))));
    EXPECT_THAT(diag.Lines(), ElementsAre("WARNING, AAssociateRQ::Read Unknown Packet",
                                          "WARNING, AAssociateRQ::Read Count=-1"));
    EXPECT_EQ(rq.AppContext.UID, AppCtx);
    EXPECT_THAT(rq.PresContexts, IsEmpty());
}

TEST(AAssociateAC, ReadsAcceptedAndRejectedContexts) {
    DiagCapture diag;
    AAssociateAC ac;
    ASSERT_TRUE(ReadPdu(ac, Ac(Cat({Uid(0x10, AppCtx), Pca(1, 0, ExplicitLE), Pca(3, 3, ImplicitLE),
                                   Item(0x50, Cat({MaxLen(65536), Uid(0x52, "1.2.3.4")}))}))));
    EXPECT_THAT(diag.Lines(), IsEmpty());
    EXPECT_EQ(ac.ItemType, 2);
    ASSERT_EQ(ac.PresContexts.size(), 2u);
    EXPECT_EQ(ac.PresContexts[0].PresentationContextID, 1);
    // 0 is acceptance and 3 an abstract syntax that is not supported. The transfer syntax of the
    // rejected context is still read, although DICOM gives it no meaning there.
    EXPECT_EQ(ac.PresContexts[0].Result, 0);
    EXPECT_EQ(ac.PresContexts[0].TrnSyntax.UID, ExplicitLE);
    // Item header 4, ID, result and reserved bytes 4, sub-item header 4 and a UID of 19 characters
    // make 31.
    EXPECT_EQ(ac.PresContexts[0].Size(), 31u);
    EXPECT_EQ(ac.PresContexts[1].Result, 3);
    EXPECT_EQ(ac.PresContexts[1].TrnSyntax.UID, ImplicitLE);
    // 65536 does not fit into 16 bits, so the whole 32-bit field must be read.
    EXPECT_EQ(ac.UserInfo.MaxSubLength.MaximumLength, 65536u);
    EXPECT_EQ(ac.UserInfo.ImpClass.UID, "1.2.3.4");
}

TEST(AAssociateAC, UnknownItemSkipsTheRestQuietly) {
    DiagCapture diag;
    AAssociateAC ac;
    // As with a request, Read returns false and keeps what came before the unknown item, but an
    // accept logs nothing, so the return value is the only sign.
    EXPECT_FALSE(ReadPdu(ac, Ac(Cat({Pca(1, 0, ExplicitLE), Item(0x60, Bytes(3, 0)), Pca(3, 0, ExplicitLE)}))));
    EXPECT_THAT(diag.Lines(), IsEmpty());
    EXPECT_EQ(ac.PresContexts.size(), 1u);
}

}  // namespace
}  // namespace lt
