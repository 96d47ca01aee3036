/*
 * Computes percentiles of a stream, exactly while it is short and from logarithmic buckets once it
 * is long. Add keeps values as they come until ExactLimit is reached; the next one moves them all
 * into buckets, for good. Whether buckets_ is empty is the one mark of which form Percentile has
 * to read.
 */
#include "stats/Quantiles.h"

#include <algorithm>
#include <cmath>

namespace lt {

namespace {

// Bucket i holds the values in (Gamma^(i-1), Gamma^i] times MinValue; its representative
// 2 Gamma^i / (Gamma + 1) is within RelativeError of both ends.
const double Gamma = (1 + Quantiles::RelativeError) / (1 - Quantiles::RelativeError);
const double LogGamma = std::log(Gamma);
// ln(1e18) / LogGamma is about 2072.3, so this gives 2074 buckets. It relies on the constants
// above being initialised first, in their written order.
const std::size_t BucketCount =
    static_cast<std::size_t>(std::ceil(std::log(Quantiles::MaxValue / Quantiles::MinValue) / LogGamma)) + 1;

std::size_t BucketOf(double value) {
    const double i = std::ceil(std::log(value / Quantiles::MinValue) / LogGamma);
    if (!(i > 0)) return 0;
    return std::min(static_cast<std::size_t>(i), BucketCount - 1);
}

double RepresentativeOf(std::size_t bucket) {
    return Quantiles::MinValue * 2 * std::pow(Gamma, static_cast<double>(bucket)) / (Gamma + 1);
}

}  // namespace

void Quantiles::Add(double value) {
    if (!(value >= 0)) value = 0;  // NaN and negatives (clock steps) count as 0
    if (count_ == 0 || value < min_) min_ = value;
    if (count_ == 0 || value > max_) max_ = value;
    ++count_;
    if (buckets_.empty()) {
        if (exact_.size() < ExactLimit) {
            exact_.push_back(value);
            sorted_ = false;
            return;
        }
        buckets_.assign(BucketCount, 0);
        for (double kept : exact_) AddToBuckets(kept);
        exact_.clear();
        exact_.shrink_to_fit();
    }
    AddToBuckets(value);
}

void Quantiles::AddToBuckets(double value) {
    if (value < MinValue)
        ++zeros_;
    else
        ++buckets_[BucketOf(value)];
}

double Quantiles::Percentile(int percent) const {
    if (count_ == 0) return 0;
    percent = std::clamp(percent, 1, 100);
    // Adding 99 rounds the division up: the 95th percentile of 10 values is (950 + 99) / 100 =
    // rank 10.
    const std::uint64_t rank = std::max<std::uint64_t>(1, (count_ * static_cast<std::uint64_t>(percent) + 99) / 100);
    if (buckets_.empty()) {
        // Sorting is put off until a percentile is asked for. This const method therefore writes
        // to the object, and threads sharing it need a lock.
        if (!sorted_) {
            std::sort(exact_.begin(), exact_.end());
            sorted_ = true;
        }
        return exact_[rank - 1];
    }
    std::uint64_t seen = zeros_;
    if (seen >= rank) return 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        // A bucket's representative can lie outside the values seen, so it is held between the
        // smallest and the largest.
        if (seen >= rank) return std::clamp(RepresentativeOf(i), min_, max_);
    }
    return max_;
}

}  // namespace lt
