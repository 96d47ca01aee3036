// The rows of real captures through the built program, compared column by column.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture/Builders.h"
#include "cli/CliRun.h"
#include "decoder/MsgRow.h"
#include "ui/LogFormat.h"
#include "ui/RowFilter.h"

namespace lt::test {
namespace {

using Strings = std::vector<std::string>;

// Requires an empty standard error as well as status 0, so a run that is expected to print a
// notice has to go through RunCli and ParseRows directly. The checks are EXPECT, not ASSERT,
// because ASSERT cannot be used in a function that returns a value; the rows are parsed even after
// a failure.
Rows RowsOf(const std::vector<std::string>& args, bool withDetails = false) {
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return ParseRows(r.out, withDetails);
}

TEST(CliRows, EchoAssociationRowByRow) {
    const Rows rows = RowsOf({Fixture("echo.pcap")});
    EXPECT_EQ(rows.header, LogHeaderLine());
    EXPECT_EQ(Column(rows, "Command"), (Strings{"A-ASSOCIATE", "C-ECHO-RQ", "C-ECHO-RSP", "A-RELEASE"}));
    EXPECT_EQ(Column(rows, "Level"), (Strings{"info", "info", "info", "info"}));
    // The number belongs to the connection, not to the row, so the four rows of one association
    // share it.
    EXPECT_EQ(Column(rows, "#"), (Strings{"1", "1", "1", "1"}));
    EXPECT_EQ(Column(rows, "SOP Class")[1], "Verification");
    EXPECT_EQ(Column(rows, "Status")[2], "0000 Success");
    for (const Row& row : rows.rows) EXPECT_FALSE(row.at("Time").empty());
}

// The same association, stored by other tools and in other formats, reads the same.
TEST(CliRows, SameAssociationInEveryFileFormat) {
    const std::string reference = RunCli({Fixture("echo.pcap")}).out;
    // Without this, a program that printed nothing for any format would pass, as empty output
    // equals empty output.
    ASSERT_FALSE(reference.empty());
    for (const char* name : {"echo.pcapng", "echo-nsec.pcap", "echo-bigendian.pcap"}) {
        EXPECT_EQ(RunCli({Fixture(name)}).out, reference) << name;
    }
    const Strings commands = Column(ParseRows(reference), "Command");
    for (const char* name : {"echo-cooked.pcap", "echo-cooked-v2.pcap"}) {
        // Only the commands are compared for these two captures, so their other columns may differ
        // from the reference.
        EXPECT_EQ(Column(RowsOf({Fixture(name)}), "Command"), commands) << name;
    }
}

TEST(CliRows, StoreRowsCarryPatientStudyAndSize) {
    const Rows rows = RowsOf({Fixture("store-three-images.pcap")});
    Strings patients, studies;
    for (const Row& row : rows.rows) {
        // Only the store requests are collected; the association, response and release rows are
        // not held to these checks.
        if (row.at("Command") != "C-STORE-RQ") continue;
        patients.push_back(row.at("Patient"));
        studies.push_back(row.at("Accession / Study"));
        EXPECT_FALSE(row.at("Size").empty());
        EXPECT_EQ(row.at("Level"), "info");
    }
    // One request per image. Both lists grow together, so this count also stands for the studies
    // and keeps the two loops below from passing on empty lists.
    EXPECT_EQ(patients.size(), 3u);
    for (const std::string& p : patients) EXPECT_FALSE(p.empty());
    for (const std::string& s : studies) EXPECT_FALSE(s.empty());
    EXPECT_EQ(Column(rows, "Command").back(), "A-RELEASE");
}

TEST(CliRows, FailuresAreErrorRows) {
    struct Case {
        const char* file;
        const char* command;
    };
    for (const Case& c : {Case{"assoc-rejected.pcap", "A-ASSOCIATE-RJ"}, Case{"assoc-abort.pcap", "A-ABORT"},
                          Case{"refused.pcap", "Connection refused"}}) {
        // RowsOf expects exit status 0 here too: a failure inside the captured traffic is a row,
        // not a failure of the program.
        const Rows rows = RowsOf({Fixture(c.file)});
        bool found = false;
        for (const Row& row : rows.rows) {
            // The command alone is not enough, its row must also be at level ERROR. If the command
            // occurs more than once, the last such row decides.
            if (row.at("Command") == c.command) found = row.at("Level") == "ERROR";
        }
        EXPECT_TRUE(found) << c.file << ": no ERROR row " << c.command;
    }
}

const char* const Captures[] = {"echo.pcap", "store-three-images.pcap", "assoc-rejected.pcap", "assoc-abort.pcap",
                                "refused.pcap", "find.pcap", "move.pcap", "pc-rejected.pcap", "mid-transfer.pcap"};

TEST(CliRows, ErrorsOnlyKeepsTheErrorRows) {
    for (const char* name : Captures) {
        const Rows all = RowsOf({Fixture(name)});
        const Rows errors = RowsOf({"--errors-only", Fixture(name)});
        // The expectation comes from the unfiltered run, so the filter must keep the order and
        // each column as it was, the connection number included. For echo.pcap, which has info
        // rows only, the list stays empty and the program must print just the header.
        std::vector<Row> expected;
        for (const Row& row : all.rows) {
            if (row.at("Level") == "ERROR") expected.push_back(row);
        }
        EXPECT_EQ(errors.rows, expected) << name;
        EXPECT_EQ(errors.header, all.header);
    }
}

// The search keeps what the window's filter keeps, for texts typed with blanks and mixed case.
TEST(CliRows, SearchKeepsWhatRowPassesKeeps) {
    // "\xC5\xBFTORE" is "ſTORE": the long s folds to s, so it finds the C-STORE rows as the window does.
    const Strings searches = {"  C-STORE ", "doe^JANE", "0000 success", "success\t", "rq\t\t", "127.0.0.1:",
                              "\t1\t", "zzz-nothing", "\xC5\xBFTORE"};
    for (const char* name : {"store-three-images.pcap", "find.pcap", "assoc-abort.pcap"}) {
        const Rows all = RowsOf({Fixture(name)});
        for (const std::string& search : searches) {
            std::vector<Row> expected;
            for (const Row& out : all.rows) {
                // Rebuilds from the printed columns what RowPasses needs, so that the window's own
                // filter code decides which rows the program should have kept.
                MsgRow row;
                row.kind = out.at("Level") == "ERROR" ? RowKind::Error : RowKind::Normal;
                // The captions serve as column names, so a caption missing from the printed header
                // makes at() throw and the test fail.
                for (int k = 0; k < ColCount; ++k) {
                    // Each column is lowercased and closed by a tab: a status of "0000 Success"
                    // adds "0000 success" and a tab, in which the search "0000 success" is found.
                    // The tab also keeps the end of one column from running into the start of the
                    // next.
                    row.searchText += LowerAscii(out.at(std::string(ColumnCaptions[k]))) + '\t';
                }
                if (RowPasses(row, false, SearchFilterOf(search))) expected.push_back(out);
            }
            // The search goes to the program as typed, with its blanks, tabs and capitals, since
            // treating them like the window does is part of what is compared.
            EXPECT_EQ(RowsOf({"--search", search, Fixture(name)}).rows, expected) << name << " / " << search;
        }
    }
    // A fixed count, one response per image. The comparisons above would also hold if both sides
    // found nothing for the long s.
    EXPECT_EQ(RowsOf({"--search", "\xC5\xBFTORE-RSP", Fixture("store-three-images.pcap")}).rows.size(), 3u);
    // Both filters together.
    const Rows both = RowsOf({"--errors-only", "--search", "abort", Fixture("assoc-abort.pcap")});
    // The loop below would check nothing if there were no rows.
    ASSERT_FALSE(both.rows.empty());
    for (const Row& row : both.rows) EXPECT_EQ(row.at("Level"), "ERROR");
}

TEST(CliRows, DetailsFollowEachRow) {
    const Rows rows = RowsOf({"--details", Fixture("store-three-images.pcap")}, true);
    // Rows and details are paired by index below, so their counts must agree first.
    ASSERT_EQ(rows.details.size(), rows.rows.size());
    ASSERT_FALSE(rows.rows.empty());
    // Asking for details must leave the rows themselves unchanged.
    EXPECT_EQ(rows.rows, RowsOf({Fixture("store-three-images.pcap")}).rows);
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const std::string& command = rows.rows[i].at("Command");
        const Strings& lines = rows.details[i];
        ASSERT_FALSE(lines.empty()) << command;
        if (command == "C-STORE-RQ") {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the line begins with this text.
            EXPECT_EQ(lines[0].rfind("Command, ", 0), 0u) << lines[0];
            bool dataSet = false, notKept = false;
            for (const std::string& line : lines) {
                // The flags gather over all lines of the row, so the two texts may stand anywhere
                // in its details.
                dataSet = dataSet || line.rfind("Data set, ", 0) == 0;
                notKept = notKept || line.rfind("Pixel data and what follows it are not kept (", 0) == 0;
                // ParseRows has already split the output at line feeds, so in effect this looks
                // for a stray carriage return.
                EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            }
            EXPECT_TRUE(dataSet && notKept);
        }
    }
}

TEST(CliRows, PortAndAddressLists) {
    // The echo goes to port 104 on 127.0.0.1.
    EXPECT_EQ(RowsOf({"--ports", "104", Fixture("echo.pcap")}).rows.size(), 4u);
    // An empty list means no restriction by port, not that no port is accepted.
    EXPECT_EQ(RowsOf({"--ports", "", Fixture("echo.pcap")}).rows.size(), 4u);
    // Leaving out port 104 prints a notice on standard error, which RowsOf would count as a
    // failure.
    EXPECT_EQ(ParseRows(RunCli({"--ports", "11112", Fixture("echo.pcap")}).out).rows.size(), 0u);
    EXPECT_EQ(RowsOf({"--ips", "127.0.0.1", Fixture("echo.pcap")}).rows.size(), 4u);
    EXPECT_EQ(RowsOf({"--ips", "10.9.9.9; 10.9.9.8", Fixture("echo.pcap")}).rows.size(), 0u);
}

// Association requests on ports the list leaves out are counted per server port and named on
// standard error, one line per port; TLS and connections joined after their request are not
// counted, nor addresses the IPs list leaves out. The rows stay as they were.
TEST(CliRows, DicomOnOtherPortsIsNamed) {
    const std::string samples = std::string(LT_SOURCE_DIR) + "/samples/";
    // Builds the expected notice, with the singular for one connection: line(104, 3) gives "port
    // 104 (3 connections)" and line(11112, 1) gives "port 11112 (1 connection)".
    auto line = [](int port, int n) {
        return "DICOM was also seen on port " + std::to_string(port) + " (" + std::to_string(n) +
               (n == 1 ? " connection" : " connections") + "), not shown: add it to Ports.\n";
    };
    // The loop reads args[1] as the port list and the last argument as the capture, so each case
    // must keep that order. With several ports, the notices are expected by rising port number,
    // 104 before 11112.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--ports", "9999", samples + "daily-work.pcap"}, line(104, 3)},
        {{"--ports", "9999", Fixture("find.pcap")}, line(11112, 2)},
        {{"--ports", "9999;8888", Fixture("move.pcap")}, line(104, 1) + line(11112, 1)},
        {{"--ports", "11112", Fixture("odil-store.pcap")}, ""},
        {{"--ports", "9999", Fixture("tls-store.pcap")}, ""},
        {{"--ports", "9999", Fixture("tls-untrusted.pcap")}, ""},
        {{"--ports", "9999", Fixture("tls-no-client-cert-tls12.pcap")}, ""},
        {{"--ports", "9999", Fixture("tls-plain-client.pcap")}, line(11112, 1)},  // a plain request to a TLS port
        {{"--ports", "9999", Fixture("odil-store-joined-late.pcap")}, ""},
        {{"--ports", "9999", "--ips", "10.9.9.9", Fixture("echo.pcap")}, ""},
        {{"--ports", "", Fixture("echo.pcap")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // No row may appear when 9999 is the whole list. The cases with another list skip this
        // check, as theirs may let rows through.
        if (c.args[1] == "9999") {
            EXPECT_EQ(ParseRows(r.out).rows.size(), 0u);
        }
    }
}

TEST(CliRows, ConnectionsMode) {
    const CliResult r = RunCli({"--connections", Fixture("store-three-images.pcap")});
    EXPECT_EQ(r.status, 0) << r.err;
    const Rows rows = ParseRows(r.out);  // same shape: a header, then tab-separated lines
    EXPECT_EQ(rows.header.rfind("#\tClient\tServer\t", 0), 0u) << rows.header;
    // The three images travelled over a single connection, so this mode prints one line where the
    // row mode prints many.
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].at("#"), "1");
    EXPECT_EQ(rows.rows[0].at("Server"), "127.0.0.1:11112");
    EXPECT_EQ(rows.rows[0].at("End"), "closed (FIN)");
}

