// Getting results out: the single-clip export, the project render, the upload after
// either, and login and logout.
#include "window/clip_editor_window.h"

#include "media/graph/render_plan.h"
#include "media/tools/audio_stream_probe.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/source_picture_probe.h"
#include "media/tools/trimmer.h"
#include "model/paths.h"
#include "model/project.h"
#include "model/sanitize_filename.h"
#include "sharing/auth_store.h"
#include "sharing/clips_uploader.h"
#include "sharing/upload_failure.h"
#include "widgets/plain_text.h"
#include "widgets/timeline_widget.h"
#include "window/menu_bar.h"
#include "window/output_target.h"
#include "window/render_job.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMessageBox>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace vesk::editor {

namespace {

// Keeps the end of a long error text, where ffmpeg reports the cause; the callers pass 800.
QString last_chars(const QString& text, int n)
{
    return text.size() > n ? text.right(n) : text;
}

// What the render reads of the project, copied on the GUI thread so the audio probe and
// the command can be worked out on another thread while the user goes on editing.
struct ProjectSnapshot
{
    std::vector<ProjectClip> clips;
    std::vector<Track> tracks;
    int canvas_w = 1920;
    int canvas_h = 1080;
    double canvas_fps = 30.0;
    std::string canvas_color;
    int last_link_group = 0;
};

// The braces fill the fields in their declared order, so this list must follow the struct's order.
ProjectSnapshot snapshot_of(const Project& p)
{
    return {p.clips,      p.tracks,       p.canvas_w,       p.canvas_h,
            p.canvas_fps, p.canvas_color, p.last_link_group};
}

// Runs on a worker thread. It builds its own Project from the snapshot, so the window's project is
// never read off the GUI thread.
RenderPlan render_plan_for_snapshot(const ProjectSnapshot& s,
                                   const std::filesystem::path& job_folder,
                                   const std::filesystem::path& output)
{
    // Made and destroyed on this worker thread; it never emits to anyone.
    Project p;
    p.clips = s.clips;
    p.tracks = s.tracks;
    p.canvas_w = s.canvas_w;
    p.canvas_h = s.canvas_h;
    p.canvas_fps = s.canvas_fps;
    p.canvas_color = s.canvas_color;
    p.last_link_group = s.last_link_group;
    // A project of few inputs is one ffmpeg run; a longer one is rendered in segments of
    // a bounded number of inputs, so that memory does not grow with the clip count.
    return build_render_plan(media::find_ffmpeg(), p, job_folder, output,
                             media::sources_without_audio(p), media::probe_source_pictures(p),
                             kSegmentInputs);
}

// Only video clips with a source count; render_project_to refuses an output that would overwrite
// one of these.
std::vector<std::filesystem::path> media_sources(const Project& p)
{
    std::vector<std::filesystem::path> out;
    for (const ProjectClip& c : p.clips) {
        if (c.kind == ClipKindVideo && !c.source.empty())
            out.push_back(c.source);
    }
    return out;
}

} // namespace

// Reasons are tried in order: empty project, no valid selection, then a text clip or a clip
// without a source. The pointer is into project->clips and lasts only as long as that vector is
// unchanged. `why` must not be null.
const ProjectClip* ClipEditorWindow::clip_to_export(QString* why) const
{
    if (!project || project->clips.empty()) {
        *why = QStringLiteral("No clips in project");
        return nullptr;
    }
    const int idx = selected_clip();
    if (!timeline || idx < 0 || !project->valid_clip(idx)) {
        *why = QStringLiteral("Select a clip on the timeline first");
        return nullptr;
    }
    const ProjectClip& c = project->clips[static_cast<size_t>(idx)];
    if (c.kind == ClipKindText || c.source.empty()) {
        *why = QStringLiteral("Selected clip has no source to export");
        return nullptr;
    }
    return &c;
}

