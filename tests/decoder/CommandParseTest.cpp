// The command parse reads plain command sets in one pass; whatever the bytes, it must give what
// reading the whole set with the data set reader gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "decoder/Builders.h"

namespace lt::test {
namespace {

using CmdInfo = DecoderProbe::CmdInfo;

// The command fields as the data set reader and its look-ups give them.
CmdInfo ReadWithDataSetReader(const Bytes& bytes) {
    // Filled field by field from look-ups in the parsed set. A field added to CmdInfo needs its
    // look-up here and its comparison in Comparer, or the tests will not notice a difference in
    // it.
    CmdInfo cmd;
    // An empty buffer leaves CmdInfo at its defaults. The cut of length 0 in the mutation test
    // holds Parse to the same.
    if (bytes.empty()) return cmd;
    BufData reader(bytes, false);
    DcmObj obj;
    ReadDataSet(reader, obj);
    cmd.sopClassUid = GetText(obj, 0x0000, 0x0002);
    // (0000,0002) wins when it holds text, and (0000,0003) is read when that one is absent or
    // empty. In the case "empty values" the first is empty, so the class comes from the second,
    // MrImage.
    if (cmd.sopClassUid.empty()) cmd.sopClassUid = GetText(obj, 0x0000, 0x0003);
    cmd.commandField = GetUS(obj, 0x0000, 0x0100);
    cmd.messageId = GetUS(obj, 0x0000, 0x0110);
    cmd.respondedId = GetUS(obj, 0x0000, 0x0120);
    cmd.moveDestination = GetText(obj, 0x0000, 0x0600);
    // Assigned just when the element is there, so that an absent one leaves CmdInfo's own default
    // instead of what GetUS gives for a missing tag.
    if (HasTag(obj, 0x0000, 0x0800)) cmd.dataSetType = GetUS(obj, 0x0000, 0x0800);
    if (const DcmTag* status = FindTag(obj, 0x0000, 0x0900)) {
        cmd.hasStatus = true;
        // Both the stated length and the bytes held must be 2, so a status whose value is cut off
        // counts as unreadable too. The 4-byte status made with UL(0xC000) takes the other branch
        // and gives statusLength 4.
        if (status->length == 2 && status->data.size() == 2) {
            cmd.status = GetUS(obj, 0x0000, 0x0900);
        } else {
            cmd.statusUnreadable = true;
            // An undefined length is reported as 0, not as the 0xFFFFFFFF that stands in the
            // header.
            cmd.statusLength = status->UndefinedLength() ? 0 : status->length;
        }
    }
    cmd.errorComment = GetText(obj, 0x0000, 0x0902);
    // Failed or warning counts alone give no text: the remaining or the completed count must be
    // present. With remaining 2 the text starts "remaining 2, completed ", without that element it
    // starts at "completed".
    if (HasTag(obj, 0x0000, 0x1021) || HasTag(obj, 0x0000, 0x1020)) {
        if (HasTag(obj, 0x0000, 0x1020)) cmd.subOpText = "remaining " + std::to_string(GetUS(obj, 0x0000, 0x1020)) + ", ";
        cmd.subOpText += "completed " + std::to_string(GetUS(obj, 0x0000, 0x1021)) + ", failed " +
                         std::to_string(GetUS(obj, 0x0000, 0x1022)) + ", warning " +
                         std::to_string(GetUS(obj, 0x0000, 0x1023));
    }
    return cmd;
}

// Puts the bytes straight into the command buffer of a new DirDec, past all PDU and TCP handling,
// and takes the result from its message. A new DirDec each time keeps the fields of one set from
// showing up in the next.
CmdInfo Parse(const Bytes& bytes) {
    DecoderProbe::DirDec r;
    r.buffers.cmdBuf = bytes;
    DecoderProbe::ParseCommand(r);
    return r.message.cmd;
}

// Counts a difference and reports the first few, so that a fault shows without a flood.
struct Comparer {
    int differences = 0;
    int compared = 0;
    void operator()(const Bytes& bytes, const std::string& what) {
        ++compared;
        const CmdInfo a = Parse(bytes);
        const CmdInfo b = ReadWithDataSetReader(bytes);
        const bool same = a.commandField == b.commandField && a.messageId == b.messageId &&
                          a.respondedId == b.respondedId && a.dataSetType == b.dataSetType &&
                          a.hasStatus == b.hasStatus && a.status == b.status &&
                          a.statusUnreadable == b.statusUnreadable && a.statusLength == b.statusLength &&
                          a.sopClassUid == b.sopClassUid && a.moveDestination == b.moveDestination &&
                          a.errorComment == b.errorComment && a.subOpText == b.subOpText;
        if (same) return;
        // The count goes on after the fifth report, so the tests' final check against 0 still sees
        // the full number. ADD_FAILURE does not stop the test.
        if (++differences <= 5) {
            // In each pair the left value is from Parse and the right one from the data set
            // reader. The status flags and value are printed without separators: a readable status
            // 0xA700 shows as 1042752, that is 1, 0 and 42752, then a comma and the length.
            ADD_FAILURE() << what << ": field " << a.commandField << "/" << b.commandField << ", id " << a.messageId
                          << "/" << b.messageId << ", responded " << a.respondedId << "/" << b.respondedId
                          << ", data set " << a.dataSetType << "/" << b.dataSetType << ", status " << a.hasStatus
                          << a.statusUnreadable << a.status << "," << a.statusLength << "/" << b.hasStatus
                          << b.statusUnreadable << b.status << "," << b.statusLength << ", class '" << a.sopClassUid
                          << "'/'" << b.sopClassUid << "', move '" << a.moveDestination << "'/'"
                          << b.moveDestination << "', comment '" << a.errorComment << "'/'" << b.errorComment
                          << "', sub-operations '" << a.subOpText << "'/'" << b.subOpText << "'";
        }
    }
};

// The command sets of every message in the fixture captures.
std::set<Bytes> FixtureCommands() {
    // A set, so that a command repeated across captures is tried once and the order does not
    // depend on how the directory is walked.
    std::set<Bytes> commands;
    const std::filesystem::path dir = LT_FIXTURE_DIR;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".pcap" && ext != ".pcapng") continue;
        // ReadFixture takes a name below the fixture directory, hence the relative path. Rows
        // without command bytes are skipped.
        for (const auto& row : ReadFixture(std::filesystem::relative(entry.path(), dir).string(), "")) {
            if (!row->cmdBytes.empty()) commands.insert(row->cmdBytes);
        }
    }
    return commands;
}

