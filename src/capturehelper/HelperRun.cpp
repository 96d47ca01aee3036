/*
 * Captures frames on the live interfaces and passes them on as a pcapng stream, with notices as
 * lines on standard error. RunCaptureHelper parses the arguments, arranges the stop signals and
 * then hands LiveInterfaces a set of hooks: opened and frame append blocks to a PcapngStream, turn
 * writes them out and reports counts, stop ends the run. A signal only puts a byte in a pipe, and
 * the capture's wait watches that pipe. The hooks refer to locals of RunCaptureHelper, so they
 * must not outlive that call.
 */
#include "capturehelper/HelperRun.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "capture/LiveCapture.h"
#include "packet/Packet.h"
#include "capture/PrivateFolder.h"
#include "capturehelper/PcapngStream.h"

namespace lt {

namespace {

// Written by the stop signals' handler, read by the capture's wait.
int stopPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. errno is
// put back because the signal may land between a failed call and the code that reads its errno.
void OnStopSignal(int) {
    const int saved = errno;
    const char one = 1;
    if (::write(stopPipe[1], &one, 1) < 0) {
        // The pipe is full: a stop is already waiting.
    }
    errno = saved;
}

// The newline is joined on first, so that text and line end go out in one fwrite.
void Line(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Exactly one of ports and ips is non-null, and that chooses how items are read. Items are added
// to the set without clearing it, and those before a bad item stay there on failure. An empty text
// is accepted and adds nothing.
bool ParseList(const std::string& text, const char* what, std::set<std::uint16_t>* ports, std::set<IpAddress>* ips,
               std::string& error) {
    std::size_t start = 0;
    // start may equal the size: after "104," it is 4, which gives an empty last item, so a
    // trailing comma in a port list is an error and not ignored.
    while (start <= text.size() && !text.empty()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool ok = false;
        if (ports != nullptr) {
            // Five digits at most keep std::stoul from throwing. "70000" passes this test and is
            // then refused by the range check, as is "0".
            ok = !item.empty() && item.size() <= 5 && item.find_first_not_of("0123456789") == std::string::npos;
            const unsigned long port = ok ? std::stoul(item) : 0;
            ok = ok && port >= 1 && port <= 65535;
            if (ok) ports->insert(static_cast<std::uint16_t>(port));
        } else {
            IpAddress ip;
            ok = IpAddress::Parse(item, ip);
            if (ok) ips->insert(ip);
            if (ok && ip.IsV4Mapped()) ips->insert(IpAddress::FromV4(ip.Data() + 12));
        }
        if (!ok) {
            error = std::string(what) + " needs a list of " + (ports != nullptr ? "ports" : "IPv4 or IPv6 addresses") +
                    " separated by commas (got " + text + ")";
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

std::string HelperHelpText() {
    return "Usage: linnavo-trace-capture [--ports LIST] [--ips LIST] [--fd N]\n"
           "Captures on every IPv4 and IPv6 address of this computer and writes the frames as a pcapng stream to\n"
           "standard output, for linnavo-trace and linnavo-trace-cli, which start it themselves.\n"
           "Notices (the addresses captured on, lost interfaces, drop counts, errors) go to standard error.\n"
           "It stops on SIGTERM, SIGINT or SIGHUP, or when the reader of the stream goes away.\n"
           "It is the only program that needs the CAP_NET_RAW capability:\n"
           "    sudo setcap cap_net_raw+ep /usr/bin/linnavo-trace-capture\n"
           "\n"
           "  --ports LIST  capture only these TCP ports (comma-separated; default: every port)\n"
           "  --ips LIST    capture only traffic of these IPv4 or IPv6 addresses (comma-separated; default: every one)\n"
           "  --fd N        write the stream to descriptor N instead of standard output\n"
           "  --help        show this text\n";
}

// A value is always the next argument; "--ports=104" is an unknown option here. A repeated list
// replaces the earlier one. Parsing goes on after --help, so a bad argument behind it is still an
// error.
bool ParseHelperOptions(int argc, const char* const* argv, HelperOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg != "--ports" && arg != "--ips" && arg != "--fd") {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--ports") {
            options.ports.clear();
            if (!ParseList(value, "--ports", &options.ports, nullptr, error)) return false;
        } else if (arg == "--ips") {
            options.ips.clear();
            if (!ParseList(value, "--ips", nullptr, &options.ips, error)) return false;
        } else {
            // Six digits at most keep std::stoi within an int. F_GETFD then fails for a number
            // that is not an open descriptor.
            const bool digits = !value.empty() && value.size() <= 6 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            options.outFd = digits ? std::stoi(value) : -1;
            if (options.outFd < 0 || ::fcntl(options.outFd, F_GETFD) < 0) {
                error = "--fd needs an open descriptor (got " + value + ")";
                return false;
            }
        }
    }
    return true;
}

int RunCaptureHelper(int argc, const char* const* argv) {
    // A setuid copy would capture for whoever runs it, with its caller's environment and
    // descriptors: the right is given to the file instead.
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        Line(std::string(HelperErrorPrefix) + CaptureHelperName +
             " refuses to run setuid or setgid. Remove that bit and grant it the capture right instead: "
             "sudo setcap cap_net_raw+ep /path/to/" + CaptureHelperName);
        return 1;
    }
    HelperOptions options;
    std::string error;
    if (!ParseHelperOptions(argc, argv, options, error)) {
        Line(std::string(HelperErrorPrefix) + error);
        return 2;
    }
    if (options.help) {
        std::fputs(HelperHelpText().c_str(), stdout);
        return 0;
    }

    // Made before the handlers are installed, since they write to it. Non-blocking matters at both
    // ends: the handler must not hang on a full pipe, and the draining loop in woken ends when the
    // pipe is empty.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Line(std::string(HelperErrorPrefix) + "Cannot start: " + std::strerror(errno));
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a reader that went away is seen as EPIPE
    // A signal mask is inherited through exec, so a parent that blocked these signals would make
    // the helper deaf to them. Unblocking comes after sigaction, so that a signal already pending
    // reaches the handler and does not kill the process.
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);

    PcapngStream out(options.outFd);
    out.Section();
    bool stopRequested = false;
    bool readerGone = false;
    std::uint64_t captured = 0;
    std::string writeError;

    LiveInterfaces live;
    LiveInterfaces::Hooks hooks;
    // The index is ignored because pcapng numbers interfaces by the order of their blocks. Frame
    // writes the index it is given, so interfaces have to be reported here in index order, before
    // their frames.
    hooks.opened = [&](std::size_t, std::uint32_t linkType) { out.Interface(linkType, LiveSnapshotLength); };
    hooks.frame = [&](std::size_t index, std::uint32_t, const pcap_pkthdr& h, const std::uint8_t* bytes) {
        ++captured;
        out.Frame(static_cast<std::uint32_t>(index), h.ts.tv_sec, h.ts.tv_usec, bytes, h.caplen, h.len);
    };
    hooks.notice = [](const std::string& text) { Line(text); };
    // Does nothing once the reader is gone or a write has failed, which also keeps the first
    // error's text for the end.
    auto flush = [&] {
        if (readerGone || !writeError.empty() || out.Held() == 0) return;
        if (!out.Flush()) {
            if (out.closedByReader) {
                readerGone = true;
            } else {
                writeError = "Cannot write the stream: " + out.errorText;
            }
        }
    };
    hooks.stop = [&] { return stopRequested || readerGone || !writeError.empty(); };
    hooks.wakeFds.push_back(pollfd{stopPipe[0], POLLIN, 0});
    // A pipe or socket whose reader went away reports an error on the writing end: waited on
    // without events, so that a quiet capture still ends.
    struct stat st {};
    if (::fstat(options.outFd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        hooks.wakeFds.push_back(pollfd{options.outFd, 0, 0});
    }
    // Emptying the pipe keeps old bytes from waking the wait again, and several signals count as
    // one stop. For the output descriptor no events were asked for, but poll reports these three
    // conditions anyway.
    hooks.woken = [&](int fd, short revents) {
        if (fd == stopPipe[0]) {
            char drained[16];
            while (::read(stopPipe[0], drained, sizeof drained) > 0) {
            }
            stopRequested = true;
        } else if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            readerGone = true;
        }
    };
    std::uint64_t shownCaptured = 0, shownDropped = 0;
    // Without always, a line is printed only if a count changed since the last one, so a quiet
    // capture stays quiet.
    auto statistics = [&](bool always) {
        const std::uint64_t dropped = live.Dropped();
        if (!always && captured == shownCaptured && dropped == shownDropped) return;
        char text[160];
        std::snprintf(text, sizeof text, HelperStatsFormat, static_cast<unsigned long long>(captured),
                      static_cast<unsigned long long>(dropped));
        Line(text);
        shownCaptured = captured;
        shownDropped = dropped;
    };
    auto nextStats = std::chrono::steady_clock::now() + std::chrono::milliseconds(HelperStatsMilliseconds);
    hooks.turn = [&] {
        // Written each turn: a frame waits no longer than the kernel's block wait and one turn.
        flush();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextStats) {
            statistics(false);
            // Counted from now and not from the missed time, so a long stall gives one line
            // afterwards and not a burst.
            nextStats = now + std::chrono::milliseconds(HelperStatsMilliseconds);
        }
    };

    error = live.Open(options.ports, options.ips, hooks);
    if (!error.empty()) {
        DropCapabilities(false);
        Line(HelperErrorPrefix + error);
        return 1;
    }
    // Open: the right to capture stays (an interface lost is opened again), every other goes.
    DropCapabilities(true);
    // Sends the section header at once, so the reader gets a valid start of the stream even if no
    // frame arrives.
    flush();
    Line(HelperOpenedPrefix + live.AddressesText());
    try {
        error = live.Run(hooks);
        // Frames still waiting are fetched only after an orderly stop; with the reader gone or the
        // stream broken they would have nowhere to go.
        if (error.empty() && !readerGone && writeError.empty()) live.Drain(hooks);
    } catch (const std::exception& e) {
        // Caught here so that the last flush and the final counts below still happen.
        error = e.what();
    }
    flush();
    statistics(true);
    // An error of the capture itself takes precedence over a write error. A reader that went away
    // sets neither, so the status is then 0.
    if (error.empty()) error = writeError;
    if (!error.empty()) {
        Line(HelperErrorPrefix + error);
        return 1;
    }
    return 0;
}

}  // namespace lt
