#include "media/graph/render_plan.h"

#include "media/graph/render_command.h"
#include "media/graph/timeline_length.h"
#include "media/tools/tool_path.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <algorithm>

namespace vesk::editor {
namespace {

using vesk::platform::fixed;

// The share of the job given to the last run in the progress: it copies the video and
// encodes only the sound.
constexpr double kJoinShare = 0.05;

QStringList progress_options()
{
    return {QStringLiteral("-y"), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
            QStringLiteral("-nostats")};
}

// The inputs the graph of the frames [from, to) opens (see build_range_graph).
int inputs_between(const std::vector<TrackPlan>& plans, const FrameGrid& grid, long long from,
                   long long to)
{
    int n = 0;
    for (const TrackPlan& plan : plans) {
        const long long start = sequence_start(plan, grid, from);
        for (const ClipPlacement& p : plan.clips)
            n += clip_window(p, grid, start, to).length > 0 ? 1 : 0;
    }
    return n;
}

// Frames where a segment may start: where a clip's stretch or picture starts on some
// track, not inside a cross-fade (which would be rendered twice and cut) and not inside
// a Ken Burns zoom (which counts its frames from the clip's first).
std::vector<long long> cut_candidates(const Project& project, const std::vector<TrackPlan>& plans,
                                      const FrameGrid& grid, long long end)
{
    std::vector<long long> cuts;
    std::vector<std::pair<long long, long long>> blocked; // [first, last) frames
    for (const TrackPlan& plan : plans) {
        for (const ClipPlacement& p : plan.clips) {
            cuts.push_back(grid.frame(segment_begin(p)));
            cuts.push_back(grid.frame(p.start));
            if (p.transition)
                blocked.push_back({grid.frame(p.start), grid.frame(p.start + p.transition_dur)});
            if (project.clips[static_cast<std::size_t>(p.clip)].effects.ken_burns)
                blocked.push_back({grid.frame(p.start) + 1, grid.frame(p.start + p.length)});
        }
    }
    cuts.erase(std::remove_if(cuts.begin(), cuts.end(),
                              [&](long long f) {
                                  if (f <= 0 || f >= end)
                                      return true;
                                  return std::any_of(
                                      blocked.begin(), blocked.end(),
                                      [f](const auto& b) { return f >= b.first && f < b.second; });
                              }),
               cuts.end());
    cuts.push_back(end);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The inputs of a segment run, each decoded by `threads` threads: ffmpeg otherwise gives
// every input's decoder about as many frame threads as there are cores, each holding
// frames, though the inputs of a segment mostly decode one after another.
QStringList with_decoder_threads(const QStringList& input_args, int threads)
{
    QStringList out;
    out.reserve(input_args.size() + input_args.count(QStringLiteral("-i")) * 2);
    for (const QString& a : input_args) {
        if (a == QLatin1String("-i"))
            out << QStringLiteral("-threads") << QString::number(threads);
        out << a;
    }
    return out;
}

QString segment_name(std::size_t k, const char* suffix)
{
    return QStringLiteral("segment-%1.%2").arg(k + 1, 4, 10, QLatin1Char('0')).arg(suffix);
}

} // namespace

std::vector<long long> segment_bounds(const Project& project, int max_inputs)
{
    const std::vector<TrackPlan> plans = graph_track_plans(project);
    if (plans.empty())
        return {};
    FrameGrid grid;
    grid.fps = graph_frame_rate(project);
    const long long end = grid.frame(timeline_length(project));
    if (end <= 0)
        return {};
    if (inputs_between(plans, grid, 0, end) <= max_inputs)
        return {0, end};
    const std::vector<long long> cuts = cut_candidates(project, plans, grid, end);
    std::vector<long long> bounds{0};
    long long from = 0;
    while (from < end) {
        // The furthest cut whose segment opens at most max_inputs inputs (the count
        // grows with the cut), or the nearest one when even that opens more.
        auto lo = std::upper_bound(cuts.begin(), cuts.end(), from);
        auto hi = cuts.end();
        auto best = lo;
        while (lo < hi) {
            const auto mid = lo + (hi - lo) / 2;
            if (inputs_between(plans, grid, from, *mid) <= max_inputs) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        from = *best;
        bounds.push_back(from);
    }
    return bounds;
}

RenderPlan build_render_plan(const QString& ffmpeg, const Project& project,
                             const std::filesystem::path& job_folder,
                             const std::filesystem::path& output, const SourceSet& silent_sources,
                             const SourcePictures& pictures, int max_inputs)
{
    RenderPlan plan;
    if (ffmpeg.isEmpty() || project.clips.empty())
        return plan;
    const std::vector<long long> bounds = segment_bounds(project, max_inputs);
    if (bounds.size() < 2)
        return plan;
    const double fps = graph_frame_rate(project);
    const double total = static_cast<double>(bounds.back()) / fps;
    const auto in_folder = [&job_folder](const QString& name) {
        return vesk::media::tool_file_arg(job_folder / to_path(name));
    };

    if (bounds.size() == 2) {
        // One run: the render command with its graph in a file.
        const RenderGraph graph = build_project_graph(project, silent_sources, pictures);
        if (graph.filter_complex.isEmpty())
            return plan;
        const QString script = QStringLiteral("graph.txt");
        plan.files.push_back({script, graph.filter_complex});
        plan.steps.push_back(
            {render_arguments(graph, {QStringLiteral("-filter_complex_script"), in_folder(script)},
                              project, output),
             total, total});
        plan.program = ffmpeg;
        return plan;
    }

    // One run per segment, the picture encoded as the render encodes it and the sound
    // kept exact (stereo, 32-bit float), then one run that joins them.
    QString list = QStringLiteral("ffconcat version 1.0\n");
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const long long from = bounds[k];
        const long long to = bounds[k + 1];
        const RenderGraph graph =
            build_range_graph(project, static_cast<double>(from) / fps,
                              static_cast<double>(to) / fps, silent_sources, pictures);
        if (graph.filter_complex.isEmpty())
            return RenderPlan();
        const QString script = segment_name(k, "txt");
        const QString media = segment_name(k, "mov");
        plan.files.push_back({script, graph.filter_complex});
        QStringList args = progress_options();
        args << with_decoder_threads(graph.input_args, kSegmentDecoderThreads)
             << QStringLiteral("-filter_complex_script") << in_folder(script)
             << QStringLiteral("-map") << graph.video_out << QStringLiteral("-map")
             << graph.audio_out << render_video_encoding() << QStringLiteral("-c:a")
             << QStringLiteral("pcm_f32le") << QStringLiteral("-ac") << QStringLiteral("2")
             << render_frame_options(project) << QStringLiteral("-f") << QStringLiteral("mov")
             << in_folder(media);
        const double seconds = static_cast<double>(to - from) / fps;
        plan.steps.push_back({args, seconds, seconds});
        // The segment's exact length places the next one: every frame keeps its time.
        const long long length_us = std::llround(static_cast<double>(to) * 1e6 / fps) -
                                    std::llround(static_cast<double>(from) * 1e6 / fps);
        list += QStringLiteral("file '") + media + QStringLiteral("'\nduration ") +
                fixed(static_cast<double>(length_us) / 1e6, 6) + QLatin1Char('\n');
    }
    const QString list_name = QStringLiteral("segments.txt");
    plan.files.push_back({list_name, list});
    QStringList join = progress_options();
    join << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-i")
         << in_folder(list_name) << QStringLiteral("-map") << QStringLiteral("0:v:0")
         << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-c:v")
         << QStringLiteral("copy") << QStringLiteral("-c:a") << QStringLiteral("aac")
         << QStringLiteral("-movflags") << QStringLiteral("+faststart")
         << vesk::media::tool_file_arg(output);
    plan.steps.push_back({join, total * kJoinShare, total});
    plan.program = ffmpeg;
    return plan;
}

} // namespace vesk::editor