TEST(CommandParse, SameAsTheDataSetReaderOnFixtureCommands) {
    const std::set<Bytes> commands = FixtureCommands();
    // Without a minimum the comparison would pass on an empty set, having compared nothing.
    ASSERT_GE(commands.size(), 20u);
    Comparer compare;
    std::set<std::uint16_t> fields;
    for (const Bytes& cmd : commands) {
        compare(cmd, "fixture command");
        fields.insert(Parse(cmd).commandField);
    }
    // Requests and responses of echo, store, find, move and get, with and without sub-operations.
    for (std::uint16_t field : {0x0030, 0x8030, 0x0001, 0x8001, 0x0020, 0x8020, 0x0021, 0x8021, 0x0010, 0x8010})
        EXPECT_TRUE(fields.count(field)) << std::hex << field;
    EXPECT_EQ(compare.differences, 0);
}

// Every cut, and every byte replaced by values that make lengths huge or undefined, tags items
// or delimiters, values non-ASCII, escape sequences or NULs.
TEST(CommandParse, SameAsTheDataSetReaderOnMutatedCommands) {
    const std::set<Bytes> commands = FixtureCommands();
    Comparer compare;
    for (const Bytes& cmd : commands) {
        // Starts with no bytes at all and stops one short of the whole set. A command of 100 bytes
        // gives 100 cuts, at most 1000 changed bytes and one doubled set.
        for (std::size_t n = 0; n < cmd.size(); ++n) compare(Bytes(cmd.begin(), cmd.begin() + n), "cut");
        for (std::size_t i = 0; i < cmd.size(); ++i) {
            for (std::uint8_t v : {0x00, 0x01, 0x02, 0x1B, 0x20, 0x80, 0xC3, 0xE0, 0xFE, 0xFF}) {
                Bytes m = cmd;
                // Writing the value already there would only test the unchanged command again.
                if (m[i] == v) continue;
                m[i] = v;
                compare(m, "byte " + std::to_string(i) + " = " + std::to_string(v));
            }
        }
        // Every element a second time: the first one counts.
        compare(Cat({cmd, cmd}), "twice");
    }
    // Guards against passing with few or no fixture commands, as the size of the set is not
    // checked in this test.
    EXPECT_GT(compare.compared, 10000);
    EXPECT_EQ(compare.differences, 0);
}

