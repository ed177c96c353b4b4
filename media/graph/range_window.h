#pragma once
// Which part of each clip's stretch of a track sequence a range of the timeline needs,
// and where the clip's input is then opened.
//
// A track is rendered as one sequence of stretches, one per clip (its empty lead, its
// frames, its extension; see track_layout.h). A range graph renders the frames
// [from, to) of the timeline: each track's sequence from `from` (or from just before a
// cross-fade that runs at `from`, which needs both of its clips from its start), and of
// each clip only the frames and samples that lie in the range. A clip that the range
// starts inside of is opened by a seek near the range start, unless its frames could
// then differ from the whole graph's (see RangeClipEnds). Pure arithmetic, no text.

#include "media/graph/track_layout.h"
#include "model/project_clip.h"

#include <cmath>

namespace vesk::editor {

// Every clip's sound is brought to this rate, so that sample counts are known before
// ffmpeg runs.
constexpr int kGraphSampleRate = 48000;

// The canvas frame grid, and the samples at which its frames start.
struct FrameGrid
{
    double fps = 30.0; // exactly the rate written into the graph

    // The frame boundary at (or nearest) timeline time `seconds`.
    long long frame(double seconds) const { return std::llround(seconds * fps); }
    // The sample at which frame `frame` starts: picture and sound of every clip begin
    // and end at the same frame boundaries.
    long long sample_at_frame(long long frame) const
    {
        return std::llround(static_cast<double>(frame) * kGraphSampleRate / fps);
    }
    long long sample(double seconds) const { return sample_at_frame(frame(seconds)); }
    // The time stamp in microseconds that ffmpeg's "round(N/FRAME_RATE/TB)" gives frame
    // `frame` in a time base of one microsecond, worked out the same way.
    long long stamp_us(long long frame) const;
};

// Timeline time at which the stretch of sequence that belongs to the clip begins (its
// empty lead) and ends (after its extension).
double segment_begin(const ClipPlacement& p);
double segment_end(const ClipPlacement& p);

// How a range graph opens a clip that the range starts inside of and that ends inside
// the range. ffmpeg cuts an input at its out point counted from the first frame it
// reads, so the last frame of such a clip depends on where its input was opened.
enum class RangeClipEnds {
    // Opened at its in point, as the whole graph opens it: every frame equals the whole
    // graph's, at the cost of reading the clip from its start.
    AsWholeGraph,
    // Opened near the range start and cut at its out point: fast wherever the range
    // lies, but the clip's last frame may show the source frame before the one the
    // whole graph shows there.
    AtOutPoint,
};

// The frames and samples of one clip's stretch that a range needs, in stretch order:
// `lead` fill frames, `frames` clip frames from clip frame `first`, `tail` extension
// frames (as the placement extends: held last frame or fill); of these, `drop` are cut
// from the front and then `keep` kept (-1: all). A window that needs no clip frame
// still takes one, which only carries the picture's format and is cut or held: the
// fill takes the format of the frames it is added to. The sound likewise, in samples.
struct ClipWindow
{
    long long begin = 0;    // timeline frame at which the window starts
    long long length = 0;   // frames in the window; 0: the range needs nothing of the clip
    long long lead = 0;     // fill frames before the clip's frames
    long long first = 0;    // first clip frame, counted on the canvas grid from the in point
    long long frames = 0;   // clip frames
    long long tail = 0;     // extension frames after them
    long long drop = 0;     // frames cut from the front of lead, frames and tail
    long long keep = -1;    // frames kept after the drop; -1: all
    bool at_start = false;  // the window starts with the clip's first shown frame (or before)
    bool shows_end = false; // the clip's last shown frame is on screen in the window

    long long sound_lead = 0;   // silent samples before the clip's sound
    long long sound_first = 0;  // first sample of the clip's sound, from the in point
    long long sound_length = 0; // samples of it (silence where the source has none)
    long long sound_keep = -1;  // samples kept; -1: all

    // Where the input is opened: at the in point (0), or at this clip frame and this
    // sample of the clip's sound, by a seek `shift_ms` milliseconds past the in point.
    long long open = 0;
    long long sound_open = 0;
    long long shift_ms = 0;
};

// The frames [from, to) of placement `p`'s stretch, whose sequence starts at timeline
// time 0. `length` is 0 when they do not meet.
ClipWindow clip_window(const ClipPlacement& p, const FrameGrid& grid, long long from, long long to);

// Decides where the input of `clip` is opened for `window` (sets open, sound_open and
// shift_ms): near the window's start when that saves reading, else at the in point. A
// source is opened `lead_in` seconds before the point it is needed from (see the
// transport streams in render_graph.cpp), never before its start. A Ken Burns zoom
// counts its frames from the clip's first, so such a clip is always opened at its in
// point.
void choose_opening(ClipWindow& window, const ProjectClip& clip, const FrameGrid& grid,
                    RangeClipEnds ends, double lead_in = 0.0);

// The first frame of the track sequence that a range starting at frame `from` renders:
// `from`, or a frame before the start of a cross-fade running at `from` (a fade needs
// both of its clips from its first frame, and the clip before it from one frame
// earlier, so that the fade's offset in the sequence stays positive; a fade that starts
// the timeline is rendered from frame 0).
long long sequence_start(const TrackPlan& plan, const FrameGrid& grid, long long from);

// The frame up to which the track sequence of a range ending at frame `to` is rendered:
// `to`, or the end of a cross-fade running at `to`, whose sound is faded over its whole
// length (the rest is then cut off).
long long sequence_stop(const TrackPlan& plan, const FrameGrid& grid, long long to);

} // namespace vesk::editor
