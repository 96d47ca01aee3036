#include "sanitize/Sanitizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "base/ByteOrder.h"
#include "packet/Ipv6.h"
#include "base/PrivateFile.h"
#include "sanitize/CaptureRecords.h"
#include "sanitize/StreamScrubber.h"
#include "sanitize/Values.h"
#include "tcp/TcpTracker.h"

namespace lt {

namespace {

constexpr std::uint32_t MaxRestoredLength = 0x4000000;

struct ConnPlan {
    enum class Kind : std::uint8_t { Undecided, Dicom, Keep };
    Kind kind = Kind::Undecided;
    DirPlan dir[2];
    std::unique_ptr<ContextTable> contexts;  // while the first pass reads the connection
    std::unique_ptr<StreamScrubber> scrub[2];
};

// One record's TCP segment as the program's own reading finds it (recordings without images
// get their left-out payload back as zeros, as the reading does), and where its TCP header and
// captured payload lie in the frame.
struct Decoded {
    int ipVersion = 0;
    std::uint8_t* ip = nullptr;
    std::uint32_t ipLen = 0;       // captured bytes from the IP header on
    std::uint32_t tcpOffset = 0;   // from the IP header on (IPv6: after the extension headers)
    TcpSegment seg;
    std::uint8_t* payload = nullptr;  // in the frame
    std::uint32_t captured = 0;       // payload bytes in the frame
    // The datagram may carry TCP payload that cannot be followed (an IPv4 fragment of a TCP
    // segment, an IPv6 fragment or header chain that cannot be walked): its bytes from
    // `zeroFrom` on are zeroed.
    bool unfollowed = false;
    std::uint32_t zeroFrom = 0;
};

bool Decode(CaptureRecord& r, std::vector<std::uint8_t>& restore, Decoded& d) {
    int version = 0;
    const int at = LinkHeader(r.linkType, r.frame, r.capLen, version);
    if (at < 0 || static_cast<std::uint32_t>(at) >= r.capLen) return false;
    d = Decoded{};
    d.ipVersion = version;
    d.ip = r.frame + at;
    d.ipLen = r.capLen - static_cast<std::uint32_t>(at);
    if (version == 4) {
        if (d.ipLen >= 20 && d.ip[9] == 6 && ((d.ip[6] & 0x20) != 0 || ((d.ip[6] & 0x1F) << 8 | d.ip[7]) != 0)) {
            d.unfollowed = true;
            d.zeroFrom = (d.ip[0] & 0x0F) * 4u;
            return true;
        }
        if (!ParseIpv4Tcp(d.ip, d.ipLen, r.time, d.seg)) return true;
        d.tcpOffset = (d.ip[0] & 0x0F) * 4u;
    } else {
        const Ipv6Tcp v6 = LocateIpv6Tcp(d.ip, d.ipLen);
        if (v6.drop == Ipv6Drop::Fragment || v6.drop == Ipv6Drop::HeaderChain || v6.drop == Ipv6Drop::Jumbogram) {
            d.unfollowed = true;
            d.zeroFrom = 40;
            return true;
        }
        if (v6.drop != Ipv6Drop::None || !ParseIpv6Tcp(d.ip, d.ipLen, r.time, d.seg)) return true;
        d.tcpOffset = v6.tcpOffset;
    }
    const std::uint32_t payloadAt = static_cast<std::uint32_t>(d.seg.payload - d.ip);
    d.payload = r.frame + at + payloadAt;
    d.captured = static_cast<std::uint32_t>(d.seg.payloadLen);
    if ((d.seg.payloadLen == 0 || r.linkType == 101) && r.wireLen > r.capLen && r.wireLen <= MaxRestoredLength) {
        std::uint32_t restored = r.wireLen - static_cast<std::uint32_t>(at);
        const std::uint32_t total = IpDatagramLength(d.ip, d.ipLen);
        if (total != 0 && total < restored) restored = std::max(total, d.ipLen);
        if (restored > d.ipLen) {
            if (restore.size() < restored) restore.resize(restored);
            std::memcpy(restore.data(), d.ip, d.ipLen);
            std::memset(restore.data() + d.ipLen, 0, restored - d.ipLen);
            TcpSegment seg;
            if (ParseIpTcp(restore.data(), restored, r.time, seg)) {
                d.seg = seg;
                const auto at2 = static_cast<std::uint32_t>(seg.payload - restore.data());
                d.captured = d.ipLen > at2 ? std::min<std::uint32_t>(d.ipLen - at2, seg.payloadLen) : 0;
                d.payload = r.frame + at + at2;
            }
        }
    }
    return true;
}

class FirstPass : public TcpTracker {
public:
    FirstPass(const ScrubSettings& settings, SanitizeSummary& summary, UidMap& uids,
              std::unordered_map<std::int32_t, std::unique_ptr<ConnPlan>>& plans, std::set<std::uint16_t> dicomPorts)
        : settings_(settings), summary_(summary), uids_(uids), plans_(plans), dicomPorts_(std::move(dicomPorts)) {}

