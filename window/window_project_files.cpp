// Project files: New, Open, Save, Save As, the autosave and its recovery, recent projects.
#include "window/clip_editor_window.h"

#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "model/project_json.h"
#include "window/autosave_writer.h"
#include "window/leftovers.h"
#include "window/menu_bar.h"
#include "window/project_files.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QtConcurrent>

#include <memory>
#include <utility>

namespace vesk::editor {

namespace {

void remove_quietly(const std::filesystem::path& file)
{
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

} // namespace

void ClipEditorWindow::claim_untitled_autosave()
{
    // Every window of the process, and every new project of a window, gets a file of its
    // own, so that none overwrites work another one left for recovery.
    static int next_sequence = 0;
    if (untitled_lock)
        untitled_lock->unlock();
    untitled_autosave = untitled_autosave_path(next_sequence++);
    std::error_code ec;
    std::filesystem::create_directories(untitled_autosave.parent_path(), ec);
    untitled_lock =
        std::make_unique<QLockFile>(to_qstring(untitled_autosave_lock_path(untitled_autosave)));
    untitled_lock->setStaleLockTime(0);
    untitled_lock->tryLock(0);
}

void ClipEditorWindow::keep_outgoing_work()
{
    const bool writing = unsaved_changes && project && !project->clips.empty();
    if (!project_path.empty()) {
        if (writing)
            write_autosave();
        return;
    }
    // An untitled project's autosave is left for recovery at the next start, and later
    // autosaves go to a file of their own. Its lock goes once its last write is done, so
    // no editor starting meanwhile offers a file still being written.
    if (!writing && !path_exists(untitled_autosave))
        return;
    std::shared_ptr<QLockFile> lock(std::move(untitled_lock));
    if (writing) {
        write_autosave([lock](bool) {
            if (lock)
                lock->unlock();
        });
    }
    claim_untitled_autosave();
}

void ClipEditorWindow::offer_untitled_recovery()
{
    const std::vector<std::filesystem::path> candidates =
        unowned_untitled_autosaves(untitled_autosave.parent_path());
    if (candidates.empty() || closing)
        return;
    const std::filesystem::path file = candidates.front();
    const QDateTime written = QFileInfo(to_qstring(file)).lastModified();
    switch (ask_untitled_recovery(this, QLocale().toString(written, QLocale::ShortFormat))) {
    case RecoveryAnswer::Recover:
        if (closing)
            return;
        ++document_request;
        set_status(QStringLiteral("Loading the autosave..."), StatusKind::Neutral);
        read_project_async(file, [this, file](bool ok, ProjectContent& content,
                                              const QString& error) {
            if (!ok) {
                set_status(QStringLiteral("Could not recover from the autosave: %1").arg(error),
                           false);
                return;
            }
            keep_outgoing_work();
            replace_project(std::move(content));
            project_path.clear();
            // From now on the recovered work lives in this window's own autosave; the file
            // it came from goes once that holds it.
            unsaved_changes = true;
            write_autosave([file](bool written) {
                if (written) {
                    remove_quietly(file);
                    remove_quietly(untitled_autosave_lock_path(file));
                }
            });
            unsaved_changes = true;
            set_status(QStringLiteral("Recovered from autosave: untitled project"), true);
        });
        break;
    case RecoveryAnswer::Discard:
        remove_quietly(file);
        remove_quietly(untitled_autosave_lock_path(file));
        break;
    case RecoveryAnswer::Dismissed:
        break;
    }
}

void ClipEditorWindow::on_new_project()
{
    keep_outgoing_work();
    ++document_request;
    project->clear_clips();
    // A new document: Save must ask for a name, old steps must not act on new clips, and
    // the clip that was open may be opened again.
    project->undo_stack.clear();
    project_path.clear();
    clip_path.clear();
    set_status(QStringLiteral("New project"), StatusKind::Neutral);
}

void ClipEditorWindow::on_open_project()
{
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load project"), to_qstring(output_dir),
                                     QStringLiteral("Vesk Project (*.veskproj *.json);;All (*.*)"));
    if (file.isEmpty() || closing)
        return;
    open_project_file(to_path(file));
}

void ClipEditorWindow::open_project_file(const std::filesystem::path& file)
{
    // Read away from the GUI thread, which a project of thousands of clips would hold up
    // for a good part of a second; the window goes on answering meanwhile.
    ++document_request;
    set_status(QStringLiteral("Loading %1...").arg(to_qstring(file.filename())),
               StatusKind::Neutral);
    read_project_async(file, [this, file](bool ok, ProjectContent& content, const QString& error) {
        if (!ok) {
            // The project stays as it was.
            set_status(QStringLiteral("Load failed: %1").arg(error), false);
            return;
        }
        offer_recovery_or_show(file, std::move(content));
    });
}

void ClipEditorWindow::offer_recovery_or_show(const std::filesystem::path& file,
                                              ProjectContent content)
{
    // Each file is read once and the project replaced once. With a newer autosave the
    // question comes before anything is replaced, so nothing (timeline, bin, mixer,
    // preview) works through the file's clips only to have the autosave replace them.
    const QString name = to_qstring(file.filename());
    const std::filesystem::path autosave = autosave_path_for(file);
    // Opening the project again: its autosave may hold the changes not written yet.
    if (autosave_target() == autosave) {
        keep_outgoing_work();
        autosave_writer->wait();
    }
    // A save of this project killed half-way left its temporary file beside it.
    remove_project_leftovers(file);
    if (autosave_is_newer(file, autosave)) {
        switch (ask_recovery(this, name)) {
        case RecoveryAnswer::Recover: {
            if (closing)
                return;
            // The file's content stays at hand in case the autosave cannot be read.
            auto from_file = std::make_shared<ProjectContent>(std::move(content));
            read_project_async(autosave, [this, file, name, from_file](bool ok,
                                                                       ProjectContent& newer,
                                                                       const QString& error) {
                if (ok) {
                    // Recovered changes are not in the project file yet.
                    show_opened_project(file, std::move(newer), true);
                    set_status(QStringLiteral("Recovered from autosave: %1").arg(name), true);
                } else {
                    // The project is the file's; the autosave stays on disk.
                    show_opened_project(file, std::move(*from_file), false);
                    set_status(
                        QStringLiteral("Could not recover from the autosave: %1").arg(error),
                        false);
                }
                add_recent_project(file);
            });
            return;
        }
        case RecoveryAnswer::Discard:
            remove_quietly(autosave);
            break;
        case RecoveryAnswer::Dismissed:
            // Only an explicit No deletes the autosave.
            break;
        }
        if (closing)
            return;
    }
    show_opened_project(file, std::move(content), false);
    set_status(QStringLiteral("Loaded <- %1").arg(name), true);
    add_recent_project(file);
}

void ClipEditorWindow::show_opened_project(const std::filesystem::path& file,
                                           ProjectContent content, bool recovered)
{
    // Changes made while the file was read go to the outgoing project's autosave.
    keep_outgoing_work();
    replace_project(std::move(content));
    project_path = file;
    unsaved_changes = recovered;
}

void ClipEditorWindow::replace_project(ProjectContent content)
{
    project->replace_content(std::move(content));
    clip_path.clear();
    unsaved_changes = false;
}

void ClipEditorWindow::read_project_async(
    const std::filesystem::path& file,
    std::function<void(bool ok, ProjectContent& content, const QString& error)> then)
{
    struct Read
    {
        bool ok = false;
        ProjectContent content;
        QString error;
    };
    const int request = document_request;
    auto* watcher = new QFutureWatcher<std::shared_ptr<Read>>(this);
    connect(watcher, &QFutureWatcher<std::shared_ptr<Read>>::finished, this,
            [this, watcher, request, then] {
                const std::shared_ptr<Read> read = watcher->result();
                watcher->deleteLater();
                // Another project, a new one or a clip has taken this one's place since.
                if (closing || request != document_request)
                    return;
                then(read->ok, read->content, read->error);
            });
    watcher->setFuture(QtConcurrent::run([file] {
        auto read = std::make_shared<Read>();
        read->ok = read_project_file(file, read->content, &read->error);
        return read;
    }));
}

void ClipEditorWindow::on_recent_triggered(QString path)
{
    if (path.isEmpty())
        return;
    const std::filesystem::path file = to_path(path);
    if (!path_exists(file)) {
        set_status(QStringLiteral("Project not found: %1").arg(to_qstring(file.filename())), false);
        EditorSettings& s = EditorSettings::instance();
        s.recent_projects.removeAll(path);
        save_editor_settings(s);
        refresh_recent_menu();
        return;
    }
    open_project_file(file);
}

void ClipEditorWindow::on_save_project()
{
    if (project_path.empty()) {
        on_save_project_as();
        return;
    }
    QString error;
    if (!project->save(project_path, &error)) {
        // The autosave and the recent list stay as they are.
        set_status(QStringLiteral("Save failed: %1").arg(error), false);
        return;
    }
    unsaved_changes = false;
    // An autosave still being written would bring back a file removed here.
    autosave_writer->wait();
    remove_quietly(autosave_path_for(project_path));
    // Work autosaved while the project had no name is in its file now.
    remove_quietly(untitled_autosave);
    add_recent_project(project_path);
    set_status(QStringLiteral("Saved"), true);
}

void ClipEditorWindow::on_save_project_as()
{
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save project as"), to_qstring(output_dir / "project.veskproj"),
        QStringLiteral("Vesk Project (*.veskproj);;JSON (*.json);;All (*.*)"));
    if (file.isEmpty() || closing)
        return;
    save_project_as(to_path(file));
}

