#include "media/graph/track_layout.h"

#include <algorithm>
#include <cmath>

namespace vesk::editor {

double clip_length(const ProjectClip& clip)
{
    return clip.t_out - clip.t_in;
}

bool clip_has_length(const ProjectClip& clip)
{
    // The in and out points reach ffmpeg with 3 decimals; ffmpeg refuses an input
    // whose end does not lie after its start.
    if (!std::isfinite(clip.t_in) || !std::isfinite(clip.t_out))
        return false;
    return std::llround(clip.t_out * 1000.0) > std::llround(clip.t_in * 1000.0);
}

double snap_to_frame(double seconds, double fps)
{
    if (!(fps > 0.0) || !std::isfinite(seconds))
        return seconds;
    return static_cast<double>(std::llround(seconds * fps)) / fps;
}

TrackPlan plan_track(const std::vector<ProjectClip>& clips, const std::vector<int>& order,
                     double extend_to, double fps)
{
    TrackPlan plan;
    extend_to = snap_to_frame(extend_to, fps);
    double end = 0.0; // where the sequence built so far ends, in timeline seconds
    for (const int index : order) {
        if (index < 0 || index >= static_cast<int>(clips.size()))
            continue;
        const ProjectClip& clip = clips[static_cast<std::size_t>(index)];
        if (!clip_has_length(clip))
            continue;
        // On the frame grid the clip starts at the frame nearest its start and ends at
        // the frame nearest its end, so each clip shows a whole number of frames and
        // rounding never adds up along the track.
        const double wanted_start =
            snap_to_frame(std::isfinite(clip.timeline_start) ? clip.timeline_start : 0.0, fps);
        const double length =
            snap_to_frame((std::isfinite(clip.timeline_start) ? clip.timeline_start : 0.0) +
                              clip_length(clip),
                          fps) -
            wanted_start;
        if (!(length > kTimeEpsilon))
            continue;
        const double start = std::max(wanted_start, 0.0);

        ClipPlacement p;
        p.clip = index;
        const double fade =
            snap_to_frame(std::min({clip.transition_dur, length, kMaxTransition}), fps);
        // A fade needs the clip before to be on screen (past its own fade-in) until the
        // fade ends; otherwise the clip is joined by a cut.
        const bool cross_fade =
            !plan.clips.empty() && clip.transition_in != TransitionNone && std::isfinite(fade) &&
            fade > kTimeEpsilon &&
            start + fade >
                plan.clips.back().start +
                    (plan.clips.back().transition ? plan.clips.back().transition_dur : 0.0) +
                    kTimeEpsilon;
        if (cross_fade) {
            // The fade runs over the first `fade` seconds of this clip, from its own
            // timeline start; what comes before must last until the fade ends.
            p.transition = true;
            p.transition_dur = fade;
            p.start = start;
            p.length = length;
            ClipPlacement& before = plan.clips.back();
            const double missing = start + fade - end;
            if (missing > kTimeEpsilon) {
                before.tail += missing;
                // Right after the clip before: hold its last frame. After an empty
                // stretch: fade in from the fill.
                before.tail_fill = start - end > kTimeEpsilon ? TailFill::Fill : TailFill::Clone;
            } else if (missing < -kTimeEpsilon) {
                // This clip starts under the one before: that one ends when the fade
                // ends, so picture and sound both go on with this clip from there.
                before.tail_trim = -missing;
                before.length -= before.tail_trim;
            }
            end = start + length;
        } else if (wanted_start + kTimeEpsilon >= end) {
            // A cut at or after the end of what is there: an empty stretch first.
            p.start = start;
            p.length = length;
            if (start - end > kTimeEpsilon)
                p.lead_gap = start - end;
            end = start + length;
        } else {
            // The clip begins under the one before it (or before the timeline's start):
            // its hidden head is cut so that the rest stays at its timeline time.
            p.head_trim = end - wanted_start;
            p.length = length - p.head_trim;
            p.start = end;
            if (p.length <= kTimeEpsilon)
                continue; // entirely hidden
            end += p.length;
        }
        plan.clips.push_back(p);
    }
    if (!plan.clips.empty() && extend_to - end > kTimeEpsilon) {
        ClipPlacement& last = plan.clips.back();
        last.tail += extend_to - end;
        last.tail_fill = TailFill::Fill;
        end = extend_to;
    }
    plan.end = end;
    return plan;
}

} // namespace vesk::editor
