// The command line's JSON rows and statistics tables over the captures, checked by a JSON parser
// and against the rows they come from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/CliRun.h"
#include "cli/CommandLine.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

// Runs tools/check_json_rows.py with the arguments; its message on failure.
std::string Check(const std::string& args) {
    const std::string out = test::TempDir() + "/check.out";
    const std::string command = "/usr/bin/python3 " + std::string(LT_SOURCE_DIR) + "/tools/check_json_rows.py " + args +
                                " >" + out + " 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0) return {};
    std::ifstream in(out);
    return "check_json_rows.py " + args + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Write(const std::string& name, const std::string& text) {
    const std::string path = test::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> Captures() {
    std::vector<std::string> list;
    for (const std::string& dir : {std::string(LT_FIXTURE_DIR), std::string(LT_FIXTURE_DIR) + "/stats",
                                  std::string(LT_SOURCE_DIR) + "/samples"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".pcap" || ext == ".pcapng") list.push_back(entry.path().string());
        }
    }
    return list;
}

// Every capture's rows as JSON Lines, with and without details and on all ports: each line parses,
// has every field with its type, and says what the tab-separated row of the same place says.
TEST(JsonRows, EveryCaptureParsesAndMatchesItsTabSeparatedRows) {
    setenv("TZ", "UTC", 1);
    // The outputs first, then one run of the checker over all of them.
    const std::string dir = test::TempDir();
    std::string list;
    int n = 0;
    for (const std::string& capture : Captures()) {
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--details"}, {"--ports", ""}}) {
            SCOPED_TRACE(capture + (extra.empty() ? "" : " " + extra[0]));
            std::vector<std::string> json = {"--format", "json"};
            json.insert(json.end(), extra.begin(), extra.end());
            json.push_back(capture);
            std::vector<std::string> tsv = {"--format", "tsv"};
            if (extra.size() == 2) tsv.insert(tsv.end(), extra.begin(), extra.end());
            tsv.push_back(capture);
            const std::string base = dir + "/" + std::to_string(++n);
            const test::CliResult j = test::RunCli(json, ">" + base + ".jsonl");
            const test::CliResult t = test::RunCli(tsv, ">" + base + ".tsv");
            ASSERT_EQ(j.status, t.status) << j.err;
            list += "rows " + base + ".jsonl" + (extra.size() == 1 ? " --details\n" : " --tsv " + base + ".tsv\n");
        }
    }
    EXPECT_EQ(Check("batch " + Write("list.txt", list)), "");
}

// The value of one field of a JSON row as written: up to the next comma, or the whole object.
std::string Field(const std::string& line, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    const std::size_t at = line.find(name);
    if (at == std::string::npos) return "<missing>";
    const std::size_t begin = at + name.size();
    const std::size_t end = line[begin] == '{' ? line.find('}', begin) + 1 : line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
}

std::vector<std::string> JsonLines(const std::vector<std::string>& args) {
    const test::CliResult r = test::RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    return lines;
}

