#include "widgets/project_bin_dock.h"

#include "media/tools/keyframe_scan.h"
#include "media/tools/tool_process.h"
#include "model/paths.h"
#include "model/project.h"
#include "widgets/bin_sources.h"
#include "widgets/source_waveforms.h"

#include <QFileDialog>
#include <QFutureWatcher>
#include <QListWidget>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace vesk::editor {

namespace fs = std::filesystem;

namespace {

constexpr int kPathRole = Qt::UserRole;

// The threads that only wait for a probe or a keyframe scan. A wait may last minutes, so
// it must not hold a thread of Qt's global pool, which the rest of the editor shares;
// and the pool belongs to no window, so closing one never waits for a running probe.
// Only the end of the process waits for the pool's threads.
QThreadPool* wait_pool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(64);
        return true;
    }();
    (void)sized;
    return &pool;
}

// A QFuture that reports the value of a std::future once it is ready, waiting for it on
// a thread of wait_pool(). The std::future's blocking destructor also runs there.
template <typename T> QFuture<T> watchable(std::future<T> future)
{
    auto shared = std::make_shared<std::future<T>>(std::move(future));
    return QtConcurrent::run(wait_pool(), [shared]() -> T { return shared->get(); });
}

int register_path_metatype()
{
    return qRegisterMetaType<fs::path>("std::filesystem::path");
}

} // namespace

ProjectBinDock::ProjectBinDock(QWidget* parent) : QDockWidget(QStringLiteral("Project Bin"), parent)
{
    static const int path_type = register_path_metatype();
    (void)path_type;
    setObjectName(QStringLiteral("projectBinDock"));

    auto* content = new QWidget(this);
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(8, 8, 8, 8);
    list = new QListWidget(content);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    import_btn = new QPushButton(QStringLiteral("+ Import..."), content);
    box->addWidget(list, 1);
    box->addWidget(import_btn, 0);
    setWidget(content);

    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item)
            Q_EMIT clip_double_clicked(to_path(item->data(kPathRole).toString()));
    });
    connect(import_btn, &QPushButton::clicked, this, &ProjectBinDock::import_via_dialog);

    waveforms = new SourceWaveforms(this);
    waveforms->on_ready = [this](const fs::path& source) {
        const std::vector<float>* peaks = waveforms->peaks(source);
        if (project && peaks && apply_peaks_to_clips(project->clips, source, *peaks))
            Q_EMIT peaks_arrived();
    };
}

void ProjectBinDock::set_project(Project* p)
{
    project = p;
    if (project) {
        connect(project, &Project::changed, this, &ProjectBinDock::refresh_list);
        connect(project, &Project::changed, this, &ProjectBinDock::schedule_waveform_fill);
    }
}

void ProjectBinDock::refresh_list()
{
    if (!project)
        return;
    // A group drag emits a change per clip and mouse step, and so does its undo: while
    // every clip names the source it named at the last change, the list stays as it is,
    // found without working out the distinct sources of thousands of clips again.
    if (!update_source_texts(project->clips, clip_sources))
        return;
    std::vector<fs::path> sources = distinct_sources(project->clips);
    // The list is rebuilt only when what it shows differs.
    if (sources == shown_sources)
        return;

    const QListWidgetItem* current = list->currentItem();
    const QString current_path = current ? current->data(kPathRole).toString() : QString();
    list->clear();
    int current_row = -1;
    for (const fs::path& source : sources) {
        const QString path = to_qstring(source);
        auto* item = new QListWidgetItem(to_qstring(source.filename()));
        item->setData(kPathRole, path);
        list->addItem(item);
        if (!current_path.isEmpty() && path == current_path)
            current_row = list->count() - 1;
    }
    if (current_row >= 0)
        list->setCurrentRow(current_row);
    shown_sources = std::move(sources);
    ++sources_version;
}

void ProjectBinDock::import_via_dialog()
{
    if (!project)
        return;
    // On Linux a filter "*.*" hides every name without a dot.
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Import clip"), QString(),
        QStringLiteral("Video files (*.mp4 *.mkv *.mov *.webm *.avi *.flv);;All (*)"));
    if (chosen.isEmpty())
        return;
    import_file(to_path(chosen));
}

bool ProjectBinDock::import_file(const fs::path& path)
{
    if (!project)
        return false;
    std::error_code ec;
    if (!fs::exists(path, ec) || ec)
        return false;

    project->last_link_group += 1;
    ProjectClip clip;
    clip.kind = ClipKindVideo;
    clip.source = path;
    clip.t_in = 0.0;
    clip.t_out = kPlaceholderOut;
    clip.label = to_qstring(path.stem()).toStdString();
    clip.track_idx = 0;
    clip.timeline_start = 0.0;
    clip.link_group = project->last_link_group;
    project->add_clip(std::move(clip), QStringLiteral("Import Clip"));
    kick_probe_pipeline(path);
    return true;
}

