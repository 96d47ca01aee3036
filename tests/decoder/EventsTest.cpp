// The decoder's event sink over real captures: associations with their contexts, messages with
// their command facts and every data set byte, each start matched by its end. The data sets of
// the stores must be the bytes of the images the captures sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"
#include "decoder/Builders.h"
#include "decoder/DecoderEvents.h"

namespace lt::test {
namespace {

// The defaulted == compares members one by one, so a test can check a whole vector of contexts,
// order included, with one EXPECT_EQ. Tests and the recorder fill it by position, so the order of
// the fields matters.
struct Context {
    int id;
    std::string abstractSyntax;
    int result;
    std::string transferSyntax;
    bool operator==(const Context&) const = default;
};

// One association as the events told it. Until ended is true, outcome is only its initial value.
struct Assoc {
    int conn = 0;
    std::string calling, called;
    std::vector<Context> contexts;
    bool ended = false;
    AssociationOutcome outcome = AssociationOutcome::Cut;
};

// One message, built up between its start and its end. As with Assoc, outcome and reason count
// only once ended is set.
struct Msg {
    int conn = 0;
    int side = 0;
    std::uint16_t field = 0;
    std::uint16_t id = 0;
    std::uint16_t respondedId = 0;
    std::string sopClass, sopInstance;
    int pcId = 0;
    bool hasDataSet = false;
    // The fragments joined in the order they came. Its size is also the offset the next fragment
    // must have.
    Bytes data;
    bool ended = false;
    MessageOutcome outcome = MessageOutcome::Complete;
    std::string reason;
};

// Records the events and every breach of their order.
struct Recorder : DecoderEvents {
    std::vector<Assoc> assocs;
    std::vector<Msg> msgs;
    // An index rather than a pointer, since msgs reallocates as it grows. An entry lives from the
    // start to the end of its message, and each direction of a connection has its own, so both
    // sides may be sending at once.
    std::map<std::pair<int, int>, std::size_t> open;  // (connection, side) -> message
    // Collected here rather than asserted in the callbacks, so that a test compares the list with
    // an empty one and a failure prints every text.
    std::vector<std::string> faults;

