/*
 * Turns the command line into a CliOptions, refuses combinations that do not fit together, and
 * builds the help text from the same table. ParseCommandLine looks up each argument in Options and
 * lets the entry store its value, mostly as plain text; the Check functions then run in a fixed
 * order, convert some of the texts, and the first to fail sets the message. The names of the given
 * options marked rowsOnly are collected in rowOptions. Given searches that list, so it can answer
 * only for options with that mark.
 */
#include "cli/CommandLine.h"

#include <array>
#include <charconv>
#include <string_view>

#include "cli/LiveMode.h"
#include "stats/ResponseStats.h"

namespace lt {

namespace {

// One option: its name, the name of its value (empty for a switch), its help text and what it sets.
// Adding an option is adding one entry.
struct OptionEntry {
    // Compared whole, with its dashes.
    std::string_view name;
    std::string_view valueName;
    // An entry with an empty text is left out of the help.
    std::string_view help;
    // Also decides whether Given can see the option, since only marked names are recorded in
    // rowOptions.
    bool rowsOnly;  // meaningless with --connections
    // A plain function pointer, so the lambdas in the table cannot capture anything. A switch gets
    // an empty value and ignores it.
    void (*apply)(CliOptions& o, std::string_view value);
};

// The size has to change with the list: too many entries do not compile, while too few leave empty
// ones at the end with a null apply. The help shows the options in this order. Where a help text
// has a second line, it brings its own indentation to match the column UsageText uses.
const std::array<OptionEntry, 32> Options = {{
    {"--ports", "LIST", "the \"Ports:\" list (default \"104,11112\"; an empty string means all ports)", false,
     [](CliOptions& o, std::string_view v) { o.ports = v; }},
    {"--ips", "LIST", "the \"IPs:\" list (default empty: all addresses)", false,
     [](CliOptions& o, std::string_view v) { o.ips = v; }},
    {"--errors-only", "", "keep only the rows that \"Errors only\" keeps (level ERROR)", true,
     [](CliOptions& o, std::string_view) { o.errorsOnly = true; }},
    {"--search", "TEXT", "keep only the rows the search box would keep (case folded, as in the window)", true,
     [](CliOptions& o, std::string_view v) { o.search = v; }},
    {"--details", "", "after each row, its details lines, each indented by four spaces, then an empty line",
     true, [](CliOptions& o, std::string_view) { o.details = true; }},
    {"--diag-log", "FILE", "write the data set library's diagnostic lines to FILE", true,
     [](CliOptions& o, std::string_view v) { o.diagLog = v; }},
    {"--report", "CONN", "write the HTML report of connection CONN (its \"#\") to the --output file", true,
     [](CliOptions& o, std::string_view v) {
         o.report = v;
         // Tells an empty --report value from no --report at all; the empty one then fails the
         // number check in CheckReportOptions.
         o.reportGiven = true;
     }},
    {"--output", "FILE", "the report's file (replaced if it exists; created readable by you only)", true,
     [](CliOptions& o, std::string_view v) { o.output = v; }},
    {"--no-patient-data", "", "leave patient names, IDs, accession numbers and person names out of the report",
     true, [](CliOptions& o, std::string_view) { o.noPatientData = true; }},
    {"--live", "", "capture live on every IPv4 and IPv6 address of this machine until SIGINT, SIGTERM, SIGHUP or --duration",
     false, [](CliOptions& o, std::string_view) { o.live = true; }},
    {"--duration", "SECONDS", "live: stop after this long", false,
     [](CliOptions& o, std::string_view v) { o.durationText = v; }},
    {"--record", "FILE", "live: write what passes the filters to FILE (pcap; replaced; readable by you only)", false,
     [](CliOptions& o, std::string_view v) { o.record = v; }},
    {"--record-images", "", "live: keep pixel data in the recording (left out by default)", false,
     [](CliOptions& o, std::string_view) { o.recordImages = true; }},
    {"--record-rotate", "SIZE",
     "live: a new file each time the recording would pass SIZE (bytes, or with K, M, G; 1M to 2G):\n"
     "                      rec.pcap goes on in rec.1.pcap, rec.2.pcap, ... (a name without extension: .1, .2)",
     false, [](CliOptions& o, std::string_view v) { o.recordRotateText = v; }},
    {"--live-stream", "",
     "FILE (\"-\" say) is a live stream from a capture tool: the checks for requests that got no\n"
     "                      answer use the clock, as in --live, instead of the times in the stream",
     true, [](CliOptions& o, std::string_view) { o.liveStream = true; }},
    {"--log-dir", "DIR",
     "also append every row (whatever the row filters keep) to the daily log in DIR, as the\n"
     "                      window's \"Log to file\" does: LinnavoTrace-yyyymmdd.log per local day (by the\n"
     "                      clock live, by the packets' times for a file), readable by you only",
     true, [](CliOptions& o, std::string_view v) { o.logDir = v; }},
    {"--format", "FORMAT",
     "tsv (the default: the lines described above) or json (one JSON object per line: JSON Lines)", true,
     [](CliOptions& o, std::string_view v) { o.format = v; }},
    {"--stats", "", "print response-time statistics instead of the rows (with --live: when it stops)", true,
     [](CliOptions& o, std::string_view) { o.stats = true; }},
    {"--stats-by", "GROUP",
     "the statistics' groups: request (the default: AE pair, command and SOP class), peer, command,\n"
     "                      sop or association",
     true, [](CliOptions& o, std::string_view v) { o.statsBy = v; }},
    {"--stats-every", "SECONDS", "live: also print the statistics so far every SECONDS", true,
     [](CliOptions& o, std::string_view v) { o.statsEveryText = v; }},
    {"--export", "DIR",
     "also write the data set of every C-STORE-RQ as a DICOM file into DIR (made if missing;\n"
     "                      files readable by you only, never overwritten); a summary on standard error",
     true, [](CliOptions& o, std::string_view v) {
         o.exportDir = v;
         // Lets CheckExportOptions refuse an empty folder name, which the text alone could not
         // tell from a missing option.
         o.exportGiven = true;
     }},
    {"--export-incomplete", "", "with --export: also write incomplete objects, as NAME.incomplete.dcm", true,
     [](CliOptions& o, std::string_view) { o.exportIncomplete = true; }},
    {"--export-all", "",
     "with --export: every data set that travelled (queries, retrieves, their responses, N-services)", true,
     [](CliOptions& o, std::string_view) { o.exportAll = true; }},
    {"--quiet", "", "print nothing on standard output (with --export, say)", true,
     [](CliOptions& o, std::string_view) { o.quiet = true; }},
    {"--connections", "", "print one line per TCP connection instead of the rows", false,
     [](CliOptions& o, std::string_view) { o.connections = true; }},
    {"--help", "", "print this help and exit", false, [](CliOptions& o, std::string_view) { o.help = true; }},
    {"--sanitize", "OUT",
     "write a copy of the capture to OUT with every patient-identifying value\n"
     "                      overwritten in place (pcap, or pcapng for a pcapng file; readable by you\n"
     "                      only; never replaced without --force); with --live, of the recording\n"
     "                      when the capture ends",
     true,
     [](CliOptions& o, std::string_view v) {
         o.sanitize = v;
         // With this set, an empty OUT is an error and does not silently mean that nothing is
         // sanitized.
         o.sanitizeGiven = true;
     }},
    {"--sanitize-uids", "",
     "with --sanitize: also replace instance, series, study and frame of reference\n"
     "                      UIDs, each by one UID of the same length throughout the file",
     true, [](CliOptions& o, std::string_view) { o.sanitizeUids = true; }},
    {"--sanitize-key", "KEY",
     "with --sanitize-uids: derive the UID replacements from KEY, so that runs\n"
     "                      agree (default: a random key per run)",
     true,
     [](CliOptions& o, std::string_view v) {
         o.sanitizeKey = v;
         // Keeps an empty key from passing as no key, which would mean a random one per run.
         o.sanitizeKeyGiven = true;
     }},
    {"--sanitize-pixels", "", "with --sanitize: also zero pixel data (lengths kept)", true,
     [](CliOptions& o, std::string_view) { o.sanitizePixels = true; }},
    {"--force", "", "with --sanitize: replace OUT if it exists", true,
     [](CliOptions& o, std::string_view) { o.force = true; }},
    {"-h", "", "", false, [](CliOptions& o, std::string_view) { o.help = true; }},
}};

// False for an empty text, a sign, a space or a decimal point. The length is not limited, so a
// caller that converts the number has to bound it first.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Answers whether the option was typed, which its value cannot always tell: "--format tsv" stores
// the same text as the default. A name whose entry is not marked rowsOnly is never found here.
bool Given(const CliOptions& options, std::string_view name) {
    for (const std::string& given : options.rowOptions) {
        if (given == name) return true;
    }
    return false;
}

// The report takes every row of its connection, so the row filters and printing do not apply.
bool CheckReportOptions(const CliOptions& options, std::string& error) {
    if (!options.reportGiven) {
        // Without --report these two would have no effect, so they are refused and not ignored.
        for (std::string_view name : {"--output", "--no-patient-data"}) {
            if (Given(options, name)) {
                error = std::string(name) + " needs --report";
                return false;
            }
        }
        return true;
    }
    // Every name listed here is marked rowsOnly, as Given needs. --stats and --format are refused
    // with --report too, but in CheckOutputOptions.
    for (std::string_view name : {"--errors-only", "--search", "--details", "--live-stream", "--log-dir", "--export",
                                  "--quiet"}) {
        if (Given(options, name)) {
            error = std::string(name) + " cannot be used with --report";
            return false;
        }
    }
    // Only the form is checked here: "12" passes, "#12" and "-1" do not. Whether such a connection
    // exists cannot be known before the capture is read.
    if (!AllDigits(options.report)) {
        error = "--report needs a connection number (the \"#\" column), not \"" + options.report + "\"";
        return false;
    }
    if (options.output.empty()) {
        error = "--report needs --output FILE";
        return false;
    }
    return true;
}

// A size in bytes, or with the suffix K, M or G (powers of 1024), from 1 MiB to 2 GiB.
bool ParseRotateSize(std::string_view text, std::uint64_t& bytes) {
    // The unit stays 1 without a known suffix, and the last character is then left in place. "5MB"
    // ends in B, so the whole text goes to AllDigits and is refused.
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k': case 'K': unit = 1ull << 10; break;
            case 'm': case 'M': unit = 1ull << 20; break;
            case 'g': case 'G': unit = 1ull << 30; break;
            default: break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    // Ten digits at most keep the product within 64 bits: 9999999999 times 2^30 is about 1.07e19,
    // below the limit of about 1.84e19. A suffix alone, such as "M", leaves an empty text and
    // fails here as well.
    if (!AllDigits(text) || text.size() > 10) return false;
    bytes = std::stoull(std::string(text)) * unit;
    // Both ends are allowed: "1M" gives 1048576 and passes, "1023K" gives 1047552 and does not.
    // bytes is already overwritten when the range check fails.
    return bytes >= (1ull << 20) && bytes <= (2ull << 30);
}

// With --export the result is read off error, which therefore has to be empty on entry. Without
// it, only the two options that refine an export are refused.
bool CheckExportOptions(const CliOptions& options, std::string& error) {
    if (options.exportGiven) {
        if (options.exportDir.empty()) error = "--export needs a folder";
        return error.empty();
    }
    for (std::string_view name : {"--export-incomplete", "--export-all"}) {
        if (Given(options, name)) {
            error = std::string(name) + " needs --export";
            return false;
        }
    }
    return true;
}

// Checks the companions of --sanitize first, then its values, then what else was asked for. The
// last part depends on the source: sanitizing a file replaces the normal output, whereas a live
// capture goes on printing its rows.
bool CheckSanitizeOptions(const CliOptions& options, std::string& error) {
    if (!options.sanitizeGiven) {
        for (std::string_view name : {"--sanitize-uids", "--sanitize-key", "--sanitize-pixels", "--force"}) {
            if (Given(options, name)) {
                error = std::string(name) + " needs --sanitize";
                return false;
            }
        }
        return true;
    }
    if (options.sanitize.empty()) {
        error = "--sanitize needs a file";
        return false;
    }
    // The key only serves to derive replacement UIDs, so without --sanitize-uids it would have no
    // effect.
    if (options.sanitizeKeyGiven && !options.sanitizeUids) {
        error = "--sanitize-key needs --sanitize-uids";
        return false;
    }
    if (options.sanitizeKeyGiven && options.sanitizeKey.empty()) {
        error = "--sanitize-key needs a key";
        return false;
    }
    if (!options.live) {
        // Pairs each condition with the option to name in the message; the first true one in this
        // order is reported. The texts are judged by value here, so "--format tsv" or an empty
        // --search is let through.
        const std::pair<bool, const char*> rowsOptions[] = {
            {options.errorsOnly, "--errors-only"}, {!options.search.empty(), "--search"},
            {options.details, "--details"},        {options.exportGiven, "--export"},
            {options.stats, "--stats"},            {options.format != "tsv", "--format"},
            {!options.logDir.empty(), "--log-dir"}, {options.liveStream, "--live-stream"},
            {options.reportGiven, "--report"},     {options.connections, "--connections"},
        };
        for (const auto& [given, name] : rowsOptions) {
            if (given) {
                error = std::string(name) + " cannot be used with --sanitize of a file";
                return false;
            }
        }
    } else if (!options.recordRotateText.empty()) {
        // Rotation spreads a recording over several files, while --sanitize names a single OUT.
        error = "--record-rotate cannot be used with --sanitize";
        return false;
    }
    return true;
}

// Takes the options as non-const because the size text is converted here: "--record-rotate 5M"
// leaves 5242880 in recordRotate. An empty text counts as not given, and recordRotate then keeps
// its value.
bool CheckRecordOptions(CliOptions& options, std::string& error) {
    if (options.recordRotateText.empty()) return true;
    if (options.record.empty()) {
        error = "--record-rotate needs --record";
        return false;
    }
    if (!ParseRotateSize(options.recordRotateText, options.recordRotate)) {
        error = "--record-rotate needs a size from 1M to 2G (got " + options.recordRotateText + ")";
        return false;
    }
    return true;
}

// --format and the statistics' options.
bool CheckOutputOptions(CliOptions& options, std::string& error) {
    // The comparison is exact, so "JSON" is refused.
    if (options.format != "tsv" && options.format != "json") {
        error = "--format needs tsv or json (got " + options.format + ")";
        return false;
    }
    // Given is used for --format so that an explicit "--format tsv" is refused as well, although
    // its value equals the default. If both options were typed, the message names --stats.
    if (options.reportGiven && (options.stats || Given(options, "--format"))) {
        error = std::string(options.stats ? "--stats" : "--format") + " cannot be used with --report";
        return false;
    }
    if (!options.stats) {
        // These two only shape the statistics. The format has been checked above already, because
        // it applies to rows as well.
        for (std::string_view name : {"--stats-by", "--stats-every"}) {
            if (Given(options, name)) {
                error = std::string(name) + " needs --stats";
                return false;
            }
        }
        return true;
    }
    // The statistics take every request: the row filters and the details do not apply.
    for (std::string_view name : {"--errors-only", "--search", "--details"}) {
        if (Given(options, name)) {
            error = std::string(name) + " cannot be used with --stats";
            return false;
        }
    }
    // Parsed only to test the name: the result is dropped, and statsBy stays in the options as
    // text.
    StatsBy by;
    if (!ParseStatsBy(options.statsBy, by)) {
        error = "--stats-by needs request, peer, command, sop or association (got " + options.statsBy + ")";
        return false;
    }
    if (options.statsEveryText.empty()) return true;
    if (!options.live) {
        // Interim tables make sense only while a capture goes on; a file gets its one table at the
        // end.
        error = "--stats-every needs --live";
        return false;
    }
    const std::string& text = options.statsEveryText;
    // from_chars does not depend on the locale and stops at the first character it cannot use. For
    // "5s" it reads 5 and leaves end at the s, which is why end is compared with the end of the
    // text below.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.statsEvery);
    // The negated comparison is also true for a NaN, which "<= 0" would let through. The upper
    // limit is inclusive: 1e9 itself is accepted.
    if (ec != std::errc() || end != text.data() + text.size() || !(options.statsEvery > 0) ||
        options.statsEvery > 1e9) {
        error = "--stats-every needs a positive number of seconds (got " + text + ")";
        return false;
    }
    return true;
}

// Only an exact name matches; abbreviations such as "--stat" are unknown. The pointer leads into
// the constant table, so it stays valid for the whole run.
const OptionEntry* FindOption(std::string_view name) {
    for (const OptionEntry& entry : Options) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

// Reads all arguments first and checks combinations afterwards, so the order of the options on the
// command line does not matter to the checks. If a single-value option is repeated, the last value
// wins. On failure, options keeps what was applied up to that point.
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    // Views into argv, which outlives this call. All file names are collected, so that a second
    // one can be named in the message.
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        // A null entry is treated as an empty argument, which the next test counts as a file name.
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        // A lone "-" is a file name too, meaning standard input. After "--" everything is a file
        // name, which allows names that begin with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Split at the first equals sign only: "--search=a=b" gives the name --search and the
        // value "a=b". Without one, eq is npos and substr returns the whole argument.
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const OptionEntry* entry = FindOption(name);
        if (entry == nullptr) {
            error = "unknown option " + std::string(name);
            return false;
        }
        std::string_view value;
        if (entry->valueName.empty()) {
            // A switch refuses even an empty value, so "--live=" is an error.
            if (eq != std::string_view::npos) {
                error = "option " + std::string(name) + " takes no value";
                return false;
            }
        } else if (eq != std::string_view::npos) {
            // May be empty: "--ports=" stores an empty list, which means all ports.
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
            // The next argument is taken whatever it looks like: "--search --live" searches for
            // the text "--live". Advancing i keeps it from being read again as an option.
            value = argv[++i];
        } else {
            error = "option " + std::string(name) + " needs a value (" + std::string(entry->valueName) + ")";
            return false;
        }
        entry->apply(options, value);
        // Recorded as typed, once per use, so the list keeps the order of the command line.
        if (entry->rowsOnly) options.rowOptions.emplace_back(name);
    }
    // Help skips every check below, so "--help" works without a file. An unknown option or a
    // missing value has already failed in the loop, even when it comes after --help.
    if (options.help) return true;
    // The message names the first such option typed, as rowOptions is in command line order.
    if (options.connections && !options.rowOptions.empty()) {
        error = options.rowOptions.front() + " cannot be used with --connections";
        return false;
    }
    if (!CheckReportOptions(options, error)) return false;
    // Gets the first file name, or an empty text if there is none, because files are not checked
    // until the end of this function.
    if (!CheckLiveOptions(options, files.empty() ? std::string() : std::string(files.front()), error)) return false;
    // From here on recordRotate holds the size in bytes, if one was given.
    if (!CheckRecordOptions(options, error)) return false;
    if (!CheckExportOptions(options, error)) return false;
    if (!CheckSanitizeOptions(options, error)) return false;
    if (options.live && options.liveStream) {
        error = "--live-stream cannot be used with --live";
        return false;
    }
    // An empty text alone could also mean that the option was not used, so Given has to confirm
    // that it was typed.
    if (Given(options, "--log-dir") && options.logDir.empty()) {
        error = "--log-dir needs a folder";
        return false;
    }
    if (!CheckOutputOptions(options, error)) return false;
    // A live capture reads no file, so it returns before the file checks and leaves options.file
    // alone.
    if (options.live) return true;
    if (files.empty()) {
        error = "no capture file given";
        return false;
    }
    if (files.size() > 1) {
        error = "only one capture file can be read at a time (also got " + std::string(files[1]) + ")";
        return false;
    }
    options.file = files.front();
    return true;
}

// The usage lines, the description and the exit statuses are fixed text; the option list between
// them is made from Options, so a new entry shows up without a change here.
std::string UsageText() {
    std::string text =
        "Usage: linnavo-trace-cli [OPTIONS] FILE\n"
        "       linnavo-trace-cli [OPTIONS] [--live-stream] -\n"
        "       linnavo-trace-cli [OPTIONS] --live [--duration SECONDS] [--record FILE [--record-images]\n"
        "                         [--record-rotate SIZE]]\n"
        "       linnavo-trace-cli --stats [--stats-by GROUP] [--format json] [OPTIONS] FILE\n"
        "       linnavo-trace-cli --export DIR [--export-incomplete] [--export-all] [--quiet] [OPTIONS] FILE\n"
        "       linnavo-trace-cli --connections [--ports LIST] [--ips LIST] FILE\n"
        "       linnavo-trace-cli --sanitize OUT [--sanitize-uids [--sanitize-key KEY]] [--sanitize-pixels]\n"
        "                         [--force] [--ports LIST] FILE\n"
        "       linnavo-trace-cli --report CONN --output FILE [--no-patient-data] [--ports LIST] [--ips LIST] FILE\n"
        "\n"
        "Reads a .pcap or .pcapng capture file, decodes the DICOM traffic in it and prints one\n"
        "tab-separated line per event: a header line, then for each row its level (ERROR or info)\n"
        "and the columns #, Time, Source, Destination, Command, Status, SOP Class, Patient,\n"
        "Accession / Study, Size and Duration, as the daily log writes them (UTF-8, \"\\n\" line ends).\n"
        "FILE may be compressed with gzip (.pcap.gz, .pcapng.gz). \"-\" reads the capture from standard\n"
        "input as it arrives, e.g. tcpdump -U -w - port 104 | linnavo-trace-cli --live-stream -\n"
        "With --format json each row is a JSON object on a line of its own instead (no header line).\n"
        "With --stats it prints a table of response times instead of the rows: one line per group\n"
        "of requests, a header line first (with --format json: one object per group).\n"
        "With --report it prints nothing and writes the HTML report of one connection instead.\n"
        "With --sanitize it prints nothing and writes a copy of the capture in which every patient\n"
        "name, ID, date of birth, accession number, study and staff text is overwritten in place\n"
        "(lengths, sequence numbers and times kept); what it did goes to standard error.\n"
        "With --live it captures on every IPv4 and IPv6 address of this machine instead, through\n"
        "the capture helper linnavo-trace-capture (which alone needs the CAP_NET_RAW capability),\n"
        "and prints the rows as they are made; notices go to standard error.\n"
        "\n"
        "Options:\n";
    for (const OptionEntry& entry : Options) {
        // Skips "-h", which has an entry of its own for parsing but is shown together with --help
        // below.
        if (entry.help.empty()) continue;
        std::string left = std::string(entry.name);
        if (entry.name == "--help") left = "-h, --help";
        if (!entry.valueName.empty()) left += " " + std::string(entry.valueName);
        text += "  " + left;
        // Pads the left part to 20 characters, so that with the two leading spaces the help starts
        // after 22. "--ports LIST" has 12 and gets 8 spaces; "--record-rotate SIZE" has exactly 20
        // and still gets one, so the texts never touch.
        text += std::string(left.size() < 20 ? 20 - left.size() : 1, ' ');
        text += entry.help;
        text += '\n';
    }
    text +=
        "\n"
        "Exit status: 0 when the file was read to its end or the capture stopped; 1 when it could\n"
        "not be read, the capture failed or the recording or the log stopped early (the reason on\n"
        "standard error); 2 for a usage error or an address list that does not parse.\n";
    return text;
}

}  // namespace lt