    void OnData(TcpConn& c, int d, const std::uint8_t* data, std::uint32_t len, double) override {
        auto& slot = plans_[c.id];
        if (!slot) slot = std::make_unique<ConnPlan>();
        ConnPlan& plan = *slot;
        const std::uint64_t offset = c.dir[d].bytes + c.dir[d].skipped - len;
        DirPlan& dir = plan.dir[d];
        dir.NoteSeen(offset, offset + len);
        if (plan.kind == ConnPlan::Kind::Undecided) {
            const bool dicomPort =
                dicomPorts_.empty() || dicomPorts_.contains(c.serverPort) || dicomPorts_.contains(c.clientPort);
            // Off the DICOM ports, a connection is DICOM when its client opens with an association request.
            const bool opensAssociation = d == 0 && offset == 0 && data[0] == 1;
            plan.kind = dicomPort || opensAssociation ? ConnPlan::Kind::Dicom : ConnPlan::Kind::Keep;
            if (plan.kind == ConnPlan::Kind::Keep) {
                plan.dir[0].keep = plan.dir[1].keep = true;
                summary_.otherDirections += 2;
            } else {
                ++summary_.dicomConnections;
            }
        }
        if (plan.kind != ConnPlan::Kind::Dicom || dir.keep) return;
        if (!plan.scrub[d]) {
            if (dir.seen.size() == 1 && dir.seen[0].first == offset && data[0] >= 0x14 && data[0] <= 0x17) {
                // TLS records: encrypted, kept as they are.
                dir.keep = true;
                ++summary_.tlsDirections;
                return;
            }
            const bool fromStart = c.synSeen && offset == 0;
            if (!plan.contexts) plan.contexts = std::make_unique<ContextTable>();
            plan.scrub[d] = std::make_unique<StreamScrubber>(settings_, dir, summary_, uids_, *plan.contexts, fromStart);
        }
        plan.scrub[d]->Data(data, len, offset);
    }

    void OnClose(TcpConn& c, double) override { Finish(c.id); }

    void FinishAll() {
        for (auto& [id, plan] : plans_) Finish(id);
    }

private:
    void Finish(std::int32_t id) {
        const auto found = plans_.find(id);
        if (found == plans_.end()) return;
        for (auto& scrub : found->second->scrub) {
            if (scrub) scrub->Finish();
            scrub.reset();
        }
        found->second->contexts.reset();
    }

    const ScrubSettings& settings_;
    SanitizeSummary& summary_;
    UidMap& uids_;
    std::unordered_map<std::int32_t, std::unique_ptr<ConnPlan>>& plans_;
    const std::set<std::uint16_t> dicomPorts_;  // empty: every port
};

// The last bytes one direction delivered in order, as sanitised, by stream offset: every later
// copy of them (a retransmission, an overlap, whatever it holds) is written as these bytes.
class History {
public:
    static constexpr std::size_t MaxBytes = 1u << 20;

