// Captures that start inside an association, made by cutting real captures at many points (inside
// the A-ASSOCIATE-AC, inside a command set, anywhere in the traffic): every message after the cut
// gives the row the whole capture gives it, but for the line that says its transfer syntax was
// guessed, and no row shows identifiers the whole capture does not.
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "decoder/Builders.h"
#include "dataset/SyntaxGuess.h"
#include "decoder/Details.h"

namespace lt::test {
namespace {

constexpr const char* GuessedLine = "Transfer syntax guessed from the data: the association was not captured.";

// A classic pcap file of Ethernet frames carrying IPv4 and TCP, as the fixtures are.
struct Pcap {
    Bytes header;
    struct Record {
        Bytes head;  // the 16-byte record header
        Bytes frame;
        std::size_t payloadAt = 0;  // offset of the TCP payload in frame; 0 when none
        std::size_t payloadLength = 0;
    };
    std::vector<Record> records;
};

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
void SetLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void SetBe(std::uint8_t* p, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

Pcap ReadPcap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcap p;
    EXPECT_GE(all.size(), 24u);
    EXPECT_EQ(Le32(all.data()), 0xA1B2C3D4u) << path;
    EXPECT_EQ(Le32(all.data() + 20), 1u) << path;  // Ethernet
    p.header.assign(all.begin(), all.begin() + 24);
    std::size_t at = 24;
    while (at + 16 <= all.size()) {
        Pcap::Record r;
        r.head.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + 16));
        const std::uint32_t caplen = Le32(all.data() + at + 8);
        at += 16;
        r.frame.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + caplen));
        at += caplen;
        const Bytes& f = r.frame;
        if (f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 6) {
            const std::size_t ip = 14;
            const std::size_t ipLength = (f[ip + 2] << 8) | f[ip + 3];
            const std::size_t tcp = ip + (f[ip] & 0x0F) * 4u;
            if (f.size() >= tcp + 20) {
                const std::size_t payload = tcp + (f[tcp + 12] >> 4) * 4u;
                if (ip + ipLength > payload && ip + ipLength <= f.size()) {
                    r.payloadAt = payload;
                    r.payloadLength = ip + ipLength - payload;
                }
            }
        }
        p.records.push_back(std::move(r));
    }
    return p;
}

// Where a capture is cut: everything before record `record` goes, and the first `skip` bytes of
// that record's TCP payload.
struct Cut {
    std::size_t record = 0;
    std::size_t skip = 0;
    std::string what;
};

void WriteCut(const Pcap& p, const Cut& cut, const std::string& path) {
    ASSERT_LT(cut.skip, std::max<std::size_t>(p.records[cut.record].payloadLength, 1));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(p.header.data()), static_cast<std::streamsize>(p.header.size()));
    for (std::size_t i = cut.record; i < p.records.size(); ++i) {
        Pcap::Record r = p.records[i];
        if (i == cut.record && cut.skip > 0) {
            const std::size_t tcp = 14 + (r.frame[14] & 0x0F) * 4u;
            r.frame.erase(r.frame.begin() + static_cast<std::ptrdiff_t>(r.payloadAt),
                          r.frame.begin() + static_cast<std::ptrdiff_t>(r.payloadAt + cut.skip));
            const std::uint32_t ipLength = ((r.frame[16] << 8) | r.frame[17]) - static_cast<std::uint32_t>(cut.skip);
            SetBe(&r.frame[16], ipLength, 2);
            SetBe(&r.frame[tcp + 4], Be32(&r.frame[tcp + 4]) + static_cast<std::uint32_t>(cut.skip), 4);
            // The IPv4 header checksum, made again.
            r.frame[24] = r.frame[25] = 0;
            std::uint32_t sum = 0;
            for (std::size_t k = 14; k < tcp && k < 14 + (r.frame[14] & 0x0F) * 4u; k += 2) sum += (r.frame[k] << 8) | r.frame[k + 1];
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            SetBe(&r.frame[24], ~sum & 0xFFFF, 2);
            SetLe32(&r.head[8], Le32(&r.head[8]) - static_cast<std::uint32_t>(cut.skip));
            SetLe32(&r.head[12], Le32(&r.head[12]) - static_cast<std::uint32_t>(cut.skip));
        }
        out.write(reinterpret_cast<const char*>(r.head.data()), 16);
        out.write(reinterpret_cast<const char*>(r.frame.data()), static_cast<std::streamsize>(r.frame.size()));
    }
}