// Stores caused by a C-MOVE or C-GET name it in "retrieve"; data sets read with a guessed
// transfer syntax say so; every other row has null and false.
TEST(JsonRows, CarryRetrieveLinksAndGuessedSyntaxes) {
    struct Case {
        std::vector<std::string> args;
        const char* retrieveCommand;  // the row whose conn and message_id the stores name
        bool retrieveSeen;            // false: the retrieve's association is not decoded
        int stores;                   // C-STORE rows (requests and responses) linked
    };
    const Case cases[] = {
        {{"move.pcap"}, "\"C-MOVE-RQ to LT_VIEWER\"", true, 6},
        {{"move-dcmjs.pcap"}, "\"C-MOVE-RQ to LT_VIEWER\"", true, 6},
        {{"get.pcap"}, "\"C-GET-RQ\"", true, 2},
        // Only the destination's port: the C-MOVE's association on port 104 is left out.
        {{"move.pcap", "--ports", "11112"}, nullptr, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " --ports " + c.args[2] : ""));
        std::vector<std::string> args = {"--format", "json", test::Fixture(c.args[0])};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const std::vector<std::string> lines = JsonLines(args);
        std::string expected = "{\"connection\":null,\"message_id\":1}";
        if (c.retrieveSeen) {
            for (const std::string& line : lines) {
                if (Field(line, "command") == c.retrieveCommand)
                    expected = "{\"connection\":" + Field(line, "conn") + ",\"message_id\":" +
                               Field(line, "message_id") + "}";
            }
        }
        int linked = 0;
        for (const std::string& line : lines) {
            const bool store = Field(line, "command").starts_with("\"C-STORE-");
            EXPECT_EQ(Field(line, "retrieve"), store ? expected : "null") << line;
            linked += store;
            EXPECT_EQ(Field(line, "transfer_syntax_guessed"), "false") << line;
            EXPECT_EQ(Field(line, "compressed_pixel_data_unidentified"), "false") << line;
        }
        EXPECT_EQ(linked, c.stores);
    }

    // Cut inside a store's data set: the stores read after the cut guessed their syntax.
    int guessed = 0;
    for (const std::string& line : JsonLines({"--format", "json", test::Fixture("mid-transfer.pcap")})) {
        const bool request = Field(line, "command") == "\"C-STORE-RQ\"" && Field(line, "size_bytes") != "null";
        EXPECT_EQ(Field(line, "transfer_syntax_guessed"), request ? "true" : "false") << line;
        EXPECT_EQ(Field(line, "compressed_pixel_data_unidentified"), "false") << line;
        EXPECT_EQ(Field(line, "retrieve"), "null") << line;
        guessed += request;
    }
    EXPECT_EQ(guessed, 2);
}

// The statistics by command against a computation from the same capture's JSON rows: counts,
// failures (failure status, cut by an abort, no response), nearest-rank percentiles, slowest row.
TEST(Stats, AgreeWithTheRowsOfEachCapture) {
    for (const char* name : {"move.pcap", "get.pcap", "find.pcap", "store-stalled.pcap", "store-three-images.pcap",
                             "store-large.pcap", "assoc-abort-during.pcap", "stats/move-unknown-destination.pcap",
                             "mid-transfer.pcap", "pc-rejected.pcap", "odil-store-joined.pcap", "../../samples/daily-work.pcap"}) {
        SCOPED_TRACE(name);
        const test::CliResult rows = test::RunCli({"--format", "json", test::Fixture(name)});
        const test::CliResult stats =
            test::RunCli({"--stats", "--stats-by", "command", "--format", "json", test::Fixture(name)});
        ASSERT_EQ(rows.status, 0);
        ASSERT_EQ(stats.status, 0) << stats.err;
        EXPECT_EQ(Check("stats " + Write("rows.jsonl", rows.out) + " " + Write("stats.jsonl", stats.out)), "");
    }
}