void ClipEditorWindow::save_project_as(const std::filesystem::path& file)
{
    if (file.empty())
        return;
    project_path = file;
    on_save_project();
}

std::filesystem::path ClipEditorWindow::autosave_target() const
{
    return project_path.empty() ? untitled_autosave : autosave_path_for(project_path);
}

bool ClipEditorWindow::write_autosave(std::function<void(bool written)> after_write,
                                      std::function<void(bool written)> done)
{
    if (!project || project->clips.empty())
        return false;
    const std::filesystem::path target = autosave_target();
    if (project_path.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    // The copy is what gets written: later changes wait for the next autosave.
    autosave_writer->write(project->content(), target, std::move(after_write), std::move(done));
    unsaved_changes = false;
    return true;
}

void ClipEditorWindow::on_autosave_tick()
{
    // Only changes are written: an autosave equal to the saved file would offer a
    // recovery of nothing on the next open. While the last autosave is still being
    // written (a large project on a slow disk), the changes wait for the next tick.
    if (closing || !project || project->clips.empty() || !unsaved_changes ||
        autosave_writer->busy())
        return;
    const std::filesystem::path target = autosave_target();
    const QString note = project_path.empty()
                             ? QStringLiteral("Autosaved (untitled \u2014 Save to keep working file)")
                             : QStringLiteral("Autosaved");
    write_autosave({}, [this, target, note](bool written) {
        if (closing)
            return;
        if (!written) {
            // Tried again at the next tick, unless another project took this one's place.
            if (target == autosave_target())
                unsaved_changes = true;
            return;
        }
        // A note only: the result of an export, render or upload stays on the line, and so
        // does what a running export, render, upload or login says.
        if (status_label && !long_task_running())
            status_label->show_note(note);
    });
}

void ClipEditorWindow::add_recent_project(const std::filesystem::path& path)
{
    EditorSettings& s = EditorSettings::instance();
    s.recent_projects =
        with_recent_project(s.recent_projects, to_qstring(path), s.recent_projects_cap);
    save_editor_settings(s);
    refresh_recent_menu();
}

void ClipEditorWindow::on_recent_clear()
{
    EditorSettings& s = EditorSettings::instance();
    s.recent_projects.clear();
    save_editor_settings(s);
    refresh_recent_menu();
}

void ClipEditorWindow::refresh_recent_menu()
{
    if (!menu_bar)
        return;
    EditorSettings& s = EditorSettings::instance();
    const QStringList existing = existing_paths(s.recent_projects);
    if (existing.size() != s.recent_projects.size()) {
        s.recent_projects = existing;
        save_editor_settings(s);
    }
    menu_bar->rebuild_recent(existing);
}

} // namespace vesk::editor
