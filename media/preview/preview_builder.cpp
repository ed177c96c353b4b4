#include "media/preview/preview_builder.h"

#include "media/graph/clip_chains.h"
#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
#include "media/preview/preview_window.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/mp4_boxes.h"
#include "model/paths.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <set>

namespace vesk::editor {

// The way back from a probe task to its builder. The task posts its result only while
// the builder is there; the builder's destructor cuts the link under the same lock, so
// nothing is posted to a builder being destroyed.
struct PreviewBuilder::Relay
{
    QMutex mutex;
    PreviewBuilder* builder = nullptr;
    // Set as the builder goes: a probe still running is killed instead of waited for.
    std::atomic<bool> closing{false};
};

namespace {

// The limit of a source's first ffprobe run. A run that outlasts it (a busy machine) is
// run again with more time (see probe_stream_counts): counts guessed without it would
// lose the source's rotation. The builder's end stops a running one at once.
constexpr int kProbeTimeoutMs = 5000;

std::set<std::filesystem::path> media_sources(const Project& project)
{
    std::set<std::filesystem::path> sources;
    for (const ProjectClip& clip : project.clips)
        if (clip.kind != ClipKindText && !clip.source.empty())
            sources.insert(clip.source);
    return sources;
}

} // namespace

PreviewBuilder::PreviewBuilder(Project* project, MpvPlayer* player, QObject* parent)
    : QObject(parent), project(project), player(player),
      stream_cache(std::make_shared<media::StreamCountCache>()), relay(std::make_shared<Relay>())
{
    relay->builder = this;
    debounce_timer.setSingleShot(true);
    debounce_timer.setInterval(250);
    connect(&debounce_timer, &QTimer::timeout, this, &PreviewBuilder::on_debounce_timeout);
    if (project)
        connect(project, &Project::changed, this, &PreviewBuilder::mark_dirty);
    if (player)
        connect(player, &MpvPlayer::load_shown, this, &PreviewBuilder::on_load_shown);
    probe_pool.setMaxThreadCount(2);
}

PreviewBuilder::~PreviewBuilder()
{
    {
        QMutexLocker lock(&relay->mutex);
        relay->builder = nullptr;
    }
    relay->closing = true;
    probe_pool.clear();
    probe_pool.waitForDone();
}

void PreviewBuilder::mark_dirty()
{
    ++generation_count;
    const bool burst_starts = !debounce_timer.isActive();
    debounce_timer.start();
    const bool opened_from_header = show_first_file();
    if (!burst_starts || !project)
        return;
    // The first change of a burst sets the probes of new sources going, so that they
    // run while the wait does and the build after it finds them done. A lone clip
    // libmpv opens from its header has the processor to itself until its first picture
    // is there; its probes follow (on_load_shown).
    if (opened_from_header)
        probes_after_picture = true;
    else
        probe_pool.start(probe_task(media_sources(*project), -1));
}

void PreviewBuilder::on_load_shown()
{
    if (!probes_after_picture || !project)
        return;
    probes_after_picture = false;
    probe_pool.start(probe_task(media_sources(*project), -1));
}

bool PreviewBuilder::show_first_file()
{
    // Only while nothing is shown: there is no picture to keep through a burst of edits,
    // and a clip just opened should appear as soon as libmpv can show it.
    if (!project || !player || !primary_loaded.empty() || graph_shown || project->clips.size() != 1)
        return false;
    // The file shows its start: the clip must start there too.
    const ProjectClip& clip = project->clips.front();
    if (clip.kind != ClipKindVideo || clip.source.empty() || clip.t_in != 0.0)
        return false;
    const RenderGraph graph = build_project_graph(*project, {});
    const std::vector<PreviewInput> inputs = preview_inputs(graph.input_args);
    if (inputs.size() != 1 || needs_graph_path(graph.filter_complex, 0) ||
        input_file(inputs.front().arg) != clip.source)
        return false;
    // Its turn must be known first, so that a phone recording never shows on its side.
    // An MP4 or QuickTime file's header tells it in a few small reads; else, when the
    // probe the change set going has not answered yet, its answer shows the file
    // (on_first_probe), still ahead of the wait. Its picture's colours come with the
    // build after the wait, which then only sets the filters.
    const std::optional<media::StreamCounts> known = stream_cache->cached(clip.source);
    if (!known) {
        const std::optional<media::Mp4VideoTurn> turn = media::read_mp4_video_turn(clip.source);
        if (!turn || !clip_plays_whole_file(clip, project->canvas_w, project->canvas_h,
                                            project->canvas_fps, turn->duration))
            return false;
        apply_single(clip.source, upright_filter(turn->rotation, turn->mirrored), nullptr);
        return true;
    }
    if (!clip_plays_whole_file(clip, project->canvas_w, project->canvas_h, project->canvas_fps,
                               known->duration))
        return false;
    apply_single(clip.source, upright_filter(known->rotation, known->mirrored),
                 known->picture ? &*known->picture : nullptr);
    return false;
}

void PreviewBuilder::on_first_probe()
{
    // The probes are in the cache now: an empty preview shows a lone clip at once.
    show_first_file();
}

std::function<void()> PreviewBuilder::probe_task(std::set<std::filesystem::path> sources,
                                                 int generation)
{
    std::shared_ptr<media::StreamCountCache> cache = stream_cache;
    std::shared_ptr<Relay> link = relay;
    return [sources = std::move(sources), cache, link, generation] {
        const QString ffprobe = media::find_ffprobe();
        StreamMap streams;
        std::vector<std::filesystem::path> unread;
        for (const std::filesystem::path& source : sources) {
            {
                // Stop early when the builder is gone.
                QMutexLocker lock(&link->mutex);
                if (!link->builder)
                    return;
            }
            const auto counts =
                ffprobe.isEmpty() ? std::nullopt
                                  : cache->counts(ffprobe, source, kProbeTimeoutMs, &link->closing);
            if (counts)
                streams[source] = *counts;
            else
                unread.push_back(source);
        }
        QMutexLocker lock(&link->mutex);
        PreviewBuilder* builder = link->builder;
        if (!builder)
            return;
        // Probes set going ahead of a build fill the cache, and let a lone clip opened
        // into an empty preview show, upright, ahead of the wait.
        if (generation < 0) {
            QMetaObject::invokeMethod(
                builder, [builder] { builder->on_first_probe(); }, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(
            builder,
            [builder, generation, streams, unread] {
                builder->apply_preview(generation, streams, unread);
            },
            Qt::QueuedConnection);
    };
}

void PreviewBuilder::on_debounce_timeout()
{
    // The build's own probes read what is not read yet.
    probes_after_picture = false;
    if (!project)
        return;
    probe_pool.start(probe_task(media_sources(*project), generation_count.load()));
}

void PreviewBuilder::apply_preview(int generation, const StreamMap& streams,
                                   const std::vector<std::filesystem::path>& unread)
{
    // A newer change is pending and will build again.
    if (!project || generation != generation_count.load())
        return;

    const ProbedSources probed = probed_sources(streams);
    const RenderGraph graph = build_project_graph(*project, probed.silent, probed.pictures);
    if (graph.filter_complex.isEmpty()) {
        report_unread({});
        show_nothing();
        return;
    }
    std::vector<PreviewInput> inputs = preview_inputs(graph.input_args);
    if (inputs.empty()) {
        report_unread({});
        show_nothing();
        return;
    }
    // ffmpeg turns every input of the render upright by its display matrix; the player
    // shows frames as stored, so the preview's filters turn them.
    for (PreviewInput& in : inputs) {
        const auto it = streams.find(input_file(in.arg));
        if (it != streams.end()) {
            in.rotation = it->second.rotation;
            in.mirrored = it->second.mirrored;
        }
    }
    const std::filesystem::path primary = input_file(inputs.front().arg);
    QStringList further;
    for (std::size_t i = 1; i < inputs.size(); ++i)
        further << to_qstring(input_file(inputs[i].arg));

    Q_EMIT rebuilt(graph.filter_complex, further, primary);
    report_unread(unread);
    if (!player)
        return;
    if (needs_graph_path(graph.filter_complex, static_cast<int>(further.size())) ||
        !single_clip_fits(primary, streams))
        apply_graph(primary, streams);
    else
        apply_single(primary, upright_filter(inputs.front().rotation, inputs.front().mirrored),
                     probed.pictures.count(primary) ? &probed.pictures.at(primary) : nullptr);
}

void PreviewBuilder::report_unread(const std::vector<std::filesystem::path>& unread)
{
    QStringList names;
    for (const std::filesystem::path& source : unread)
        names << to_qstring(source);
    if (names.isEmpty() && unread_reported.isEmpty())
        return;
    unread_reported = names;
    Q_EMIT sources_unread(names);
}

void PreviewBuilder::apply_graph(const std::filesystem::path& primary, const StreamMap& streams)
{
    // The single-clip filters go first, so the graph's first frame is not filtered
    // twice over.
    player->set_video_filter(QString());
    player->set_audio_filter(QString());
    // The graph writes frames at the rate written into it; frame steps move by them and
    // exact seeks land on them.
    player->set_frame_rate(graph_frame_rate(*project));
    // The graph keeps the timeline time the preview stood at or was sent to; a single
    // file shown before counted in its source's time.
    double start = player->target_pos();
    if (start >= 0.0 && !graph_shown) {
        const int shown = single_clip_of(primary_loaded);
        if (shown >= 0) {
            const ProjectClip& clip = project->clips[static_cast<std::size_t>(shown)];
            start = std::max(0.0, clip.timeline_start + (start - clip.t_in));
        }
    }
    // The player opens one window of the timeline at a time, built from this state of
    // the project when it asks; a later change loads anew. Every load and seek opens
    // each input at its own position: a graph loaded whole would be seeked by libmpv
    // with every input going back to the earliest in point, composing the canvas from
    // there.
    auto snapshot = std::make_shared<Project>();
    snapshot->canvas_w = project->canvas_w;
    snapshot->canvas_h = project->canvas_h;
    snapshot->canvas_fps = project->canvas_fps;
    snapshot->canvas_color = project->canvas_color;
    snapshot->tracks = project->tracks;
    snapshot->clips = project->clips;
    GraphWindowSource windows = [snapshot, streams](double at, bool playing) {
        return graph_window_at(*snapshot, at, streams,
                               playing ? kPlaybackWindowInputs : kSeekWindowInputs);
    };
    player->load_windows(std::move(windows), start, timeline_length(*project));
    primary_loaded = primary;
    graph_shown = true;
}

int PreviewBuilder::single_clip_of(const std::filesystem::path& source) const
{
    if (source.empty())
        return -1;
    for (int i = 0; i < project->clip_count(); ++i) {
        const ProjectClip& clip = project->clips[static_cast<std::size_t>(i)];
        if (clip.kind == ClipKindVideo && clip.source == source)
            return i;
    }
    return -1;
}

void PreviewBuilder::apply_single(const std::filesystem::path& primary, const QString& upright,
                                  const SourcePicture* picture)
{
    const int found = single_clip_of(primary);
    // The filters before a load: the file's first frame then goes through its chains
    // once, not again after a rebuild of the filters.
    if (found >= 0) {
        const ClipChains chains = build_clip_chains(*project, found, picture);
        const double t_in = project->clips[static_cast<std::size_t>(found)].t_in;
        // The clip's filters work on the upright picture, as in the render.
        QStringList video{upright, clip_time_chain(chains.video, t_in)};
        video.removeAll(QString());
        player->set_video_filter(video.join(QLatin1Char(',')));
        player->set_audio_filter(chains.audio);
    }
    // The file plays its own frames; frame steps move by its rate.
    player->set_frame_rate(0.0);
    if (primary != primary_loaded || graph_shown) {
        // Coming back from a graph of the same file, or showing the first file, stay at
        // the timeline time the preview stood at or was sent to; the file counts in its
        // source's time. Another file starts at its beginning.
        const bool keeps_time =
            primary_loaded.empty() || (graph_shown && primary == primary_loaded);
        double start = keeps_time ? player->target_pos() : -1.0;
        if (start >= 0.0 && found >= 0) {
            const ProjectClip& clip = project->clips[static_cast<std::size_t>(found)];
            start = std::max(0.0, clip.t_in + (start - clip.timeline_start));
        }
        player->load_file(primary, start);
        primary_loaded = primary;
        graph_shown = false;
    }
}

bool PreviewBuilder::single_clip_fits(const std::filesystem::path& primary,
                                      const StreamMap& streams) const
{
    const auto it = streams.find(primary);
    const double length = it == streams.end() ? -1.0 : it->second.duration;
    for (const ProjectClip& clip : project->clips)
        if (clip.kind == ClipKindVideo && clip.source == primary)
            return clip_plays_whole_file(clip, project->canvas_w, project->canvas_h,
                                         project->canvas_fps, length);
    return false;
}

void PreviewBuilder::show_nothing()
{
    // Nothing left to show: the player must not go on playing clips the project no
    // longer holds.
    if (primary_loaded.empty() && !graph_shown)
        return;
    if (player)
        player->stop();
    primary_loaded.clear();
    graph_shown = false;
}

} // namespace vesk::editor
