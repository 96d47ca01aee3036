// The private per-user folder that holds live recordings, and files opened safely inside it.
#pragma once

#include <cstdint>
#include <string>

namespace lt {

// Snapshot length of the live capture, also written into recordings.
inline constexpr std::uint32_t LiveSnapshotLength = 262144;

// $XDG_RUNTIME_DIR when set, else /tmp/linnavo-trace-<uid> (created 0700). Empty, with the
// reason in `error`, when the folder is a link, not a directory, or not owned by this user.
std::string PrivateFolder(std::string& error);

// folder + "/LinnavoTrace-" + process id + ".pcap".
std::string RecordingFileName(const std::string& folder);

// Opens a regular file for writing without following a link in its last component: created 0600
// (and emptied) when `create`, else opened for appending. -1 on failure or when the path names
// anything but a regular file of this user.
int OpenPrivateFile(const std::string& path, bool create);

}  // namespace lt
