// The private per-user folder that holds live recordings, and the recording files themselves.
#pragma once

#include <cstdint>
#include <string>

namespace lt {

// Snapshot length of the live capture, also written into recordings.
inline constexpr std::uint32_t LiveSnapshotLength = 262144;
// The pcap file header every recording starts with.
inline constexpr std::uint32_t RecordingHeaderBytes = 24;

// $XDG_RUNTIME_DIR when set, else /tmp/linnavo-trace-<uid> (created 0700). Empty, with the
// reason in `error`, when the folder is a link, not a directory, or not owned by this user.
std::string PrivateFolder(std::string& error);

// folder + "/LinnavoTrace-" + process id + ".pcap".
std::string RecordingFileName(const std::string& folder);

// The name of the recording's file `number` when it is split into several: the path itself for
// 0, else the number inserted before the extension ("rec.pcap": "rec.1.pcap", "rec.2.pcap"; a name
// without extension gets ".1", ".2").
std::string NumberedRecordingName(const std::string& path, unsigned number);

// An open recording: the descriptor (locked, positioned at the end) and the file's size, or -1
// and what failed, as a phrase ("cannot open F: reason").
struct RecordingFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::string failure;
};

// Opens the recording through the private-file rules and locks it for as long as it stays open,
// so that a second copy of the program recording to the same file is refused before it changes a
// byte. `fresh` empties the file; a file shorter than the header is emptied too. An empty file
// gets the header (little-endian pcap 2.4, microsecond stamps, raw IPv4 records).
RecordingFile OpenRecordingFile(const std::string& path, bool fresh);

}  // namespace lt