    // The syntaxes are turned into strings of their own, so the record does not depend on how long
    // the facts passed in live.
    void AssociationEstablished(const TcpConn& c, double, const AssociationFacts& a) override {
        Assoc x;
        x.conn = c.id;
        x.calling = a.callingAe;
        x.called = a.calledAe;
        for (const ContextFacts& pc : a.contexts)
            x.contexts.push_back({pc.id, std::string(pc.abstractSyntax), pc.result, std::string(pc.transferSyntax)});
        assocs.push_back(std::move(x));
    }
    // A second start on the same side is a fault but is still recorded. The open entry then moves
    // to the new message, and the older one stays not ended.
    void MessageStarted(const TcpConn& c, int side, double, const MessageFacts& m) override {
        if (open.count({c.id, side})) faults.push_back("a message started while another was open");
        Msg x;
        x.conn = c.id;
        x.side = side;
        x.field = m.commandField;
        x.id = m.messageId;
        x.respondedId = m.respondedId;
        x.sopClass = m.sopClassUid;
        x.sopInstance = m.sopInstanceUid;
        x.pcId = m.presentationContextId;
        x.hasDataSet = m.hasDataSet;
        // Taken before the push_back, so the size is the index the message is about to get.
        open[{c.id, side}] = msgs.size();
        msgs.push_back(std::move(x));
    }
    // Finds the open message of this side and appends the bytes. Apart from bytes with no open
    // message, which are dropped, a faulty fragment is noted and appended all the same.
    void DataSetBytes(const TcpConn& c, int side, const DataSetFragment& f) override {
        const auto it = open.find({c.id, side});
        if (it == open.end()) return faults.push_back("data set bytes outside a message");
        Msg& m = msgs[it->second];
        if (!m.hasDataSet) faults.push_back("data set bytes of a message without one");
        // Offsets count from the start of the data set: after fragments of 100 and 50 bytes the
        // next one must say 150. A smaller offset means an overlap, a larger one a hole.
        if (f.offset != m.data.size()) faults.push_back("a fragment not at the end of the ones before");
        if (f.restored || f.afterGap) faults.push_back("captured bytes marked otherwise");
        m.data.insert(m.data.end(), f.bytes.begin(), f.bytes.end());
    }
    // Removing the open entry is what makes later bytes, or a second end on this side, show up as
    // faults.
    void MessageEnded(const TcpConn& c, int side, MessageOutcome outcome, std::string_view reason) override {
        const auto it = open.find({c.id, side});
        if (it == open.end()) return faults.push_back("a message ended that had not started");
        Msg& m = msgs[it->second];
        m.ended = true;
        m.outcome = outcome;
        m.reason = reason;
        open.erase(it);
    }
    // Ends the first association of the connection that is still running. Ended ones are passed
    // over, so a second end without a new association falls through to the fault.
    void AssociationEnded(const TcpConn& c, double, AssociationOutcome outcome) override {
        for (Assoc& a : assocs) {
            if (a.conn != c.id || a.ended) continue;
            a.ended = true;
            a.outcome = outcome;
            return;
        }
        faults.push_back("an association ended that was not established");
    }
};

struct Read {
    Recorder events;
    std::vector<std::unique_ptr<MsgRow>> rows;
};

// Runs one capture through a decoder of its own and returns the events beside the rows, so the two
// can be compared. The result is declared before the decoder, so the recorder outlives the decoder
// that was given its address.
Read ReadWithEvents(const std::string& name) {
    Read out;
    DicomDecoder decoder;
    decoder.SetPortFilter("104,11112");
    decoder.SetEvents(&out.events);
    {
        TrackerFeed feed(decoder);
        FrameReader frames(feed);
        const std::string error = frames.ReadFile(std::string(LT_FIXTURE_DIR) + "/" + name, [] { return false; });
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(error, "") << name;
    }
    {
        // The hold covers just this check and is given up at the end of the block, before the rows
        // are taken. The time passed is the decoder's own last one, not the clock's.
        TcpTracker::Hold guard(decoder);
        decoder.NoAnswerCheck(decoder.lastTime);
    }
    decoder.TakeRows(out.rows);
    return out;
}

// The made-up images the captures send, by SOP Instance UID: their data sets, after the meta
// information of the file.
const std::map<std::string, Bytes>& Images() {
    // Built at the first call and kept for the whole run, so the script runs once. If a step
    // before the loop fails, the map stays empty and there is no second try.
    static const std::map<std::string, Bytes> images = [] {
        std::map<std::string, Bytes> found;
        // A writable array, since mkdtemp replaces the six X in place with the name it chose.
        char dir[] = "/tmp/lt-events-XXXXXX";
        if (mkdtemp(dir) == nullptr) return found;
        const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) +
                                    "/tools/fixtures/make_datasets.py " + dir + " >/dev/null";
        if (std::system(command.c_str()) != 0) return found;
        for (const char* name : {"ct-doe", "ct-doe-2", "ct-doe-3", "mr-mustermann", "sc-rossi", "ct-large-nakamura"}) {
            const std::string path = std::string(dir) + "/" + name + ".dcm";
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being read as a
            // function declaration.
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Deleted as soon as it is read, because rmdir below needs an empty directory.
            std::remove(path.c_str());
            // Explicit VR little endian group 0002 elements from offset 132 on.
            std::size_t at = 132;
            std::string instance;
            // Eight bytes are needed for the tag, the VR and a short length. The loop stops at the
            // first element of another group, which leaves at on the first byte of the data set.
            while (at + 8 <= file.size() && file[at] == 0x02 && file[at + 1] == 0x00) {
                const std::uint16_t element = static_cast<std::uint16_t>(file[at + 2] | file[at + 3] << 8);
                const std::string vr(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                     file.begin() + static_cast<std::ptrdiff_t>(at + 6));
                // The short form: four bytes of tag, two of VR and two of length.
                std::size_t header = 8;
                std::size_t length = file[at + 6] | file[at + 7] << 8;
                // These VRs use the long form, with two reserved bytes and then a four-byte
                // length, twelve bytes in all. An OB element with a value of two bytes thus takes
                // 14.
                if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT") {
                    header = 12;
                    // The top byte is widened before the shift, since shifting it by 24 as an int
                    // could reach the sign bit.
                    length = file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 |
                             static_cast<std::size_t>(file[at + 11]) << 24;
                }
                // Element (0002,0003) holds the SOP Instance UID. UIDs are padded to an even
                // length, so the padding is taken off to make the key equal to the UID a message
                // names.
                if (element == 0x0003) {
                    instance.assign(file.begin() + static_cast<std::ptrdiff_t>(at + header),
                                    file.begin() + static_cast<std::ptrdiff_t>(at + header + length));
                    while (!instance.empty() && (instance.back() == '\0' || instance.back() == ' ')) instance.pop_back();
                }
                at += header + length;
            }
            found[instance] = Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
        }
        rmdir(dir);
        return found;
    }();
    return images;
}

