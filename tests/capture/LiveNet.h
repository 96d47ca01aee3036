// Helpers for the live capture tests: a network namespace of the test's own and loopback sockets.
#pragma once

#include <cstdint>
#include <string>

namespace lt::test {

// Moves the calling thread (and every thread and process it starts later) into a new network
// namespace holding only a loopback interface, brought up when `loopbackUp`. False, with the
// reason, when that is not allowed (not root).
bool EnterOwnNetwork(bool loopbackUp, std::string& why);

// A listening TCP socket on 127.0.0.1 at a free port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener();
    ~Listener();
    int Accept() const;  // the accepted connection's descriptor, -1 on failure
};

// The same on [::1].
struct Listener6 {
    int fd = -1;
    std::uint16_t port = 0;
    Listener6();
    ~Listener6();
    int Accept() const;
};

// A connected TCP socket to 127.0.0.1:port, or -1.
int ConnectLoopback(std::uint16_t port);
// A connected TCP socket to [::1]:port, or -1.
int ConnectLoopback6(std::uint16_t port);

// Writes all bytes, or false.
bool SendAll(int fd, const std::string& bytes);
// Reads until the peer closes; returns what came.
std::string ReadAll(int fd);

}  // namespace lt::test
