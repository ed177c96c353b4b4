/*
 * Maps between timeline seconds and viewport pixels through a TimelineView, and builds row
 * positions, clip boxes, scroll ranges, ruler ticks, waveform sampling, snap and trim points, zoom
 * factors and timecode text from that mapping. Nothing keeps state between calls: every function
 * works only from its arguments. Row positions are summed in 64 bits and narrowed by clamp_pixels.
 * row_layout precomputes what track_y and track_height give, so both clip_rect overloads return
 * the same box. ruler_ticks picks its step with ruler_step and bounds the ticks with last_tick.
 */
#include "widgets/timeline_geometry.h"

#include <QLatin1Char>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesk::editor {

namespace {

// A sum of row heights, measured in 64 bits and clamped into the pixel range.
int clamp_pixels(long long v)
{
    // Both limits are +-2^28, well inside int, so the cast cannot overflow: a layout summing to
    // 300 million pixels reads 268435456.
    return static_cast<int>(std::clamp<long long>(v, -kMaxTimelinePixel, kMaxTimelinePixel));
}

// Times beyond this many seconds (about 31 700 years) are shown as this value.
constexpr double kMaxShownSeconds = 1e12;

double shown_seconds(double s)
{
    if (!(s > 0.0))
        return 0.0; // negative or NaN
    // Infinity is capped too, so format_timecode's multiplication by 1000 stays near 1e15, far
    // inside long long.
    return std::min(s, kMaxShownSeconds);
}

} // namespace

int to_pixel(double v)
{
    // NaN must be caught first: std::clamp would pass it through and std::lround's result for NaN
    // is unspecified.
    if (std::isnan(v))
        return 0;
    const double limit = kMaxTimelinePixel;
    // Clamping before rounding keeps lround's result within int. For example 2.5 gives 3 and -2.5
    // gives -3.
    return static_cast<int>(std::lround(std::clamp(v, -limit, limit)));
}

int time_to_x(const TimelineView& view, double t)
{
    // Example: 30 px/s, hscroll 60, header 90 and t = 5 give 150 - 60 = 90, so x = 180.
    return view.header_width + to_pixel(t * view.px_per_sec - view.hscroll);
}

long long x_to_timeline_pixel(const TimelineView& view, int x)
{
    // Summed in 64 bits, so an hscroll near the int limit plus x cannot overflow.
    return static_cast<long long>(view.hscroll) + std::max(0, x - view.header_width);
}

double x_to_time(const TimelineView& view, int x)
{
    // The inverse of time_to_x: with the same view, x = 180 gives (60 + 90) / 30 = 5 s.
    return static_cast<double>(x_to_timeline_pixel(view, x)) / view.px_per_sec;
}

int row_height(int height_px)
{
    return std::clamp(height_px, kMinRowHeight, kMaxRowHeight);
}

int track_height(const std::vector<Track>& tracks, int track)
{
    if (track >= 0 && static_cast<std::size_t>(track) < tracks.size())
        return row_height(tracks[static_cast<std::size_t>(track)].height_px);
    // The same 36 as the fallback row height in the RowLayout clip_rect; the two must stay equal
    // for the overloads to agree.
    return 36;
}

int track_y(const TimelineView& view, const std::vector<Track>& tracks, int n)
{
    long long y = view.ruler_height;
    // A negative n adds no rows, and an n past the end adds every row.
    const std::size_t rows = n <= 0 ? 0 : std::min(tracks.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < rows; ++i)
        y += row_height(tracks[i].height_px);
    return clamp_pixels(y - view.vscroll);
}

int track_at_y(const TimelineView& view, const std::vector<Track>& tracks, int y)
{
    // Accumulated in 64 bits like track_y, so a huge vscroll or many tall rows cannot wrap.
    long long top = static_cast<long long>(view.ruler_height) - view.vscroll;
    if (y < top)
        return -1;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const long long bottom = top + row_height(tracks[i].height_px);
        if (y < bottom)
            return static_cast<int>(i);
        top = bottom;
    }
    return -1;
}

double total_duration(const std::vector<ProjectClip>& clips)
{
    double total = 0.0;
    for (const ProjectClip& c : clips) {
        // A clip whose t_out is below t_in ends before its start; it still takes part.
        const double end = c.timeline_start + (c.t_out - c.t_in);
        if (end > total) // NaN never wins
            total = end;
    }
    return total;
}

namespace {

// A clip's box on the row whose top and height are given.
QRect box_on_row(const TimelineView& view, const ProjectClip& clip, int row_top, int row_height)
{
    const int x0 = time_to_x(view, clip.timeline_start);
    const int x1 = time_to_x(view, clip.timeline_start + (clip.t_out - clip.t_in));
    int width = x1 - x0; // both within +-(kMaxTimelinePixel + header): no overflow
    // A zero or negative length (x1 <= x0) also lands here and still shows a 2-pixel box.
    if (width < 3)
        width = 2;
    // Row heights are at least kMinRowHeight (16), so the inset box is at least 12 pixels high;
    // the fallback of 36 gives 32.
    return QRect(x0, row_top + 2, width, row_height - 4);
}

} // namespace

