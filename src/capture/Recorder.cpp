#include "capture/CaptureThread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "capture/PrivateFolder.h"

namespace lt {

namespace {

constexpr std::uint32_t RecordHeaderBytes = 16;

void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One write(2), retried only when a signal interrupted it before anything was written.
ssize_t WriteOnce(int fd, const std::uint8_t* bytes, std::size_t n) {
    ssize_t written;
    do {
        written = ::write(fd, bytes, n);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace

void TCaptureThread::StopRecording(const std::string& why) {
    CloseRecording();
    recordFailureText = "Recording stopped: " + why + ".";
    recordFailed.store(true);
}

bool TCaptureThread::OpenRecordingNumber(bool fresh) {
    RecordingFile file = OpenRecordingFile(NumberedRecordingName(recordPath, recordNumber), fresh);
    if (file.fd < 0) {
        recordedBytes = 0;
        StopRecording(file.failure);
        return false;
    }
    recordFd = file.fd;
    recordedBytes = file.size;
    return true;
}

void TCaptureThread::OpenRecording(RecordMode mode) {
    CloseRecording();
    if (recordPath.empty()) return;
    if (mode == RecordMode::Fresh) recordNumber = 0;
    OpenRecordingNumber(mode == RecordMode::Fresh);
}

void TCaptureThread::RestartRecording() {
    CloseRecording();
    OpenRecording(RecordMode::Fresh);
}

void TCaptureThread::CloseRecording() {
    if (recordFd >= 0) ::close(recordFd);
    recordFd = -1;
}

void TCaptureThread::RecordSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) {
    if (recordFd < 0 || !tracker.Accepts(seg)) return;
    const bool payloadInside = seg.payloadLen > 0 && seg.payload >= datagram &&
                               seg.payload + seg.payloadLen <= datagram + length;
    if (recordImages.load(std::memory_order_relaxed) || !payloadInside) {
        WriteRecord(datagram, length, length, seg.time);
        return;
    }
    PayloadRanges leaveOut;
    tracker.PayloadToRecord(seg, leaveOut);
    if (leaveOut.count == 0) {
        WriteRecord(datagram, length, length, seg.time);
        return;
    }
    // Left-out bytes at the end are cut (a reader restores them as zeros from the wire length);
    // those before kept bytes are zeroed in a copy, so that everything after them stays in place.
    const auto head = static_cast<std::uint32_t>(seg.payload - datagram);
    const auto payloadLen = static_cast<std::uint32_t>(seg.payloadLen);
    std::size_t zeroed = leaveOut.count;
    std::uint32_t stored = length;
    const PayloadRanges::Range& last = leaveOut.ranges[zeroed - 1];
    if (last.end >= payloadLen) {
        stored = head + std::min(last.begin, payloadLen);
        --zeroed;
    }
    if (zeroed == 0) {
        WriteRecord(datagram, stored, length, seg.time);
        return;
    }
    if (maskBuffer.size() < stored) maskBuffer.resize(stored);
    std::memcpy(maskBuffer.data(), datagram, stored);
    for (std::size_t i = 0; i < zeroed; ++i) {
        const PayloadRanges::Range& r = leaveOut.ranges[i];
        const std::uint32_t end = std::min(r.end, stored - head);
        if (r.begin < end) std::memset(maskBuffer.data() + head + r.begin, 0, end - r.begin);
    }
    WriteRecord(maskBuffer.data(), stored, length, seg.time);
}

void TCaptureThread::WriteRecord(const std::uint8_t* bytes, std::int64_t storedLen, std::uint32_t wireLen,
                                 double time) {
    if (recordFd < 0 || bytes == nullptr || storedLen <= 0) return;
    std::uint64_t before = recordedBytes.load();
    const std::uint64_t total = RecordHeaderBytes + static_cast<std::uint64_t>(storedLen);
    if (recordRotateBytes > 0 && before > RecordingHeaderBytes && before + total > recordRotateBytes) {
        CloseRecording();
        ++recordNumber;
        if (!OpenRecordingNumber(true)) return;
        before = recordedBytes.load();
    }
    if (before + total > recordLimitBytes) {
        const std::uint64_t gib = std::uint64_t{1} << 30;
        StopRecording("the file reached its limit of " +
                      (recordLimitBytes % gib == 0 ? std::to_string(recordLimitBytes / gib) + " GiB"
                                                   : std::to_string(recordLimitBytes) + " bytes"));
        return;
    }

    // Live times come from the clock; anything not representable is stored as the epoch.
    if (!(time >= 0 && time < 9.0e18)) time = 0;
    double whole = std::floor(time);
    auto micro = static_cast<std::int64_t>((time - whole) * 1e6 + 0.5);
    if (micro >= 1'000'000) {
        whole += 1;
        micro -= 1'000'000;
    }
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));

    if (recordBuffer.size() < total) recordBuffer.resize(total);
    std::uint8_t* r = recordBuffer.data();
    Store32(r, seconds);
    Store32(r + 4, static_cast<std::uint32_t>(micro));
    Store32(r + 8, static_cast<std::uint32_t>(storedLen));
    Store32(r + 12, wireLen);
    std::memcpy(r + RecordHeaderBytes, bytes, static_cast<std::size_t>(storedLen));

    const ssize_t written = WriteOnce(recordFd, r, total);
    if (written == static_cast<ssize_t>(total)) {
        recordedBytes = before + total;
        return;
    }
    // A part of a record would make the file unreadable after it; cut it back and stop.
    const int cause = written < 0 ? errno : ENOSPC;
    if (ftruncate(recordFd, static_cast<off_t>(before)) != 0) {
        // The size figure still names the last whole record; nothing more can be done here.
    }
    StopRecording(std::strerror(cause));
}

}  // namespace lt