    // Adds the bytes from `offset` on; bytes skipped before them are kept as zeros.
    void Put(std::uint64_t offset, const std::uint8_t* p, std::uint32_t n) {
        if (offset < end_) return;
        const std::uint64_t want = offset + n - Start();
        if (want > buf_.size() && buf_.size() < MaxBytes) Grow(want);
        const std::size_t size = buf_.size();
        std::uint64_t gap = offset - end_;
        if (gap >= size) {
            begin_ = end_ = offset;  // nothing older is held
            gap = 0;
        }
        const std::uint64_t mask = size - 1;  // sizes are powers of two
        for (; gap > 0; --gap) buf_[end_++ & mask] = 0;
        if (n >= size) {
            p += n - size;
            end_ = offset + n - size;
            n = static_cast<std::uint32_t>(size);
        }
        for (std::uint32_t i = 0; i < n;) {
            const std::size_t at = (end_ + i) & mask;
            const std::size_t run = std::min<std::size_t>(n - i, size - at);
            std::memcpy(buf_.data() + at, p + i, run);
            i += static_cast<std::uint32_t>(run);
        }
        end_ += n;
        if (end_ - begin_ > size) begin_ = end_ - size;
    }
    // The byte at offset `o` when it is still held.
    bool Get(std::uint64_t o, std::uint8_t& b) const {
        if (o < Start() || o >= end_ || buf_.empty()) return false;
        b = buf_[o & (buf_.size() - 1)];
        return true;
    }
    // Bytes [o, o + n) as held, in runs; bytes no longer (or never) held are zeros. Returns the
    // count of those.
    std::uint32_t Read(std::uint64_t o, std::uint8_t* out, std::uint32_t n) const {
        std::uint32_t missing = 0;
        for (std::uint32_t i = 0; i < n;) {
            const std::uint64_t at = o + i;
            if (buf_.empty() || at < Start() || at >= end_) {
                out[i++] = 0;
                ++missing;
                continue;
            }
            const std::size_t index = at & (buf_.size() - 1);
            const std::size_t run = std::min<std::uint64_t>({n - i, buf_.size() - index, end_ - at});
            std::memcpy(out + i, buf_.data() + index, run);
            i += static_cast<std::uint32_t>(run);
        }
        return missing;
    }
    std::uint64_t End() const { return end_; }

private:
    std::uint64_t Start() const { return begin_; }
    void Grow(std::uint64_t want) {
        std::size_t size = buf_.empty() ? 4096 : buf_.size();
        while (size < want && size < MaxBytes) size *= 2;
        std::vector<std::uint8_t> grown(size);
        for (std::uint64_t o = begin_; o < end_; ++o) grown[o % size] = buf_[o % buf_.size()];
        buf_.swap(grown);
    }
    std::vector<std::uint8_t> buf_;
    std::uint64_t begin_ = 0;  // the oldest byte held
    std::uint64_t end_ = 0;
};

// A run of a segment's payload bytes, written from the look-back or as the plan says.
struct CopyPart {
    std::uint32_t begin, end;
    bool history;
};

// Writes the look-back's bytes over [o, o + n) of a copy; true when a byte changed.
bool ReadHistory(const History* history, std::uint64_t o, std::uint8_t* p, std::uint32_t n, std::uint64_t& unseen) {
    static thread_local std::vector<std::uint8_t> held;
    held.resize(n);
    if (history == nullptr) {
        std::fill(held.begin(), held.end(), 0);
        unseen += n;
    } else {
        unseen += history->Read(o, held.data(), n);
    }
    if (std::memcmp(p, held.data(), n) == 0) return false;
    std::memcpy(p, held.data(), n);
    return true;
}

class SecondPass : public TcpTracker {
public:
    SecondPass(const std::unordered_map<std::int32_t, std::unique_ptr<ConnPlan>>& plans, const UidMap& uids)
        : plans_(plans), uids_(uids) {}

    const ConnPlan* PlanOf(const TcpConn& c) const {
        const auto found = plans_.find(c.id);
        return found == plans_.end() ? nullptr : found->second.get();
    }
    History* HistoryOf(const TcpConn& c, int d) {
        const auto found = histories_.find(Key(c, d));
        return found == histories_.end() ? nullptr : &found->second;
    }