// The cuts of one capture: inside its A-ASSOCIATE-AC PDUs and its first command sets, at record
// starts, and at 24 points spread evenly over its TCP payload bytes.
std::vector<Cut> CutsOf(const Pcap& p) {
    std::vector<Cut> cuts;
    int acs = 0;
    int commands = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < p.records.size(); ++i) {
        const Pcap::Record& r = p.records[i];
        if (r.payloadLength == 0) continue;
        total += r.payloadLength;
        const std::uint8_t* b = r.frame.data() + r.payloadAt;
        if (b[0] == 2 && r.payloadLength > 20 && acs < 2) {
            ++acs;
            cuts.push_back({i, 1, "AC+1"});
            cuts.push_back({i, r.payloadLength / 2, "inside the AC"});
        }
        // A P-DATA-TF whose first PDV is a command (control bit 0).
        if (b[0] == 4 && r.payloadLength > 80 && (b[11] & 1) != 0 && commands < 3) {
            ++commands;
            cuts.push_back({i, 12 + 10, "inside a command set"});
            cuts.push_back({i, 12 + 60, "inside a command set"});
        }
    }
    for (std::size_t i = 1; i < p.records.size(); i += std::max<std::size_t>(1, p.records.size() / 6))
        cuts.push_back({i, 0, "record start"});
    std::uint64_t seen = 0;
    int spread = 0;
    for (std::size_t i = 0; i < p.records.size() && spread < 24; ++i) {
        const Pcap::Record& r = p.records[i];
        if (r.payloadLength == 0) continue;
        while (spread < 24) {
            const std::uint64_t point = total * static_cast<std::uint64_t>(spread + 1) / 26;
            if (point >= seen + r.payloadLength) break;
            if (point > seen) cuts.push_back({i, static_cast<std::size_t>(point - seen), "spread"});
            ++spread;
        }
        seen += r.payloadLength;
    }
    return cuts;
}

bool IsMessage(const MsgRow& r) { return r.event == EventKind::DimseRequest || r.event == EventKind::DimseResponse; }

// The ports, sender and message of a row: what tells the same message in two captures.
using MessageKey = std::tuple<std::uint16_t, std::uint16_t, int, std::uint16_t, int>;
MessageKey KeyOf(const MsgRow& r) {
    return {r.source.port, r.destination.port, r.side, r.commandField,
            r.messageId ? *r.messageId : (r.respondedId ? *r.respondedId + 0x10000 : -1)};
}

std::vector<std::string> Lines(const MsgRow& r, bool dropGuessed) {
    std::vector<std::string> lines;
    DetailLines(r, lines);
    if (dropGuessed) std::erase(lines, std::string(GuessedLine));
    // Which stores a retrieve is linked to depends on which associations the cut left whole, so
    // the link lines and the sub-operations section are not compared.
    std::vector<std::string> kept;
    bool skipping = false;  // up to and including the blank line that ends the link lines
    for (auto& l : lines) {
        if (l == "Sub-operations seen in this capture" || l.rfind("Sub-operation of ", 0) == 0) skipping = true;
        if (skipping) {
            if (l.empty()) skipping = false;
            continue;
        }
        kept.push_back(std::move(l));
    }
    return kept;
}

struct Tally {
    int cuts = 0;
    int compared = 0;      // rows compared column by column and line by line
    int guessed = 0;       // of them, rows whose data set was read with a guessed syntax
    int identifiers = 0;   // of those, rows with a patient
    int encapsulated = 0;  // of those, rows whose pixel data was compressed
};

