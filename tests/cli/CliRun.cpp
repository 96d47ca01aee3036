/*
 * Runs the built command-line program through the shell and turns its tab-separated output into
 * rows that tests read by column name. RunCli collects standard output through a pipe and standard
 * error through a file; ParseRows names the fields of that output after its first line, and Column
 * picks one field from each row. The runs of one test program share a single standard error file,
 * so they must not overlap.
 */
#include "cli/CliRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace lt::test {

namespace {

// Within single quotes the shell takes all but the quote itself literally, so a quote closes the
// string, adds an escaped one and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) {
        if (ch == '\'') q += "'\\''";
        else q += ch;
    }
    return q + "'";
}

std::vector<std::string> SplitTabs(const std::string& line) {
    // Starting with one field keeps empty ones: "a", tab, nothing gives two fields, which the
    // field count in ParseRows relies on.
    std::vector<std::string> fields(1);
    for (char ch : line) {
        if (ch == '\t') fields.emplace_back();
        else fields.back() += ch;
    }
    return fields;
}

// The folders made by TempDir, removed when the test program ends.
struct TempDirs {
    std::vector<std::filesystem::path> made;
    ~TempDirs() {
        std::error_code ec;
        // The error code overload does not throw on a failed removal, which in a destructor would
        // end the program.
        for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::string TempDir() {
    static TempDirs dirs;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("lt-cli-test-" + std::to_string(getpid()) + "-" + std::to_string(dirs.made.size() + 1));
    // A folder left by an earlier process with the same id would otherwise bring its old files
    // along.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dirs.made.push_back(dir);
    return dir.string();
}

std::string Fixture(const std::string& name) { return std::string(LT_FIXTURE_DIR) + "/" + name; }

CliResult RunCli(const std::vector<std::string>& args, const std::string& redirect) {
    static const std::string errPath = TempDir() + "/stderr";
    std::string command = Quote(std::string(LT_BINARY_DIR) + "/src/cli/linnavo-trace-cli");
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " 2>" + Quote(errPath);
    if (!redirect.empty()) command += " " + redirect;

    CliResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed: " << command;
        return result;
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command to end, when the file is complete.
    std::ifstream err(errPath, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.err = text.str();
    return result;
}

Rows ParseRows(const std::string& out, bool withDetails) {
    Rows rows;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "the last line has no line end";
    if (lines.empty()) {
        ADD_FAILURE() << "no header line";
        return rows;
    }
    rows.header = lines[0];
    const std::vector<std::string> names = SplitTabs(rows.header);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitTabs(lines[i]);
        if (fields.size() != names.size()) {
            ADD_FAILURE() << "line " << i << " has " << fields.size() << " fields: " << lines[i];
            return rows;
        }
        Row row;
        for (std::size_t k = 0; k < names.size(); ++k) row[names[k]] = fields[k];
        rows.rows.push_back(row);
        if (!withDetails) continue;
        std::vector<std::string>& details = rows.details.emplace_back();
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
            if (lines[i].compare(0, 4, "    ") != 0) {
                ADD_FAILURE() << "details line without indentation: " << lines[i];
                return rows;
            }
            details.push_back(lines[i].substr(4));
        }
        if (i >= lines.size()) ADD_FAILURE() << "no empty line after the details of the last row";
    }
    return rows;
}

std::vector<std::string> Column(const Rows& rows, const std::string& name) {
    std::vector<std::string> values;
    for (const Row& row : rows.rows) {
        auto it = row.find(name);
        // A missing column yields a visible text, so a comparison fails and names it.
        values.push_back(it != row.end() ? it->second : "<no column " + name + ">");
    }
    return values;
}

}  // namespace lt::test
