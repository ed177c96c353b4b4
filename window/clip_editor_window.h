#pragma once
// The editor window: one project with its timeline, transport bar, preview, transform
// overlay and docks, and the tools that get results out (export, render, upload).
// The class is split into files by feature: window_frame.cpp (construction, layout,
// status line, destruction), window_actions.cpp (signal wiring), window_opening.cpp,
// window_playback.cpp, window_project_files.cpp, window_export.cpp (export, render,
// upload, login) and window_settings.cpp (the small settings actions).

#include "media/preview/mpv_player.h"
#include "window/status_line.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLockFile;
class QSplitter;
class QTimer;

namespace vesk::media {
class Trimmer;
struct ClipProbe;
struct KeyframeScan;
} // namespace vesk::media

namespace vesk::editor {

class AudioMixerDock;
class AutosaveWriter;
class InspectorDock;
class MenuBar;
class PreviewBuilder;
class Project;
class ProjectBinDock;
class RenderJob;
struct RenderPlan;
class TimelineWidget;
class TransportBar;
class ViewportOverlay;
struct ProbedInfo;
struct ProjectClip;
struct ProjectContent;

class ClipEditorWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `clip` may be empty. The window does not show itself. `outputs` says where the
    // preview player sends picture and sound (software video inside OBS).
    explicit ClipEditorWindow(const std::filesystem::path& clip, QWidget* parent = nullptr,
                              const PlayerOutputs& outputs = {});
    ~ClipEditorWindow() override;

    // Opens another clip in place of the project's clips; nothing happens for the clip
    // that is already open.
    void open_clip(const std::filesystem::path& clip);

    // What the file dialogs of the menu actions lead to, for callers that already know
    // the file. A project file is read on a worker thread: the status line says
    // "Loading ..." until the project (after the question about a newer autosave) is in
    // place or the load failed.
    void open_project_file(const std::filesystem::path& file);
    void save_project_as(const std::filesystem::path& file);
    void export_selected_to(const std::filesystem::path& output);
    void render_project_to(const std::filesystem::path& output);
    void set_output_dir(const QString& folder);

    const std::filesystem::path& project_file() const { return project_path; }
    // Where this window autosaves while its project has no file.
    const std::filesystem::path& untitled_autosave_file() const { return untitled_autosave; }

    // Offers the newest untitled autosave no running editor owns (left by an editor
    // that was closed or killed) for recovery: Yes loads it, No deletes it, Escape keeps
    // it for the next start. The program calls it once its window is shown.
    void offer_untitled_recovery();
    const std::filesystem::path& default_output_dir() const { return output_dir; }

Q_SIGNALS:
    void clip_saved(std::filesystem::path output);

public Q_SLOTS:
    void poll_player();
    void on_autosave_tick();
    void on_new_project();
    void on_open_project();
    void on_save_project();
    void on_save_project_as();
    void on_set_output_dir();
    void on_edit_canvas();
    void on_import_clip();
    void on_export_single();
    void on_render_project();
    void on_delete_selected();
    void on_prefs();
    void on_editor_settings();
    void on_add_text_overlay();
    void on_add_track();
    void on_reset_layout();
    void on_login();
    void on_logout();
    void on_recent_triggered(QString path);
    void on_recent_clear();
    void on_seek_requested(double seconds);
    void on_clip_selected(int idx);
    void on_clip_moved(int idx, int new_track, double new_start);
    void on_clip_trimmed(int idx, double t_in, double t_out);
    void on_clip_split_at(int idx, double t_relative);
    void on_clip_context_menu(int idx, QPoint global_pos);
    void on_trim_finished(int rc, QString tail);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Frame (window_frame.cpp).
    void build_ui();
    void restore_layout();
    void save_layout();
    void set_status(const QString& text, StatusKind kind);
    // ok true: a result; false: an error.
    void set_status(const QString& text, bool ok);
    // The outcome of an export, render, upload or login: the autosave leaves it in place.
    void set_held_status(const QString& text, StatusKind kind, const QString& link = QString());
    void stop_workers();

    // Wiring (window_actions.cpp).
    void build_actions();
    // The transport's keys (space , . i o [ ]) as window-wide shortcuts.
    void build_transport_keys();
    bool text_input_has_focus() const;
    void update_login_actions();

    // Opening (window_opening.cpp).
    void start_load(const std::filesystem::path& clip);
    // What the status line says while a source whose probe ran out of time is read again.
    static QString still_reading_text(const std::filesystem::path& source);
    // Probes the source of the clip at `index` off the GUI thread; `timeouts` is the number
    // of probes of it that ran out of time so far, which makes the next one's limit longer.
    void start_probe(const std::filesystem::path& path, int index, int timeouts);
    void on_probe_finished(const media::ClipProbe& probe, int index,
                           const std::filesystem::path& path, int timeouts);
    // The same for the keyframe scan.
    void start_keyframe_scan(const std::filesystem::path& path, int index, int timeouts);
    void on_keyframes_ready(media::KeyframeScan scan, int index, const std::filesystem::path& path,
                            int timeouts);

