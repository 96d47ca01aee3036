// Processes for the live command-line tests: peers, tcpdump and the program, started and stopped
// by their process ids, inside the test's own network namespace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lt::test {

// Starts argv[0] (looked up in PATH) with standard output and error going to the files.
// Returns the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);

// Waits for the process to end; after `seconds` it is killed. Returns the exit status, or -1 when
// it did not exit normally.
int WaitExit(pid_t pid, double seconds);

// Sends `signal` to the process and waits for its end as WaitExit does.
int Stop(pid_t pid, int signal, double seconds = 20);

// Kills and reaps every process Spawn started that has not been waited for (a test that failed
// half-way leaves none behind).
void StopAll();

// Waits until the file contains the text; false after `seconds`.
bool WaitForText(const std::string& path, const std::string& text, double seconds = 10);

// Waits until something listens on 127.0.0.1:port.
bool WaitListening(unsigned port, double seconds = 10);

std::string ReadText(const std::string& path);

// A port nobody listens on (in the test's own namespace nothing else runs).
unsigned FreePort();

// Whether the program can be found in PATH.
bool HaveProgram(const std::string& name);

// Number of records of a classic pcap file, and the largest stored length.
struct PcapCount {
    long records = -1;
    unsigned long largest = 0;
};
PcapCount CountPcap(const std::string& path);

}  // namespace lt::test
