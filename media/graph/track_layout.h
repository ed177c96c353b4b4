#pragma once
// Where each clip of one video track lands in the track's rendered sequence.
//
// A track is rendered as one stream that starts at timeline time 0: its clips are
// joined one after the other (a cut by concatenation, a transition by a cross-fade),
// so every clip must be preceded by the empty stretch before it and, ahead of a
// transition, the clip before it must last until the transition ends. This plan says,
// in seconds, how much each clip is trimmed, delayed and extended so that every clip
// shows at its own timeline time and the sequence is exactly as long as the track.
// Pure arithmetic, no text.

#include "model/project_clip.h"

#include <vector>

namespace vesk::editor {

// How a clip's sequence is extended after its last frame.
enum class TailFill {
    None,  // not extended
    Clone, // the last frame is held (the next clip fades in over it)
    Fill,  // the track's fill colour (an empty stretch, or the run-out to the timeline end)
};

struct ClipPlacement
{
    int clip = -1;          // index in the project's clip vector
    double start = 0.0;     // timeline time at which the clip's first shown frame appears
    double head_trim = 0.0; // seconds cut from the clip's start (it begins under the previous clip)
    double tail_trim = 0.0; // seconds cut from the clip's end (the next clip fades in under it)
    double length = 0.0;    // seconds of the clip that are shown (t_out - t_in - both trims)
    double lead_gap = 0.0;  // empty stretch before the clip, filled with the track's fill
    double tail = 0.0;      // extension after the clip's last frame
    TailFill tail_fill = TailFill::None;
    bool transition = false;     // joined to what comes before by a cross-fade, not a cut
    double transition_dur = 0.0; // cross-fade length (only with `transition`)
};

struct TrackPlan
{
    std::vector<ClipPlacement> clips; // in sequence order
    double end = 0.0;                 // timeline time at which the sequence ends
};

// Shortest span that counts: times are written with 3 decimals.
constexpr double kTimeEpsilon = 0.0005;
// ffmpeg's cross-fade filters refuse longer fades.
constexpr double kMaxTransition = 60.0;

// The clip's length on the timeline, t_out - t_in.
double clip_length(const ProjectClip& clip);
// True when the clip can be opened at all: its out point lies after its in point.
bool clip_has_length(const ProjectClip& clip);

// Seconds moved to the nearest frame boundary of a `fps` grid; unchanged when fps <= 0.
double snap_to_frame(double seconds, double fps);

// Plans the sequence of one track. `order` holds the track's clip indices sorted by
// timeline start; clips without length and clips hidden entirely under the clip
// before them are left out of the plan. When `extend_to` lies beyond the last clip's
// end, the last clip is extended with the fill up to it. With `fps` above 0 every time of
// the plan lies on that frame grid: clip starts, ends and fades are moved to the nearest
// frame boundary, so the sequence is a whole number of frames per clip.
TrackPlan plan_track(const std::vector<ProjectClip>& clips, const std::vector<int>& order,
                     double extend_to, double fps = 0.0);

} // namespace vesk::editor
