// Playback and timeline handlers: the player poll, transport buttons, seeks, marks,
// splits, the clip context menu, selection, moves, trims, deletion, tracks and text.
#include "window/clip_editor_window.h"

#include "media/graph/timeline_length.h"
#include "media/preview/mpv_player.h"
#include "media/preview/preview_builder.h"
#include "model/paths.h"
#include "model/project.h"
#include "widgets/inspector_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "widgets/viewport_overlay.h"
#include "window/player_time.h"

#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace vesk::editor {

namespace {

// The first `n` characters of `text`, never half of one.
QString first_characters(const QString& text, int n)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The text is turned into whole characters first, so a character stored as two UTF-16 units
    // counts once: "a😀b" with n = 2 gives "a😀", which is three UTF-16 units long.
    const QList<uint> ucs4 = text.toUcs4();
#else
    const QVector<uint> ucs4 = text.toUcs4();
#endif
    // An n larger than the text returns the whole text.
    const int count = std::min<int>(n, static_cast<int>(ucs4.size()));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), count);
}

// Combines whether the player has the project graph loaded with the preview's last primary file; a
// null player or preview leaves that field as PreviewTimeBase sets it.
PreviewTimeBase time_base(const MpvPlayer* player, const PreviewBuilder* preview)
{
    PreviewTimeBase base;
    if (player)
        base.graph = player->graph_loaded();
    if (preview)
        base.file = preview->last_primary();
    return base;
}

} // namespace

// The selection is a std::set, so begin() is its lowest index; if that one is negative the result
// is -1, even when higher valid indices are selected.
int ClipEditorWindow::selected_clip() const
{
    if (!timeline || timeline->selection.empty())
        return -1;
    const int first = *timeline->selection.begin();
    return first < 0 ? -1 : first;
}

// Media needs all three: a project holding clips, a preview builder, and a primary file it has
// built.
bool ClipEditorWindow::has_media() const
{
    return project && project->clip_count() > 0 && preview && !preview->last_primary().empty();
}

// The raw libmpv position, not mapped to the timeline or a clip.
double ClipEditorWindow::player_time() const
{
    return player ? player->time_pos() : 0.0;
}

// Maps the player position to timeline time through the current time base; with a player present
// the project must be set too, since it is dereferenced.
double ClipEditorWindow::timeline_time() const
{
    if (!player)
        return 0.0;
    return timeline_time_at(*project, time_base(player, preview), player->time_pos());
}

// The position inside clip `clip_index`'s source; callers either refuse a negative result or clamp
// it to zero.
double ClipEditorWindow::source_time_of(int clip_index) const
{
    if (!player)
        return 0.0;
    return source_time_at(*project, time_base(player, preview), clip_index, player->time_pos());
}

// Maps timeline time back to a player position, the inverse of timeline_time().
void ClipEditorWindow::seek_timeline(double t)
{
    if (player)
        player->seek(player_pos_for_timeline(*project, time_base(player, preview), t), true);
}

// shown_time, shown_duration and shown_playing hold what the widgets last received, so each poll
// compares against them.
void ClipEditorWindow::poll_player()
{
    if (!player || !timeline || !transport)
        return;
    // Timeline time over the timeline's length, both on the frame grid, whether the
    // preview plays one clip's file (whose length counts its sound too) or the project
    // graph; with nothing to show, zero over zero.
    const bool media = has_media();
    // The length is measured only after on_project_changed sets the flag, and only while there is
    // media.
    if (media && timeline_total_stale) {
        timeline_total = timeline_length(*project);
        timeline_total_stale = false;
    }
    const double duration = media ? timeline_total : 0.0;
    const double t = media ? timeline_time() : 0.0;
    // Only what changed is passed on: each call repaints (and the play button renders
    // its icon), which a paused preview would otherwise pay for every 60 ms.
    if (t >= 0.0 && (t != shown_time || duration != shown_duration)) {
        shown_time = t;
        shown_duration = duration;
        timeline->set_playhead(t);
        transport->set_time(t, duration);
    }
    // With nothing loaded nothing plays, whatever libmpv reports: an idle libmpv starts
    // unpaused, and a stop keeps the pause state of the file it ended.
    const int playing = has_media() && !player->is_paused() ? 1 : 0;
    if (playing != shown_playing) {
        shown_playing = playing;
        transport->set_playing(playing == 1);
    }
}

void ClipEditorWindow::toggle_play_pause()
{
    if (!player)
        return;
    // A running player is paused whether or not anything is loaded.
    if (!player->is_paused()) {
        player->pause();
        return;
    }
    // Nothing to play: a stale preview of clips the project no longer holds must not
    // start, nor an idle player.
    if (project->clip_count() == 0)
        return;
    // At the end, Play starts again from the start of the clip or timeline.
    if (player->at_end())
        seek_timeline(0.0);
    player->play();
}

void ClipEditorWindow::on_seek_requested(double seconds)
{
    seek_timeline(seconds);
}

// Each change pauses the player, so playback never runs on after an edit.
void ClipEditorWindow::on_project_changed()
{
    // Measured by the next poll, once for however many changes came before it: an undo
    // of a group move changes the project once per clip and step.
    timeline_total_stale = true;
    unsaved_changes = true;
    if (player)
        player->pause();
}

