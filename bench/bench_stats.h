#pragma once
// What the benchmark programs share: the median of a run's samples and a text stream
// on standard output.

#include <QTextStream>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace vesk::bench {

// The median (the mean of the middle two for an even count); 0 for no samples.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

inline QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

} // namespace vesk::bench
