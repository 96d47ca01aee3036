#include "stats/Quantiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace lt {
namespace {

double NearestRank(std::vector<double> values, int percent) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(percent * static_cast<double>(values.size()) / 100));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

TEST(Quantiles, NearestRankIsExactUpToTheLimit) {
    Quantiles q;
    EXPECT_EQ(q.Percentile(50), 0);
    // 1..20 ms: the 95th of 20 values is rank 19, the median rank 10 (no interpolation).
    for (int i = 20; i >= 1; --i) q.Add(i);
    EXPECT_TRUE(q.Exact());
    EXPECT_EQ(q.Percentile(50), 10);
    EXPECT_EQ(q.Percentile(95), 19);
    EXPECT_EQ(q.Percentile(99), 20);
    EXPECT_EQ(q.Max(), 20);
    Quantiles one;
    one.Add(7.5);
    EXPECT_EQ(one.Percentile(1), 7.5);
    EXPECT_EQ(one.Percentile(100), 7.5);
}

// Counts on both sides of the limit, and far beyond it: within 1% of the exact nearest rank,
// over values that span microseconds to hours, with zeros and ties among them.
TEST(Quantiles, StayWithinOnePercentBeyondTheLimit) {
    std::mt19937_64 random(21);
    std::lognormal_distribution<double> spread(2.0, 2.5);
    for (std::size_t n : {Quantiles::ExactLimit, Quantiles::ExactLimit + 1, std::size_t{10'000}, std::size_t{300'000}}) {
        Quantiles q;
        std::vector<double> values;
        for (std::size_t i = 0; i < n; ++i) {
            double v = i % 97 == 0 ? 0.0 : i % 31 == 0 ? 250.0 : spread(random);
            values.push_back(v);
            q.Add(v);
        }
        EXPECT_EQ(q.Exact(), n <= Quantiles::ExactLimit) << n;
        EXPECT_EQ(q.Count(), n);
        EXPECT_EQ(q.Max(), *std::max_element(values.begin(), values.end()));
        for (int p : {1, 10, 50, 90, 95, 99, 100}) {
            const double exact = NearestRank(values, p);
            EXPECT_NEAR(q.Percentile(p), exact, exact * Quantiles::RelativeError * (1 + 1e-9)) << n << " p" << p;
        }
    }
}

TEST(Quantiles, OddValuesStayInRange) {
    Quantiles q;
    for (int i = 0; i < 5000; ++i) q.Add(i % 2 ? 1e15 : -3);  // beyond the top bucket; negatives as 0
    q.Add(std::nan(""));
    EXPECT_EQ(q.Percentile(50), 0);
    EXPECT_EQ(q.Max(), 1e15);
    EXPECT_LE(q.Percentile(99), 1e15);
    EXPECT_GT(q.Percentile(99), 0.98e12);
}

}  // namespace
}  // namespace lt
