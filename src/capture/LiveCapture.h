// The machine's IPv4 addresses a live capture listens on, and the interfaces that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct CaptureAddress {
    std::uint32_t ip = 0;  // memory (network) order
    std::string device;    // the interface that holds it, as libpcap names it
};

// Every IPv4 address of an interface that is up, in the order the system lists them, then
// 127.0.0.1; each address once. The addresses come from the interfaces themselves, not from the
// host name (which Debian resolves to 127.0.1.1). 127.0.0.1 names the interface holding it, else
// the loopback interface, even when that is down, so that opening it can say why it fails.
std::vector<CaptureAddress> CaptureAddresses();

// Live capture settings.
inline constexpr int LiveWaitMilliseconds = 200;       // the wait; also the latest a stop is seen
// libpcap's ring gives every frame a slot of the snapshot length (256 KiB where the interface
// offloads segmentation, as loopback does), so 8 MiB would hold only 32 frames and drops frames
// of a loopback store within milliseconds; 64 MiB holds 256.
inline constexpr int LiveBufferBytes = 64 * 1024 * 1024;
inline constexpr int LivePacketsPerDispatch = 64;      // between two looks at the stop request
// After a stop request the frames the kernel already holds are still read, for at most this long;
// the reading ends once every interface stayed empty for the quiet wait.
inline constexpr int LiveDrainMilliseconds = 200;
inline constexpr int LiveDrainQuietMilliseconds = 10;

}  // namespace lt
