// The command line of linnavo-trace-cli: options, their parsing and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct CliOptions {
    std::string file;                 // the capture file to read; "-": standard input
    bool liveStream = false;          // the file is a live stream: the no-answer checks use the clock
    std::string logDir;               // the daily log files' folder; empty: no log
    std::string ports = "104,11112";  // the "Ports:" list; empty: all ports
    std::string ips;                  // the "IPs:" list; empty: all addresses
    std::string search;               // the search box text, as typed
    std::string diagLog;              // the diagnostic log file; empty: none
    std::string report;               // the connection ("#") to write a report of; empty: rows
    std::string output;               // the report's file
    bool reportGiven = false;         // --report was given (its value may be empty)
    bool noPatientData = false;       // leave the patient data out of the report
    bool connections = false;         // one line per TCP connection instead of the rows
    bool errorsOnly = false;
    bool details = false;
    bool help = false;
    bool live = false;                // capture live instead of reading a file
    std::string durationText;         // --duration as given; empty: until a signal
    double duration = 0;              // its seconds, set by the check of the live options
    std::string record;               // live: the recording's file; empty: nothing recorded
    bool recordImages = false;        // live: keep pixel data in the recording
    std::string recordRotateText;     // --record-rotate as given; empty: one file
    std::uint64_t recordRotate = 0;   // its bytes, set by the check of the options
    // Output forms: --format, --stats and its options.
    std::string format = "tsv";       // "tsv" or "json"
    bool stats = false;               // the statistics table instead of the rows
    std::string statsBy = "request";  // "request", "peer", "command", "sop" or "association"
    std::string statsEveryText;       // --stats-every as given; empty: only at the end
    double statsEvery = 0;            // its seconds, set by the check of the options
    // --export: the DICOM objects as files.
    std::string exportDir;            // the folder; empty: no export
    bool exportGiven = false;
    bool exportIncomplete = false;    // also the incomplete objects, as .incomplete.dcm
    bool exportAll = false;           // every data set, not only the stores'
    bool quiet = false;               // nothing on standard output
    // --sanitize: a copy of the capture without patient data.
    std::string sanitize;             // the copy's file; empty: none
    bool sanitizeGiven = false;
    bool sanitizeUids = false;        // also replace instance, series, study and frame of reference UIDs
    std::string sanitizeKey;          // the key the UID replacements are derived with; empty: random
    bool sanitizeKeyGiven = false;
    bool sanitizePixels = false;      // also zero pixel data
    bool force = false;               // replace an existing copy
    // Options given that apply to the rows only, for the check against --connections.
    std::vector<std::string> rowOptions;
};

// Parses argv[1..argc-1]. On a usage error returns false with the message in `error`
// (without the program name or a line end). Options may be given as "--name VALUE" or
// "--name=VALUE"; "--" ends the options. A later option overrides an earlier one.
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& options, std::string& error);

// The text printed by --help, ending with a line end.
std::string UsageText();

}  // namespace lt
