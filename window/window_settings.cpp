// The window's small settings actions: Preferences and its file, the output folder, the
// canvas, the editor settings dialog and Reset Layout.
#include "window/clip_editor_window.h"

#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/number_format.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/inspector_dock.h"
#include "widgets/project_bin_dock.h"
#include "window/edit_canvas_dialog.h"
#include "window/editor_settings_dialog.h"
#include "window/popup_prefs.h"
#include "window/prefs_dialog.h"

#include <QFileDialog>

namespace vesk::editor {

// Post-save options and audio levels are taken from the popup prefs file, together with the editor
// settings.
void ClipEditorWindow::load_popup_prefs()
{
    const PostSaveOptions o =
        startup_post_save_options(popup_prefs_path(), EditorSettings::instance());
    open_folder_after_save = o.open_folder_after_save;
    upload_after_save = o.upload_after_save;
    volume_pct = o.volume_pct;
    audio_muted = o.audio_muted;
}

// Collects the same four values load_popup_prefs reads and writes them back.
void ClipEditorWindow::save_popup_prefs()
{
    PostSaveOptions o;
    o.open_folder_after_save = open_folder_after_save;
    o.upload_after_save = upload_after_save;
    o.volume_pct = volume_pct;
    o.audio_muted = audio_muted;
    // Not writable: the values hold for this window's lifetime.
    write_popup_prefs(popup_prefs_path(), o);
}

void ClipEditorWindow::on_prefs()
{
    // The dialog starts from the current values; they change only when it is accepted and the
    // window is not closing.
    PrefsDialog dialog(this, open_folder_after_save, upload_after_save);
    if (dialog.exec() != QDialog::Accepted || closing)
        return;
    open_folder_after_save = dialog.open_folder_on_save();
    upload_after_save = dialog.upload_after_save();
    save_popup_prefs();
}

void ClipEditorWindow::on_set_output_dir()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Output folder"), to_qstring(output_dir), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty() || closing)
        return;
    set_output_dir(folder);
}

// An empty folder is ignored. On Windows the stored path uses backslashes, while the status shows
// the folder as it was given.
void ClipEditorWindow::set_output_dir(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QString text = folder;
#ifdef _WIN32
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
#endif
    output_dir = to_path(text);
    set_status(QStringLiteral("Output -> %1").arg(folder), StatusKind::Neutral);
}

void ClipEditorWindow::on_edit_canvas()
{
    if (!project)
        return;
    EditCanvasDialog dialog(project, this);
    if (dialog.exec() != QDialog::Accepted || closing)
        return;
    project->set_canvas(dialog.canvas_width(), dialog.canvas_height(), dialog.fps());
    QString colour = dialog.color_name();
    // With no colour chosen the background is black.
    if (colour.isEmpty())
        colour = QStringLiteral("black");
    project->set_canvas_color(colour.toStdString());
    // What the project holds after its own limits and rounding.
    set_status(QStringLiteral("Canvas %1x%2 @ %3 fps, bg %4")
                   .arg(project->canvas_w)
                   .arg(project->canvas_h)
                   .arg(platform::fixed(project->canvas_fps, 2),
                        QString::fromStdString(project->canvas_color)),
               StatusKind::Neutral);
}

// The dialog applies its settings itself; its result is not read here.
void ClipEditorWindow::on_editor_settings()
{
    EditorSettingsDialog dialog(this);
    dialog.exec();
}

void ClipEditorWindow::on_reset_layout()
{
    // Each dock is removed and added again so that it returns to its default side: the bin on the
    // left, the inspector and the mixer on the right, with the mixer left hidden.
    removeDockWidget(bin);
    removeDockWidget(inspector);
    removeDockWidget(mixer);
    addDockWidget(Qt::LeftDockWidgetArea, bin);
    addDockWidget(Qt::RightDockWidgetArea, inspector);
    addDockWidget(Qt::RightDockWidgetArea, mixer);
    bin->show();
    inspector->show();
    mixer->hide();
}

} // namespace vesk::editor
