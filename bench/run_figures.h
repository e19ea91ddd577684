#pragma once
// The figures the benchmarks print of their rounds: the least, which is only the round the
// machine happened to leave alone, and the median, which is the one to quote.
#include <algorithm>
#include <vector>

inline double Min(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
