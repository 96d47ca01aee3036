// Percentiles of a stream of non-negative values in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lt {

// Percentiles by nearest rank: the p-th percentile of n values is the value of rank ceil(p * n / 100)
// in ascending order (rank 1 at least). Up to ExactLimit values are kept and the answer is exact;
// beyond that the values go into log-linear buckets whose representative is within RelativeError of
// every value in the bucket, so each answer is within 1% of the exact one. Values below MinValue
// count as 0; values above MaxValue go into the top bucket. The memory is bounded either way.
class Quantiles {
public:
    static constexpr std::size_t ExactLimit = 2048;
    static constexpr double RelativeError = 0.01;
    static constexpr double MinValue = 1e-6;
    static constexpr double MaxValue = 1e12;

    void Add(double value);
    std::uint64_t Count() const { return count_; }
    bool Exact() const { return buckets_.empty(); }
    double Max() const { return max_; }
    // The percentile (1 to 100) by nearest rank; 0 when there is no value.
    double Percentile(int percent) const;

private:
    void AddToBuckets(double value);

    std::uint64_t count_ = 0;
    double min_ = 0;
    double max_ = 0;
    mutable std::vector<double> exact_;
    mutable bool sorted_ = true;
    std::uint64_t zeros_ = 0;             // values below MinValue, once in buckets
    std::vector<std::uint64_t> buckets_;  // empty while exact
};

}  // namespace lt