void ClipEditorWindow::on_export_single()
{
    QString why;
    const ProjectClip* c = clip_to_export(&why);
    if (!c) {
        set_status(why, StatusKind::Error);
        return;
    }
    // A label such as "a/b" must not name a folder.
    const std::string stem = sanitize_filename(c->label, c->source.stem().u8string());
    const std::filesystem::path suggested =
        output_dir / std::filesystem::u8path(stem + "_export.mp4");
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export single clip"),
                                                      to_qstring(suggested),
                                                      QStringLiteral("MP4 (*.mp4);;All (*.*)"));
    // The dialog is modal; the window may have started closing while it was open.
    if (file.isEmpty() || closing)
        return;
    // export_selected_to looks up the selection again, since it may have changed while the dialog
    // was open.
    export_selected_to(to_path(file));
}

void ClipEditorWindow::export_selected_to(const std::filesystem::path& output)
{
    QString why;
    const ProjectClip* found = clip_to_export(&why);
    if (!found) {
        set_status(why, StatusKind::Error);
        return;
    }
    // A copy, so the steps below do not depend on the project's clip vector.
    const ProjectClip c = *found;
    // Every check happens before a running export is stopped, so a refused export leaves the
    // running one alone.
    const QString problem = output_folder_problem(output);
    if (!problem.isEmpty()) {
        set_status(problem, StatusKind::Error);
        return;
    }
    if (same_existing_file(output, c.source)) {
        set_status(QStringLiteral("Cannot export over the clip's own source: %1")
                       .arg(to_qstring(output.filename())),
                   StatusKind::Error);
        return;
    }

    if (trimmer) {
        // The old export ends here; its end arrives later and is dropped with its file,
        // as it is no longer current.
        trimmer->stop();
        trimmer->deleteLater();
    }
    // The replaced export's temporary file is removed now rather than left for its late end.
    if (!export_temporary.empty())
        discard_output(export_temporary);
    auto* t = new media::Trimmer(this);
    trimmer = t;
    last_export_path = output;
    export_temporary = temporary_output_for(output);
    // The upload's duration is the range exported, whatever is selected when it ends.
    export_duration = c.t_out - c.t_in;
    export_stopping = false;

    connect(t, &media::Trimmer::progress, this, [this](double fraction) {
        set_status(QStringLiteral("Exporting... %1%").arg(static_cast<int>(fraction * 100.0)),
                   StatusKind::Neutral);
    });
    // Queued: the handler opens boxes and may run the login's nested event loop.
    const std::filesystem::path temporary = export_temporary;
    const double duration = export_duration;
    connect(
        t, &media::Trimmer::finished, this,
        [this, t, temporary, duration](int rc, const QString& tail) {
            finish_export(t, rc, tail, temporary, duration);
        },
        Qt::QueuedConnection);

    set_status(QStringLiteral("Exporting..."), StatusKind::Neutral);
    // A trim_mode of 1 is passed as 1 and any other value as 0.
    t->start(c.source, export_temporary, c.t_in, c.t_out, c.trim_mode == 1 ? 1 : 0, 0, 0,
             c.mute_audio, c.volume_pct);
}

void ClipEditorWindow::finish_export(media::Trimmer* source, int rc, const QString& tail,
                                     const std::filesystem::path& temporary, double duration)
{
    // A finished from an export that is no longer current is dropped with its file.
    if (closing || source != trimmer.data()) {
        discard_output(temporary);
        return;
    }
    // This export's temporary is committed or discarded below, so the member no longer names it
    // and a later export will not discard it again.
    export_temporary.clear();
    // stop_export set the flag; the stopped export's file is removed and no failure box is shown.
    if (export_stopping) {
        export_stopping = false;
        discard_output(temporary);
        set_status(QStringLiteral("Export stopped"), StatusKind::Neutral);
        return;
    }
    QString message = tail;
    // Exit code 0 commits the temporary over the chosen file; a failed commit becomes rc -1 with
    // the commit's error as the message.
    if (rc == 0) {
        QString error;
        if (!commit_output(temporary, last_export_path, &error)) {
            rc = -1;
            message = error;
        }
    } else {
        discard_output(temporary);
    }
    export_duration = duration;
    on_trim_finished(rc, message);
}