QRect clip_rect(const TimelineView& view, const std::vector<Track>& tracks, const ProjectClip& clip)
{
    return box_on_row(view, clip, track_y(view, tracks, clip.track_idx),
                      track_height(tracks, clip.track_idx));
}

RowLayout row_layout(const TimelineView& view, const std::vector<Track>& tracks)
{
    RowLayout rows;
    rows.tops.reserve(tracks.size());
    rows.heights.reserve(tracks.size());
    // The same running sum as track_y, so tops[n] equals track_y(view, tracks, n) for each row.
    long long y = view.ruler_height;
    for (const Track& t : tracks) {
        rows.tops.push_back(clamp_pixels(y - view.vscroll));
        rows.heights.push_back(row_height(t.height_px));
        y += rows.heights.back();
    }
    rows.above = clamp_pixels(static_cast<long long>(view.ruler_height) - view.vscroll);
    rows.below = clamp_pixels(y - view.vscroll);
    return rows;
}

QRect clip_rect(const TimelineView& view, const RowLayout& rows, const ProjectClip& clip)
{
    const int n = clip.track_idx;
    if (n >= 0 && static_cast<std::size_t>(n) < rows.tops.size())
        return box_on_row(view, clip, rows.tops[static_cast<std::size_t>(n)],
                          rows.heights[static_cast<std::size_t>(n)]);
    // Follows track_y's rule for bad indices: 0 or below sits at the top edge, past the end below
    // the last row.
    return box_on_row(view, clip, n <= 0 ? rows.above : rows.below, 36);
}

ScrollRanges scroll_ranges(const TimelineView& view, const std::vector<Track>& tracks,
                           double total_duration, QSize viewport)
{
    ScrollRanges r;
    // A NaN or negative duration (or zoom) counts as no content.
    double content = total_duration * view.px_per_sec;
    if (!(content > 0.0))
        content = 0.0;
    // Example: header 90, 100 s at 30 px/s (3000 px), viewport 800: 90 + 3000 - 800 + 200 = 2490.
    const double h_max = view.header_width +
                         std::floor(std::min(content, 2.0 * kMaxTimelineScroll)) -
                         viewport.width() + kScrollSlack;
    r.h_max = static_cast<int>(std::clamp(h_max, 0.0, static_cast<double>(kMaxTimelineScroll)));
    r.h_page = std::max(0, viewport.width() - view.header_width);

    long long rows = view.ruler_height;
    for (const Track& t : tracks)
        rows += row_height(t.height_px);
    // The rows' total height minus the viewport height, 0 when everything fits.
    r.v_max = clamp_pixels(std::max(0LL, rows - viewport.height()));
    r.v_page = std::max(0, viewport.height());
    return r;
}

double ruler_step(double px_per_sec)
{
    if (px_per_sec < 8.0)
        return 10.0;
    if (px_per_sec < 15.0)
        return 5.0;
    return 1.0;
}

namespace {

// The last tick a step gives: the largest multiple of it not above floor(total) + step.
double last_tick(double total_duration, double step)
{
    const double total = total_duration > 0.0 ? total_duration : 0.0; // NaN gives 0
    // Example: total 12.3 s and step 5 give floor(17 / 5) * 5 = 15.
    return std::floor((std::floor(total) + step) / step) * step;
}

// The ruler's steps in seconds from 1 s up, after which the hours double.
constexpr double kRulerSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};

} // namespace

double ruler_step(const TimelineView& view, double total_duration, int viewport_width,
                  const RulerLabelWidth& label_px)
{
    const double base = ruler_step(view.px_per_sec);
    if (!label_px || !(view.px_per_sec > 0.0))
        return base;
    // The last whole second visible at the viewport's right edge.
    const double right_edge = std::floor(x_to_time(view, viewport_width));
    auto fits = [&](double step) {
        const double largest = std::min(last_tick(total_duration, step), right_edge);
        return step * view.px_per_sec >= label_px(std::max(0.0, largest));
    };
    // Example: at 30 px/s with base 1, a 40-pixel label fails step 1 (30 px) but fits step 2 (60
    // px), so 2 is returned.
    for (double step : kRulerSteps) {
        if (step >= base && fits(step))
            return step;
    }
    // Past one hour the step doubles: 7200, 14400, ..., and the first doubled step that fits is
    // returned.
    double step = kRulerSteps[std::size(kRulerSteps) - 1];
    // Labels are at most a few dozen characters: a few doublings always suffice.
    for (int i = 0; i < 64 && !fits(step * 2.0); ++i)
        step *= 2.0;
    return step * 2.0;
}

