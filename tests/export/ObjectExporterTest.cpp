// The export over real captures and hand-made associations: the files are the sent images'
// data sets behind a valid meta header, incomplete objects only when asked, names from the
// traffic stay inside the folder, and interleaved objects keep few files open.
#include "export/ObjectExporter.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frames/FrameReader.h"
#include "tcp/TrackerFeed.h"
#include "decoder/Builders.h"
#include "export/FileMeta.h"

namespace lt::test {
namespace {

std::string TempDir() {
    char dir[] = "/tmp/lt-export-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    return dir;
}

void RemoveTree(const std::string& dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The images the captures sent, made again by the fixtures' tool, once.
const std::string& SentImages() {
    static const std::string dir = [] {
        const std::string made = TempDir();
        const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) +
                                    "/tools/fixtures/make_datasets.py " + made + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return made;
    }();
    return dir;
}

// pydicom reads every file with strict UID checks and the data sets equal the sent images'
// (`sent`: the folder of those; with `exact`, byte for byte in the sent transfer syntax each);
// dcmftest takes each file for a DICOM file.
void ExpectValidFiles(const std::string& dir, const std::string& sent = SentImages(), bool exact = false) {
    const std::string check = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tests/export/check_export.py " +
                              (exact ? "--exact '" : "'") + dir + "' '" + sent + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << dir;
    for (const std::string& name : Names(dir)) {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(std::system(("dcmftest '" + path + "' >/dev/null").c_str()), 0) << name;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

struct Exported {
    std::uint64_t written = 0, writtenIncomplete = 0, skipped = 0;
    std::string summary;
    std::vector<std::string> notices;
};

Exported ExportFixture(const std::string& name, const std::string& dir, bool incomplete = false, bool all = false) {
    ObjectExporter exporter({dir, incomplete, all});
    std::string error;
    EXPECT_TRUE(exporter.Open(error)) << error;
    DicomDecoder decoder;
    decoder.SetPortFilter("104,11112");
    decoder.SetEvents(&exporter);
    {
        TrackerFeed feed(decoder);
        FrameReader frames(feed);
        const std::string error = frames.ReadFile(std::string(LT_FIXTURE_DIR) + "/" + name, [] { return false; });
        EXPECT_EQ(error, "") << name;
    }
    TcpTracker::Hold guard(decoder);
    exporter.Finish();
    decoder.SetEvents(nullptr);
    EXPECT_EQ(exporter.ErrorText(), "");
    return {exporter.written(), exporter.writtenIncomplete(), exporter.skippedIncomplete(), exporter.Summary(),
            exporter.TakeNotices()};
}

TEST(ObjectExport, StoresOfRealCapturesAreTheSentImages) {
    const struct {
        const char* fixture;
        std::set<std::string> files;
    } cases[] = {
        {"store-three-images.pcap",
         {"1-1-1.2.826.0.1.3680043.9.7431.9.3.1.1.1.dcm", "1-2-1.2.826.0.1.3680043.9.7431.9.3.2.1.1.dcm",
          "1-3-1.2.826.0.1.3680043.9.7431.9.3.3.1.1.dcm"}},
        // Sent implicit VR little endian: the elements are the images', the bytes as they travelled.
        {"store-implicit.pcap",
         {"1-1-1.2.826.0.1.3680043.9.7431.9.3.5.1.1.dcm", "1-2-1.2.826.0.1.3680043.9.7431.9.3.1.1.2.dcm"}},
        {"store-large.pcap", {"1-1-1.2.826.0.1.3680043.9.7431.9.3.4.1.1.dcm"}},
        // The store of a C-GET comes from the server; those of a C-MOVE on a sub-association.
        {"get.pcap", {"1-1-1.2.826.0.1.3680043.9.7431.9.3.2.1.1.dcm"}},
        {"move.pcap",
         {"2-1-1.2.826.0.1.3680043.9.7431.9.3.1.1.1.dcm", "2-2-1.2.826.0.1.3680043.9.7431.9.3.1.1.2.dcm",
          "2-3-1.2.826.0.1.3680043.9.7431.9.3.1.1.3.dcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string parent = TempDir();
        const std::string dir = parent + "/out/objects";  // made with its parent
        const Exported e = ExportFixture(c.fixture, dir);
        EXPECT_EQ(Names(dir), c.files);
        EXPECT_EQ(e.written, c.files.size());
        EXPECT_EQ(e.skipped, 0u);
        EXPECT_TRUE(e.notices.empty());
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ExpectValidFiles(dir);
        RemoveTree(parent);
    }
    // The meta header names the sending AE and the context's transfer syntax.
    const std::string dir = TempDir();
    ExportFixture("store-three-images.pcap", dir);
    const Bytes file = ReadAll(dir + "/1-1-1.2.826.0.1.3680043.9.7431.9.3.1.1.1.dcm");
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("LT_CT_SCANNER"), std::string::npos);
    EXPECT_NE(text.find(std::string("1.2.840.10008.1.2.1\0", 20)), std::string::npos);
    EXPECT_NE(text.find(std::string(ImplementationClassUid)), std::string::npos);
    RemoveTree(dir);
}

// Deflated, explicit big endian, JPEG baseline and explicit little endian data sets, in 4096-byte
// PDUs on four associations at once, captured on an Ethernet link: each file holds the sent
// file's data set byte for byte (a deflated one still deflated).
TEST(ObjectExport, TransferSyntaxesOnInterleavedAssociationsAreTheSentBytes) {
    const std::string dir = TempDir();
    const Exported e = ExportFixture("store-syntaxes.pcap", dir);
    const std::string uid = "1.2.826.0.1.3680043.9.7431.9.3.";
    EXPECT_EQ(Names(dir), (std::set<std::string>{
                              "1-1-" + uid + "1.1.2.dcm", "1-2-" + uid + "5.1.1.dcm",  // big endian
                              "2-1-" + uid + "1.1.3.dcm", "2-2-" + uid + "3.1.1.dcm",  // explicit little endian
                              "3-1-" + uid + "6.1.1.dcm",                             // JPEG baseline
                              "4-1-" + uid + "1.1.1.dcm", "4-2-" + uid + "2.1.1.dcm",  // deflated
                          }));
    EXPECT_EQ(e.skipped, 0u);
    EXPECT_TRUE(e.notices.empty());
    ExpectValidFiles(dir, std::string(LT_FIXTURE_DIR) + "/store-syntaxes", true);
    RemoveTree(dir);
}

TEST(ObjectExport, IncompleteObjectsOnlyWhenAsked) {
    {
        // Cut by an abort: left out, then written as the start of the image.
        const std::string dir = TempDir();
        Exported e = ExportFixture("assoc-abort-during.pcap", dir);
        EXPECT_TRUE(Names(dir).empty());
        EXPECT_EQ(e.skipped, 1u);
        EXPECT_EQ(e.summary, "Exported 0 objects (0.0 MB) to " + dir +
                                 "; 1 incomplete not written (--export-incomplete writes them)");
        e = ExportFixture("assoc-abort-during.pcap", dir, true);
        ASSERT_EQ(Names(dir).size(), 1u);
        EXPECT_EQ(Names(dir).begin()->find(".incomplete.dcm"), Names(dir).begin()->size() - 15);
        EXPECT_EQ(e.writtenIncomplete, 1u);
        ExpectValidFiles(dir);
        RemoveTree(dir);
    }
    {
        // Joined after the association: the contexts are unknown, the transfer syntax is guessed
        // from the data sets' first bytes and said so.
        const std::string dir = TempDir();
        const Exported e = ExportFixture("mid-transfer.pcap", dir, true);
        EXPECT_EQ(Names(dir), (std::set<std::string>{"1-2-1.2.826.0.1.3680043.9.7431.9.3.1.1.1.incomplete.dcm",
                                                     "1-3-1.2.826.0.1.3680043.9.7431.9.3.1.1.2.incomplete.dcm"}));
        ASSERT_EQ(e.notices.size(), 2u);
        EXPECT_NE(e.notices[0].find("presentation context is unknown"), std::string::npos);
        EXPECT_NE(e.notices[0].find("1.2.840.10008.1.2.1 guessed"), std::string::npos);
        EXPECT_EQ(e.summary, "Exported 2 objects (0.0 MB) to " + dir + ", 2 of them incomplete");
        ExpectValidFiles(dir);
        RemoveTree(dir);
    }
}

TEST(ObjectExport, AllDataSetsOnlyWithAll) {
    const std::string dir = TempDir();
    EXPECT_EQ(ExportFixture("find.pcap", dir).written, 0u);
    const Exported e = ExportFixture("find.pcap", dir, false, true);
    // Each association: the identifier and four pending responses, the names by command.
    EXPECT_EQ(e.written, 10u);
    EXPECT_EQ(Names(dir).count("1-1-C-FIND-RQ.dcm"), 1u);
    EXPECT_EQ(Names(dir).count("2-1-C-FIND-RSP-4.dcm"), 1u);
    EXPECT_TRUE(e.notices.empty());
    ExpectValidFiles(dir);  // meta UIDs valid: the SOP class the command's, the instance a new one
    RemoveTree(dir);
}

Bytes SmallDataSet() {
    return Cat({ElemExplicit(0x0008, 0x0016, "UI", UidValue(CtImage)),
                ElemExplicit(0x0010, 0x0010, "PN", Str("DOE^JOHN"))});
}

// One association on its own connection, ready for stores on context 1.
void Associate(Wire& wire) {
    wire.Handshake();
    wire.Send(0, AssociateRq("SCP", "SCU", {{1, CtImage, {ExplicitLE}}}));
    wire.Send(1, AssociateAc("SCP", "SCU", {{1, 0, ExplicitLE}}));
}

TEST(ObjectExport, HostileNamesStayInsideTheFolder) {
    const std::string parent = TempDir();
    const std::string dir = parent + "/objects";
    const std::string outside = parent + "/outside";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // A link in the folder where the first file would go, to a file outside: not followed.
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/1-2-1.2.3.dcm").c_str()), 0);

    ObjectExporter exporter({dir, false, false});
    std::string error;
    ASSERT_TRUE(exporter.Open(error)) << error;
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    decoder.SetEvents(&exporter);
    Wire wire(decoder);
    Associate(wire);
    const Bytes data = SmallDataSet();
    const std::string longUid = std::string(200, '1');
    const std::string instances[] = {"../../etc/passwd", longUid, std::string("1.2\0/../x", 9), "1.2.3", "1.2.3"};
    std::uint16_t id = 0;
    for (const std::string& instance : instances) wire.Send(0, Message(1, StoreRq(++id, CtImage, instance), &data));
    wire.Close();
    {
        TcpTracker::Hold guard(decoder);
        exporter.Finish();
    }
    EXPECT_EQ(exporter.written(), 5u);
    EXPECT_EQ(Names(parent), (std::set<std::string>{"objects"}));
    EXPECT_EQ(Names(dir), (std::set<std::string>{
                              "1-1-.._.._etc_passwd.dcm",
                              "1-2-" + std::string(ObjectExporter::MaxNameUidChars, '1') + ".dcm",
                              "1-3-1.2.dcm",  // the decoder reads the UID up to the NUL
                              "1-2-1.2.3.dcm",  // the link, left as it was
                              "1-4-1.2.3.dcm",
                              "1-5-1.2.3.dcm",
                          }));
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/1-2-1.2.3.dcm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The invalid UIDs are replaced in the meta header, the data set kept.
    const std::vector<std::string> notices = exporter.TakeNotices();
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(SafeNamePart(std::string("1.2\0/../x\\y", 11), 64), "1.2__.._x_y");
    unlink((dir + "/1-2-1.2.3.dcm").c_str());
    ExpectValidFiles(dir);
    RemoveTree(parent);
}

// Stores on an association joined after its negotiation: each object's transfer syntax is the one
// its first bytes tell, and a compressed image is said to be one.
TEST(ObjectExport, JoinedStoresTakeTheGuessedTransferSyntax) {
    const std::string dir = TempDir();
    ObjectExporter exporter({dir, true, false});
    std::string error;
    ASSERT_TRUE(exporter.Open(error)) << error;
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    decoder.SetEvents(&exporter);
    Wire wire(decoder);  // no handshake, no association: joined in the middle
    const Bytes implicitSet = Cat({ElemImplicit(0x0008, 0x0016, UidValue(CtImage)),
                                   ElemImplicit(0x0010, 0x0010, Str("DOE^JOHN"))});
    Bytes encapsulated = Cat({SmallDataSet(), ElemExplicit(0x7FE0, 0x0010, "OB", {})});
    encapsulated.resize(encapsulated.size() - 4);
    Put32(encapsulated, 0xFFFFFFFF, false);
    encapsulated = Cat({encapsulated, ElemImplicit(0xFFFE, 0xE000, {}), ElemImplicit(0xFFFE, 0xE0DD, {})});
    wire.Send(0, Message(1, StoreRq(1, CtImage, "1.2.3.1"), &implicitSet));
    wire.Send(0, Message(1, StoreRq(2, CtImage, "1.2.3.2"), &encapsulated));
    wire.Close();
    {
        TcpTracker::Hold guard(decoder);
        exporter.Finish();
    }
    EXPECT_EQ(Names(dir), (std::set<std::string>{"1-1-1.2.3.1.incomplete.dcm", "1-2-1.2.3.2.incomplete.dcm"}));
    const std::vector<std::string> notices = exporter.TakeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("transfer syntax 1.2.840.10008.1.2 guessed"), std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find("transfer syntax 1.2.840.10008.1.2.1 guessed from the data set's first bytes, but its "
                              "pixel data is compressed"),
              std::string::npos)
        << notices[1];
    ExpectValidFiles(dir);
    RemoveTree(dir);
}

TEST(ObjectExport, TakenNamesGetANumber) {
    const std::string dir = TempDir();
    for (int run = 0; run < 3; ++run) {
        ObjectExporter exporter({dir, false, false});
        std::string error;
        ASSERT_TRUE(exporter.Open(error)) << error;
        DicomDecoder decoder;
        decoder.SetPortFilter("104");
        decoder.SetEvents(&exporter);
        Wire wire(decoder);
        Associate(wire);
        const Bytes data = SmallDataSet();
        wire.Send(0, Message(1, StoreRq(7, CtImage, "1.2.3"), &data));
        wire.Close();
    }
    const std::string first = "1-7-1.2.3";
    EXPECT_EQ(Names(dir), (std::set<std::string>{first + ".dcm", first + "-2.dcm", first + "-3.dcm"}));
    RemoveTree(dir);
}

// Objects in progress on more associations than files may be open: the files beyond the bound
// are closed and reopened for appending, and every object is whole at the end.
TEST(ObjectExport, ManyInterleavedObjectsKeepFewFilesOpen) {
    const std::string dir = TempDir();
    ObjectExporter exporter({dir, false, false});
    std::string error;
    ASSERT_TRUE(exporter.Open(error)) << error;
    DicomDecoder decoder;
    decoder.SetPortFilter("104");
    decoder.SetEvents(&exporter);
    constexpr int Count = 100;
    std::vector<std::unique_ptr<Wire>> wires;
    Bytes data = SmallDataSet();
    data.resize(data.size() + 4000, 0x5a);  // trailing bytes of no element: kept as they are
    const std::size_t half = 2000;
    for (int i = 0; i < Count; ++i) {
        wires.push_back(std::make_unique<Wire>(decoder, 104, static_cast<std::uint16_t>(40000 + i)));
        Associate(*wires.back());
        const Bytes first(data.begin(), data.begin() + half);
        wires.back()->Send(0, Cat({PData(1, 3, StoreRq(1, CtImage, "1.2." + std::to_string(i))), PData(1, 0, first)}));
        EXPECT_LE(exporter.openFiles(), ObjectExporter::MaxOpenFiles);
    }
    EXPECT_EQ(exporter.openFiles(), ObjectExporter::MaxOpenFiles);
    for (int i = Count - 1; i >= 0; --i) {
        wires[i]->Send(0, PData(1, 2, Bytes(data.begin() + half, data.end())));
        EXPECT_LE(exporter.openFiles(), ObjectExporter::MaxOpenFiles);
    }
    EXPECT_EQ(exporter.openFiles(), 0u);
    EXPECT_EQ(exporter.written(), static_cast<std::uint64_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const std::string name = std::to_string(i + 1) + "-1-1.2." + std::to_string(i) + ".dcm";
        const Bytes file = ReadAll(dir + "/" + name);
        ASSERT_GT(file.size(), data.size()) << name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), file.end() - static_cast<std::ptrdiff_t>(data.size())))
            << name;
    }
    RemoveTree(dir);
}

TEST(FileMeta, UidRules) {
    for (const char* valid : {"1.2.840.10008.1.2", "0.1", "2.25.301254756259246165742145288312198185748"})
        EXPECT_TRUE(IsValidUid(valid)) << valid;
    for (const char* invalid : {"", "1..2", "1.2.", ".1", "1.02", "1.2a", "1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)",
                                "1.22222222222222222222222222222222222222222222222222222222222222222"})
        EXPECT_FALSE(IsValidUid(invalid)) << invalid;
    EXPECT_TRUE(IsValidUid(ImplementationClassUid));
    EXPECT_TRUE(IsValidUid(RandomUid()));
    EXPECT_LE(ImplementationVersionName().size(), 16u);
}

}  // namespace
}  // namespace lt::test
