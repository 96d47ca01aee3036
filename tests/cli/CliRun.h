// Runs the built linnavo-trace-cli and splits its output into named columns.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lt::test {

struct CliResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments (each quoted for the shell). `redirect`, when given, is
// appended to the command line as is (e.g. ">/dev/full"), and `out` then stays empty.
CliResult RunCli(const std::vector<std::string>& args, const std::string& redirect = "");

// A fixture capture's path.
std::string Fixture(const std::string& name);

// One output row by column name: "Level", "#", "Time", ... "Duration".
using Row = std::map<std::string, std::string>;

struct Rows {
    std::string header;
    std::vector<Row> rows;
    std::vector<std::vector<std::string>> details;  // with --details: each row's lines, unindented
};

// Splits the row mode's output. Fails the test (and returns what it could) when the output does
// not have the expected shape: the header, then lines of twelve fields (each followed, with
// details, by lines indented by four spaces and an empty line).
Rows ParseRows(const std::string& out, bool withDetails = false);

// The values of one column over all rows.
std::vector<std::string> Column(const Rows& rows, const std::string& name);

// A fresh folder for files a test makes.
std::string TempDir();

}  // namespace lt::test
