// The window's frame: construction, widgets and docks, layout file, status line, the
// event filter on the video area, and destruction.
#include "window/clip_editor_window.h"

#include "media/preview/mpv_player.h"
#include "media/preview/preview_builder.h"
#include "media/tools/trimmer.h"
#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/reveal.h"
#include "sharing/clips_uploader.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/inspector_dock.h"
#include "widgets/mpv_video_surface.h"
#include "widgets/project_bin_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "widgets/viewport_overlay.h"
#include "window/autosave_writer.h"
#include "window/layout_file.h"
#include "window/menu_bar.h"
#include "window/output_target.h"
#include "window/project_files.h"
#include "window/render_job.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFutureWatcherBase>
#include <QLabel>
#include <QLockFile>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::editor {

namespace {

constexpr int kKeptUntitledAutosaves = 5;

std::filesystem::path movies_folder()
{
    // Qt names ~/Videos even where it does not exist: fall back to the home folder.
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!movies.isEmpty() && QDir(movies).exists())
        return to_path(movies);
    return to_path(QDir::homePath());
}

} // namespace

ClipEditorWindow::ClipEditorWindow(const std::filesystem::path& clip, QWidget* parent,
                                   const PlayerOutputs& outputs)
    : QMainWindow(parent), clip_path(clip)
{
    output_dir = clip.empty() ? movies_folder() : clip.parent_path();
    project = new Project(this);
    autosave_writer = new AutosaveWriter(this);
    claim_untitled_autosave();
    // Autosaves of untitled projects no editor owns pile up otherwise: every window that
    // was closed or killed with untitled work leaves one. The newest few are kept.
    prune_untitled_autosaves(untitled_autosave.parent_path(), kKeptUntitledAutosaves);
    // The post-save options read the settings record when "popup_prefs.json" is gone.
    load_editor_settings(EditorSettings::instance());
    load_popup_prefs();
    setWindowTitle(clip.empty()
                       ? QStringLiteral("Vesk Clips Editor")
                       : QStringLiteral("Vesk Clips - %1").arg(to_qstring(clip.filename())));
    resize(1280, 760);
    setMinimumSize(800, 500);

    // The video area draws the player's picture, so the player comes first.
    player = new MpvPlayer(outputs, this);
    build_ui();
    build_actions();
    restore_layout();

    inspector->setVisible(true);
    bin->setVisible(true);
    mixer->setVisible(false);
    menu_bar->show_inspector->setChecked(true);
    menu_bar->show_project_bin->setChecked(true);
    menu_bar->show_audio_mixer->setChecked(false);

#ifdef Q_OS_WIN
    player->attach_window(static_cast<qint64>(video_widget->winId()));
#else
    // The video surface draws the picture; asking for a native window id here would
    // turn the OpenGL surface into a native child and hide the overlay above it.
    player->attach_window(0);
#endif
    // After build_actions, so the window pauses the player before the builder reacts.
    preview = new PreviewBuilder(project, player, this);
    connect(preview, &PreviewBuilder::sources_unread, this, &ClipEditorWindow::on_sources_unread);

    poll_timer = new QTimer(this);
    poll_timer->setInterval(60);
    connect(poll_timer, &QTimer::timeout, this, &ClipEditorWindow::poll_player);
    poll_timer->start();

    const EditorSettings& settings = EditorSettings::instance();
    if (settings.autosave_project) {
        autosave_timer = new QTimer(this);
        autosave_timer->setInterval(std::max(10, settings.autosave_interval_s) * 1000);
        connect(autosave_timer, &QTimer::timeout, this, &ClipEditorWindow::on_autosave_tick);
        autosave_timer->start();
    }

    refresh_recent_menu();

    if (!clip.empty()) {
        clip_path.clear(); // start_load takes it once the clip is known to exist
        open_clip(clip);
    } else {
        const QString hint = QStringLiteral("Empty project - File \u2192 Import Clip to begin");
        set_status(hint, StatusKind::Neutral);
        // The hint goes with the first clip, however it arrives (import, drop, a project).
        connect(project, &Project::changed, this, [this, hint] {
            if (project->clip_count() > 0 && status_label && status_label->text() == hint)
                set_status(QString(), StatusKind::Neutral);
        });
    }
}

