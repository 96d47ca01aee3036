// Files of the capture session: the stale recordings of earlier runs and the copy that
// "Save capture..." makes of the live recording.
#pragma once

#include <cstdint>
#include <string>

namespace lt {

// Deletes every regular file of this user in `folder` named "LinnavoTrace-*.pcap" whose last write
// is more than a day before `now` (seconds since 1970). Recordings of running copies are younger;
// failures are ignored. Returns how many were deleted.
int DeleteStaleRecordings(const std::string& folder, double now);

// "DICOM-" + the local time of `now` as yyyymmdd-hhnnss + ".pcap".
std::string SaveCaptureName(double now);

// Copies the first `length` bytes of `source` to `target`, replacing it. The copy is written to a
// new file beside the target (0600: a capture holds patient data) and renamed over it only when
// whole, so a failure leaves neither a half file nor a lost old one; a link, another user's file
// or one with other hard links in the target's place is refused. Empty on success, else the reason.
std::string CopyRecording(const std::string& source, const std::string& target, std::uint64_t length);

}  // namespace lt