test::Rows StatsTable(const std::vector<std::string>& options, const std::string& capture) {
    std::vector<std::string> args = {"--stats"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(test::Fixture(capture));
    const test::CliResult r = test::RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::ParseRows(r.out);
}

TEST(Stats, TablesShowFailuresMissingResponsesAndAssociations) {
    // A failure status: counted, failed, and timed.
    test::Rows t = StatsTable({}, "stats/move-unknown-destination.pcap");
    EXPECT_EQ(t.header,
              "Calling AE\tCalled AE\tCommand\tSOP Class\tSOP Class UID\tCount\tFailed\tMedian ms\tP95 ms\tP99 ms\t"
              "Max ms\tData MB\tMedian MB/s\tSlowest row");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0]["Command"], "C-MOVE-RQ");
    EXPECT_EQ(t.rows[0]["Calling AE"], "LT_VIEWER_UI");
    EXPECT_EQ(t.rows[0]["Count"], "1");
    EXPECT_EQ(t.rows[0]["Failed"], "1");
    EXPECT_FALSE(t.rows[0]["Max ms"].empty());
    EXPECT_EQ(t.rows[0]["Slowest row"], "3");

    // A store cut by an abort: no response, so no durations.
    t = StatsTable({}, "assoc-abort-during.pcap");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0]["Count"], "1");
    EXPECT_EQ(t.rows[0]["Failed"], "1");
    EXPECT_EQ(t.rows[0]["Median ms"], "");
    EXPECT_EQ(t.rows[0]["Slowest row"], "");
    t = StatsTable({"--stats-by", "association"}, "assoc-abort-during.pcap");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0]["Outcome"], "aborted");

    // The move and its sub-association, each with its own line; the C-MOVE keeps its
    // association busy from the request to the final response.
    t = StatsTable({"--stats-by", "association"}, "move.pcap");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0]["#"], "1");
    EXPECT_EQ(t.rows[1]["Calling AE"], "LT_PACS");
    EXPECT_EQ(t.rows[0]["Messages"], "5");  // C-MOVE-RQ and four responses
    EXPECT_EQ(t.rows[1]["Messages"], "6");
    for (test::Row& row : t.rows) {
        EXPECT_EQ(row["Outcome"], "released");
        EXPECT_NEAR(std::stod(row["Active s"]) + std::stod(row["Idle s"]), std::stod(row["Duration s"]), 0.0015);
    }
    EXPECT_NEAR(std::stod(t.rows[0]["Active s"]), std::stod(t.rows[0]["Max ms"]) / 1000, 0.0015);

    // The transfer rate: the rows' rule and value (the response's Size column).
    t = StatsTable({}, "store-stalled.pcap");
    const test::Rows rows = test::ParseRows(test::RunCli({test::Fixture("store-stalled.pcap")}).out);
    std::string rate;
    for (const test::Row& row : rows.rows) {
        const std::string& size = row.at("Size");
        if (size.ends_with(" MB/s")) rate = size.substr(0, size.size() - 5);
    }
    ASSERT_EQ(t.rows.size(), 1u);
    ASSERT_FALSE(rate.empty());
    EXPECT_NEAR(std::stod(t.rows[0]["Median MB/s"]), std::stod(rate), 0.05);  // the row has one decimal
    EXPECT_EQ(t.rows[0]["Data MB"], "0.501");

    // Groupings: the keys each one shows; the C-GET's sub-store groups under the C-GET's peers.
    t = StatsTable({"--stats-by", "peer"}, "get.pcap");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_TRUE(t.header.starts_with("Calling AE\tCalled AE\tCount\t"));
    EXPECT_EQ(t.rows[0]["Count"], "2");
    t = StatsTable({"--stats-by", "sop"}, "get.pcap");
    EXPECT_TRUE(t.header.starts_with("SOP Class\tSOP Class UID\tCount\t"));
    EXPECT_EQ(t.rows.size(), 2u);
    t = StatsTable({"--stats-by", "command"}, "../../samples/daily-work.pcap");
    EXPECT_TRUE(t.header.starts_with("Command\tCount\t"));
    EXPECT_EQ(t.rows.size(), 3u);  // C-ECHO-RQ, C-STORE-RQ, C-FIND-RQ

    // Nothing to count: the header alone.
    t = StatsTable({}, "refused.pcap");
    EXPECT_TRUE(t.rows.empty());
}

// Seconds of a duration text of the rows: "2676 ms", "12.5 s".
double Seconds(const std::string& text) {
    const double value = std::stod(text);
    return text.ends_with(" ms") ? value / 1000 : value;
}

