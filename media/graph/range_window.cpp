#include "media/graph/range_window.h"

#include <algorithm>

namespace vesk::editor {
namespace {

// A clip opened late is sought this long before the first frame and sample it needs:
// containers whose index is coarse may start a little later than asked.
constexpr double kSeekLead = 0.25;

} // namespace

long long FrameGrid::stamp_us(long long frame) const
{
    return std::llround((static_cast<double>(frame) / fps) / 1e-6);
}

double segment_begin(const ClipPlacement& p)
{
    return p.start - p.lead_gap;
}

double segment_end(const ClipPlacement& p)
{
    return p.start + p.length + (p.tail_fill != TailFill::None ? p.tail : 0.0);
}

ClipWindow clip_window(const ClipPlacement& p, const FrameGrid& grid, long long from, long long to)
{
    ClipWindow w;
    // The stretch as the whole graph lays it out.
    const long long begin = grid.frame(segment_begin(p));
    const long long lead = grid.frame(p.start) - begin;
    const long long shown = grid.frame(p.start + p.length) - grid.frame(p.start);
    const long long first = std::llround(p.head_trim * grid.fps);
    const long long end = grid.frame(segment_end(p));
    const long long v0 = std::max(from, begin) - begin;
    const long long v1 = std::min(to, end) - begin;
    if (v1 <= v0 || shown <= 0)
        return w;
    w.begin = begin + v0;
    w.length = v1 - v0;
    w.at_start = v0 <= lead;
    const long long a = std::max(v0, lead);
    const long long b = std::min(v1, lead + shown);
    if (a < b) {
        // Clip frames, with whatever lead and extension lie in the range.
        w.lead = std::max(0LL, lead - v0);
        w.first = first + (a - lead);
        w.frames = b - a;
        w.tail = std::max(0LL, v1 - (lead + shown));
        w.shows_end = b == lead + shown;
    } else if (v1 <= lead) {
        // Only the empty lead: the clip's first frame carries the format, then is cut.
        w.lead = v1 - v0;
        w.first = first;
        w.frames = 1;
        w.keep = v1 - v0;
    } else {
        // Only the extension: the clip's last frame, held or replaced by the fill.
        w.first = first + shown - 1;
        w.frames = 1;
        if (p.tail_fill == TailFill::Clone) {
            w.tail = v1 - v0 - 1;
            w.shows_end = true;
        } else {
            w.tail = v1 - v0;
            w.drop = 1;
        }
    }

    const long long sound_begin = grid.sample_at_frame(begin);
    const long long sound_lead = grid.sample(p.start) - sound_begin;
    const long long body = grid.sample(segment_end(p)) - grid.sample(p.start);
    const long long sound_first = std::llround(p.head_trim * kGraphSampleRate);
    const long long s0 = std::max(grid.sample_at_frame(from), sound_begin) - sound_begin;
    const long long s1 =
        std::min(grid.sample_at_frame(to), sound_begin + sound_lead + body) - sound_begin;
    if (s1 <= sound_lead) {
        // Only silence: one sample of the clip's sound carries its layout, then is cut.
        w.sound_lead = s1 - s0;
        w.sound_first = sound_first;
        w.sound_length = 1;
        w.sound_keep = s1 - s0;
    } else {
        w.sound_lead = std::max(0LL, sound_lead - s0);
        w.sound_first = sound_first + std::max(0LL, s0 - sound_lead);
        w.sound_length = s1 - std::max(s0, sound_lead);
    }
    return w;
}

void choose_opening(ClipWindow& w, const ProjectClip& clip, const FrameGrid& grid,
                    RangeClipEnds ends, double lead_in)
{
    w.open = 0;
    w.sound_open = 0;
    w.shift_ms = 0;
    if (w.length <= 0 || w.at_start || clip.effects.ken_burns)
        return;
    if (w.shows_end && ends == RangeClipEnds::AsWholeGraph)
        return;
    // Seconds from the in point (as written, to the millisecond) to the first frame and
    // sample the window needs: the frame nearest a time of the grid may lie half a
    // frame before it.
    const double need = std::min((static_cast<double>(w.first) - 0.5) / grid.fps,
                                 static_cast<double>(w.sound_first) / kGraphSampleRate) -
                        kSeekLead;
    // Opening points as written, to the millisecond: the whole graph's, and this one.
    const long long in_ms = std::llround(clip.t_in * 1000.0);
    const long long whole_ms = std::max(0LL, in_ms - std::llround(lead_in * 1000.0));
    const long long late_ms =
        std::max(0LL, in_ms + static_cast<long long>(std::floor((need - lead_in) * 1000.0)));
    const long long shift = late_ms - whole_ms;
    if (shift <= 0)
        return;
    w.open = w.first;
    w.sound_open = w.sound_first;
    w.shift_ms = shift;
}

long long sequence_start(const TrackPlan& plan, const FrameGrid& grid, long long from)
{
    long long start = std::max(0LL, from);
    bool moved = true;
    while (moved) {
        moved = false;
        for (const ClipPlacement& p : plan.clips) {
            if (!p.transition)
                continue;
            const long long fade_begin = grid.frame(p.start);
            const long long fade_end = grid.frame(p.start + p.transition_dur);
            if (start > 0 && start >= fade_begin && start < fade_end) {
                start = std::max(0LL, fade_begin - 1);
                moved = true;
            }
        }
    }
    return start;
}

long long sequence_stop(const TrackPlan& plan, const FrameGrid& grid, long long to)
{
    long long stop = to;
    bool moved = true;
    while (moved) {
        moved = false;
        for (const ClipPlacement& p : plan.clips) {
            const long long fade_end = grid.frame(p.start + p.transition_dur);
            if (p.transition && stop > grid.frame(p.start) && stop < fade_end) {
                stop = fade_end;
                moved = true;
            }
        }
    }
    return stop;
}

} // namespace vesk::editor