void ClipEditorWindow::on_sources_unread(const QStringList& sources)
{
    // Only file names are listed, and nothing is reported once the window is closing.
    if (sources.isEmpty() || closing)
        return;
    QStringList names;
    for (const QString& source : sources)
        names << to_qstring(to_path(source).filename());
    set_status(QStringLiteral("Could not probe %1: the preview may show it turned or without sound")
                   .arg(names.join(QStringLiteral(", "))),
               false);
}

void ClipEditorWindow::seek_next_keyframe()
{
    seek_keyframe(true);
}

void ClipEditorWindow::seek_prev_keyframe()
{
    seek_keyframe(false);
}

// Keys are searched in list order with a 1 ms margin around the current time. With keys {0, 2, 4}
// and time 2.0005, forward skips 2 (not past 2.0015) and seeks to 4, while backward scans from the
// end and stops at 0. With no keys it steps 1 s, clamped at 0 going back; with no key past the
// margin nothing happens.
void ClipEditorWindow::seek_keyframe(bool forward)
{
    if (!player || !project)
        return;
    const int idx = selected_clip();
    if (idx < 0 || !project->valid_clip(idx))
        return;
    const double time = source_time_of(idx);
    if (time < 0.0)
        return;
    const std::vector<double>& keys = project->clips[static_cast<size_t>(idx)].keyframe_times;
    double target = 0.0;
    if (keys.empty()) {
        target = forward ? time + 1.0 : std::max(0.0, time - 1.0);
    } else if (forward) {
        const auto it =
            std::find_if(keys.begin(), keys.end(), [time](double k) { return k > time + 0.001; });
        if (it == keys.end())
            return;
        target = *it;
    } else {
        const auto it =
            std::find_if(keys.rbegin(), keys.rend(), [time](double k) { return k < time - 0.001; });
        if (it == keys.rend())
            return;
        target = *it;
    }
    player->seek(player_pos_for_source(*project, time_base(player, preview), idx, target), true);
}

void ClipEditorWindow::mark_in_at_playhead()
{
    const int idx = selected_clip();
    if (idx < 0 || !project->valid_clip(idx)) {
        set_status(QStringLiteral("Select a clip first"), false);
        return;
    }
    ProjectClip c = project->clips[static_cast<size_t>(idx)];
    // A negative source time counts as 0; the new in point must lie strictly before the clip's out
    // point.
    const double t = std::max(0.0, source_time_of(idx));
    if (t >= c.t_out) {
        set_status(QStringLiteral("Mark In must come before the clip's out point"), false);
        return;
    }
    c.t_in = t;
    project->replace_clip(idx, c, QStringLiteral("Mark In"));
}

void ClipEditorWindow::mark_out_at_playhead()
{
    const int idx = selected_clip();
    if (idx < 0 || !project->valid_clip(idx)) {
        set_status(QStringLiteral("Select a clip first"), false);
        return;
    }
    ProjectClip c = project->clips[static_cast<size_t>(idx)];
    // Same clamping as Mark In; the new out point must lie strictly after the in point.
    const double t = std::max(0.0, source_time_of(idx));
    if (t <= c.t_in) {
        set_status(QStringLiteral("Mark Out must come after the clip's in point"), false);
        return;
    }
    c.t_out = t;
    project->replace_clip(idx, c, QStringLiteral("Mark Out"));
}

// With a selection, the selected clip is split whether or not it lies under the playhead.
// Otherwise clips are scanned from the last index down, and the first video clip whose span
// [start, start + (t_out - t_in)) holds the playhead wins.
void ClipEditorWindow::split_at_playhead()
{
    if (!project || !timeline)
        return;
    const double t = std::max(0.0, timeline_time());
    int idx = -1;
    if (!timeline->selection.empty()) {
        const int sel = selected_clip();
        // -2 leads to the same refusal as finding no clip.
        idx = project->valid_clip(sel) ? sel : -2; // an invalid selection splits nothing
    } else {
        for (int i = project->clip_count() - 1; i >= 0; --i) {
            const ProjectClip& c = project->clips[static_cast<size_t>(i)];
            if (c.kind == ClipKindVideo && c.timeline_start <= t &&
                t < c.timeline_start + (c.t_out - c.t_in)) {
                idx = i;
                break;
            }
        }
    }
    if (idx < 0) {
        set_status(QStringLiteral("Move the playhead over a clip to split it"), false);
        return;
    }
    const ProjectClip& c = project->clips[static_cast<size_t>(idx)];
    // The offset must be more than 0.05 s from both ends. For a clip starting at 10 with t_in 2
    // and t_out 7 (5 s long), a playhead at 10.03 is refused and one at 12 splits at offset 2. A
    // playhead outside the clip gives an offset beyond these bounds and is refused the same way.
    const double offset = t - c.timeline_start;
    if (offset <= 0.05 || offset >= (c.t_out - c.t_in) - 0.05) {
        set_status(QStringLiteral("Playhead too close to clip edge to split"), false);
        return;
    }
    project->split_clip(idx, offset);
    set_status(QStringLiteral("Split clip at playhead"), true);
}