void CheckCut(const std::vector<std::unique_ptr<MsgRow>>& whole, const std::vector<std::unique_ptr<MsgRow>>& cut,
              Tally& tally) {
    std::map<MessageKey, std::vector<const MsgRow*>> byKey;
    for (const auto& r : whole)
        if (IsMessage(*r)) byKey[KeyOf(*r)].push_back(r.get());
    std::map<MessageKey, std::vector<const MsgRow*>> cutByKey;
    std::map<std::uint64_t, const MsgRow*> cutBySeq;
    for (const auto& r : cut) {
        cutBySeq[r->seq] = r.get();
        if (IsMessage(*r)) cutByKey[KeyOf(*r)].push_back(r.get());
    }
    for (const auto& [key, rows] : cutByKey) {
        const auto it = byKey.find(key);
        ASSERT_NE(it, byKey.end()) << "a message the whole capture does not hold: " << rows[0]->cols[ColCommand];
        // The cut removes a beginning: the rows of a key are the last ones of the whole capture's.
        ASSERT_LE(rows.size(), it->second.size()) << rows[0]->cols[ColCommand];
        const std::size_t offset = it->second.size() - rows.size();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const MsgRow& c = *rows[k];
            const MsgRow& w = *it->second[offset + k];
            SCOPED_TRACE(c.cols[ColCommand] + " " + c.cols[ColTime]);
            // Never identifiers the whole capture does not show, whatever the row.
            if (!c.cols[ColPatient].empty()) EXPECT_EQ(c.cols[ColPatient], w.cols[ColPatient]);
            if (!c.cols[ColStudy].empty()) EXPECT_EQ(c.cols[ColStudy], w.cols[ColStudy]);
            EXPECT_EQ(c.cols[ColTime], w.cols[ColTime]);
            // A response is compared whole when its request is in the cut capture as well (its
            // duration, timing and match count come from there).
            bool comparable = !c.incomplete && !w.incomplete;
            if (c.event == EventKind::DimseResponse && w.requestSeq != 0) {
                const auto request = cutBySeq.find(c.requestSeq);
                comparable = comparable && request != cutBySeq.end() && !request->second->incomplete;
            }
            if (!comparable) continue;
            for (int col : {ColCommand, ColStatus, ColSopClass, ColPatient, ColStudy, ColSize, ColDuration})
                EXPECT_EQ(c.cols[col], w.cols[col]) << "column " << col;
            EXPECT_EQ(c.kind, w.kind);
            std::vector<std::string> cutLines = Lines(c, true);
            const std::vector<std::string> wholeLines = Lines(w, false);
            if (c.encapsulatedGuess) {
                // Which compression the header does not tell: the data set line names none.
                const auto isDataLine = [](const std::string& l) { return l.rfind("Data set, ", 0) == 0; };
                const auto cutData = std::find_if(cutLines.begin(), cutLines.end(), isDataLine);
                const auto wholeData = std::find_if(wholeLines.begin(), wholeLines.end(), isDataLine);
                ASSERT_NE(cutData, cutLines.end());
                ASSERT_NE(wholeData, wholeLines.end());
                EXPECT_EQ(*cutData, wholeData->substr(0, wholeData->find(" bytes (") + 8) +
                                        std::string(EncapsulatedGuessName) + ")");
                *cutData = *wholeData;
                ++tally.encapsulated;
            }
            EXPECT_EQ(cutLines, wholeLines);
            const std::vector<std::string> lines = Lines(c, false);
            const bool saysGuessed = std::find(lines.begin(), lines.end(), GuessedLine) != lines.end();
            EXPECT_EQ(saysGuessed, c.syntaxGuessed);
            ++tally.compared;
            if (c.syntaxGuessed) {
                ++tally.guessed;
                if (!c.cols[ColPatient].empty()) ++tally.identifiers;
            }
        }
    }
}

