// Association PDUs recorded from dcmtk peers (tools/make-pdu-samples.sh) must read to what
// dcmtk's own debug log printed for them: the acceptor's log for the A-ASSOCIATE-RQ it
// parsed, the requestor's log for the A-ASSOCIATE-AC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "pdu/AAbortRQ.h"
#include "pdu/AAssociate.h"
#include "pdu/AAssociateRJ.h"
#include "pdu/PduBuilder.h"

namespace lt {
namespace {

using test::Bytes;
using ::testing::IsEmpty;

// LT_FIXTURE_DIR must be a string literal defined by the build, without a trailing slash. Every
// sample and log of this test file is looked up through here, under its pdu folder.
std::string FixturePath(const std::string& name) { return std::string(LT_FIXTURE_DIR) + "/pdu/" + name; }

Bytes ReadBin(const std::string& name) {
    // Binary mode keeps the recorded bytes as they are. A file that can't be opened gives an empty
    // vector and no error here, so it shows up later, when the PDU read on it is asserted.
    std::ifstream in(FixturePath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The dcmtk names that occur in the sample logs.
std::string DcmtkUid(const std::string& text) {
    // Keys keep the leading '=' that marks a name in the log, so the log text can be looked up as
    // it stands.
    static const std::map<std::string, std::string> names = {
        {"=LittleEndianImplicit", "1.2.840.10008.1.2"},
        {"=LittleEndianExplicit", "1.2.840.10008.1.2.1"},
        {"=BigEndianExplicit", "1.2.840.10008.1.2.2"},
        {"=JPEGLossless:Non-hierarchical-1stOrderPrediction", "1.2.840.10008.1.2.4.70"},
        {"=VerificationSOPClass", "1.2.840.10008.1.1"},
        {"=CTImageStorage", "1.2.840.10008.5.1.4.1.1.2"},
        {"=MRImageStorage", "1.2.840.10008.5.1.4.1.1.4"},
        {"=UltrasoundImageStorage", "1.2.840.10008.5.1.4.1.1.6.1"},
    };
    // Text without '=' is already a UID and passes through unchanged: "1.2.3" gives "1.2.3".
    if (text.empty() || text[0] != '=') return text;
    auto it = names.find(text);
    // An unknown name fails the test but still returns the text, so the comparison that follows
    // shows it too. When a new sample brings in another name, add it to the table.
    EXPECT_NE(it, names.end()) << "name missing from the test's table: " << text;
    return it == names.end() ? text : it->second;
}

// Strips spaces only, not tabs or carriage returns. For "  ab " the first non-space is at 2 and
// the last at 3, so substr(2, 2) gives "ab". Empty or all-space text has no first non-space and
// gives "".
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    std::size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// What dcmtk printed between "BEGIN A-ASSOCIATE-xx" and "END A-ASSOCIATE-xx".
struct DcmtkAssoc {
    // One presentation context. The same struct serves both logs: the request check compares the
    // proposed members, the accept check the accepted ones together with state.
    struct Context {
        int id = 0;
        std::string state;  // "Proposed", "Accepted", "Abstract Syntax Not Supported", ...
        std::string abstractSyntax;
        std::string proposedRole, acceptedRole;
        std::vector<std::string> proposedTs;
        std::string acceptedTs;
    };
    // One extended negotiation entry: the SOP class UID, then its application info bytes in log
    // order.
    struct ExtNeg {
        std::string uid;
        std::vector<std::uint8_t> info;
    };
    // Holds the unindented lines only; a key that comes twice keeps its last value. Reading a
    // missing key with [] adds an empty string, so a field absent from the log compares as "".
    std::map<std::string, std::string> fields;  // "Calling Application Name" -> "WORKSTATION1"
    std::vector<Context> contexts;
    std::vector<ExtNeg> requestedExt, acceptedExt;
    // Stays 0 when the block has no "Authentication mode" line, which CheckRequest takes to mean
    // that no user identity was sent.
    int userIdentityMode = 0;
    std::string userName, password, positiveResponse;
};

// Walks the log line by line and collects the first block of the given PDU. Three pieces of state
// carry meaning from one line to the next: whether the block has begun, whether a list of proposed
// transfer syntaxes is open, and which extended negotiation list is being filled.
DcmtkAssoc ParseLog(const std::string& logName, const std::string& pdu) {
    std::ifstream in(FixturePath(logName));
    DcmtkAssoc a;
    bool inside = false, inProposedTs = false;
    std::vector<DcmtkAssoc::ExtNeg>* ext = nullptr;
    for (std::string line; std::getline(in, line);) {
        // Only debug lines count. Removing the three-character prefix leaves dcmtk's own
        // indentation at the start of the line, which is what tells nested lines from top-level
        // ones below.
        if (line.rfind("D: ", 0) != 0) continue;
        line.erase(0, 3);
        if (line.find("BEGIN " + pdu) != std::string::npos) inside = true;
        if (!inside) continue;
        // Stops at the first END, so a later block of the same kind in the log is ignored.
        if (line.find("END " + pdu) != std::string::npos) break;
        std::string t = Trim(line);
        // The split is at the first colon, so a value may itself hold colons. A line without one
        // becomes a key with an empty value.
        std::size_t colon = t.find(':');
        std::string key = colon == std::string::npos ? t : t.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : Trim(t.substr(colon + 1));
        // Tests the untrimmed line, because t has lost its indentation. Any unindented line closes
        // both open lists, so later nested lines can't be added to the wrong one.
        if (line.rfind("  ", 0) != 0) {  // a top-level field
            inProposedTs = false;
            ext = nullptr;
            a.fields[key] = value;
            if (key == "Requested Extended Negotiation") ext = &a.requestedExt;
            if (key == "Accepted Extended Negotiation") ext = &a.acceptedExt;
            continue;
        }
        if (key == "Context ID") {
            DcmtkAssoc::Context c;
            // For a value like "1 (Proposed)", stoi reads 1 and stops at the space. The text after
            // '(' is "Proposed)", and pop_back drops the bracket. The value has to end with that
            // bracket.
            c.id = std::stoi(value);
            c.state = value.substr(value.find('(') + 1);
            c.state.pop_back();
            a.contexts.push_back(c);
            inProposedTs = false;
        } else if (key == "Abstract Syntax") {
            // This and the other per-context branches write to the last context, so a "Context ID"
            // line must have come before them.
            a.contexts.back().abstractSyntax = DcmtkUid(value);
        } else if (key == "Proposed SCP/SCU Role") {
            a.contexts.back().proposedRole = value;
        } else if (key == "Accepted SCP/SCU Role") {
            a.contexts.back().acceptedRole = value;
        } else if (key == "Proposed Transfer Syntax(es)") {
            inProposedTs = true;
        } else if (key == "Accepted Transfer Syntax") {
            a.contexts.back().acceptedTs = DcmtkUid(value);
        } else if (inProposedTs) {
            // Takes the whole line rather than key: the JPEGLossless name contains a colon and
            // would be cut at it. The branch stands after the named keys, so a line such as the
            // accepted role isn't mistaken for a transfer syntax.
            a.contexts.back().proposedTs.push_back(DcmtkUid(t));
        } else if (t.rfind("Authentication mode ", 0) == 0) {
            // "Authentication mode " is 20 characters long, so the number starts at position 20;
            // stoi ignores what follows the digits.
            a.userIdentityMode = std::stoi(t.substr(20));
        } else if (key == "Username" || key == "Password") {
            (key == "Username" ? a.userName : a.password) = value.substr(1, value.size() - 2);
        } else if (key == "Positive Response requested") {
            a.positiveResponse = value;
        } else if (ext && t[0] == '=') {
            // Takes the UID between the brackets: in "=X (1.2)" they are at 3 and 7, so substr(4,
            // 3) gives "1.2". The entry starts with no info bytes; the '[' lines fill it.
            ext->push_back({t.substr(t.find('(') + 1, t.find(')') - t.find('(') - 1), {}});
        } else if (ext && t[0] == '[') {
            // For "[0x01, 0x02]" the '[' is dropped and the rest split at the commas. The first
            // four characters of each trimmed part, "0x01" and "0x02", leave the closing bracket
            // out, and stoi accepts the 0x prefix in base 16. The bytes go to the last entry, so
            // its '=' line must come first.
            std::istringstream hex(t.substr(1));
            for (std::string byte; std::getline(hex, byte, ',');)
                ext->back().info.push_back(std::uint8_t(std::stoi(Trim(byte).substr(0, 4), nullptr, 16)));
        }
    }
    // Without this, a missing log or a wrong PDU name would only show as a row of puzzling
    // mismatches against empty values.
    EXPECT_TRUE(inside) << logName << " has no " << pdu << " block";
    return a;
}

// The PDU pads AE titles with spaces to 16 bytes, while ParseLog has trimmed the log's values, so
// the PDU side is trimmed before comparing.
std::string TrimAe(const std::string& ae) { return Trim(ae); }

// The role selection bits that dcmtk's role text stands for; "Default" means no sub-item.
void ExpectRole(const std::vector<SCPSCURole>& roles, const std::string& uid, const std::string& text) {
    const SCPSCURole* found = nullptr;
    // If a SOP class has several role items, the last one is used.
    for (const SCPSCURole& r : roles)
        if (r.SOPClassUID == uid) found = &r;
    if (text == "Default") {
        // An explicit item with SCU 1 and SCP 0 is accepted as well, since it states the same
        // roles as the default.
        EXPECT_TRUE(found == nullptr || (found->SCURole == 1 && found->SCPRole == 0)) << uid;
        return;
    }
    // A failed ASSERT leaves this helper only; the caller goes on with its next context.
    ASSERT_NE(found, nullptr) << uid << " " << text;
    // The conditional applies to the whole || expression. "SCP" expects SCU 0 and SCP 1, "SCP/SCU"
    // expects 1 for both, and an unknown text expects 0 for both.
    EXPECT_EQ(found->SCURole, text == "SCU" || text == "SCP/SCU" ? 1 : 0) << uid;
    EXPECT_EQ(found->SCPRole, text == "SCP" || text == "SCP/SCU" ? 1 : 0) << uid;
}

void ExpectExtNegs(const std::vector<SOPClassExtNeg>& got, const std::vector<DcmtkAssoc::ExtNeg>& want) {
    // Equal sizes are required before the loop, which indexes both lists with the same i. Entries
    // are compared in order.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].SOPClassUID, want[i].uid);
        EXPECT_EQ(got[i].ServiceClassAppInfo, want[i].info);
    }
}

// Compares a recorded request, field by field, with what the acceptor logged for it. In that log
// "Their" means the requestor, so those fields match the request's own user information.
void CheckRequest(const std::string& scenario) {
    SCOPED_TRACE(scenario);
    DcmtkAssoc log = ParseLog(scenario + "-scp.log", "A-ASSOCIATE-RQ");
    Bytes pdu = ReadBin(scenario + "-rq.bin");
    // Must exist before the read, or lines logged during it would be missed. A well-formed sample
    // has to be read without a single diagnostic line.
    test::DiagCapture diag;
    MemBuffer buf;
    buf.Load(pdu);
    AAssociateRQ rq;
    ASSERT_TRUE(rq.Read(buf));
    EXPECT_THAT(diag.Lines(), IsEmpty());
    EXPECT_EQ(TrimAe(rq.CallingApTitle), log.fields["Calling Application Name"]);
    EXPECT_EQ(TrimAe(rq.CalledApTitle), log.fields["Called Application Name"]);
    EXPECT_EQ(rq.AppContext.UID, log.fields["Application Context Name"]);
    // The log holds text, so the number is turned into text rather than the log value parsed.
    EXPECT_EQ(std::to_string(rq.UserInfo.MaxSubLength.MaximumLength), log.fields["Their Max PDU Receive Size"]);
    EXPECT_EQ(rq.UserInfo.ImpClass.UID, log.fields["Their Implementation Class UID"]);
    EXPECT_EQ(rq.UserInfo.ImpVersion.UID, log.fields["Their Implementation Version Name"]);
    ASSERT_EQ(rq.PresContexts.size(), log.contexts.size());
    for (std::size_t i = 0; i < log.contexts.size(); ++i) {
        const PresentationContext& pc = rq.PresContexts[i];
        const DcmtkAssoc::Context& want = log.contexts[i];
        EXPECT_EQ(pc.PresentationContextID, want.id);
        EXPECT_EQ(pc.AbsSyntax.UID, want.abstractSyntax);
        std::vector<std::string> ts;
        for (const UIDitem& t : pc.TrnSyntax) ts.push_back(t.UID);
        EXPECT_EQ(ts, want.proposedTs) << "context " << want.id;
        // The log prints the role with each context, but the PDU keeps roles per SOP class in the
        // user information. Contexts that share an abstract syntax are therefore checked against
        // the same item.
        ExpectRole(rq.UserInfo.SCPSCURoles, want.abstractSyntax, want.proposedRole);
    }
    ExpectExtNegs(rq.UserInfo.SOPClassExtNegs, log.requestedExt);
    const UserIdent& user = rq.UserInfo.UserIdentity;
    if (log.userIdentityMode == 0) {
        EXPECT_EQ(user.Length, 0);
    } else {
        EXPECT_EQ(user.UserIdentityType, log.userIdentityMode);
        EXPECT_EQ(user.PrimaryField, log.userName);
        EXPECT_EQ(user.PositiveResponseRequested, log.positiveResponse == "Yes" ? 1 : 0);
        // Only the password's length is compared, and the next check makes sure that its text
        // hasn't ended up in the primary field.
        EXPECT_EQ(user.SecondaryFieldLength, log.password.size());
        EXPECT_EQ(user.PrimaryField.find(log.password), std::string::npos);
    }
}

// Turns the state text of the log into the result code of an answered context. An unknown state
// fails the test and gives -1, which lies outside the codes 0 to 4.
int ResultCode(const std::string& state) {
    static const std::map<std::string, int> codes = {
        {"Accepted", 0}, {"User Rejection", 1}, {"Provider Rejection", 2},
        {"Abstract Syntax Not Supported", 3}, {"Transfer Syntaxes Not Supported", 4}};
    auto it = codes.find(state);
    EXPECT_NE(it, codes.end()) << state;
    return it == codes.end() ? -1 : it->second;
}

// The counterpart of CheckRequest, using the requestor's log, where "Their" means the acceptor.
void CheckAccept(const std::string& scenario) {
    SCOPED_TRACE(scenario);
    DcmtkAssoc log = ParseLog(scenario + "-scu.log", "A-ASSOCIATE-AC");
    Bytes pdu = ReadBin(scenario + "-ac.bin");
    test::DiagCapture diag;
    MemBuffer buf;
    buf.Load(pdu);
    AAssociateAC ac;
    ASSERT_TRUE(ac.Read(buf));
    EXPECT_THAT(diag.Lines(), IsEmpty());
    EXPECT_EQ(TrimAe(ac.CallingApTitle), log.fields["Calling Application Name"]);
    EXPECT_EQ(TrimAe(ac.CalledApTitle), log.fields["Called Application Name"]);
    EXPECT_EQ(ac.AppContext.UID, log.fields["Application Context Name"]);
    EXPECT_EQ(std::to_string(ac.UserInfo.MaxSubLength.MaximumLength), log.fields["Their Max PDU Receive Size"]);
    EXPECT_EQ(ac.UserInfo.ImpClass.UID, log.fields["Their Implementation Class UID"]);
    EXPECT_EQ(ac.UserInfo.ImpVersion.UID, log.fields["Their Implementation Version Name"]);
    ASSERT_EQ(ac.PresContexts.size(), log.contexts.size());
    for (std::size_t i = 0; i < log.contexts.size(); ++i) {
        const PresentationContextAccept& pc = ac.PresContexts[i];
        const DcmtkAssoc::Context& want = log.contexts[i];
        EXPECT_EQ(pc.PresentationContextID, want.id);
        EXPECT_EQ(pc.Result, ResultCode(want.state)) << "context " << want.id;
        // The transfer syntax of a rejected context carries no meaning, so it is compared only for
        // result 0.
        if (pc.Result == 0) {
            EXPECT_EQ(pc.TrnSyntax.UID, want.acceptedTs);
        }
        // An answered context doesn't carry its abstract syntax, so the SOP class for the role
        // lookup comes from the log.
        ExpectRole(ac.UserInfo.SCPSCURoles, want.abstractSyntax, want.acceptedRole);
    }
    ExpectExtNegs(ac.UserInfo.SOPClassExtNegs, log.acceptedExt);
    EXPECT_EQ(ac.UserInfo.UserIdentityResponse.Length, 0);  // dcmtk printed "none"
    EXPECT_EQ(log.fields["User Identity Negotiation Response"], "none");
}

TEST(DcmtkSamples, RequestsReadAsDcmtkParsedThem) {
    // A rejected association still has a request that the acceptor parsed, so "reject" belongs
    // here. It is absent from the accept test because its answer is an A-ASSOCIATE-RJ.
    for (const char* scenario : {"echo", "negotiation", "reject", "abort"}) CheckRequest(scenario);
}

TEST(DcmtkSamples, AcceptsReadAsDcmtkParsedThem) {
    for (const char* scenario : {"echo", "negotiation", "abort"}) CheckAccept(scenario);
}

TEST(DcmtkSamples, NegotiationSampleHoldsWhatItWasMadeFor) {
    // Guards the sample itself: a regenerated fixture must still show these cases.
    DcmtkAssoc rq = ParseLog("negotiation-scp.log", "A-ASSOCIATE-RQ");
    // The proposals come from the acceptor's log and the results from the requestor's, so both
    // logs of the scenario are needed.
    DcmtkAssoc ac = ParseLog("negotiation-scu.log", "A-ASSOCIATE-AC");
    EXPECT_EQ(rq.contexts.size(), 5u);
    EXPECT_EQ(rq.requestedExt.size(), 1u);
    EXPECT_EQ(rq.userIdentityMode, 2);
    std::vector<std::string> states;
    for (const auto& c : ac.contexts) states.push_back(c.state);
    // ElementsAre also checks the order. As result codes the five contexts are 0, 4, 3, 4, 0, so
    // both an unknown abstract syntax and unusable transfer syntaxes stay covered.
    EXPECT_THAT(states, ::testing::ElementsAre("Accepted", "Transfer Syntaxes Not Supported",
                                               "Abstract Syntax Not Supported", "Transfer Syntaxes Not Supported",
                                               "Accepted"));
}

TEST(DcmtkSamples, RejectAndAbort) {
    // reject-scu.log: "Result: Rejected Permanent, Source: Service User", "Reason: No Reason".
    Bytes rjBytes = ReadBin("reject-rj.bin");
    // The buffer is used for both PDUs; the second Load has to replace the first content and start
    // reading from its beginning.
    MemBuffer buf;
    buf.Load(rjBytes);
    AAssociateRJ rj;
    ASSERT_TRUE(rj.Read(buf));
    EXPECT_EQ(rj.Result, 1);
    EXPECT_EQ(rj.Source, 1);
    EXPECT_EQ(rj.Reason, 1);
    // echoscu --abort: an A-ABORT from the service user (source 0), reason not significant (0).
    Bytes abBytes = ReadBin("abort-abort.bin");
    buf.Load(abBytes);
    AAbortRQ ab;
    ASSERT_TRUE(ab.Read(buf));
    EXPECT_EQ(ab.Length, 4u);
    EXPECT_EQ(ab.Source, 0);
    EXPECT_EQ(ab.Reason, 0);
}

}  // namespace
}  // namespace lt
