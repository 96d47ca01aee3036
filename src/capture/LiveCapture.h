// The machine's IPv4 addresses a live capture listens on, and the interfaces that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/IpAddress.h"

namespace lt {

struct CaptureAddress {
    IpAddress ip;
    std::string device;    // the interface that holds it, as libpcap names it
};

// Every IPv4 address of an interface that is up, in the order the system lists them, then
// 127.0.0.1; each address once. The addresses come from the interfaces themselves, not from the
// host name (which Debian resolves to 127.0.1.1). 127.0.0.1 names the interface holding it, else
// the loopback interface, even when that is down, so that opening it can say why it fails.
std::vector<CaptureAddress> CaptureAddresses();

// Gives up, for the calling thread and the threads it starts later, every capability but
// CAP_NET_RAW when `keepNetRaw` (and the thread holds it), and sets no-new-privileges, so that
// code decoding captured traffic runs without root's powers. Capabilities belong to each thread:
// every thread that no longer needs them calls this. Files already open stay writable; files
// opened later are opened as the user the program runs as, without overriding permissions.
void DropCapabilities(bool keepNetRaw);

// Live capture settings.
inline constexpr int LiveWaitMilliseconds = 200;       // the wait; also the latest a stop is seen
// The kernel fills a ring of blocks, each frame taking only its own size, and hands a block over
// when it is full or this long after its first frame: the most a frame waits before it is read.
// (Immediate mode would give every frame a slot of the snapshot length instead, 256 KiB, so that
// the ring held only a few hundred frames whatever their size.)
inline constexpr int LiveBlockMilliseconds = 20;
// The ring per interface: 256 blocks of 256 KiB, all of it kernel memory for as long as the
// capture runs. It holds over 400,000 small frames (a bare TCP segment takes about 150 bytes
// with its header in the ring) or over 1,000 offloaded segments of 64 KiB, each kept whole.
inline constexpr int LiveBufferBytes = 64 * 1024 * 1024;
inline constexpr int LivePacketsPerDispatch = 64;      // between two looks at the stop request
// After a stop request the frames the kernel already holds are still read, for at most this long;
// the reading ends once every interface stayed empty for the quiet wait.
inline constexpr int LiveDrainMilliseconds = 200;
// How often the interfaces lost while capturing are looked for again.
inline constexpr int LiveReopenSeconds = 3;
inline constexpr int LiveDrainQuietMilliseconds = LiveBlockMilliseconds + 10;

}  // namespace lt
