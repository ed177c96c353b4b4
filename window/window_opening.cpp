// Opening a clip (replacing the project's clips) and importing one (adding a clip).
#include "window/clip_editor_window.h"

#include "media/preview/mpv_player.h"
#include "media/tools/keyframe_scan.h"
#include "media/tools/source_probe.h"
#include "media/tools/tool_process.h"
#include "media/tools/trimmer.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/number_format.h"
#include "widgets/project_bin_dock.h"
#include "window/project_files.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace vesk::editor {

namespace {

bool names_a_file(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

} // namespace

void ClipEditorWindow::open_clip(const std::filesystem::path& clip)
{
    if (clip.empty() || clip == clip_path)
        return;
    // Refused before anything is replaced.
    if (!names_a_file(clip)) {
        set_status(QStringLiteral("Clip not found: %1").arg(to_qstring(clip)), false);
        return;
    }
    stop_export();
    start_load(clip);
}

void ClipEditorWindow::start_load(const std::filesystem::path& clip)
{
    if (clip.empty())
        return;
    clip_path = clip;
    output_dir = clip.parent_path();
#ifdef _WIN32
    output_dir = to_path(to_qstring(output_dir).replace(QLatin1Char('/'), QLatin1Char('\\')));
#endif
    setWindowTitle(QStringLiteral("Vesk Clips - %1").arg(to_qstring(clip.filename())));

    // A new document: earlier steps would act on the new clip by index, and Save would
    // write the old project's file with unrelated clips.
    keep_outgoing_work();
    ++document_request;
    project->clear_clips();
    project->undo_stack.clear();
    project_path.clear();

    ProjectClip placeholder;
    placeholder.kind = ClipKindVideo;
    placeholder.source = clip;
    placeholder.t_in = 0.0;
    placeholder.t_out = 60.0;
    placeholder.label = clip.stem().u8string();
    placeholder.track_idx = 0;
    placeholder.timeline_start = 0.0;
    project->last_link_group += 1;
    placeholder.link_group = project->last_link_group;
    project->add_clip(placeholder, QStringLiteral("Open Clip"));
    const int index = project->clip_count() - 1;

    if (player) {
        player->set_muted(audio_muted);
        player->set_volume(volume_pct);
    }
    set_status(QStringLiteral("Probing %1...").arg(to_qstring(clip.filename())),
               StatusKind::Neutral);

    start_probe(clip, index, 0);
}

QString ClipEditorWindow::still_reading_text(const std::filesystem::path& source)
{
    return QStringLiteral("Still reading %1...").arg(to_qstring(source.filename()));
}

void ClipEditorWindow::start_probe(const std::filesystem::path& path, int index, int timeouts)
{
    auto* watcher = new QFutureWatcher<media::ClipProbe>(this);
    connect(watcher, &QFutureWatcher<media::ClipProbe>::finished, this,
            [this, watcher, index, path, timeouts] {
                const media::ClipProbe probe = watcher->result();
                watcher->deleteLater();
                on_probe_finished(probe, index, path, timeouts);
            });
    const int limit_ms = media::longer_limit_ms(media::kProbeRunLimitMs, timeouts);
    watcher->setFuture(
        QtConcurrent::run([path, limit_ms] { return media::probe_clip_once(path, limit_ms); }));
}

void ClipEditorWindow::on_probe_finished(const media::ClipProbe& probe, int index,
                                         const std::filesystem::path& path, int timeouts)
{
    if (closing || !project)
        return;
    const QString name = to_qstring(path.filename());
    // A late result lands only on the clip it was asked for.
    const bool still_there =
        project->valid_clip(index) && project->clips[static_cast<size_t>(index)].source == path;
    if (probe.timed_out) {
        // ffprobe was still starting or reading when its time ran out, as on a busy
        // machine: that says nothing about the file. While the clip waits for it, the
        // source is read again with more time; its placeholder is no length to report.
        if (still_there) {
            set_status(still_reading_text(path), StatusKind::Neutral);
            start_probe(path, index, timeouts + 1);
        }
        return;
    }
    const ProbedInfo& info = probe.info;
    if (info.duration <= 0.0 && info.width <= 0 && info.height <= 0) {
        // Not a video ffprobe can read: no placeholder pretends otherwise.
        if (still_there) {
            project->erase_clip(index);
            project->undo_stack.clear();
        }
        if (clip_path == path)
            clip_path.clear(); // so the same path may be tried again
        set_status(QStringLiteral("Cannot read %1 as a video").arg(name), false);
        return;
    }
    if (!still_there)
        return;
    const double duration = info.duration > 0.0 ? info.duration : 60.0;
    ProjectClip c = project->clips[static_cast<size_t>(index)];
    if (duration > c.t_in)
        c.t_out = duration;
    c.src_w = info.width;
    c.src_h = info.height;
    c.src_fps = info.fps;
    project->clips[static_cast<size_t>(index)] = c;
    if (info.width >= 1 && info.height >= 1)
        project->set_canvas(info.width, info.height,
                            info.fps > 0.0 ? info.fps : project->canvas_fps);
    else
        Q_EMIT project->changed();

    set_status(QStringLiteral("Imported %1 (%2 s, %3x%4 @ %5fps)")
                   .arg(name, platform::fixed(duration, 2))
                   .arg(info.width)
                   .arg(info.height)
                   .arg(platform::fixed(info.fps, 2)),
               true);
    start_keyframe_scan(path, index, 0);
}

void ClipEditorWindow::start_keyframe_scan(const std::filesystem::path& path, int index,
                                           int timeouts)
{
    auto* watcher = new QFutureWatcher<media::KeyframeScan>(this);
    connect(watcher, &QFutureWatcher<media::KeyframeScan>::finished, this,
            [this, watcher, index, path, timeouts] {
                media::KeyframeScan scan = watcher->result();
                watcher->deleteLater();
                on_keyframes_ready(std::move(scan), index, path, timeouts);
            });
    const int limit_ms = media::longer_limit_ms(media::kKeyframeScanLimitMs, timeouts);
    watcher->setFuture(QtConcurrent::run([path, limit_ms] {
        std::future<media::KeyframeScan> scan = media::scan_keyframes_once_async(path, limit_ms);
        return scan.get();
    }));
}

void ClipEditorWindow::on_keyframes_ready(media::KeyframeScan scan, int index,
                                          const std::filesystem::path& path, int timeouts)
{
    if (closing || !project || !project->valid_clip(index))
        return;
    ProjectClip& c = project->clips[static_cast<size_t>(index)];
    if (c.source != path)
        return;
    // A scan that ran out of time found nothing wrong with the source: scanned again with
    // more time while the clip is there.
    if (scan.timed_out) {
        start_keyframe_scan(path, index, timeouts + 1);
        return;
    }
    // A fact about the source, read when the user jumps to a keyframe and not saved:
    // no edit, so it neither pauses playback nor asks for a save.
    c.keyframe_times = std::move(scan.times);
}

void ClipEditorWindow::on_import_clip()
{
    if (bin)
        bin->import_via_dialog();
}

} // namespace vesk::editor