    void OnData(TcpConn& c, int d, const std::uint8_t* data, std::uint32_t len, double) override {
        const ConnPlan* plan = PlanOf(c);
        if (plan == nullptr || plan->dir[d].keep) return;
        const std::uint64_t offset = c.dir[d].bytes + c.dir[d].skipped - len;
        scratch_.assign(data, data + len);
        std::uint64_t unseen = 0;
        plan->dir[d].Apply(scratch_.data(), len, offset, uids_, unseen);
        histories_[Key(c, d)].Put(offset, scratch_.data(), len);
    }
    void OnClose(TcpConn& c, double) override {
        histories_.erase(Key(c, 0));
        histories_.erase(Key(c, 1));
    }

private:
    static std::int64_t Key(const TcpConn& c, int d) { return std::int64_t{c.id} * 2 + d; }
    const std::unordered_map<std::int32_t, std::unique_ptr<ConnPlan>>& plans_;
    const UidMap& uids_;
    std::unordered_map<std::int64_t, History> histories_;
    std::vector<std::uint8_t> scratch_;
};

// The output file: created new (0600, never through a link), or with `force` a private
// replacement of the old one.
class OutputFile {
public:
    bool Open(const std::string& path, bool force, std::string& error) {
        path_ = path;
        if (force) return replacement_.Begin(path, error);
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error = "Cannot create " + path + ": " + std::strerror(errno);
            if (errno == EEXIST) error += " (--force replaces it)";
            return false;
        }
        return true;
    }
    int Fd() const { return fd_ >= 0 ? fd_ : replacement_.Fd(); }
    bool Commit(std::string& error) {
        if (fd_ < 0) return replacement_.Commit(error);
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            error = "Write error in " + path_ + ": " + std::strerror(errno);
            fd_ = -1;
            unlink(path_.c_str());
            return false;
        }
        fd_ = -1;
        return true;
    }
    ~OutputFile() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    PrivateReplacement replacement_;
};

}  // namespace