std::vector<RulerTick> ruler_ticks(const TimelineView& view, double total_duration,
                                   int viewport_width, const RulerLabelWidth& label_px)
{
    std::vector<RulerTick> ticks;
    if (!(view.px_per_sec > 0.0))
        return ticks;
    const double step = ruler_step(view, total_duration, viewport_width, label_px);
    const double last = last_tick(total_duration, step);
    // Start one step left of the header edge, so rounding cannot skip the first tick.
    double k = std::floor(view.hscroll / (view.px_per_sec * step)) - 1.0;
    if (k < 0.0)
        k = 0.0;
    // A viewport never holds more ticks than pixels; the cap only guards the loop.
    for (int guard = 0; guard <= viewport_width + 2; ++guard, k += 1.0) {
        const double n = k * step;
        if (n > last)
            break;
        const int x = time_to_x(view, n);
        // x grows with k, so the first tick past the right edge ends the loop.
        if (x > viewport_width)
            break;
        if (x >= view.header_width)
            ticks.push_back({n, x});
    }
    return ticks;
}

QString ruler_label(double seconds)
{
    return QString::number(seconds, 'f', 0) + QLatin1Char('s');
}

ColumnRange waveform_columns(const QRect& r, int viewport_width)
{
    ColumnRange c;
    c.first = std::max(r.left(), 0);
    // r.right() is the box's last column, so the waveform stops one column short of it; an
    // off-screen box gives last < first.
    c.last = std::min(r.right() - 1, viewport_width - 1);
    return c;
}

float waveform_peak(const std::vector<float>& peaks, const QRect& r, int x)
{
    if (peaks.empty() || r.width() <= 0)
        return 0.0f;
    const double n = static_cast<double>(peaks.size());
    // Example: 100 peaks, box width 50 and x 10 columns into the box give pos 20, so peaks[20] is
    // read.
    const double pos = static_cast<double>(x - r.left()) / r.width() * n;
    const auto i = static_cast<std::size_t>(std::clamp(pos, 0.0, n - 1.0));
    const float v = peaks[i];
    if (!(v > 0.0f))
        return 0.0f;
    return std::min(v, 1.0f);
}

double snap_time(const std::vector<ProjectClip>& clips, int clip_idx, double t, double playhead,
                 double px_per_sec)
{
    double best = t;
    // The snap distance in seconds: 6 px at 30 px/s is 0.2 s. The 1e-9 lets a candidate at exactly
    // that distance snap.
    double best_distance = kSnapPixels / px_per_sec + 1e-9;
    const auto consider = [&](double candidate) {
        const double d = std::abs(candidate - t);
        if (d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    };
    consider(playhead);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (static_cast<int>(i) == clip_idx)
            continue;
        const ProjectClip& c = clips[i];
        consider(c.timeline_start);
        consider(c.timeline_start + (c.t_out - c.t_in));
    }
    return best;
}

double trim_in_point(double t_in_at_press, double pointer_travel, double t_out)
{
    // Example: in point 2.0 at the press, travel 1.5 s and t_out 3.0 give 3.5, which is capped at
    // 2.95.
    double in = t_in_at_press + pointer_travel;
    const double upper = t_out - kMinTrimLength;
    // Written as a negation so a NaN in point also takes the upper bound.
    if (!(in <= upper))
        in = upper;
    if (!(in >= 0.0))
        in = 0.0;
    return in;
}

double trim_out_point(double pointer_time, double timeline_start, double t_in)
{
    // Example: pointer at 12 s, clip start 10 and t_in 3 give source time 5; the floor is 3.05.
    const double raw = pointer_time - timeline_start + t_in;
    const double lower = t_in + kMinTrimLength;
    // A NaN raw value fails the comparison and yields the lower bound.
    return raw > lower ? raw : lower;
}

double zoom_factor(int angle_delta_y)
{
    if (angle_delta_y == 0)
        return 1.0;
    // Example: +240 gives 1.1^2 = 1.21, and -120 gives 1 / 1.1, about 0.909.
    return std::pow(1.1, angle_delta_y / 120.0);
}

double clamp_zoom(double px_per_sec, double current)
{
    // std::clamp would pass NaN through unchanged.
    if (std::isnan(px_per_sec))
        return current;
    return std::clamp(px_per_sec, kMinZoom, kMaxZoom);
}

QString format_timecode(double seconds)
{
    // Example: 3725.5 s gives 3725500 ms, so h = 1, m = 2, sec = 5 and frac = 500, which reads
    // "1:02:05.500".
    const long long ms = std::llround(shown_seconds(seconds) * 1000.0);
    const long long h = ms / 3600000;
    const long long m = (ms / 60000) % 60;
    const long long sec = (ms / 1000) % 60;
    const long long frac = ms % 1000;
    const QChar zero = QLatin1Char('0');
    // Under an hour there is no hour field: 65.25 s reads "01:05.250".
    if (h <= 0)
        return QStringLiteral("%1:%2.%3")
            .arg(m, 2, 10, zero)
            .arg(sec, 2, 10, zero)
            .arg(frac, 3, 10, zero);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h)
        .arg(m, 2, 10, zero)
        .arg(sec, 2, 10, zero)
        .arg(frac, 3, 10, zero);
}

} // namespace vesk::editor
