#pragma once
// The stretch of a long timeline the preview opens at a time. A project of a thousand
// clips cannot go to libmpv whole: every clip's file would be opened at once, each with
// its own demuxer and decoder threads, and every seek would compose the canvas from
// the start. The preview instead opens a window of the timeline around the playhead,
// holding a bounded number of inputs: the graph of that range of the timeline
// (build_range_graph), which shows from time 0 the frames the whole project's graph
// shows from the window's start, so a seek opens each input at its own position and
// composes nothing before the target.
// Pure arithmetic on the project.

#include "media/graph/render_graph.h"
#include "media/preview/mpv_player.h"
#include "media/preview/source_streams.h"
#include "model/project.h"

#include <filesystem>
#include <map>

namespace vesk::editor {

struct PreviewWindow
{
    double from = 0.0; // timeline time of the window's time 0, on the canvas frame grid
    double to = 0.0;   // where the next window takes over (the timeline's end for the last)
};

// The most inputs a window holds beyond those under its start. libmpv decodes a first
// frame of every input before it shows any, so each input costs a seek as much as a
// decode from its keyframe: few for a seek. Playback prepares the next window while
// the one before plays, and a window must play for longer than the next takes to open
// and decode its first frames: more for playback, at the cost of two windows' decoders
// open at once.
constexpr int kSeekWindowInputs = 2;
constexpr int kPlaybackWindowInputs = 10;

// The window that shows timeline time `at`. It starts at the frame at or before `at`,
// or earlier where a cut there would change the picture: inside a cross-fade (the clip
// before must be in the window), on a Ken Burns clip (its zoom runs over the whole
// clip) or where two clips of one track overlap. It ends where one more clip starting
// later would exceed `max_inputs` media clips, at the end of what it holds, or at the
// timeline's end. Empty (from == to == 0) for a project without a graph.
PreviewWindow preview_window_at(const Project& project, double at,
                                int max_inputs = kPlaybackWindowInputs);

// What the render's graph takes from the sources' probes: the sources without sound,
// and each source's picture for the same colour and size decisions as the render's.
struct ProbedSources
{
    SourceSet silent;
    SourcePictures pictures;
};
ProbedSources probed_sources(const std::map<std::filesystem::path, media::StreamCounts>& streams);

// What the player loads to show timeline time `at`: the window's graph, its input labels
// named after libmpv's tracks (by `streams`, each source's probed streams, when every
// input's are known), each input turned upright by its display rotation and opened as
// an EDL segment from its in to its out point. No inputs when the project has no graph.
GraphWindow graph_window_at(const Project& project, double at,
                            const std::map<std::filesystem::path, media::StreamCounts>& streams,
                            int max_inputs = kPlaybackWindowInputs);

} // namespace vesk::editor
