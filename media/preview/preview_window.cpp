#include "media/preview/preview_window.h"

#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
#include "media/graph/track_layout.h"
#include "media/preview/preview_graph.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::editor {
namespace {

// Where a clip shows on the frame grid, as the track plan places it.
struct Span
{
    double start = 0.0;
    double end = 0.0;
};

Span span_of(const ProjectClip& clip, double fps)
{
    const double start = std::isfinite(clip.timeline_start) ? clip.timeline_start : 0.0;
    return {snap_to_frame(start, fps), snap_to_frame(start + clip_length(clip), fps)};
}

// The media clips of every video track, each track's in order of timeline start.
std::vector<std::vector<int>> video_track_orders(const Project& project)
{
    std::vector<std::vector<int>> orders;
    for (int j = 0; j < project.track_count(); ++j)
        if (project.tracks[static_cast<std::size_t>(j)].kind == TrackKindVideo)
            orders.push_back(track_clip_order(project, j));
    return orders;
}

// The earliest start at or before `from` at which a window may begin without changing
// the picture of track `order` (see preview_window_at).
double safe_start(const Project& project, const std::vector<int>& order, double from, double fps)
{
    const double frame = 1.0 / fps;
    double earliest = from;
    int cut = 0;
    double first_cut = from;
    const ProjectClip* before = nullptr;
    for (const int index : order) {
        const ProjectClip& clip = project.clips[static_cast<std::size_t>(index)];
        if (!clip_has_length(clip))
            continue;
        const Span span = span_of(clip, fps);
        if (span.start < from - kTimeEpsilon && span.end > from + kTimeEpsilon) {
            ++cut;
            first_cut = std::min(first_cut, span.start);
            // The zoom runs over the clip's whole length.
            if (clip.effects.ken_burns)
                earliest = std::min(earliest, span.start);
        }
        if (before && clip.transition_in != TransitionNone) {
            const double fade = std::clamp(clip.transition_dur, 0.0, kMaxTransition);
            if (from > span.start - frame / 2 && from < span.start + fade + frame / 2) {
                // The fade needs the clip before it: from its last frame before the fade
                // when it reaches there, else whole.
                const Span prev = span_of(*before, fps);
                earliest = std::min(earliest, prev.end >= span.start - frame / 2
                                                  ? std::max(prev.start, span.start - frame)
                                                  : prev.start);
            }
        }
        before = &clip;
    }
    // Two clips of one track under the cut would both start at the window's start, and
    // the plan would no longer know which one came first.
    if (cut > 1)
        earliest = std::min(earliest, first_cut);
    return earliest;
}

} // namespace