constexpr const char* ExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char* ScImage = "1.2.840.10008.5.1.4.1.1.7";

// Faults, every message and association ended, the stores' data sets the images' bytes, and
// each DIMSE row's data set length the bytes its message delivered.
void ExpectConsistent(const Read& r) {
    // Compared with an empty vector rather than tested with empty(), so that a failure lists the
    // faults.
    EXPECT_EQ(r.events.faults, std::vector<std::string>{});
    EXPECT_TRUE(r.events.open.empty());
    // The messages that must have a row, in the order they started. The DIMSE rows are expected in
    // this same order, which lets the loop below pair them by position.
    std::vector<const Msg*> withRows;
    for (const Msg& m : r.events.msgs) {
        if (m.outcome != MessageOutcome::Lost) withRows.push_back(&m);
        // Only complete C-STORE requests (0x0001) must equal a whole image. A store that was cut
        // short holds just a part of one.
        if (m.field != 0x0001 || m.outcome != MessageOutcome::Complete) continue;
        const auto image = Images().find(m.sopInstance);
        ASSERT_NE(image, Images().end()) << m.sopInstance;
        EXPECT_TRUE(m.data == image->second) << m.sopInstance << ": " << m.data.size() << " bytes";
    }
    std::size_t k = 0;
    for (const auto& row : r.rows) {
        // Rows about the association or the connection have no message and do not move k.
        if (row->event != EventKind::DimseRequest && row->event != EventKind::DimseResponse) continue;
        // Stops before reading past the end when there are more DIMSE rows than messages. The
        // opposite case, a message without a row, is caught by the last check on k.
        ASSERT_LT(k, withRows.size());
        const Msg& m = *withRows[k++];
        EXPECT_EQ(row->commandField, m.field);
        EXPECT_EQ(row->dataSetLength, m.data.size()) << "row " << row->cols[ColNum] << " " << row->cols[ColCommand];
        EXPECT_EQ(row->incomplete, m.outcome == MessageOutcome::Incomplete);
    }
    EXPECT_EQ(k, withRows.size());
}

