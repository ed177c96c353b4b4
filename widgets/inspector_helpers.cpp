/*
 * Converts between a row's integer display value and its double model field, and turns the
 * playhead into a clip-local keyframe key, clamping or zeroing values a row or key cannot use.
 */
#include "widgets/inspector_helpers.h"

#include <algorithm>
#include <cmath>

namespace vesk::editor {

int shown_row_value(double field, bool times_100, int min, int max)
{
    double v = times_100 ? field * 100.0 : field;
    if (std::isnan(v))
        v = 0.0;
    v = std::clamp(v, static_cast<double>(min), static_cast<double>(max));
    return static_cast<int>(std::lround(v));
}

double committed_field(int value, bool times_100)
{
    return times_100 ? value / 100.0 : static_cast<double>(value);
}

double local_time(const std::function<double()>& time_provider, double clip_timeline_start)
{
    if (!time_provider)
        return 0.0;
    const double t = time_provider();
    // The negated comparison also sends a NaN playhead to 0, since every comparison with NaN is
    // false.
    if (!(t >= 0.0))
        return 0.0;
    const double local = t - clip_timeline_start;
    if (!std::isfinite(local) || local < 0.0)
        return 0.0;
    return local;
}

} // namespace vesk::editor
