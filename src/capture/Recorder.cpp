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

// A kept copy's cost beyond its datagram, for the bound.
constexpr std::uint64_t DeferredEntryCost = 128;
constexpr std::size_t MaxSpareDatagrams = 64;

void TCaptureThread::StopRecording(const std::string& why) {
    DropDeferred();
    CloseRecordFile();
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
    if (recordFd >= 0 && !deferred.empty()) WriteDeferred(true);
    DropDeferred();
    CloseRecordFile();
}

void TCaptureThread::CloseRecordFile() {
    if (recordFd >= 0) ::close(recordFd);
    recordFd = -1;
}

void TCaptureThread::DropDeferred() {
    deferred.clear();
    deferredDirs.clear();
    deferredBytes = 0;
}

void TCaptureThread::Defer(const std::uint8_t* datagram, std::uint32_t length, std::uint32_t head,
                           std::uint32_t payloadLen, const PayloadRanges& leaveOut, const TcpTracker::HeldBytes& held,
                           double time) {
    // Bounded as the tracker bounds what it holds back: past it the oldest copies are written
    // with their held bytes given up.
    while (!deferred.empty() && (deferred.size() >= TcpTracker::MaxPendingEntries ||
                                 deferredBytes + length + DeferredEntryCost > TcpTracker::MaxPendingTotal)) {
        DeferredRecord& oldest = deferred.front();
        PayloadRanges lo;
        for (const PayloadRanges::Range& r : oldest.leaveOut) lo.Add(r.begin, r.end);
        if (oldest.held.leaveOutIfLost) lo.Add(oldest.held.at, oldest.held.at + oldest.held.length);
        WriteMasked(oldest.datagram.data(), static_cast<std::uint32_t>(oldest.datagram.size()), oldest.head,
                    oldest.payloadLen, lo, oldest.time);
        if (recordFd < 0) return;  // the write failed and recording stopped
        const auto dir = deferredDirs.find({oldest.held.connId, oldest.held.dir});
        if (dir != deferredDirs.end() && --dir->second.count == 0) deferredDirs.erase(dir);
        deferredBytes -= oldest.datagram.size() + DeferredEntryCost;
        deferred.pop_front();
    }
    DeferredRecord& r = deferred.emplace_back();
    if (!spareDatagrams.empty()) {
        r.datagram = std::move(spareDatagrams.back());
        spareDatagrams.pop_back();
    }
    r.datagram.assign(datagram, datagram + length);
    r.head = head;
    r.payloadLen = payloadLen;
    r.time = time;
    r.leaveOut.assign(leaveOut.ranges.begin(), leaveOut.ranges.begin() + static_cast<std::ptrdiff_t>(leaveOut.count));
    r.held = held;
    NoteDeferred(r.held);
    deferredBytes += length + DeferredEntryCost;
}

void TCaptureThread::NoteDeferred(const TcpTracker::HeldBytes& held) {
    const std::uint32_t end = held.seq + held.length;
    DeferredDir& dir = deferredDirs[{held.connId, held.dir}];
    if (dir.count++ == 0 || static_cast<std::int32_t>(end - dir.firstEnd) < 0) dir.firstEnd = end;
}

void TCaptureThread::WriteDeferred(bool giveUp) {
    // Giving up asks nothing of the tracker (the recording may be closed without its lock).
    const TcpTracker::SegmentUse& use = tracker.lastSegment;
    bool others = false;
    if (!giveUp) {
        others = tracker.otherChanges != deferredChanges;
        deferredChanges = tracker.otherChanges;
        // Nothing can be told of the handled direction's copies before its stream passes the end
        // of the first of them; those of other directions change only with otherChanges.
        bool handled = false;
        if (use.conn != nullptr && use.packet == tracker.packets) {
            const auto dir = deferredDirs.find({use.conn->id, use.dir});
            handled = dir != deferredDirs.end() &&
                      static_cast<std::int32_t>(use.conn->dir[use.dir].nextSeq - dir->second.firstEnd) >= 0;
        }
        if (!others && !handled) return;
    }
    std::size_t kept = 0;
    const std::size_t n = deferred.size();
    for (std::size_t i = 0; i < n; ++i) {
        DeferredRecord& r = deferred[i];
        bool write = giveUp;
        PayloadRanges lo;
        for (const PayloadRanges::Range& range : r.leaveOut) lo.Add(range.begin, range.end);
        if (giveUp) {
            if (r.held.leaveOutIfLost) lo.Add(r.held.at, r.held.at + r.held.length);
        } else if (others || (r.held.connId == use.conn->id && r.held.dir == use.dir)) {
            write = tracker.HeldToRecord(r.held, lo) != TcpTracker::HeldUse::Waiting;
        }
        if (!write) {
            if (kept != i) deferred[kept] = std::move(r);
            ++kept;
            continue;
        }
        WriteMasked(r.datagram.data(), static_cast<std::uint32_t>(r.datagram.size()), r.head, r.payloadLen, lo,
                    r.time);
        if (recordFd < 0) return;  // the write failed: recording stopped and nothing is kept
        deferredBytes -= r.datagram.size() + DeferredEntryCost;
        if (spareDatagrams.size() < MaxSpareDatagrams) spareDatagrams.push_back(std::move(r.datagram));
    }
    deferred.resize(kept);
    deferredDirs.clear();
    for (const DeferredRecord& r : deferred) NoteDeferred(r.held);
}