void ProjectBinDock::probe_source(fs::path source)
{
    if (project)
        kick_probe_pipeline(source);
}

void ProjectBinDock::kick_probe_pipeline(const fs::path& source, int timeouts)
{
    if (!project)
        return;
    // The waveform starts with the probe; clips that come in other ways ask for theirs
    // when the project changes (fill_waveforms).
    if (timeouts == 0)
        waveforms->request(source);
    auto* watcher = new QFutureWatcher<media::FormatProbe>(this);
    connect(watcher, &QFutureWatcher<media::FormatProbe>::finished, this,
            [this, watcher, source, timeouts] { on_probe_finished(watcher, source, timeouts); });
    const int limit_ms = media::longer_limit_ms(media::kProbeRunLimitMs, timeouts);
    watcher->setFuture(watchable(media::probe_format_once_async(source, limit_ms)));
}

void ProjectBinDock::on_probe_finished(QFutureWatcher<media::FormatProbe>* watcher,
                                       const fs::path& source, int timeouts)
{
    const media::FormatProbe probe = watcher->result();
    watcher->deleteLater();
    if (!project)
        return;
    if (probe.timed_out) {
        // ffprobe was still starting or reading when its time ran out, as on a busy
        // machine: no failure of the file, and its placeholder is no length. Read again
        // with more time while a clip waits for it.
        if (uses_source(project->clips, source)) {
            Q_EMIT still_reading(source, true);
            kick_probe_pipeline(source, timeouts + 1);
        } else if (timeouts > 0) {
            Q_EMIT still_reading(source, false); // no clip waits for it any more
        }
        return;
    }
    if (timeouts > 0)
        Q_EMIT still_reading(source, false);

    const media::FormatInfo& r = probe.info;
    if (r.duration <= 0) {
        Q_EMIT probe_failed(source,
                            QStringLiteral("ffprobe failed for \"%1\" — using 60s placeholder")
                                .arg(to_qstring(source.filename())));
    }
    if (apply_format_to_clips(project->clips, source, r))
        Q_EMIT project->changed();

    start_keyframe_scan(source, 0);
}

void ProjectBinDock::start_keyframe_scan(const fs::path& source, int timeouts)
{
    auto* keyframes = new QFutureWatcher<media::KeyframeScan>(this);
    connect(
        keyframes, &QFutureWatcher<media::KeyframeScan>::finished, this,
        [this, keyframes, source, timeouts] { on_keyframes_ready(keyframes, source, timeouts); });
    const int limit_ms = media::longer_limit_ms(media::kKeyframeScanLimitMs, timeouts);
    keyframes->setFuture(watchable(media::scan_keyframes_once_async(source, limit_ms)));
}

void ProjectBinDock::schedule_waveform_fill()
{
    // Once per turn of the event loop, however many changes a drag step, a load or an
    // undo macro emits; before the timeline repaints, which Qt posts at a lower priority.
    if (waveform_fill_pending)
        return;
    waveform_fill_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            waveform_fill_pending = false;
            fill_waveforms();
        },
        Qt::QueuedConnection);
}

void ProjectBinDock::fill_waveforms()
{
    // Without a source that has sound, only a new source can change anything.
    if (!project || (!waveforms->any_sound() && filled_sources_version == sources_version))
        return;
    filled_sources_version = sources_version;
    // Clips without peaks: those of a new source ask for its extraction; the others get
    // the peaks their source already has. Not an edit: the timeline is only told.
    if (fill_known_peaks(project->clips,
                         [this](const fs::path& source) { return waveforms->peaks(source); }))
        Q_EMIT peaks_arrived();
}

void ProjectBinDock::on_keyframes_ready(QFutureWatcher<media::KeyframeScan>* watcher,
                                        const fs::path& source, int timeouts)
{
    watcher->deleteLater();
    if (!project)
        return;
    const media::KeyframeScan scan = watcher->result();
    // A scan that ran out of time found nothing wrong with the source: scanned again with
    // more time while a clip of it is there.
    if (scan.timed_out) {
        if (uses_source(project->clips, source))
            start_keyframe_scan(source, timeouts + 1);
        return;
    }
    // Read when the user jumps to a keyframe and not saved: no edit, so nothing is told
    // (a change would pause playback).
    for (ProjectClip& c : project->clips)
        if (c.source == source)
            c.keyframe_times = scan.times;
}

} // namespace vesk::editor
