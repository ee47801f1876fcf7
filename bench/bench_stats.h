// Order statistics of measured times for the benchmarks that report a distribution.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvanta::bench {

struct Distribution {
    double Median = 0;
    double P99 = 0;
    double Worst = 0;
};

inline Distribution Summarise(std::vector<double> values) {
    Distribution d;
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    d.Median = values[values.size() / 2];
    d.P99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    d.Worst = values.back();
    return d;
}

}  // namespace orvanta::bench
