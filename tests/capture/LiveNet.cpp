/*
 * Gives the capture tests a network namespace of their own and small blocking TCP helpers on
 * loopback. A test enters the namespace first, since a socket belongs to the namespace it was
 * created in. It then makes a listener, connects to its port and moves bytes with SendAll and
 * ReadAll. Failures come back as return values or an unassigned port, so the caller has to check
 * them.
 */
#include "capture/LiveNet.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lt::test {

// unshare moves only the calling thread; threads it starts afterwards inherit the new namespace,
// so call this before starting any.
bool EnterOwnNetwork(bool loopbackUp, std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return false;
    }
    // Loopback starts down in a new namespace, so returning here leaves it without a usable
    // interface.
    if (!loopbackUp) return true;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that setting IFF_UP keeps the others. The chain stops at
    // the first failure, leaving its errno for the message below, which is built before close can
    // change it.
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (!up) why = std::string("cannot bring lo up: ") + std::strerror(errno);
    if (s >= 0) close(s);
    return up;
}

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

Listener::Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The
    // backlog lets a client connect before Accept is called.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port = ntohs(a.sin_port);
}

Listener::~Listener() {
    if (fd >= 0) close(fd);
}

int Listener::Accept() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

Listener6::Listener6() {
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port = ntohs(a.sin6_port);
}

Listener6::~Listener6() {
    if (fd >= 0) close(fd);
}

int Listener6::Accept() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

int ConnectLoopback6(std::uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadAll(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of stream and a read error both end here, returning the bytes read so far.
        if (n <= 0) return all;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace lt::test
