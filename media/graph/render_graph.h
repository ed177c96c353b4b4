#pragma once
// The whole project as one ffmpeg filter graph: the inputs that open every media clip
// at its in and out points, and the filter_complex text that processes each clip,
// joins the clips of each video track in time, layers the tracks over one another,
// mixes their audio, draws the text clips and applies the audio tracks' gain, mute
// and solo. The render passes it to ffmpeg and the preview hands it to libmpv.
// Pure text work: no file, process or media access.

#include "media/graph/range_window.h"
#include "media/graph/source_picture.h"
#include "model/project.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <set>
#include <vector>

namespace vesk::editor {

struct RenderGraph
{
    QStringList input_args; // per input: "-ss", in point, "-to", out point, "-i", source
    QString filter_complex; // the statements joined with ";"
    QString video_out;      // "[vo]"
    QString audio_out;      // "[ao]"
};

// Sources known to have no audio stream. A filter graph cannot ask whether an input
// has audio, and naming a missing stream fails the whole render, so the caller says
// which sources are silent (see media/audio_stream_probe.h); their clips get silence
// for their span.
using SourceSet = std::set<std::filesystem::path>;

// True when the audio track `track` of `project` is silenced: muted, or another audio
// track is soloed and this one is not. The render and the single-clip chains agree.
bool audio_track_silenced(const Project& project, const Track& track);

// Empty when the project has no media clip on a video track. Every source is read as a
// player reads it (by its own colour tags, else by its size) and brought to BT.709 at
// limited range with square pixels; the video output is tagged so, for the preview's
// player, and the render command tags the file so. `pictures` holds what the caller
// probed of the sources (media/tools/source_picture_probe.h): a source that already is
// what the canvas needs then passes without any conversion, and a Ken Burns zoom knows
// the clip's shape. A source missing from it is converted by what its frames say.
RenderGraph build_project_graph(const Project& project, const SourceSet& silent_sources = {},
                                const SourcePictures& pictures = {});

// The sequences of the video tracks that hold clips, as the graph lays them out, from
// the bottom layer up: the bottom one runs to the timeline's end when the graph fills
// its empty stretches (no see-through clip on it).
std::vector<TrackPlan> graph_track_plans(const Project& project);

// The graph of the timeline from `from` to `to` (seconds, each moved to the nearest
// frame boundary of the canvas and kept within the timeline): its output starts at 0
// with the frame at `from` and has exactly the frames and samples of the range, which
// equal the whole graph's there. Only the clips the range meets are inputs. A clip the
// range starts inside of is opened by a seek near the range start ("-ss", then
// "-itsoffset" moving its time stamps back to the in point's, and "-to" moved as far),
// so its keyed values, scripts and Ken Burns keep their clip times, and texts keep their
// timeline times; `ends` says how a clip that also ends inside the range is opened. A
// cross-fade running at `from` is rendered from its start and cut. Empty when the range
// holds no frame or the project yields no graph.
RenderGraph build_range_graph(const Project& project, double from, double to,
                              const SourceSet& silent_sources = {},
                              const SourcePictures& pictures = {},
                              RangeClipEnds ends = RangeClipEnds::AsWholeGraph);

} // namespace vesk::editor