TEST(CommandParse, SameAsTheDataSetReaderOnUnusualShapes) {
    // Headers in implicit VR little endian: tag group, tag element, then a 4-byte length, low byte
    // first. 00 00 00 09 is therefore (0000,0900), and FE FF 00 E0 is (FFFE,E000).
    const Bytes undefinedLength = {0x00, 0x00, 0x00, 0x09, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes item = {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes itemEnd = {0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00};
    const Bytes sequenceEnd = {0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    // Eight zero bytes have the shape of an element (0000,0000) with length 0.
    const Bytes padding(8, 0);
    const Bytes sequence = {0x08, 0x00, 0x15, 0x11, 0xFF, 0xFF, 0xFF, 0xFF};  // an SQ of undefined length
    // Differs from the 0x0000 status in rsp, so the result tells which of the two was taken.
    const Bytes nestedStatus = ElemImplicit(0x0000, 0x0900, US(0xA700));
    const Bytes rsp = StoreRsp(7, 0x0000, CtImage);
    const Bytes rq = StoreRq(3, CtImage, "1.2.3.4");
    // The second entry is used again below by its index, so new cases go after it. In
    // "sub-operations" the string gets its length, 6, because without it the text would end at the
    // NUL inside.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"status of undefined length", Cat({rsp, undefinedLength})},
        {"status inside a sequence first", Cat({sequence, item, nestedStatus, itemEnd, sequenceEnd, rsp})},
        {"sequence left open", Cat({sequence, item, nestedStatus, rsp})},
        {"delimiters at the top", Cat({itemEnd, sequenceEnd, rsp})},
        {"defined-length item", Cat({ElemImplicit(0xFFFE, 0xE000, nestedStatus), rsp})},
        {"padding ends the set", Cat({rq, padding, nestedStatus})},
        {"padding first", Cat({padding, rq})},
        {"group 2 element", Cat({ElemImplicit(0x0002, 0x0010, UidValue(ImplicitLE)), rq})},
        {"status of 4 bytes", Command(ElemImplicit(0x0000, 0x0900, UL(0xC000)))},
        {"data set type of 1 byte", Command(ElemImplicit(0x0000, 0x0800, Bytes{1}))},
        {"empty values", Command(Cat({ElemImplicit(0x0000, 0x0002, {}), ElemImplicit(0x0000, 0x0003, UidValue(MrImage)),
                                      ElemImplicit(0x0000, 0x0900, {}), ElemImplicit(0x0000, 0x1021, {})}))},
        {"sub-operations", Command(Cat({ElemImplicit(0x0000, 0x1020, US(2)), ElemImplicit(0x0000, 0x1022, US(1)),
                                        ElemImplicit(0x0000, 0x0902, Str("  \x1B$B text \xE9  ")),
                                        ElemImplicit(0x0000, 0x0600, Str(std::string("DEST\0X", 6)))}))},
        {"length past the end", Cat({rq, Bytes{0x00, 0x00, 0x00, 0x09, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}})},
        {"header cut short", Cat({rq, Bytes{0x00, 0x00, 0x00, 0x09, 0x02}})},
    };
    Comparer compare;
    for (const auto& c : cases) compare(c.bytes, c.what);
    EXPECT_EQ(compare.differences, 0);
    // The first top-level Status counts, not the one in the sequence before it.
    const CmdInfo nested = Parse(cases[1].bytes);
    // Checked against fixed values, since the comparison above would also pass if both readers
    // wrongly took 0xA700 from the sequence.
    EXPECT_TRUE(nested.hasStatus);
    EXPECT_EQ(nested.status, 0x0000);
}

}  // namespace
}  // namespace lt::test