std::string SanitizeCapture(const SanitizeOptions& options, SanitizeSummary& summary) {
    summary = SanitizeSummary{};
    if (options.input == "-")
        return "--sanitize needs a capture file: standard input cannot be read twice";
    struct stat in {}, out {};
    if (stat(options.input.c_str(), &in) == 0 && stat(options.output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        return "Cannot write " + options.output + ": it is the capture being read";
    if (stat(options.input.c_str(), &in) == 0 && !S_ISREG(in.st_mode))
        return "--sanitize needs a capture file: " + options.input + " is not a regular file";

    OutputFile file;
    std::string error;
    if (!file.Open(options.output, options.force, error)) return error;

    ScrubSettings settings;
    settings.uids = options.uids;
    settings.pixels = options.pixels;
    UidMap uids(options.key);
    std::unordered_map<std::int32_t, std::unique_ptr<ConnPlan>> plans;
    std::vector<std::uint8_t> restore;

    {
        // Both passes follow the connections of every port; the list only says where DICOM is.
        TcpTracker portList;
        portList.SetPortFilter(options.ports);
        FirstPass first(settings, summary, uids, plans, portList.ports);
        CaptureRecords records;
        error = records.Walk(options.input, [&](CaptureRecord& r) {
            Decoded d;
            if (Decode(r, restore, d) && d.payload != nullptr) first.ProcessSegment(d.seg);
        }, -1);
        if (!error.empty()) return error;
        first.FinishAll();
    }

    SecondPass second(plans, uids);
    std::vector<CopyPart> partsScratch;
    CaptureRecords records;
    error = records.Walk(options.input, [&](CaptureRecord& r) {
        ++summary.packets;
        Decoded d;
        if (!Decode(r, restore, d)) return;
        if (d.unfollowed) {
            if (d.ipLen > d.zeroFrom) {
                std::memset(d.ip + d.zeroFrom, 0, d.ipLen - d.zeroFrom);
                summary.zeroed[static_cast<int>(ZeroReason::NotDecoded)] += d.ipLen - d.zeroFrom;
                ++summary.changedPackets;
            }
            return;
        }
        if (d.payload == nullptr) return;
        const std::uint64_t before = second.packets;
        second.ProcessSegment(d.seg);
        if (d.captured == 0) return;
        TcpConn* conn = nullptr;
        int dir = 0;
        const bool handled = second.packets != before && second.lastSegment.packet == second.packets;
        if (handled) {
            conn = second.lastSegment.conn;
            dir = second.lastSegment.dir;
        } else {
            conn = second.FindConn(d.seg, dir);
        }
        const ConnPlan* plan = conn != nullptr ? second.PlanOf(*conn) : nullptr;
        if (plan != nullptr && plan->dir[dir].keep) return;
        std::uint8_t* tcp = d.ip + d.tcpOffset;
        const std::uint32_t total = IpDatagramLength(d.ip, d.ipLen);
        const bool whole = total > d.tcpOffset && total <= d.ipLen && d.payload + d.captured <= d.ip + total;
        // The checksum is fixed only where it was valid before, so it is looked at first. The
        // IPv6 pseudo-header takes the fixed header's addresses: behind a routing header, whose
        // checksum names the final destination, it is found not valid and kept.
        const auto validBefore = [&] { return whole && TcpChecksum(d.ipVersion, d.ip, tcp, total - d.tcpOffset) == 0; };
        bool changed = false;
        bool valid = false;
        std::uint64_t unseen = 0;
        if (plan == nullptr || !conn->dir[dir].seqKnown) {
            valid = validBefore();
            std::memset(d.payload, 0, d.captured);
            unseen = d.captured;
            changed = true;
        } else {
            const TcpDir& D = conn->dir[dir];
            const std::int64_t distance = static_cast<std::int32_t>(d.seg.seq - D.nextSeq);
            const std::int64_t offset = static_cast<std::int64_t>(D.bytes + D.skipped) + distance;
            const auto delivered = static_cast<std::int64_t>(D.bytes + D.skipped);
            // The parts of the copy: delivered from this very copy in this call (written as the
            // plan says, as the look-back holds them); delivered before, from another copy
            // (written as the look-back holds the delivered copy, zeros when it no longer does);
            // not delivered (as the plan says).
            const bool fromThis = handled;
            const PayloadRanges& own = second.lastSegment.delivered;
            std::vector<CopyPart>& parts = partsScratch;
            parts.clear();
            const auto addOther = [&](std::uint32_t b, std::uint32_t e) {
                if (b >= e) return;
                const std::int64_t split = std::clamp<std::int64_t>(delivered - offset, b, e);
                if (split > b) parts.push_back({b, static_cast<std::uint32_t>(split), true});
                if (split < e) parts.push_back({static_cast<std::uint32_t>(split), e, false});
            };
            std::uint32_t at = 0;
            if (fromThis) {
                for (std::size_t k = 0; k < own.count && at < d.captured; ++k) {
                    const std::uint32_t b = std::min(own.ranges[k].begin, d.captured);
                    const std::uint32_t e = std::min(own.ranges[k].end, d.captured);
                    addOther(at, b);
                    if (e > b) parts.push_back({b, e, false});
                    at = std::max(at, e);
                }
            }
            addOther(at, d.captured);
            bool needed = offset < 0;
            for (const CopyPart& part : parts) {
                needed = needed || part.history ||
                         plan->dir[dir].Touches(static_cast<std::uint64_t>(offset + part.begin), part.end - part.begin);
            }
            if (needed) {
                valid = validBefore();
                History* history = second.HistoryOf(*conn, dir);
                for (const CopyPart& part : parts) {
                    std::uint32_t b = part.begin;
                    if (offset + b < 0) {
                        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(-(offset + b), part.end - b));
                        std::memset(d.payload + b, 0, n);
                        unseen += n;
                        changed = true;
                        b += n;
                    }
                    if (b >= part.end) continue;
                    const auto from = static_cast<std::uint64_t>(offset + b);
                    if (part.history) {
                        changed |= ReadHistory(history, from, d.payload + b, part.end - b, unseen);
                    } else {
                        changed |= plan->dir[dir].Apply(d.payload + b, part.end - b, from, uids, unseen);
                    }
                }
            }
        }
        summary.zeroed[static_cast<int>(ZeroReason::Unseen)] += unseen;
        if (!changed) return;
        ++summary.changedPackets;
        if (valid) {
            tcp[16] = tcp[17] = 0;
            const std::uint16_t sum = TcpChecksum(d.ipVersion, d.ip, tcp, total - d.tcpOffset);
            tcp[16] = static_cast<std::uint8_t>(sum >> 8);
            tcp[17] = static_cast<std::uint8_t>(sum);
        } else {
            ++summary.checksumsKept;
        }
    }, file.Fd());
    if (!error.empty()) return error;
    if (!file.Commit(error)) return error;
    return {};
}

}  // namespace lt
