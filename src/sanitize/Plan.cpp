/*
 * Builds the record of what one direction delivered and what to overwrite there, then writes those
 * changes into copies of its bytes. NoteSeen and the Add calls fill `seen` and `edits`; Touches
 * and Apply only read them, by binary search. The search holds only while both lists stay
 * ascending and free of overlaps, which the adding calls see to. Text stands apart and turns the
 * summary's counters into the closing report.
 */
#include "sanitize/Plan.h"

#include <algorithm>
#include <cstring>

#include "sanitize/Values.h"

namespace lt {

void DirPlan::NoteSeen(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    // The usual case, data arriving in order: with [0, 100) last, a call for [100, 150) makes it
    // [0, 150), so an unbroken stream stays one range.
    if (!seen.empty() && begin <= seen.back().second && begin >= seen.back().first) {
        seen.back().second = std::max(seen.back().second, end);
        return;
    }
    seen.emplace_back(begin, end);
    // A range starting before its predecessor breaks the order, so the list is sorted and
    // rejoined. Ranges that merely touch are merged too, since Touches looks for its span inside a
    // single range.
    if (seen.size() > 1 && seen[seen.size() - 2].first > begin) {
        std::sort(seen.begin(), seen.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
        for (const auto& r : seen) {
            if (!joined.empty() && r.first <= joined.back().second)
                joined.back().second = std::max(joined.back().second, r.second);
            else
                joined.push_back(r);
        }
        seen.swap(joined);
    }
}

void DirPlan::AddZero(std::uint64_t begin, std::uint64_t length) {
    if (length == 0) return;
    if (!edits.empty()) {
        Edit& last = edits.back();
        if (begin < last.begin + last.length) return;  // streams are parsed in order; never overlap
        // Only zeros can merge: a Fill or Uid edit carries a position in its value that belongs to
        // its own first byte.
        if (last.kind == Edit::Zero && last.begin + last.length == begin) {
            last.length += length;
            return;
        }
    }
    Edit e;
    e.begin = begin;
    e.length = length;
    edits.push_back(e);
}

// A value that arrives in pieces gets one edit per piece, each with the whole value's length. Ten
// bytes cut after four give edits of length 4 at `valuePos` 0 and length 6 at `valuePos` 4, both
// with `valueLen` 10.
void DirPlan::AddFill(std::uint64_t begin, std::uint32_t length, const char* vr, std::uint32_t valueLen,
                      std::uint32_t valuePos) {
    if (length == 0) return;
    if (!edits.empty() && begin < edits.back().begin + edits.back().length) return;
    Edit e;
    e.begin = begin;
    e.length = length;
    e.kind = Edit::Fill;
    e.vr[0] = vr[0];
    e.vr[1] = vr[1];
    e.valueLen = valueLen;
    e.valuePos = valuePos;
    edits.push_back(e);
}

void DirPlan::AddUid(std::uint64_t begin, std::uint32_t length, std::uint32_t uid, std::uint32_t valuePos) {
    if (length == 0) return;
    if (!edits.empty() && begin < edits.back().begin + edits.back().length) return;
    Edit e;
    e.begin = begin;
    e.length = length;
    e.kind = Edit::Uid;
    // Only the index is kept; the replacement text is looked up in Apply.
    e.uid = uid;
    e.valuePos = valuePos;
    edits.push_back(e);
}

bool DirPlan::Touches(std::uint64_t offset, std::uint32_t n) const {
    if (keep || n == 0) return false;
    const std::uint64_t end = offset + n;
    // With UINT64_MAX as second member, a range starting exactly at `offset` still sorts before
    // the result, so one step back gives the last range starting at or before `offset`.
    auto s = std::upper_bound(seen.begin(), seen.end(), std::make_pair(offset, UINT64_MAX));
    if (s == seen.begin()) return true;
    --s;
    if (s->first > offset || s->second < end) return true;  // not all inside one seen range
    // Finds the first edit ending after `offset`. Edits do not overlap, so their ends ascend as
    // their starts do.
    const auto e = std::upper_bound(edits.begin(), edits.end(), offset,
                                    [](std::uint64_t o, const Edit& x) { return o < x.begin + x.length; });
    return e != edits.end() && e->begin < end;
}

bool DirPlan::Apply(std::uint8_t* p, std::uint32_t n, std::uint64_t offset, const UidMap& uids,
                    std::uint64_t& unseen) const {
    if (keep || n == 0) return false;
    bool changed = false;
    const std::uint64_t end = offset + n;
    // Bytes the first pass never saw delivered: zeros.
    std::uint64_t at = offset;
    auto s = std::upper_bound(seen.begin(), seen.end(), std::make_pair(offset, UINT64_MAX));
    if (s != seen.begin()) --s;
    for (; at < end; ) {
        if (s == seen.end() || s->first >= end) {
            std::memset(p + (at - offset), 0, end - at);
            unseen += end - at;
            changed = true;
            break;
        }
        // The step back above may have landed on a range that ends before the span.
        if (s->second <= at) {
            ++s;
            continue;
        }
        // For offset 100, n 50 and seen [0, 110), [130, 200), this zeroes 110 to 130 and adds 20
        // to `unseen`.
        if (s->first > at) {
            std::memset(p + (at - offset), 0, s->first - at);
            unseen += s->first - at;
            changed = true;
        }
        at = std::max(at, s->second);
        ++s;
    }
    auto e = std::upper_bound(edits.begin(), edits.end(), offset,
                              [](std::uint64_t o, const Edit& x) { return o < x.begin + x.length; });
    // Edits come after the zeroing, so where both cover a byte the edit's value stays.
    for (; e != edits.end() && e->begin < end; ++e) {
        const std::uint64_t from = std::max(offset, e->begin);
        const std::uint64_t to = std::min(end, e->begin + e->length);
        if (from >= to) continue;
        std::uint8_t* out = p + (from - offset);
        const auto count = static_cast<std::uint32_t>(to - from);
        // A copy may start inside an edit: one beginning at 1000 with `valuePos` 4, met from
        // offset 1003 on, continues at value position 7.
        const auto within = static_cast<std::uint32_t>(from - e->begin);
        switch (e->kind) {
            case Edit::Zero:
                std::memset(out, 0, count);
                break;
            case Edit::Fill:
                FillReplacement(std::string_view(e->vr, 2), e->valueLen, e->valuePos + within, count, out);
                break;
            case Edit::Uid: {
                const std::string& r = uids.Replacement(e->uid);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::size_t k = e->valuePos + within + i;
                    // The stream's length must not change, so a shorter replacement is padded with
                    // NULs.
                    out[i] = static_cast<std::uint8_t>(k < r.size() ? r[k] : '\0');
                }
                break;
            }
        }
        changed = true;
    }
    return changed;
}

std::string SanitizeSummary::Text() const {
    // Indexed by ValueKind, and Reasons below by ZeroReason: a new enumerator needs its text at
    // the same place.
    static constexpr const char* Kinds[] = {"person names", "patient, study and staff values", "private values",
                                            "UIDs", "user identities"};
    static constexpr const char* Reasons[] = {
        "framing lost or not found",
        "transfer syntax not readable",
        "data set did not parse",
        "pixel data",
        "not delivered in order (gaps, stale or held-back copies)",
        "packets not decoded (IPv4 and IPv6 fragments, IPv6 header chains not followed)",
    };
    std::string out = "Sanitised: " + std::to_string(packets) + " packets written, " +
                      std::to_string(changedPackets) + " of them changed; " + std::to_string(dicomConnections) +
                      " DICOM connections.\n";
    out += "Values replaced:";
    bool any = false;
    for (int k = 0; k < static_cast<int>(ValueKind::Count); ++k) {
        if (values[k] == 0) continue;
        out += (any ? ", " : " ") + std::to_string(values[k]) + " " + Kinds[k];
        any = true;
    }
    out += any ? ".\n" : " none.\n";
    for (int r = 0; r < static_cast<int>(ZeroReason::Count); ++r) {
        if (zeroed[r] == 0) continue;
        out += "Bytes zeroed, " + std::string(Reasons[r]) + ": " + std::to_string(zeroed[r]) + ".\n";
    }
    if (tlsDirections > 0) out += "TLS records kept as they are: " + std::to_string(tlsDirections) + " directions.\n";
    if (otherDirections > 0)
        out += "Not DICOM, kept as they are: " + std::to_string(otherDirections) + " directions on other ports.\n";
    if (checksumsKept > 0)
        out += "Checksums that were not valid before left as they were: " + std::to_string(checksumsKept) +
               " changed packets.\n";
    return out;
}

}  // namespace lt