// A connection request nobody answered is reported once the file has been read, after the rows
// made while reading, even though its connection is older.
TEST(CliRows, UnansweredRequestComesLast) {
    PcapWriter pcap(101);  // raw IPv4
    auto segment = [](const char* src, std::uint16_t srcPort, const char* dst, std::uint16_t dstPort,
                      std::uint8_t flags) {
        DatagramFields s;
        s.src = src;
        s.dst = dst;
        s.srcPort = srcPort;
        s.dstPort = dstPort;
        s.flags = flags;
        return Datagram(s);
    };
    pcap.Add(1000, 0, segment("10.0.0.1", 50000, "10.0.0.2", 104, 0x02));       // SYN, never answered
    pcap.Add(1001, 0, segment("10.0.0.3", 50001, "10.0.0.2", 104, 0x02));       // SYN
    // The answer swaps the addresses and ports of the request before it, which ties it to that
    // connection and not to the first one.
    pcap.Add(1001, 1000, segment("10.0.0.2", 104, "10.0.0.3", 50001, 0x14));    // RST+ACK: refused
    // This packet also moves the capture's time on: at the end of the file the first request has
    // waited 10 seconds and this one none, so only the first is reported as unanswered.
    pcap.Add(1010, 0, segment("10.0.0.4", 50002, "10.0.0.2", 104, 0x02));       // SYN, too recent to tell
    const std::string path = TempDir() + "/no-answer.pcap";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcap.bytes.data()), static_cast<std::streamsize>(pcap.bytes.size()));

    const Rows rows = RowsOf({path});
    EXPECT_EQ(Column(rows, "Command"), (Strings{"Connection refused", "Connection failed"}));
    // Connections are numbered by their first packet, so the refused one is 2 and the older,
    // unanswered one is 1 although its row comes last. The fourth packet's connection gets no row.
    EXPECT_EQ(Column(rows, "#"), (Strings{"2", "1"}));
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1].at("Level"), "ERROR");
    EXPECT_EQ(rows.rows[1].at("Status"), "No answer to the connection request");
    EXPECT_EQ(rows.rows[1].at("Source"), "10.0.0.1:50000");

    // Without a port list connections get no decoder state before they carry data: no check.
    for (const Row& row : RowsOf({"--ports", "", path}).rows) EXPECT_NE(row.at("Command"), "Connection failed");
}

}  // namespace
}  // namespace lt::test