TEST(DecoderEvents, StoresCarryTheImagesBytesAndTheirContexts) {
    ASSERT_EQ(Images().size(), 6u) << "make_datasets.py did not run";
    {
        const Read r = ReadWithEvents("store-three-images.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.assocs.size(), 1u);
        const Assoc& a = r.events.assocs[0];
        EXPECT_EQ(a.calling, "LT_CT_SCANNER");
        EXPECT_EQ(a.called, "LT_ARCHIVE");
        // Each SOP class is offered twice, once for each transfer syntax, under the odd ids 1 to
        // 11. Result 0 means accepted.
        const std::vector<Context> contexts = {
            {1, CtImage, 0, ExplicitLE}, {3, CtImage, 0, ExplicitBE}, {5, MrImage, 0, ExplicitLE},
            {7, MrImage, 0, ExplicitBE}, {9, ScImage, 0, ExplicitLE}, {11, ScImage, 0, ExplicitBE},
        };
        EXPECT_EQ(a.contexts, contexts);
        EXPECT_TRUE(a.ended);
        EXPECT_EQ(a.outcome, AssociationOutcome::Released);
        ASSERT_EQ(r.events.msgs.size(), 6u);
        // The little endian contexts of CT, MR and secondary capture, which the three stores use
        // in that order.
        const int pcs[] = {1, 5, 9};
        // Requests and responses alternate, so store i is at 2i and its response at 2i + 1; the
        // last pair is 4 and 5. Message IDs count from 1.
        for (int i = 0; i < 3; ++i) {
            const Msg& rq = r.events.msgs[2 * i];
            const Msg& rsp = r.events.msgs[2 * i + 1];
            EXPECT_EQ(rq.field, 0x0001);
            EXPECT_EQ(rq.id, i + 1);
            EXPECT_EQ(rq.pcId, pcs[i]);
            EXPECT_TRUE(rq.hasDataSet);
            EXPECT_EQ(rq.side, 0);
            // A response has the command field of its request with the top bit set: 0x0001 becomes
            // 0x8001.
            EXPECT_EQ(rsp.field, 0x8001);
            EXPECT_EQ(rsp.respondedId, i + 1);
            EXPECT_EQ(rsp.sopInstance, rq.sopInstance);
            EXPECT_FALSE(rsp.hasDataSet);
            EXPECT_EQ(rsp.outcome, MessageOutcome::Complete);
        }
        EXPECT_EQ(r.events.msgs[0].sopInstance, "1.2.826.0.1.3680043.9.7431.9.3.1.1.1");
    }
    {
        const Read r = ReadWithEvents("store-large.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.msgs.size(), 2u);
        EXPECT_EQ(r.events.msgs[0].data.size(), 524'892u);
        ASSERT_EQ(r.events.assocs.size(), 1u);
        EXPECT_EQ(r.events.assocs[0].contexts, (std::vector<Context>{{1, CtImage, 0, ExplicitLE}, {3, CtImage, 0, ExplicitBE}}));
    }
}

TEST(DecoderEvents, QueriesAndRetrievesOnTheirAssociations) {
    {
        const Read r = ReadWithEvents("find.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.assocs.size(), 2u);
        for (const Assoc& a : r.events.assocs) {
            EXPECT_EQ(a.calling, "LT_WORKSTATION");
            EXPECT_EQ(a.contexts.size(), 1u);
            EXPECT_EQ(a.outcome, AssociationOutcome::Released);
        }
        // Each of the two queries has four matches, which makes eight. Responses without a data
        // set are not counted.
        int pendingWithData = 0;
        for (const Msg& m : r.events.msgs)
            if (m.field == 0x8020 && m.hasDataSet && !m.data.empty()) ++pendingWithData;
        EXPECT_EQ(pendingWithData, 8);
    }
    {
        // The sub-association's three stores carry DOE^JANE's three images.
        const Read r = ReadWithEvents("move.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.assocs.size(), 2u);
        EXPECT_EQ(r.events.assocs[1].calling, "LT_PACS");
        EXPECT_EQ(r.events.assocs[1].contexts.size(), 120u);
        int stores = 0;
        // Adds 1 for each message that meets both conditions, as a bool converts to 0 or 1.
        for (const Msg& m : r.events.msgs) stores += m.field == 0x0001 && m.data.size() == 8'786;
        EXPECT_EQ(stores, 3);
    }
    {
        // The store of a C-GET comes from the server.
        const Read r = ReadWithEvents("get.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.assocs.size(), 1u);
        EXPECT_EQ(r.events.assocs[0].contexts.size(), 121u);
        int stores = 0;
        // Side 1 is the acceptor, so a store sent by the client would not be counted.
        for (const Msg& m : r.events.msgs) stores += m.field == 0x0001 && m.side == 1 && m.data.size() == 8'784;
        EXPECT_EQ(stores, 1);
    }
}

TEST(DecoderEvents, CutMessagesAndAssociationsEndAsSuch) {
    {
        const Read r = ReadWithEvents("assoc-abort-during.pcap");
        ExpectConsistent(r);
        ASSERT_EQ(r.events.assocs.size(), 1u);
        EXPECT_EQ(r.events.assocs[0].outcome, AssociationOutcome::Aborted);
        ASSERT_EQ(r.events.msgs.size(), 1u);
        const Msg& m = r.events.msgs[0];
        EXPECT_EQ(m.outcome, MessageOutcome::Incomplete);
        EXPECT_EQ(m.reason, "the association ended in the middle");
        // What arrived is the start of the image's data set.
        const Bytes& image = Images().at(m.sopInstance);
        ASSERT_GT(m.data.size(), 50'000u);
        // Also keeps std::equal in bounds, since it reads as many bytes from the image as the
        // message holds.
        ASSERT_LT(m.data.size(), image.size());
        EXPECT_TRUE(std::equal(m.data.begin(), m.data.end(), image.begin()));
    }
    {
        // Joined in the middle: no association, the cut data set is no message, the later
        // stores are whole.
        const Read r = ReadWithEvents("mid-transfer.pcap");
        ExpectConsistent(r);
        EXPECT_TRUE(r.events.assocs.empty());
        // A lone response, then two pairs of store and response, so the stores are at 1 and 3.
        ASSERT_EQ(r.events.msgs.size(), 5u);
        EXPECT_EQ(r.events.msgs[0].field, 0x8001);
        EXPECT_EQ(r.events.msgs[1].data.size(), 8'786u);
        EXPECT_EQ(r.events.msgs[3].data.size(), 8'786u);
    }
}

// Beyond what a row keeps (1 MiB) every byte still reaches the sink; a gap ends the message as
// lost, without a row, and the association is cut when the connection closes.
TEST(DecoderEvents, EveryByteOfALargeDataSetThenALostOne) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    Recorder events;
    decoder.SetEvents(&events);
    Wire wire(decoder);
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
    Bytes big(3 * 1024 * 1024 + 17);
    // The product repeats every 256 bytes and the quotient shifts it slowly: byte 0 is 0 while
    // byte 256 is 1793 modulo 256, which is 1. A block that was moved or sent twice therefore
    // shows in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    wire.Send(0, Message(1, StoreRq(1, CtImage, "1.2.3.4"), &big), 8000);
    // In the control byte, 1 marks a command and 2 the last fragment. This is a whole command,
    // followed by a data set fragment that is not the last (0), then a hole, then the last
    // fragment (2).
    wire.Send(0, PData(1, 1 | 2, StoreRq(2, CtImage, "1.2.3.5")));
    wire.Send(0, PData(1, 0, Bytes(5000, 0x11)));
    wire.Lose(0, 1000);
    wire.Send(0, PData(1, 2, Bytes(100, 0x22)));
    wire.Close();
    std::vector<std::unique_ptr<MsgRow>> rows;
    decoder.TakeRows(rows);

    EXPECT_EQ(events.faults, std::vector<std::string>{});
    ASSERT_EQ(events.msgs.size(), 2u);
    EXPECT_EQ(events.msgs[0].sopInstance, "1.2.3.4");
    EXPECT_EQ(events.msgs[0].outcome, MessageOutcome::Complete);
    EXPECT_TRUE(events.msgs[0].data == big) << events.msgs[0].data.size();
    EXPECT_EQ(events.msgs[1].outcome, MessageOutcome::Lost);
    // Only what came before the gap is delivered; the 100 bytes of 0x22 after it are not.
    EXPECT_EQ(events.msgs[1].data, Bytes(5000, 0x11));
    int storeRows = 0;
    // The second store started a message but must add no row, so only the first one counts.
    for (const auto& row : rows) storeRows += row->event == EventKind::DimseRequest;
    EXPECT_EQ(storeRows, 1);
    ASSERT_EQ(events.assocs.size(), 1u);
    EXPECT_EQ(events.assocs[0].outcome, AssociationOutcome::Cut);
}

}  // namespace
}  // namespace lt::test