PreviewWindow preview_window_at(const Project& project, double at, int max_inputs)
{
    PreviewWindow window;
    const double length = timeline_length(project);
    if (!(length > 0.0))
        return window;
    const double fps = graph_frame_rate(project);
    const double frame = 1.0 / fps;
    const double last_frame = std::max(0.0, snap_to_frame(length - frame, fps));
    double from = std::isfinite(at) ? std::floor(std::max(0.0, at) * fps + 1e-6) / fps : 0.0;
    from = std::min(from, last_frame);

    const std::vector<std::vector<int>> orders = video_track_orders(project);
    // Past the last media clip (a text running on, over the fill) the window starts
    // with that clip's last frame: a graph needs a media clip to run on.
    double media_end = 0.0;
    for (const std::vector<int>& order : orders)
        for (const int index : order) {
            const ProjectClip& clip = project.clips[static_cast<std::size_t>(index)];
            if (clip_has_length(clip))
                media_end = std::max(media_end, span_of(clip, fps).end);
        }
    if (media_end <= from + kTimeEpsilon)
        from = std::max(0.0, snap_to_frame(media_end - frame, fps));
    // Moving back may reach another fade or clip that must not be cut; each round
    // moves to an earlier clip boundary, so this ends.
    for (std::size_t round = 0; round <= project.clips.size(); ++round) {
        double earliest = from;
        for (const std::vector<int>& order : orders)
            earliest = std::min(earliest, safe_start(project, order, from, fps));
        if (earliest >= from - kTimeEpsilon)
            break;
        from = std::max(0.0, earliest);
    }

    // Clips under the start are all needed; of those starting later, `max_inputs`.
    std::vector<Span> later;
    double content_end = from;
    for (const std::vector<int>& order : orders) {
        for (const int index : order) {
            const ProjectClip& clip = project.clips[static_cast<std::size_t>(index)];
            if (!clip_has_length(clip))
                continue;
            const Span span = span_of(clip, fps);
            if (span.end <= from + kTimeEpsilon)
                continue;
            if (span.start <= from + kTimeEpsilon)
                content_end = std::max(content_end, span.end);
            else
                later.push_back(span);
        }
    }
    std::sort(later.begin(), later.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    double to = length;
    const std::size_t allowed = static_cast<std::size_t>(std::max(max_inputs, 1));
    for (std::size_t i = 0; i < later.size(); ++i) {
        if (i == allowed) {
            to = later[i].start;
            break;
        }
        content_end = std::max(content_end, later[i].end);
    }
    for (const ProjectClip& clip : project.clips) {
        if (clip.kind != ClipKindText || !clip_has_length(clip))
            continue;
        const double start = clip.timeline_start;
        const double end = snap_to_frame(start + clip_length(clip), fps);
        if (end > from + kTimeEpsilon && start < to - kTimeEpsilon)
            content_end = std::max(content_end, end);
    }
    // The window's own graph ends with what it holds; the next one shows what follows.
    to = std::min(to, content_end);
    if (to <= from + kTimeEpsilon)
        to = std::min(length, from + frame);
    window.from = from;
    window.to = to;
    return window;
}

ProbedSources probed_sources(const std::map<std::filesystem::path, media::StreamCounts>& streams)
{
    ProbedSources probed;
    for (const auto& [source, counts] : streams) {
        if (counts.audio == 0)
            probed.silent.insert(source);
        if (counts.picture)
            probed.pictures[source] = *counts.picture;
    }
    return probed;
}

GraphWindow graph_window_at(const Project& project, double at,
                            const std::map<std::filesystem::path, media::StreamCounts>& streams,
                            int max_inputs)
{
    GraphWindow out;
    const PreviewWindow window = preview_window_at(project, at, max_inputs);
    if (!(window.to > window.from))
        return out;
    const ProbedSources probed = probed_sources(streams);
    // libmpv's segments end at their out points exactly: a clip opened near the window's
    // start and cut there shows the whole graph's frames.
    const RenderGraph graph = build_range_graph(project, window.from, window.to, probed.silent,
                                                probed.pictures, RangeClipEnds::AtOutPoint);
    std::vector<PreviewInput> inputs = preview_inputs(graph.input_args);
    if (graph.filter_complex.isEmpty() || inputs.empty())
        return out;
    std::vector<media::StreamCounts> counts;
    bool all_known = true;
    for (PreviewInput& in : inputs) {
        const std::filesystem::path file = input_file(in.arg);
        const auto it = streams.find(file);
        // ffmpeg's input seek counts from the file's first time stamp; libmpv's segment
        // times are the file's own.
        double first = 0.0;
        if (it == streams.end()) {
            all_known = false;
        } else {
            first = it->second.start_time;
            // ffmpeg turns every input of the render upright by its display matrix; the
            // player shows frames as stored, so the graph turns them.
            in.rotation = it->second.rotation;
            in.mirrored = it->second.mirrored;
            counts.push_back(it->second);
        }
        double open = in.t_in + first;
        if (in.offset > 0.0) {
            // libmpv moves a segment's start onto the file's time base, and every time
            // stamp after it by that fraction of a tick: enough to move a frame lying
            // on the middle between two canvas frames to the other one. Fifths of a
            // second lie on the ticks of the time bases files are written with (1/1000,
            // 1/600, 1/15360, 1/90000...): a clip opened late opens at the fifth before,
            // and its times move by as much more. What lies before is cut in the graph.
            const double fifth = std::floor(open * 5.0 + 1e-9) / 5.0;
            const double earlier = open - fifth;
            if (earlier > 1e-7 && earlier <= in.offset + 1e-9) {
                open = fifth;
                in.offset -= earlier;
            }
        }
        out.inputs << edl_input(file, open, in.t_out >= 0.0 ? in.t_out + first : -1.0);
    }
    const QString upright = with_upright_inputs(graph.filter_complex, inputs);
    out.graph = all_known ? relabel_for_mpv(upright, counts) : relabel_for_mpv(upright);
    out.from = window.from;
    out.to = window.to;
    return out;
}

} // namespace vesk::editor
