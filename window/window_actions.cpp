// The window's signal wiring: menu actions, docks, timeline, overlay, transport bar,
// project bin and project.
#include "window/clip_editor_window.h"

#include "media/preview/mpv_player.h"
#include "model/project.h"
#include "sharing/auth_store.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/inspector_dock.h"
#include "widgets/project_bin_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "widgets/viewport_overlay.h"
#include "window/field_undo_keys.h"
#include "window/menu_bar.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <functional>
#include <utility>

namespace vesk::editor {

// Connects the menu actions, docks, timeline, overlay, transport bar, project bin and project to
// the window's handlers, then adds the transport keys and sets the login actions' state. The
// overlay's click is connected only when an overlay exists.
void ClipEditorWindow::build_actions()
{
    MenuBar* m = menu_bar;
    using W = ClipEditorWindow;
    connect(m->new_project, &QAction::triggered, this, &W::on_new_project);
    connect(m->open_project, &QAction::triggered, this, &W::on_open_project);
    connect(m->save_project, &QAction::triggered, this, &W::on_save_project);
    connect(m->save_project_as, &QAction::triggered, this, &W::on_save_project_as);
    connect(m->set_output_folder, &QAction::triggered, this, &W::on_set_output_dir);
    connect(m->edit_canvas, &QAction::triggered, this, &W::on_edit_canvas);
    connect(m->import_clip, &QAction::triggered, this, &W::on_import_clip);
    connect(m->export_single, &QAction::triggered, this, &W::on_export_single);
    connect(m->render_project, &QAction::triggered, this, &W::on_render_project);
    connect(m->exit, &QAction::triggered, this, &QWidget::close);
    // The lambdas read `project` when they run, so undo and redo always act on the current
    // project's stack.
    connect(m->undo, &QAction::triggered, this, [this] { project->undo_stack.undo(); });
    connect(m->redo, &QAction::triggered, this, [this] { project->undo_stack.redo(); });
    // A focused field gives those keys to the two actions once its value is committed.
    new FieldUndoKeys(this);
    connect(m->delete_selected, &QAction::triggered, this, &W::on_delete_selected);
    connect(m->preferences, &QAction::triggered, this, &W::on_prefs);
    connect(m->editor_settings, &QAction::triggered, this, &W::on_editor_settings);
    connect(m->add_text_overlay, &QAction::triggered, this, &W::on_add_text_overlay);
    connect(m->add_track, &QAction::triggered, this, &W::on_add_track);
    // snap_enabled is a callable; each toggle replaces it with one that returns the new state,
    // captured by value.
    connect(m->snap_to_keyframes, &QAction::toggled, this,
            [this](bool on) { timeline->snap_enabled = [on] { return on; }; });
    // Paired with the visibilityChanged connections below: the action shows or hides its dock, and
    // a dock hidden or shown another way sets the check mark back. setChecked emits toggled only
    // on a change, so the pair does not loop.
    connect(m->show_inspector, &QAction::toggled, inspector, &QWidget::setVisible);
    connect(m->show_project_bin, &QAction::toggled, bin, &QWidget::setVisible);
    connect(m->show_audio_mixer, &QAction::toggled, mixer, &QWidget::setVisible);
    connect(inspector, &QDockWidget::visibilityChanged, m->show_inspector, &QAction::setChecked);
    connect(bin, &QDockWidget::visibilityChanged, m->show_project_bin, &QAction::setChecked);
    connect(mixer, &QDockWidget::visibilityChanged, m->show_audio_mixer, &QAction::setChecked);
    connect(m->reset_layout, &QAction::triggered, this, &W::on_reset_layout);
    connect(m->login, &QAction::triggered, this, &W::on_login);
    connect(m->logout, &QAction::triggered, this, &W::on_logout);
    connect(m->copy_upload_link, &QAction::triggered, this, &W::copy_upload_link);
    connect(m, &MenuBar::recent_triggered, this, &W::on_recent_triggered);
    connect(m, &MenuBar::recent_clear_requested, this, &W::on_recent_clear);

    // Timeline signals go to the window's handlers, except the track selection, which goes
    // straight to the inspector.
    connect(timeline, &TimelineWidget::seek_requested, this, &W::on_seek_requested);
    connect(timeline, &TimelineWidget::clip_selected, this, &W::on_clip_selected);
    connect(timeline, &TimelineWidget::track_selected, inspector,
            &InspectorDock::on_track_selected);
    // A click on a clip in the viewport selects it just as a click on the timeline does.
    if (overlay)
        connect(overlay, &ViewportOverlay::clip_clicked, this, &W::on_clip_selected);
    connect(timeline, &TimelineWidget::clip_moved, this, &W::on_clip_moved);
    connect(timeline, &TimelineWidget::clip_trimmed, this, &W::on_clip_trimmed);
    connect(timeline, &TimelineWidget::clip_split_at, this, &W::on_clip_split_at);
    connect(timeline, &TimelineWidget::clip_context_menu, this, &W::on_clip_context_menu);
    if (bin) {
        connect(timeline, &TimelineWidget::external_source_dropped, bin,
                &ProjectBinDock::probe_source);
        connect(bin, &ProjectBinDock::probe_failed, this,
                [this](const std::filesystem::path&, const QString& reason) {
                    set_status(reason, false);
                });
        // A background fact, like the autosave's note: it never takes a held outcome's place.
        connect(bin, &ProjectBinDock::still_reading, this,
                [this](const std::filesystem::path& source, bool still) {
                    // The same source gives the same text, so when reading ends the note is
                    // cleared only while that source's note is still the one shown; any other text
                    // is left alone.
                    const QString text = still_reading_text(source);
                    if (still)
                        status_label->show_note(text);
                    else if (status_label->text() == text)
                        status_label->show_note(QString());
                });
        // The timeline's viewport is repainted when the bin reports peaks.
        connect(bin, &ProjectBinDock::peaks_arrived, timeline,
                [this] { timeline->viewport()->update(); });
    }

    connect(transport, &TransportBar::play_pause, this, &W::toggle_play_pause);
    connect(transport, &TransportBar::prev_keyframe, this, &W::seek_prev_keyframe);
    connect(transport, &TransportBar::next_keyframe, this, &W::seek_next_keyframe);
    connect(transport, &TransportBar::mark_in, this, &W::mark_in_at_playhead);
    connect(transport, &TransportBar::mark_out, this, &W::mark_out_at_playhead);
    // Frame steps and speed changes do nothing while no player exists.
    connect(transport, &TransportBar::frame_back, this, [this] {
        if (player)
            player->frame_step(-1);
    });
    connect(transport, &TransportBar::frame_forward, this, [this] {
        if (player)
            player->frame_step(1);
    });
    connect(transport, &TransportBar::speed_changed, this, [this](double factor) {
        if (player)
            player->set_speed(factor);
    });
    connect(transport, &TransportBar::add_segment, this, &W::split_at_playhead);
    connect(bin, &ProjectBinDock::clip_double_clicked, this,
            [this](const std::filesystem::path& source) { open_clip(source); });
    // Every change of the project goes to on_project_changed.
    connect(project, &Project::changed, this, &W::on_project_changed);

    // The keys emit the transport bar's signals, so they are added after those signals are
    // connected above.
    build_transport_keys();
    update_login_actions();
}

void ClipEditorWindow::build_transport_keys()
{
    // The keys the transport bar's tooltips name, window-wide. Each emits the signal of
    // its button, so a key does exactly what a click does. A focused text field or spin
    // box takes printable keys before any shortcut (it accepts the shortcut override), so
    // typing a space or a comma there still types it.
    const std::pair<Qt::Key, std::function<void()>> keys[] = {
        {Qt::Key_Space, [this] { Q_EMIT transport->play_pause(); }},
        {Qt::Key_Comma, [this] { Q_EMIT transport->frame_back(); }},
        {Qt::Key_Period, [this] { Q_EMIT transport->frame_forward(); }},
        {Qt::Key_I, [this] { Q_EMIT transport->mark_in(); }},
        {Qt::Key_O, [this] { Q_EMIT transport->mark_out(); }},
        {Qt::Key_BracketLeft, [this] { Q_EMIT transport->prev_keyframe(); }},
        {Qt::Key_BracketRight, [this] { Q_EMIT transport->next_keyframe(); }},
    };
    // One hidden action per key, added to the window so its shortcut works without a menu entry.
    for (const auto& k : keys) {
        // A copy of the function, as the array is local and gone when this method returns; the
        // lambda below keeps this copy.
        const std::function<void()> press = k.second;
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(k.first));
        // Fires while this window is the active window, whichever of its widgets has focus.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        // The transport bar is the context object, so the connection ends when the transport bar
        // is destroyed.
        connect(action, &QAction::triggered, transport, [this, press] {
            // Belt and braces for editors that do not claim the key themselves.
            if (!text_input_has_focus())
                press();
        });
    }
}

bool ClipEditorWindow::text_input_has_focus() const
{
    // Line edits, spin boxes and both text edits count as text input; any other focused widget
    // lets the keys through.
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) ||
           qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
}

void ClipEditorWindow::update_login_actions()
{
    // While the browser login waits, neither a second login nor a logout may start.
    const bool logged_in = !upload::load_auth().token.isEmpty();
    // With no login waiting, exactly one of Login and Logout is enabled; while one waits, neither
    // is.
    menu_bar->login->setEnabled(!login_running && !logged_in);
    menu_bar->logout->setEnabled(!login_running && logged_in);
}

} // namespace vesk::editor
