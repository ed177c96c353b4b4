#include "media/preview/preview_builder.h"

#include "media/graph/clip_chains.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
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
};

namespace {

// One ffprobe run per source at most, however long the file; a hung file must not
// hold up the window's closing for long.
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
    probe_pool.setMaxThreadCount(2);
}

PreviewBuilder::~PreviewBuilder()
{
    {
        QMutexLocker lock(&relay->mutex);
        relay->builder = nullptr;
    }
    probe_pool.clear();
    probe_pool.waitForDone();
}

void PreviewBuilder::mark_dirty()
{
    ++generation_count;
    debounce_timer.start();
}

void PreviewBuilder::on_debounce_timeout()
{
    if (!project)
        return;
    const int generation = generation_count.load();
    const std::set<std::filesystem::path> sources = media_sources(*project);
    std::shared_ptr<media::StreamCountCache> cache = stream_cache;
    std::shared_ptr<Relay> link = relay;
    probe_pool.start([sources, cache, link, generation] {
        const QString ffprobe = media::find_ffprobe();
        StreamMap streams;
        bool probed = !ffprobe.isEmpty();
        for (const std::filesystem::path& source : sources) {
            if (ffprobe.isEmpty())
                break;
            {
                // Stop early when the builder is gone.
                QMutexLocker lock(&link->mutex);
                if (!link->builder)
                    return;
            }
            if (const auto counts = cache->counts(ffprobe, source, kProbeTimeoutMs))
                streams[source] = *counts;
        }
        QMutexLocker lock(&link->mutex);
        PreviewBuilder* builder = link->builder;
        if (!builder)
            return;
        QMetaObject::invokeMethod(
            builder,
            [builder, generation, streams, probed] {
                builder->apply_preview(generation, streams, probed);
            },
            Qt::QueuedConnection);
    });
}

void PreviewBuilder::apply_preview(int generation, const StreamMap& streams, bool probed)
{
    // A newer change is pending and will build again.
    if (!project || generation != generation_count.load())
        return;

    SourceSet silent;
    SourcePictures pictures;
    for (const auto& [source, counts] : streams) {
        if (counts.audio == 0)
            silent.insert(source);
        // The same colour and size decisions as the render's.
        if (counts.picture)
            pictures[source] = *counts.picture;
    }
    const RenderGraph graph = build_project_graph(*project, silent, pictures);
    if (graph.filter_complex.isEmpty()) {
        show_nothing();
        return;
    }
    std::vector<PreviewInput> inputs = preview_inputs(graph.input_args);
    if (inputs.empty()) {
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
    if (!player)
        return;
    if (needs_graph_path(graph.filter_complex, static_cast<int>(further.size())) ||
        !single_clip_fits(primary, streams))
        apply_graph(primary, further, graph.filter_complex, inputs, streams, probed);
    else
        apply_single(primary, upright_filter(inputs.front().rotation, inputs.front().mirrored),
                     pictures.count(primary) ? &pictures.at(primary) : nullptr);
}

void PreviewBuilder::apply_graph(const std::filesystem::path& primary, const QStringList& further,
                                 const QString& graph, const std::vector<PreviewInput>& inputs,
                                 const StreamMap& streams, bool probed)
{
    // libmpv opens every file whole: the in and out points go into the graph.
    const QString trimmed = with_input_trims(graph, inputs);
    QString text;
    std::vector<media::StreamCounts> counts;
    bool all_known = probed;
    for (const PreviewInput& in : inputs) {
        const auto it = streams.find(input_file(in.arg));
        if (it == streams.end()) {
            all_known = false;
            break;
        }
        counts.push_back(it->second);
    }
    text = all_known ? relabel_for_mpv(trimmed, counts) : relabel_for_mpv(trimmed);

    double earliest_in = inputs.front().t_in;
    for (const PreviewInput& in : inputs)
        earliest_in = std::min(earliest_in, in.t_in);

    // The single-clip filters go first, so the graph's first frame is not filtered
    // twice over.
    player->set_video_filter(QString());
    player->set_audio_filter(QString());
    // The graph writes frames at the canvas rate; frame steps move by them.
    player->set_frame_rate(project->canvas_fps);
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
    player->load_graph_at(primary, further, text, start, timeline_length(*project), earliest_in);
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
        const bool keeps_time = primary_loaded.empty() || (graph_shown && primary == primary_loaded);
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
