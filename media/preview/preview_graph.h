#pragma once
// Turning the project graph (written for ffmpeg's command line) into what the preview
// player takes: its input files, each opened from its in to its out point, and ffmpeg's
// input labels renamed after libmpv's tracks. Pure text work.

#include "media/preview/source_streams.h"
#include "model/project_clip.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace vesk::editor {

// One input of the graph, from its "-ss", "-itsoffset", "-to" and "-i" arguments.
struct PreviewInput
{
    QString arg;         // the "-i" argument as the render passes it
    double t_in = 0.0;   // "-ss": where the input is opened; 0 when absent
    double t_out = -1.0; // "-to"; -1 when absent
    // The clockwise turn (degrees) that shows the file's first video stream upright,
    // and whether its display matrix also mirrors it; ffmpeg applies them to every
    // input of the render, libmpv is left to apply none.
    int rotation = 0;
    bool mirrored = false;
    // "-itsoffset": added to the time stamps, so that the input's time 0 lies this far
    // before its opening point (a range graph opens a clip late this way, keeping the
    // clip's own times); 0 when absent.
    double offset = 0.0;
};

// The inputs of an input argument list, in order: every "-i" followed by an argument,
// with the "-ss", "-itsoffset" and "-to" values given since the input before it.
std::vector<PreviewInput> preview_inputs(const QStringList& input_args);

// The local file an "-i" argument names (a "file:" protocol prefix the render adds to
// relative names removed).
std::filesystem::path input_file(const QString& arg);

// The graph with each input's "[N:v:0]" and "[N:a:0]" followed by trim/atrim from its
// "-ss" to its "-to" point and a setpts/asetpts that moves the "-ss" point to time 0, so
// that libmpv, which opens every file whole, feeds each input to the graph with the
// frames and times ffmpeg's input seek gives the render. "-ss" is where the input is
// opened, which may lie before the clip's in point (the graph cuts the rest itself), and
// a stream that starts after it keeps its offset; an "-itsoffset" moves time 0 that far
// before the "-ss" point, as it does in ffmpeg. Each video input ends with one copy of
// its last frame, so that the graph's rate filter keeps that frame as it does in the
// render. A rotated input's picture is then turned upright (upright_filter), as ffmpeg
// turns every input of the render.
QString with_input_trims(const QString& graph, const std::vector<PreviewInput>& inputs);

// An input of a window graph as libmpv opens it: an EDL segment of `file` from `start`
// (the input's "-ss") to `end` ("-to"; below `start`: the file's end). libmpv's decoder
// drops the frames before the segment's start before the graph sees them, and the
// segment's time 0 is `start`, as after ffmpeg's input seek, so no trim is needed. The
// absolute path goes in with its length in bytes: no character of it is read as EDL
// syntax.
QString edl_input(const std::filesystem::path& file, double start, double end);

// The graph with each input's picture turned upright (upright_filter) right after its
// "[N:v:0]", for inputs that libmpv already opens at their in and out points; an input
// with an "-itsoffset" has its picture and sound moved that much later first. Each
// video input ends with one copy of its last frame, as in with_input_trims.
QString with_upright_inputs(const QString& graph, const std::vector<PreviewInput>& inputs);

// The filters ffmpeg puts after a decoded input whose display matrix asks for a
// clockwise turn of `rotation` degrees, `mirrored` or not: a transpose for a quarter
// turn either way (with a flip when mirrored), both flips for a half turn (one when
// mirrored), a rotate (same frame size, black corners) for any other angle, which
// ignores a mirror; a vertical flip for a mirror without a turn (a single degree counts
// as none); else nothing. Transpose also turns the pixel aspect.
QString upright_filter(int rotation, bool mirrored = false);

// Copies `text`, replacing every match of `pattern` (whose first group captures an
// input number N) by "[<prefix><track>]", where track is track_numbers[N] when given,
// else N + 1. Matches inside quoted or escaped filter arguments (a drawtext text, a
// file name) are left as they are.
QString replace_input_labels(const QString& text, const QRegularExpression& pattern,
                             const QString& prefix, const std::vector<int>& track_numbers = {});

// ffmpeg's input labels "[N:v:0]"/"[N:a:0]" as libmpv's "[vidK]"/"[aidK]": K = N + 1.
QString relabel_for_mpv(const QString& text);
// The same, numbering each input's first track after the streams of the inputs before
// it, as libmpv numbers the tracks of all files of a graph.
QString relabel_for_mpv(const QString& text, const std::vector<media::StreamCounts>& streams);

// True when the graph must be played whole: more than one input file, or filters that
// layer, fade, draw text, mix or zoom over time.
bool needs_graph_path(const QString& graph, int further_files);

// True when the one media clip of a project may play as its source file through its
// own filter chains, the file's time standing for the timeline's: the clip starts the
// timeline, plays its source to the end (`source_length`, -1 when unknown, which says
// no) and its source has the canvas size and frame rate (or unknown ones). Anything else
// (a gap before it, an out point before the end, a source the render scales, pads or
// crops on the canvas or writes at another rate) goes through the graph, which composes
// the canvas as the render does.
bool clip_plays_whole_file(const ProjectClip& clip, int canvas_w, int canvas_h, double canvas_fps,
                           double source_length);

// A clip's video chain for the single-file preview, which plays on source time: when
// the clip starts at `t_in` > 0 the chain runs on clip time, so that its keyed values
// change at their clip-relative times. Empty stays empty.
QString clip_time_chain(const QString& chain, double t_in);

} // namespace vesk::editor