void TCaptureThread::RecordSegment(const std::uint8_t* datagram, std::uint32_t length, const TcpSegment& seg) {
    if (recordFd < 0) return;
    // Copies kept aside that this segment let through come first: read back, the tracker holds
    // them and this segment releases them again, as it did live.
    if (!deferred.empty()) {
        WriteDeferred(false);
        if (recordFd < 0) return;
    }
    if (!tracker.Accepts(seg)) return;
    const bool payloadInside = seg.payloadLen > 0 && seg.payload >= datagram &&
                               seg.payload + seg.payloadLen <= datagram + length;
    if (recordImages.load(std::memory_order_relaxed) || !payloadInside) {
        WriteRecord(datagram, length, length, seg.time);
        return;
    }
    PayloadRanges leaveOut;
    TcpTracker::HeldBytes held;
    tracker.PayloadToRecord(seg, leaveOut, held);
    const auto head = static_cast<std::uint32_t>(seg.payload - datagram);
    const auto payloadLen = static_cast<std::uint32_t>(seg.payloadLen);
    if (held.length > 0 && held.at < payloadLen) {
        Defer(datagram, length, head, payloadLen, leaveOut, held, seg.time);
        return;
    }
    WriteMasked(datagram, length, head, payloadLen, leaveOut, seg.time);
}

void TCaptureThread::WriteMasked(const std::uint8_t* datagram, std::uint32_t length, std::uint32_t head,
                                 std::uint32_t payloadLen, const PayloadRanges& leaveOut, double time) {
    if (leaveOut.count == 0) {
        WriteRecord(datagram, length, length, time);
        return;
    }
    // Left-out bytes at the end are cut (a reader restores them as zeros from the wire length);
    // those before kept bytes are zeroed in a copy, so that everything after them stays in place.
    std::size_t zeroed = leaveOut.count;
    std::uint32_t stored = length;
    const PayloadRanges::Range& last = leaveOut.ranges[zeroed - 1];
    if (last.end >= payloadLen) {
        stored = head + std::min(last.begin, payloadLen);
        --zeroed;
    }
    if (zeroed == 0) {
        WriteRecord(datagram, stored, length, time);
        return;
    }
    if (maskBuffer.size() < stored) maskBuffer.resize(stored);
    std::memcpy(maskBuffer.data(), datagram, stored);
    for (std::size_t i = 0; i < zeroed; ++i) {
        const PayloadRanges::Range& r = leaveOut.ranges[i];
        const std::uint32_t end = std::min(r.end, stored - head);
        if (r.begin < end) std::memset(maskBuffer.data() + head + r.begin, 0, end - r.begin);
    }
    WriteRecord(maskBuffer.data(), stored, length, time);
}

void TCaptureThread::WriteRecord(const std::uint8_t* bytes, std::int64_t storedLen, std::uint32_t wireLen,
                                 double time) {
    if (recordFd < 0 || bytes == nullptr || storedLen <= 0) return;
    std::uint64_t before = recordedBytes.load();
    const std::uint64_t total = RecordHeaderBytes + static_cast<std::uint64_t>(storedLen);
    if (recordRotateBytes > 0 && before > RecordingHeaderBytes && before + total > recordRotateBytes) {
        CloseRecordFile();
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