    // Playback (window_playback.cpp).
    int selected_clip() const;
    // True while the project holds clips and the preview has put a file or graph of
    // them into the player: only then can anything play.
    bool has_media() const;
    double player_time() const;
    double timeline_time() const;
    double source_time_of(int clip_index) const;
    void seek_timeline(double t);
    void toggle_play_pause();
    void seek_next_keyframe();
    void seek_prev_keyframe();
    void seek_keyframe(bool forward);
    void mark_in_at_playhead();
    void mark_out_at_playhead();
    void split_at_playhead();
    // Every project change is an edit: it pauses playback and is unsaved.
    void on_project_changed();
    // The preview builder could not probe these sources: the preview is not the
    // render's picture, and the status line names them.
    void on_sources_unread(const QStringList& sources);

    // Project files (window_project_files.cpp).
    // Reads a project file on a worker thread; `then` gets the content or the reason on
    // the GUI thread, unless the window is closing or another document (project, new
    // project, clip) has been asked for since.
    void read_project_async(
        const std::filesystem::path& file,
        std::function<void(bool ok, ProjectContent& content, const QString& error)> then);
    // With the project file read: asks about a newer autosave, then shows the file's
    // content or the autosave's.
    void offer_recovery_or_show(const std::filesystem::path& file, ProjectContent content);
    // Puts what was read from `file` (or its autosave) in place of the project.
    void show_opened_project(const std::filesystem::path& file, ProjectContent content,
                             bool recovered);
    // Puts a project read from a file in place of the current one.
    void replace_project(ProjectContent content);
    void add_recent_project(const std::filesystem::path& path);
    void refresh_recent_menu();
    // Where the autosave of the project as it is now goes.
    std::filesystem::path autosave_target() const;
    // Starts writing the project to its autosave on the writer's thread (see
    // AutosaveWriter::write); false, writing nothing, when it has no clips.
    bool write_autosave(std::function<void(bool written)> after_write = {},
                        std::function<void(bool written)> done = {});
    // This window's own untitled autosave file, locked while the window lives.
    void claim_untitled_autosave();
    // Before the project is replaced (new project, opening a project or a clip): its last
    // changes go to its autosave, and an untitled one is left for recovery at the next
    // start while later autosaves go to a new file.
    void keep_outgoing_work();

    // Export, render, upload, login (window_export.cpp).
    const ProjectClip* clip_to_export(QString* why) const;
    void finish_export(media::Trimmer* source, int rc, const QString& tail,
                       const std::filesystem::path& temporary, double duration);
    void stop_export();
    // Starts a render job on `plan`, its files in `job_folder` (made by the job).
    void on_render_plan(const RenderPlan& plan, const std::filesystem::path& job_folder,
                        const std::filesystem::path& temporary,
                        const std::filesystem::path& output);
    void on_render_finished(RenderJob* job, int outcome, const QString& message);
    void start_upload(const std::filesystem::path& file, double duration);
    // Copies the watch link of the last upload to the clipboard and says so.
    void copy_upload_link();
    // An export, render, upload or browser login is under way.
    bool long_task_running() const;

    // Settings (window_settings.cpp).
    void load_popup_prefs();
    void save_popup_prefs();

    bool closing = false;
    std::filesystem::path clip_path;
    std::filesystem::path output_dir;
    std::filesystem::path last_export_path;
    QWidget* video_widget = nullptr;
    ViewportOverlay* overlay = nullptr;
    QSplitter* splitter = nullptr;
    TimelineWidget* timeline = nullptr;
    TransportBar* transport = nullptr;
    StatusLine* status_label = nullptr;
    InspectorDock* inspector = nullptr;
    ProjectBinDock* bin = nullptr;
    AudioMixerDock* mixer = nullptr;
    MenuBar* menu_bar = nullptr;
    Project* project = nullptr;
    PreviewBuilder* preview = nullptr;
    MpvPlayer* player = nullptr; // a Qt child, deleted by the destructor after detaching
    QTimer* poll_timer = nullptr;
    QTimer* autosave_timer = nullptr;
    AutosaveWriter* autosave_writer = nullptr;
    QPointer<media::Trimmer> trimmer;
    bool open_folder_after_save = false;
    bool upload_after_save = false;
    int volume_pct = 100;
    bool audio_muted = false;
    std::filesystem::path project_path;
    std::filesystem::path untitled_autosave;
    std::unique_ptr<QLockFile> untitled_lock;

    // The project changed since it was last saved, loaded or autosaved.
    bool unsaved_changes = false;
    // Counts the documents asked for (projects opened, new projects, clips opened): a
    // project file read for an earlier one is dropped.
    int document_request = 0;
    // The export of `trimmer` is being stopped on purpose (a clip is opened).
    bool export_stopping = false;
    double export_duration = 0.0;
    std::filesystem::path export_temporary;
    // The browser login's nested event loop is running.
    bool login_running = false;
    // The watch link of the last successful upload; empty from the start of the next one.
    QString last_upload_url;
    // The timeline's length, measured again by the poll after a project change.
    double timeline_total = 0.0;
    bool timeline_total_stale = true;
    // What the poll last showed (-1: nothing yet).
    double shown_time = -1.0;
    double shown_duration = -1.0;
    int shown_playing = -1;
};

// Shows the file selected in the desktop's file manager; an empty path does nothing.
void reveal_in_explorer(const std::filesystem::path& file);

} // namespace vesk::editor