void ClipEditorWindow::on_clip_selected(int idx)
{
    if (inspector)
        inspector->on_clip_selected(idx);
    // A press on the overlay reports the clip it already holds; selecting it again would
    // end the drag that press began.
    if (overlay && sender() != overlay)
        overlay->set_selected_clip(idx);
}

// Passes the move straight to the project, labelled "Move Clip".
void ClipEditorWindow::on_clip_moved(int idx, int new_track, double new_start)
{
    project->move_clip(idx, new_track, new_start, QStringLiteral("Move Clip"));
}

void ClipEditorWindow::on_clip_trimmed(int idx, double t_in, double t_out)
{
    if (!project->valid_clip(idx))
        return;
    // Edits a copy and hands it back, so the change goes through replace_clip under the label
    // "Trim Clip"; the values are not checked here.
    ProjectClip c = project->clips[static_cast<size_t>(idx)];
    c.t_in = t_in;
    c.t_out = t_out;
    project->replace_clip(idx, c, QStringLiteral("Trim Clip"));
}

void ClipEditorWindow::on_clip_split_at(int idx, double t_relative)
{
    if (project)
        project->split_clip(idx, t_relative);
}

// menu.exec runs its own event loop, which is why `closing` is checked after it returns.
void ClipEditorWindow::on_clip_context_menu(int idx, QPoint global_pos)
{
    QMenu menu(this);
    QAction* split = menu.addAction(QStringLiteral("Split @ scrub"));
    QAction* remove = menu.addAction(QStringLiteral("Delete clip"));
    QAction* detach = menu.addAction(QStringLiteral("Detach audio"));
    QAction* chosen = menu.exec(global_pos);
    if (!chosen || idx < 0 || closing)
        return;
    if (chosen == split) {
        // The split offset is the playhead's timeline time minus the clip's start, relative as
        // split_clip takes it.
        if (player && project->valid_clip(idx))
            project->split_clip(idx, timeline_time() -
                                         project->clips[static_cast<size_t>(idx)].timeline_start);
    } else if (chosen == remove) {
        if (project->valid_clip(idx))
            project->remove_clip(idx, QStringLiteral("Remove Clip"));
    } else if (chosen == detach) {
        project->detach_audio(idx, QStringLiteral("Detach Audio"));
    }
}

void ClipEditorWindow::on_delete_selected()
{
    if (!timeline || !project)
        return;
    // Iterating over a copy keeps the loop independent of the timeline's own selection while clips
    // are removed.
    const std::set<int> selection = timeline->selection;
    if (selection.empty())
        return;
    // The macro makes all removals one undo step, and going from the highest index down means that
    // if a removal shifts later indices, none still to be removed has moved yet: for {2, 5}, clip
    // 5 goes first, then clip 2.
    project->undo_stack.beginMacro(QStringLiteral("Delete Clips"));
    for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
        if (project->valid_clip(*it))
            project->remove_clip(*it, QStringLiteral("Remove Clip"));
    }
    project->undo_stack.endMacro();
}

void ClipEditorWindow::on_add_track()
{
    if (!project)
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Add Track"),
                    QStringLiteral("Track type?"), QMessageBox::NoButton, this);
    QPushButton* video = box.addButton(QStringLiteral("Video"), QMessageBox::AcceptRole);
    QPushButton* audio = box.addButton(QStringLiteral("Audio"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Cancel or closing the box leaves kind at -1, and nothing is added.
    int kind = -1;
    QString prefix;
    if (box.clickedButton() == video) {
        kind = TrackKindVideo;
        prefix = QStringLiteral("V");
    } else if (box.clickedButton() == audio) {
        kind = TrackKindAudio;
        prefix = QStringLiteral("A");
    }
    if (kind < 0 || closing)
        return;
    // The name numbers one past the tracks of that kind: with two video tracks the new one is
    // "V3".
    const auto n = 1 + std::count_if(project->tracks.begin(), project->tracks.end(),
                                     [kind](const Track& t) { return t.kind == kind; });
    project->add_track(kind, prefix + QString::number(n), QStringLiteral("Add Track"));
}

void ClipEditorWindow::on_add_text_overlay()
{
    if (!project)
        return;
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Add Text Overlay"), QStringLiteral("Text:"),
                              QLineEdit::Normal, QStringLiteral("Sample Text"), &ok);
    if (!ok || text.isEmpty() || closing)
        return;
    // The overlay starts at the playhead (never before 0), lasts 5 s on track 0, and is labelled
    // with at most the first 20 characters of its text.
    ProjectClip c;
    c.kind = ClipKindText;
    c.timeline_start = std::max(0.0, timeline_time());
    c.t_in = 0.0;
    c.t_out = 5.0;
    c.label = (QStringLiteral("Text: ") + first_characters(text, 20)).toStdString();
    c.text_overlay.text = text.toStdString();
    c.track_idx = 0;
    project->add_clip(c, QStringLiteral("Add Text Overlay"));
}

} // namespace vesk::editor