ClipEditorWindow::~ClipEditorWindow()
{
    closing = true;
    if (poll_timer)
        poll_timer->stop();
    if (autosave_timer)
        autosave_timer->stop();
    // Nothing is lost at close: the last changes go to the autosave, and every autosave
    // asked for is on the disk before the window goes.
    if (unsaved_changes)
        write_autosave();
    autosave_writer->wait();
    stop_workers();
    QObject::disconnect(project, nullptr, nullptr, nullptr);
    delete preview;
    preview = nullptr;
    if (player)
        player->detach_window();
    save_layout();
    // The video area frees the player's render context with its own GL context current,
    // so it goes before the player; the overlay goes with it.
    delete video_widget;
    video_widget = nullptr;
    overlay = nullptr;
    delete player;
    player = nullptr;
}

void ClipEditorWindow::stop_workers()
{
    // Every worker child is silenced first, so none reports into a half-destroyed window.
    for (QFutureWatcherBase* w : findChildren<QFutureWatcherBase*>())
        w->disconnect(this);
    for (upload::ClipsUploader* u : findChildren<upload::ClipsUploader*>())
        u->disconnect(this);
    for (RenderJob* job : findChildren<RenderJob*>()) {
        job->disconnect(this);
        job->stop();
    }
    for (media::Trimmer* t : findChildren<media::Trimmer*>()) {
        t->disconnect(this);
        t->stop();
    }
    // The temporary file of the export that was running, and its record.
    if (!export_temporary.empty()) {
        discard_output(export_temporary);
        export_temporary.clear();
    }
}

void ClipEditorWindow::build_ui()
{
    auto* central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    splitter = new QSplitter(Qt::Vertical, central);
    auto* top = new QWidget(splitter);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->setSpacing(0);

    // A surface libmpv draws into (OpenGL, or memory for software video), or without
    // either a plain black area while the player decodes into a null output. The
    // overlay is an ordinary child above it.
    video_widget = make_video_area(player, top);
    video_widget->setStyleSheet(QStringLiteral("background:#000000;"));
    video_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top_layout->addWidget(video_widget, 1);

    overlay = new ViewportOverlay(video_widget);
    overlay->setGeometry(video_widget->rect());
    overlay->raise();
    video_widget->installEventFilter(this);

    transport = new TransportBar(top);
    top_layout->addWidget(transport, 0);

    timeline = new TimelineWidget(splitter);
    timeline->set_project(project);

    splitter->addWidget(top);
    splitter->addWidget(timeline);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    central_layout->addWidget(splitter);
    setCentralWidget(central);

    inspector = new InspectorDock(this);
    inspector->set_project(project);
    inspector->time_provider = [this] {
        if (!player)
            return 0.0;
        return timeline_time();
    };
    overlay->set_project(project);
    addDockWidget(Qt::RightDockWidgetArea, inspector);

    bin = new ProjectBinDock(this);
    bin->set_project(project);
    addDockWidget(Qt::LeftDockWidgetArea, bin);

    mixer = new AudioMixerDock(this);
    mixer->set_project(project);
    addDockWidget(Qt::RightDockWidgetArea, mixer);

    status_label = new StatusLine(this);
    statusBar()->addWidget(status_label, 1);
    connect(status_label, &StatusLine::link_copied, this, [this] { copy_upload_link(); });

    menu_bar = new MenuBar(this);
}

void ClipEditorWindow::restore_layout()
{
    const auto blocks = decode_layout(read_layout_file(layout_file_path()));
    if (!blocks)
        return;
    restoreGeometry(blocks->geometry);
    restoreState(blocks->state, 0);
}

void ClipEditorWindow::save_layout()
{
    write_layout_file(layout_file_path(), encode_layout(saveGeometry(), saveState(0)));
}

void ClipEditorWindow::set_status(const QString& text, StatusKind kind)
{
    if (status_label)
        status_label->show_text(text, kind);
}

void ClipEditorWindow::set_held_status(const QString& text, StatusKind kind, const QString& link)
{
    if (status_label)
        status_label->show_held(text, kind, link);
}

void ClipEditorWindow::set_status(const QString& text, bool ok)
{
    set_status(text, ok ? StatusKind::Outcome : StatusKind::Error);
}

bool ClipEditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == video_widget && event->type() == QEvent::Resize && overlay) {
        overlay->setGeometry(video_widget->rect());
        overlay->raise();
    }
    return QMainWindow::eventFilter(watched, event);
}

void reveal_in_explorer(const std::filesystem::path& file)
{
    platform::reveal_file(file);
}

} // namespace vesk::editor