// Learns the contexts and message facts the sink is told of.
struct LearntSink : DecoderEvents {
    std::vector<std::pair<int, std::string>> learnt;  // context ID, abstract syntax
    std::vector<bool> messageLearnt;
    void ContextLearnt(const TcpConn&, double, const ContextFacts& pc) override {
        EXPECT_EQ(pc.result, -1);
        EXPECT_TRUE(pc.transferSyntax.empty());
        learnt.emplace_back(pc.id, std::string(pc.abstractSyntax));
    }
    void MessageStarted(const TcpConn&, int, double, const MessageFacts& m) override {
        messageLearnt.push_back(m.contextLearnt);
    }
};

Bytes RawDeflate(const Bytes& in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Stores on an association whose negotiation was not captured, each data set in another form:
// what the rows show, what their details say, and which contexts the release row names.
TEST(JoinedLateStores, EachDataSetShowsWhatItsOwnBytesTell) {
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    LearntSink sink;
    decoder.SetEvents(&sink);
    Wire wire(decoder);
    auto header = [](bool big) {
        return Cat({ElemExplicit(0x0008, 0x0016, "UI", UidValue(CtImage), big),
                    ElemExplicit(0x0008, 0x0050, "SH", Str("ACC-7"), big),
                    ElemExplicit(0x0010, 0x0010, "PN", Str("DOE^JOHN"), big)});
    };
    // Pixel values with a patient element amid them: no encoding reads them as a data set.
    std::mt19937 random(3);
    Bytes pixels(6000);
    for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>(random());
    const Bytes fake = ElemImplicit(0x0010, 0x0010, Str("FAKE^NAME"));
    std::copy(fake.begin(), fake.end(), pixels.begin() + 2000);
    Bytes fragments;
    for (int i = 0; i < 2; ++i) fragments = Cat({fragments, ElemImplicit(0xFFFE, 0xE000, Bytes(4, 0x42))});
    Bytes encapsulated = Cat({header(false), ElemExplicit(0x7FE0, 0x0010, "OB", {})});
    encapsulated.resize(encapsulated.size() - 4);
    Put32(encapsulated, 0xFFFFFFFF, false);
    encapsulated = Cat({encapsulated, fragments, ElemImplicit(0xFFFE, 0xE0DD, {})});
    const Bytes deflated = RawDeflate(Cat({header(false), ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(3000, 7))}));
    const Bytes big = Cat({header(true), ElemExplicit(0x7FE0, 0x0010, "OW", Bytes(64, 1), true)});

    const struct Case {
        std::uint8_t pcId;
        const char* sopClass;
        Bytes dataSet;
        const char* patient;
        const char* dataLine;  // the details' line that follows the command
        const char* nextLine;
    } cases[] = {
        {1, CtImage, pixels, "",
         "Data set, 6,000 bytes. Not decoded: the capture started after the association was negotiated, so the "
         "transfer syntax is not known.",
         nullptr},
        {3, MrImage, encapsulated, "DOE^JOHN",
         "Data set, 108 bytes (explicit VR little endian (compressed pixel data not identified))", GuessedLine},
        {5, CtImage, deflated, "", nullptr, GuessedLine},
        {7, MrImage, big, "DOE^JOHN", "Data set, 140 bytes (Explicit VR Big Endian)", GuessedLine},
    };
    std::uint16_t id = 10;
    for (const Case& c : cases) {
        wire.Send(0, Message(c.pcId, StoreRq(id, c.sopClass, "1.2.3." + std::to_string(id)), &c.dataSet));
        wire.Send(1, Message(c.pcId, StoreRsp(id, 0, c.sopClass)));
        ++id;
    }
    // A response without SOP class, whose request was not captured: the class of its context.
    wire.Send(1, Message(1, StoreRsp(99, 0, "")));
    wire.Send(0, ReleaseRq());
    wire.Send(1, ReleaseRp());
    const auto rows = TakeRows(decoder);
    ASSERT_EQ(rows.size(), 2 * std::size(cases) + 2) << Summary(rows);
    EXPECT_EQ(rows[2 * std::size(cases)]->cols[ColSopClass], "CT Image Storage");
    EXPECT_EQ(rows[2 * std::size(cases)]->sopClassUid, CtImage);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const MsgRow& row = *rows[2 * i];
        SCOPED_TRACE(row.cols[ColCommand] + " on context " + std::to_string(c.pcId));
        EXPECT_EQ(row.cols[ColPatient], c.patient);
        EXPECT_EQ(row.cols[ColStudy], *c.patient ? "ACC-7" : "");
        std::vector<std::string> lines;
        DetailLines(row, lines);
        const auto data = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Data set, ", 0) == 0; });
        ASSERT_NE(data, lines.end());
        if (c.dataLine) EXPECT_EQ(*data, c.dataLine);
        if (c.nextLine) {
            ASSERT_NE(data + 1, lines.end());
            EXPECT_EQ(data[1], c.nextLine);
        } else {
            EXPECT_EQ(data + 1, lines.end());
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(GuessedLine)), c.nextLine ? 1 : 0);
    }
    std::vector<std::string> deflatedLines;
    DetailLines(*rows[4], deflatedLines);
    EXPECT_EQ(deflatedLines.back(), "Not decoded: deflated transfer syntax.");
    EXPECT_EQ(deflatedLines[deflatedLines.size() - 3].find("(Deflated Explicit VR Little Endian)"), 
              deflatedLines[deflatedLines.size() - 3].size() - 36);
    const std::string release = rows.back()->detailText;
    EXPECT_NE(release.find("Presentation contexts learnt from the traffic (the association was not captured): 4\r\n"
                           "   ID  Abstract syntax (from the commands)           Transfer syntax (guessed from the data)\r\n"
                           "    1  CT Image Storage                              not identified\r\n"
                           "    3  MR Image Storage                              explicit VR little endian (compressed pixel data not identified)\r\n"
                           "    5  CT Image Storage                              Deflated Explicit VR Little Endian\r\n"
                           "    7  MR Image Storage                              Explicit VR Big Endian"),
              std::string::npos)
        << release;
    // The sink heard of each context once, before its first message, and of every message on one.
    EXPECT_EQ(sink.learnt, (std::vector<std::pair<int, std::string>>{{1, CtImage}, {3, MrImage}, {5, CtImage}, {7, MrImage}}));
    EXPECT_EQ(sink.messageLearnt, std::vector<bool>(2 * std::size(cases) + 1, true));
    decoder.SetEvents(nullptr);
}

