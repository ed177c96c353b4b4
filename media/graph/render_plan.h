#pragma once
// How a project is rendered to one MP4 file: the ffmpeg runs and the files they read.
//
// A project whose graph opens few inputs is rendered by one ffmpeg run, the render
// command line with its graph read from a script file. A longer one is cut into time
// segments at frame boundaries where no cross-fade runs, each of at most a bounded
// number of inputs: each segment is rendered by its own ffmpeg from the graph of its
// range (build_range_graph), with the final video encoder settings and the sound kept
// as 32-bit float PCM, and a last run joins them through the concat demuxer, copying
// the video and encoding the sound once, so every join is frame- and sample-exact. No
// argument and no command line grows with the project: graphs and the list of segments
// are files in the job's own folder. Pure text work: nothing is written or run here.

#include "media/graph/render_graph.h"
#include "model/project.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace vesk::editor {

// A text file of the job, written into the job's folder before the first run.
struct RenderFile
{
    QString name; // file name within the job's folder
    QString text;
};

// One ffmpeg run.
struct RenderStep
{
    QStringList arguments; // ffmpeg's arguments (the program is the plan's)
    double seconds = 0.0;  // share of the job: timeline seconds it renders (progress)
    double timeline = 0.0; // seconds of output whose progress ffmpeg reports
};

struct RenderPlan
{
    QString program; // the ffmpeg executable
    std::vector<RenderFile> files;
    std::vector<RenderStep> steps; // run in order; none when nothing can be rendered
};

// The most inputs one segment's graph opens. Every input keeps a decoder and its
// frames in memory for the whole run; this bounds the render's memory, whatever the
// number of clips.
constexpr int kSegmentInputs = 16;

// The decoder threads of each input of a segment run. Fewer than ffmpeg's default of
// about one per core: the inputs of a segment mostly decode one after another, and each
// decoder thread holds frames of its own.
constexpr int kSegmentDecoderThreads = 2;

// The frame boundaries at which the segments of the project's timeline start, the
// first 0, followed by the timeline's last frame: {0, end} when one run takes the whole
// timeline. Segments are cut where a clip starts on some track (so that fewest clips
// are opened past their in point), never inside a cross-fade nor inside a Ken Burns
// zoom, each as long as its graph opens at most `max_inputs` inputs (or more where
// the tracks hold that many clips at one frame). Empty when the project has nothing to
// render.
std::vector<long long> segment_bounds(const Project& project, int max_inputs = kSegmentInputs);

// The plan that renders `project` into `output` with `ffmpeg`, its files in
// `job_folder` (not created here); `pictures` as for build_project_graph. Empty steps when ffmpeg is empty or the project
// yields no graph.
RenderPlan build_render_plan(const QString& ffmpeg, const Project& project,
                             const std::filesystem::path& job_folder,
                             const std::filesystem::path& output,
                             const SourceSet& silent_sources = {},
                             const SourcePictures& pictures = {},
                             int max_inputs = kSegmentInputs);

} // namespace vesk::editor
