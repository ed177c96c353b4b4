#pragma once
// The timeline's arithmetic, free of widgets: time <-> pixels, rows, clip boxes, scroll
// ranges, ruler ticks, waveform columns, snapping, trim points and zoom steps. All
// coordinates are viewport pixels.
//
// Times and row heights come from project files and may be anything a double or an int
// holds. Every conversion to pixels happens in floating point and is clamped to
// +-kMaxTimelinePixel before it becomes an int, and rows are measured with their height
// clamped to kMinRowHeight..kMaxRowHeight, so no value overflows and every box fits a
// QRect.

#include "model/project_clip.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace vesk::editor {

constexpr int kMaxTimelinePixel = 1 << 28;
constexpr int kMinRowHeight = 16;
constexpr int kMaxRowHeight = 400;
// Largest horizontal scroll value, far beyond any real project at the largest zoom.
constexpr int kMaxTimelineScroll = 1000000000;
constexpr double kMinZoom = 5.0;
constexpr double kMaxZoom = 200.0;
// Slack beyond the end of the last clip in the horizontal scroll range.
constexpr int kScrollSlack = 200;
// Pixels around a clip edge that grab the edge for trimming, and the snap distance.
constexpr int kEdgeGrabPixels = 6;
constexpr int kSnapPixels = 6;
// Shortest clip a trim leaves, in seconds.
constexpr double kMinTrimLength = 0.05;

// The zoom, the fixed column sizes and the scroll bar values that every mapping uses.
struct TimelineView
{
    double px_per_sec = 30.0;
    int header_width = 90;
    int ruler_height = 22;
    int hscroll = 0;
    int vscroll = 0;
};

// The nearest integer (halves away from zero) to v clamped to +-kMaxTimelinePixel; NaN
// gives 0.
int to_pixel(double v);

// header_width + the nearest integer to (t * px_per_sec - hscroll), clamped.
int time_to_x(const TimelineView& view, double t);
// (hscroll + max(0, x - header_width)) / px_per_sec: every point left of the header edge
// maps to the time at the header edge.
double x_to_time(const TimelineView& view, int x);
// The timeline pixel under x (hscroll + max(0, x - header_width)); differences of it are
// exact pointer distances.
long long x_to_timeline_pixel(const TimelineView& view, int x);

// A stored row height as it is drawn and hit-tested.
int row_height(int height_px);
// Height of track `track`: its clamped height, 36 for an index naming no track.
int track_height(const std::vector<Track>& tracks, int track);
// Top of row n: ruler_height + the heights of the rows above (of all rows when n exceeds
// the count, none when n <= 0) - vscroll.
int track_y(const TimelineView& view, const std::vector<Track>& tracks, int n);
// The row containing y, or -1 above the first, below the last and without tracks.
int track_at_y(const TimelineView& view, const std::vector<Track>& tracks, int y);

// The largest end (timeline_start + t_out - t_in) of all clips, at least 0.
double total_duration(const std::vector<ProjectClip>& clips);

// The clip's box: from its start to its end on its row, inset 2 pixels above and below;
// 2 pixels wide when it would be narrower than 3.
QRect clip_rect(const TimelineView& view, const std::vector<Track>& tracks,
                const ProjectClip& clip);

// Every row's top and height at one zoom and scroll position, measured once: the box of
// each of thousands of clips then costs the same whatever its track, where clip_rect
// above adds up the rows above it every time.
struct RowLayout
{
    std::vector<int> tops;    // track_y of each row
    std::vector<int> heights; // track_height of each row
    int above = 0;            // track_y of an index of 0 or below
    int below = 0;            // track_y of an index past the last row
};
RowLayout row_layout(const TimelineView& view, const std::vector<Track>& tracks);
// The same box as clip_rect(view, tracks, clip) for the tracks `rows` was measured for.
QRect clip_rect(const TimelineView& view, const RowLayout& rows, const ProjectClip& clip);

// Maxima and page steps of both scroll bars for a viewport of the given size.
struct ScrollRanges
{
    int h_max = 0;
    int h_page = 0;
    int v_max = 0;
    int v_page = 0;
};
ScrollRanges scroll_ranges(const TimelineView& view, const std::vector<Track>& tracks,
                           double total_duration, QSize viewport);

// Seconds between ruler ticks before labels are measured: 10 below 8 px/s, 5 below
// 15 px/s, else 1.
double ruler_step(double px_per_sec);
// The pixel width a tick's label takes, gap to the next label included.
using RulerLabelWidth = std::function<int(double seconds)>;
// The step the ruler draws: ruler_step(px_per_sec), widened along 1, 2, 5, 10, 15 and
// 30 seconds, 1, 2, 5, 10, 15 and 30 minutes, then 1, 2, 4, ... hours until a step is at
// least as many pixels wide as the label of the largest time a tick shows (the last
// tick, or the time at the viewport's right edge when that comes first), so no label
// runs into the next. Without label_px, ruler_step(px_per_sec).
double ruler_step(const TimelineView& view, double total_duration, int viewport_width,
                  const RulerLabelWidth& label_px);
struct RulerTick
{
    double seconds = 0.0;
    int x = 0;
};
// The ticks 0, step, 2 * step, ... up to floor(total) + step that fall within
// header_width <= x <= viewport_width, with the step of ruler_step above; only visible
// ones are produced.
std::vector<RulerTick> ruler_ticks(const TimelineView& view, double total_duration,
                                   int viewport_width, const RulerLabelWidth& label_px = {});
// A tick's text: the whole number of seconds followed by "s".
QString ruler_label(double seconds);

// The first and last pixel column of a waveform in box r that lie within a viewport of
// the given width (last < first when none does). The waveform spans r.left() up to
// r.right() - 1.
struct ColumnRange
{
    int first = 0;
    int last = -1;
};
ColumnRange waveform_columns(const QRect& r, int viewport_width);
// The peak drawn at column x of box r: the peak at int((x - left) / width * n), clamped
// to the list, its value clamped to 0..1 (NaN reads 0). 0 for an empty list.
float waveform_peak(const std::vector<float>& peaks, const QRect& r, int x);

// Snaps a moved clip's start t to the nearest of the playhead and every other clip's
// start and end (any track) within kSnapPixels at the given zoom. Candidates are tried in
// that order and only a strictly nearer one replaces the best, so the playhead wins ties.
double snap_time(const std::vector<ProjectClip>& clips, int clip_idx, double t, double playhead,
                 double px_per_sec);

// The in point of a trim-in step: the in point at the press moved by the pointer's
// travel since the press, then at most t_out - kMinTrimLength and at least 0.
double trim_in_point(double t_in_at_press, double pointer_travel, double t_out);
// The out point of a trim-out step: the source time under the pointer, at least
// t_in + kMinTrimLength.
double trim_out_point(double pointer_time, double timeline_start, double t_in);

// The zoom factor of one wheel event: 1.1 per notch of 120, in proportion for the small
// steps of touchpads and high-resolution wheels; 1 for a delta of 0.
double zoom_factor(int angle_delta_y);
// px_per_sec limited to kMinZoom..kMaxZoom; a value that is not a number keeps `current`.
double clamp_zoom(double px_per_sec, double current);

// The drag tooltips' time text: "MM:SS.mmm", or "H:MM:SS.mmm" from one hour on.
// Negative and non-finite times read 00:00.000.
QString format_timecode(double seconds);

} // namespace vesk::editor