class JoinedLate : public ::testing::TestWithParam<const char*> {};

TEST_P(JoinedLate, EveryMessageAfterTheCutHasTheRowOfTheWholeCapture) {
    const std::string name = GetParam();
    const Pcap pcap = ReadPcap(std::string(LT_FIXTURE_DIR) + "/" + name);
    const auto whole = ReadFixture(name);
    const std::vector<Cut> cuts = CutsOf(pcap);
    EXPECT_GE(cuts.size(), 20u);
    const std::string path = "/tmp/lt-joined-late-" + std::to_string(getpid()) + ".pcap";
    Tally tally;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(name + " cut at record " + std::to_string(cut.record) + " +" + std::to_string(cut.skip) + " (" +
                     cut.what + ")");
        WriteCut(pcap, cut, path);
        const auto rows = ReadCaptureFile(path);
        CheckCut(whole, rows, tally);
        ++tally.cuts;
    }
    std::remove(path.c_str());
    // The cuts leave messages to compare, and data sets that were read with a guessed syntax.
    EXPECT_GT(tally.compared, 0) << name;
    EXPECT_GT(tally.guessed, 0) << name;
    if (name == "store-compressed.pcap") EXPECT_GT(tally.encapsulated, 0);
    std::printf("%s: %d cuts, %d rows compared, %d with a guessed transfer syntax (%d with a patient, %d compressed)\n",
                name.c_str(), tally.cuts, tally.compared, tally.guessed, tally.identifiers, tally.encapsulated);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JoinedLate,
                         ::testing::Values("store-three-images.pcap", "store-implicit.pcap", "store-compressed.pcap", "store-large.pcap",
                                           "store-stalled.pcap", "odil-store.pcap", "find.pcap", "move.pcap",
                                           "get.pcap"),
                         [](const auto& info) {
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace lt::test