void ClipEditorWindow::stop_export()
{
    if (trimmer && trimmer->is_running()) {
        export_stopping = true;
        trimmer->stop();
    }
}

void ClipEditorWindow::on_trim_finished(int rc, QString tail)
{
    // Any nonzero rc shows the error's last 800 characters in a box and holds "Export failed" on
    // the line.
    if (rc != 0) {
        const QString text =
            tail.isEmpty() ? QStringLiteral("ffmpeg error") : last_chars(tail, 800);
        show_plain_message(this, QMessageBox::Critical, QStringLiteral("Export failed"), text);
        set_held_status(QStringLiteral("Export failed"), StatusKind::Error);
        return;
    }
    // The warning box and on_login run nested event loops, during which the window may be deleted;
    // `self` then becomes null.
    QPointer<ClipEditorWindow> self(this);
    const std::filesystem::path output = last_export_path;
    set_held_status(QStringLiteral("Exported -> %1").arg(to_qstring(output.filename())),
                    StatusKind::Outcome);
    if (open_folder_after_save)
        reveal_in_explorer(output);
    if (upload_after_save) {
        // No stored token: the upload is skipped, and the user may log in for later exports.
        if (upload::load_auth().token.isEmpty()) {
            // No second login while one already waits.
            if (!login_running) {
                const auto answer = QMessageBox::warning(
                    this, QStringLiteral("Upload skipped"),
                    QStringLiteral("You're not logged in. The export succeeded, but the upload "
                                   "was skipped.\n\nLog in now to upload future exports?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
                if (self && answer == QMessageBox::Yes)
                    on_login();
            }
            // The window was deleted while the box or the login was open; nothing more may touch
            // it.
            if (!self)
                return;
            set_held_status(QStringLiteral("Upload skipped \u2014 login required"),
                            StatusKind::Error);
        } else {
            // Uploads the exported file with the duration of the exported range.
            start_upload(output, export_duration);
        }
    }
    // Emitted after every successful export, whether the upload started, was skipped or was not
    // asked for, unless the window was deleted above.
    Q_EMIT clip_saved(output);
}

void ClipEditorWindow::on_render_project()
{
    if (!project || project->clips.empty()) {
        set_status(QStringLiteral("Project empty"), StatusKind::Error);
        return;
    }
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Render project to"),
                                                      to_qstring(output_dir / "vesk-project.mp4"),
                                                      QStringLiteral("MP4 (*.mp4);;All (*.*)"));
    if (file.isEmpty() || closing)
        return;
    render_project_to(to_path(file));
}

void ClipEditorWindow::render_project_to(const std::filesystem::path& output)
{
    if (!project || project->clips.empty()) {
        set_status(QStringLiteral("Project empty"), StatusKind::Error);
        return;
    }
    // Checked up front so no plan is built without ffmpeg; on_render_plan asks again when the plan
    // comes back empty.
    if (media::find_ffmpeg().isEmpty()) {
        set_status(QStringLiteral("Render setup failed (ffmpeg not found?)"), StatusKind::Error);
        return;
    }
    const QString problem = output_folder_problem(output);
    if (!problem.isEmpty()) {
        set_status(problem, StatusKind::Error);
        return;
    }
    // The output may not be the file of any video source in the project; the path returned names
    // the source it would overwrite.
    const std::filesystem::path overwritten = input_overwritten_by(output, media_sources(*project));
    if (!overwritten.empty()) {
        set_status(QStringLiteral("Cannot render over a source of the project: %1")
                       .arg(to_qstring(overwritten.filename())),
                   StatusKind::Error);
        return;
    }
    // Both paths come from the chosen output. The job folder is only named here; RenderJob creates
    // it, and it must not exist yet.
    const std::filesystem::path temporary = temporary_output_for(output);
    const std::filesystem::path job_folder = job_folder_for(output);
    set_status(QStringLiteral("Rendering project..."), StatusKind::Neutral);
    // Which sources lack audio is asked of ffprobe, once per source: off the GUI thread,
    // on the project as it is now.
    auto snapshot = std::make_shared<const ProjectSnapshot>(snapshot_of(*project));
    auto* watcher = new QFutureWatcher<RenderPlan>(this);
    // The watcher lives on the GUI thread, so this handler runs there; the paths are captured by
    // value for it.
    connect(watcher, &QFutureWatcher<RenderPlan>::finished, this,
            [this, watcher, job_folder, temporary, output] {
                const RenderPlan plan = watcher->result();
                watcher->deleteLater();
                on_render_plan(plan, job_folder, temporary, output);
            });
    // The plan is built to write the temporary file; the real output is given to RenderJob, which
    // commits to it only at the end.
    watcher->setFuture(QtConcurrent::run([snapshot, job_folder, temporary] {
        return render_plan_for_snapshot(*snapshot, job_folder, temporary);
    }));
}

void ClipEditorWindow::on_render_plan(const RenderPlan& plan,
                                      const std::filesystem::path& job_folder,
                                      const std::filesystem::path& temporary,
                                      const std::filesystem::path& output)
{
    // No RenderJob is made in these cases, so nothing else would remove the temporary or the job
    // folder's record.
    if (closing || plan.steps.empty()) {
        // No render writes them; their records go.
        discard_output(temporary);
        forget_job_folder(job_folder);
    }
    if (closing)
        return;
    if (plan.steps.empty()) {
        // An empty plan means either ffmpeg cannot be found now or no video clip lies on a video
        // track.
        set_status(media::find_ffmpeg().isEmpty()
                       ? QStringLiteral("Render setup failed (ffmpeg not found?)")
                       : QStringLiteral("Nothing to render: put a video clip on a video track"),
                   StatusKind::Error);
        return;
    }
    // Parented to the window, so long_task_running finds it among the direct children while it
    // runs.
    auto* job = new RenderJob(this);
    // Queued: the handler opens boxes and may start uploads.
    connect(
        job, &RenderJob::ended, this,
        [this, job](RenderJob::Outcome outcome, const QString& message) {
            on_render_finished(job, static_cast<int>(outcome), message);
        },
        Qt::QueuedConnection);
    // On an early failure `ended` is emitted inside start; the queued connection delivers it after
    // start has returned.
    job->start(plan, job_folder, temporary, output);
}

void ClipEditorWindow::on_render_finished(RenderJob* job, int outcome, const QString& message)
{
    // Deleted later, not at once, so output() below can still be read.
    job->deleteLater();
    if (closing)
        return;
    const std::filesystem::path output = job->output();
    switch (static_cast<RenderJob::Outcome>(outcome)) {
    case RenderJob::Outcome::Stopped:
        set_status(QStringLiteral("Render stopped"), StatusKind::Neutral);
        return;
    case RenderJob::Outcome::Failed:
        show_plain_message(this, QMessageBox::Critical, QStringLiteral("Render failed"),
                           message.isEmpty() ? QStringLiteral("ffmpeg error")
                                             : last_chars(message, 800));
        set_held_status(QStringLiteral("Render failed"), StatusKind::Error);
        return;
    case RenderJob::Outcome::Finished:
        break;
    }
    set_held_status(QStringLiteral("Rendered -> %1").arg(to_qstring(output.filename())),
                    StatusKind::Outcome);
    if (open_folder_after_save)
        reveal_in_explorer(output);
    // After a render the upload starts only when a token is stored, with no login prompt, and is
    // given a duration of 0.
    if (upload_after_save && !upload::load_auth().token.isEmpty())
        start_upload(output, 0.0);
}

void ClipEditorWindow::start_upload(const std::filesystem::path& file, double duration)
{
    // The link of the previous upload is not offered for this one.
    last_upload_url.clear();
    menu_bar->copy_upload_link->setEnabled(false);
    // Parented to the window: long_task_running counts it while it exists, until it is deleted
    // after finished.
    auto* uploader = new upload::ClipsUploader(this);
    connect(uploader, &upload::ClipsUploader::progress, this, [this](double fraction) {
        set_status(QStringLiteral("Uploading... %1%").arg(static_cast<int>(fraction * 100.0)),
                   StatusKind::Neutral);
    });
    connect(uploader, &upload::ClipsUploader::status, this,
            [this](const QString& text) { set_status(text, StatusKind::Neutral); });
    connect(uploader, &upload::ClipsUploader::finished, this,
            [this, uploader](bool ok, const QString& url, const QString& error) {
                if (ok) {
                    // The link stays on the line until the user does something else, and
                    // in Account > Copy Upload Link until the next upload.
                    last_upload_url = url;
                    menu_bar->copy_upload_link->setEnabled(true);
                    set_held_status(QStringLiteral("Uploaded -> %1").arg(url), StatusKind::Outcome,
                                    url);
                } else {
                    set_held_status(QStringLiteral("Upload failed: %1").arg(error),
                                    StatusKind::Error);
                }
                uploader->deleteLater();
                // A refused login (401) deletes the stored one: Login is offered again.
                update_login_actions();
            });
    // The file's stem is the upload's title; the third argument is empty.
    uploader->upload(file, to_qstring(file.stem()), QString(), duration);
    set_status(QStringLiteral("Uploading..."), StatusKind::Neutral);
}

bool ClipEditorWindow::long_task_running() const
{
    // A long task is a waiting login, a running export, any upload not yet deleted, or any render
    // job still running.
    if (login_running || (trimmer && trimmer->is_running()) ||
        findChild<upload::ClipsUploader*>(QString(), Qt::FindDirectChildrenOnly))
        return true;
    // Ended jobs stay children until deleteLater runs, but is_running reports false for them.
    const QList<RenderJob*> jobs = findChildren<RenderJob*>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(jobs.begin(), jobs.end(),
                       [](const RenderJob* j) { return j->is_running(); });
}

void ClipEditorWindow::copy_upload_link()
{
    // Empty before the first successful upload and from the start of each new upload until it
    // succeeds.
    if (last_upload_url.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(last_upload_url);
    // Held with the link, so a click on the status line copies it again.
    set_held_status(QStringLiteral("Watch link copied -> %1").arg(last_upload_url),
                    StatusKind::Outcome, last_upload_url);
}

void ClipEditorWindow::on_login()
{
    // A second login while one waits would start another browser login.
    if (login_running)
        return;
    // Set before the actions are updated, so Login and Logout are both disabled while the browser
    // login waits.
    login_running = true;
    update_login_actions();
    set_status(QStringLiteral("Waiting for the browser login\u2026 Finish logging in in the "
                              "browser; the editor waits up to 3 minutes."),
               StatusKind::Neutral);
    QPointer<ClipEditorWindow> self(this);
    QString error;
    bool ok = false;
    {
        // Scoped so the uploader is destroyed as soon as the login returns, before the window is
        // checked.
        upload::ClipsUploader uploader;
        ok = uploader.login(&error);
    }
    // The window may have been closed and deleted while the login waited.
    if (!self)
        return;
    login_running = false;
    update_login_actions();
    // The window is closing: the actions are restored but no message is shown.
    if (closing)
        return;
    if (ok) {
        set_held_status(QStringLiteral("Logged in"), StatusKind::Outcome);
        return;
    }
    // The same text goes to the held status and to the warning box.
    const QString text = upload::login_failure_text(error);
    set_held_status(text, StatusKind::Error);
    show_plain_message(this, QMessageBox::Warning, QStringLiteral("Login failed"), text);
}

void ClipEditorWindow::on_logout()
{
    // The stored login is cleared before the actions are updated, so Login is offered again at
    // once.
    upload::clear_auth();
    update_login_actions();
    set_status(QStringLiteral("Logged out"), StatusKind::Neutral);
}

} // namespace vesk::editor