// Per association, the TCP totals of its connection: retransmissions both ways as the connection
// list counts them, and the zero-window times of the traffic summary that ends the association.
TEST(Stats, AssociationLinesCarryTheirConnectionsTcpTotals) {
    for (const char* name : {"store-stalled.pcap", "move.pcap", "assoc-late-answer.pcap", "assoc-abort-during.pcap"}) {
        SCOPED_TRACE(name);
        std::map<std::string, std::uint64_t> retransmitted;  // by connection ("#")
        for (const test::Row& c : test::ParseRows(test::RunCli({"--connections", test::Fixture(name)}).out).rows) {
            const std::string& both = c.at("Retransmissions");  // "client/server"
            retransmitted[c.at("#")] = std::stoull(both) + std::stoull(both.substr(both.find('/') + 1));
        }
        std::map<std::string, double> stalled;
        std::map<std::string, std::uint64_t> summed;  // the traffic summary's retransmissions
        const test::Rows rows = test::ParseRows(test::RunCli({"--details", test::Fixture(name)}).out, true);
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            for (const std::string& line : rows.details[i]) {
                if (!line.starts_with("  TCP ")) continue;
                const std::string& conn = rows.rows[i].at("#");
                const std::size_t count = line.find(" segments, ") + 11;
                summed[conn] += std::stoull(line.substr(count));
                const std::size_t closed = line.find("receiver closed its window ");
                if (closed != std::string::npos) {
                    const std::size_t open = line.find('(', closed) + 1;
                    stalled[conn] += Seconds(line.substr(open, line.find(')', open) - open));
                }
            }
        }
        const test::Rows table = StatsTable({"--stats-by", "association"}, name);
        ASSERT_FALSE(table.rows.empty());
        for (const test::Row& line : table.rows) {
            const std::string& conn = line.at("#");
            SCOPED_TRACE(conn);
            ASSERT_FALSE(line.at("Retransmissions").empty());
            EXPECT_EQ(std::stoull(line.at("Retransmissions")), retransmitted.at(conn));
            EXPECT_EQ(std::stoull(line.at("Retransmissions")), summed[conn]);  // none without requests
            EXPECT_NEAR(std::stod(line.at("Stalled s")), stalled[conn], 0.0015);  // the summary has whole ms
        }
    }
    // The capture where both happen: the server stalled its client three times.
    const std::string json =
        test::RunCli({"--stats", "--stats-by", "association", "--format", "json", test::Fixture("store-stalled.pcap")}).out;
    EXPECT_NE(json.find("\"idle_s\":0.045,\"stalled_s\":2.676,\"retransmissions\":6,\"outcome\""), std::string::npos)
        << json;
}

TEST(StatsOptions, ParsedAndChecked) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // empty: parses
    };
    const Case cases[] = {
        {{"--stats", "f.pcap"}, ""},
        {{"--format", "json", "--details", "--errors-only", "f.pcap"}, ""},
        {{"--stats", "--stats-by=association", "--format=json", "f.pcap"}, ""},
        {{"--live", "--stats", "--stats-every", "0.5"}, ""},
        {{"--format", "xml", "f.pcap"}, "--format needs tsv or json (got xml)"},
        {{"--stats", "--stats-by", "peers", "f.pcap"},
         "--stats-by needs request, peer, command, sop or association (got peers)"},
        {{"--stats-by", "peer", "f.pcap"}, "--stats-by needs --stats"},
        {{"--stats", "--stats-every", "5", "f.pcap"}, "--stats-every needs --live"},
        {{"--live", "--stats", "--stats-every", "0"}, "--stats-every needs a positive number of seconds (got 0)"},
        {{"--live", "--stats", "--stats-every", "1,5"}, "--stats-every needs a positive number of seconds (got 1,5)"},
        {{"--stats", "--details", "f.pcap"}, "--details cannot be used with --stats"},
        {{"--stats", "--search", "x", "f.pcap"}, "--search cannot be used with --stats"},
        {{"--stats", "--connections", "f.pcap"}, "--stats cannot be used with --connections"},
        {{"--format", "json", "--report", "1", "--output", "o.html", "f.pcap"}, "--format cannot be used with --report"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"linnavo-trace-cli"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CliOptions options;
        std::string error;
        const bool ok = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
        EXPECT_EQ(ok, *c.error == '\0') << c.args[0] << " " << error;
        EXPECT_EQ(error, c.error) << c.args[0];
    }
}

}  // namespace
}  // namespace lt
