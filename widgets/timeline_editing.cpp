// The timeline's mouse editing: scrubbing, selecting, moving (with snapping, track changes
// and group moves), trimming, the context-menu request and drops.
//
// A drag ends on any release, a move without the left button held, a new press, a
// context-menu request, focus loss, hiding, a new project and destruction, and every
// ending closes the drag's undo macro: a release lost to a menu or a dialog must not
// leave the macro open, or every later edit would land inside it.

#include "widgets/drop_source.h"
#include "widgets/timeline_widget.h"

#include "platform/qt_compat.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

namespace vesk::editor {

namespace {

const QString kGroupMove = QStringLiteral("Group Move");
const QString kMoveClip = QStringLiteral("Move Clip");
const QString kTrimClip = QStringLiteral("Trim Clip");

} // namespace

int TimelineWidget::clip_at(QPoint p) const
{
    if (!project)
        return -1;
    // The rows measured once, not once per clip.
    const TimelineView v = view();
    const RowLayout rows = row_layout(v, project->tracks);
    for (int i = project->clip_count() - 1; i >= 0; --i) {
        if (vesk::editor::clip_rect(v, rows, project->clips[static_cast<std::size_t>(i)])
                .contains(p))
            return i;
    }
    return -1;
}

void TimelineWidget::open_drag_macro(const QString& label)
{
    if (drag_macro_open || !project)
        return;
    project->undo_stack.beginMacro(label);
    drag_macro_open = true;
}

void TimelineWidget::end_drag()
{
    if (drag_macro_open) {
        drag_macro_open = false;
        if (project)
            project->undo_stack.endMacro();
    }
    group_starts.clear();
    if (drag_mode != TimelineDragMode::none)
        QToolTip::hideText();
    drag_mode = TimelineDragMode::none;
}

double TimelineWidget::snap_time(int clip_idx, double t, double at) const
{
    return vesk::editor::snap_time(project->clips, clip_idx, t, at, px_per_sec);
}

void TimelineWidget::mousePressEvent(QMouseEvent* event)
{
    // A press while a drag runs means its release was lost (a menu or a dialog took it).
    end_drag();
    if (event->button() != Qt::LeftButton || !project)
        return;
    const QPoint pos = compat::event_pos(event);

    if (pos.y() < ruler_height) {
        drag_mode = TimelineDragMode::scrub;
        playhead = x_to_time(pos.x());
        Q_EMIT seek_requested(playhead);
        viewport()->update();
        return;
    }
    if (pos.x() < header_width) {
        const int row = track_at_y(pos.y());
        if (row >= 0) {
            Q_EMIT track_selected(row);
            return;
        }
    }

    const int hit = clip_at(pos);
    if (hit < 0) {
        selection.clear();
        Q_EMIT clip_selected(-1);
        viewport()->update();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        if (!selection.erase(hit))
            selection.insert(hit);
    } else {
        selection = {hit};
    }
    Q_EMIT clip_selected(hit);
    // The handlers of clip_selected may have changed or dropped the project.
    if (!project || !project->valid_clip(hit)) {
        viewport()->update();
        return;
    }

    const ProjectClip& clip = project->clips[static_cast<std::size_t>(hit)];
    const Track* track = project->track_of(clip);
    if (track && track->locked) {
        viewport()->update();
        return;
    }

    const QRect r = clip_rect(clip);
    if (std::abs(pos.x() - r.left()) <= kEdgeGrabPixels)
        drag_mode = TimelineDragMode::trim_in;
    else if (std::abs(pos.x() - r.right()) <= kEdgeGrabPixels)
        drag_mode = TimelineDragMode::trim_out;
    else
        drag_mode = TimelineDragMode::move;
    drag_clip = hit;
    grab_offset = x_to_time(pos.x()) - clip.timeline_start;
    press_t_in = clip.t_in;
    press_pixel = x_to_timeline_pixel(view(), pos.x());
    group_starts.clear();

    if (drag_mode == TimelineDragMode::move && selection.size() > 1 && selection.count(hit)) {
        for (int i : selection) {
            if (!project->valid_clip(i))
                continue;
            const ProjectClip& c = project->clips[static_cast<std::size_t>(i)];
            // A clip on a locked track cannot be dragged, so it does not ride along.
            const Track* t = project->track_of(c);
            if (t && t->locked)
                continue;
            group_starts[i] = GroupStart{c.track_idx, c.timeline_start};
        }
    }
    viewport()->update();
}

void TimelineWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!project)
        return;
    const QPoint pos = compat::event_pos(event);
    // A drag whose release went elsewhere (a menu, a dialog) ends at the next move.
    if (drag_mode != TimelineDragMode::none && !(event->buttons() & Qt::LeftButton))
        end_drag();

    switch (drag_mode) {
    case TimelineDragMode::none:
        hover(pos);
        break;
    case TimelineDragMode::scrub:
        playhead = x_to_time(pos.x());
        Q_EMIT seek_requested(playhead);
        viewport()->update();
        break;
    case TimelineDragMode::move:
    case TimelineDragMode::trim_in:
    case TimelineDragMode::trim_out:
        drag_step(pos, compat::event_global_pos(event));
        break;
    }
}

void TimelineWidget::hover(QPoint p)
{
    const TimelineView v = view();
    const RowLayout rows = row_layout(v, project->tracks);
    for (const ProjectClip& c : project->clips) {
        const QRect r = vesk::editor::clip_rect(v, rows, c);
        if (!r.contains(p))
            continue;
        const bool edge = std::abs(p.x() - r.left()) <= kEdgeGrabPixels ||
                          std::abs(p.x() - r.right()) <= kEdgeGrabPixels;
        viewport()->setCursor(edge ? Qt::SizeHorCursor : Qt::SizeAllCursor);
        return;
    }
    viewport()->setCursor(Qt::ArrowCursor);
}

void TimelineWidget::drag_step(QPoint p, QPoint global)
{
    if (!project->valid_clip(drag_clip))
        return;
    // A copy: the window answers each emission at once and rewrites the clip.
    const ProjectClip c = project->clips[static_cast<std::size_t>(drag_clip)];
    if (drag_mode == TimelineDragMode::move)
        move_step(c, p, global);
    else
        trim_step(c, p, global);
}

void TimelineWidget::move_step(const ProjectClip& c, QPoint p, QPoint global)
{
    double t = std::max(0.0, x_to_time(p.x()) - grab_offset);
    if (snap_enabled && snap_enabled())
        t = snap_time(drag_clip, t, playhead);

    // A clip keeps to rows of its own track's kind; a clip on no existing track moves in
    // time only.
    int target = c.track_idx;
    if (const Track* current = project->track_of(c)) {
        const int row = track_at_y(p.y());
        const Track* over = project->track_at(row);
        if (over && over->kind == current->kind)
            target = row;
    }

    if (group_starts.empty()) {
        open_drag_macro(kMoveClip);
        Q_EMIT clip_moved(drag_clip, target, t);
    } else {
        const auto dragged = group_starts.find(drag_clip);
        if (dragged == group_starts.end())
            return;
        const int track0 = dragged->second.track;
        const double start0 = dragged->second.start;
        const std::map<int, GroupStart> entries = group_starts;
        open_drag_macro(kGroupMove);
        for (const auto& [i, from] : entries) {
            // A handler may have ended the drag (a changed clip count) or dropped the project.
            if (!project || drag_mode != TimelineDragMode::move)
                return;
            int new_track = from.track;
            const Track* own = project->track_at(from.track);
            if (own && project->track_count() > 0) {
                const int shifted =
                    std::clamp(from.track + (target - track0), 0, project->track_count() - 1);
                const Track* other = project->track_at(shifted);
                if (other && other->kind == own->kind)
                    new_track = shifted;
            }
            const double new_start = std::max(0.0, from.start + (t - start0));
            Q_EMIT clip_moved(i, new_track, new_start);
        }
    }
    QToolTip::showText(global, format_timecode(t), viewport(), QRect());
}

void TimelineWidget::trim_step(const ProjectClip& c, QPoint p, QPoint global)
{
    const int idx = drag_clip;
    open_drag_macro(kTrimClip);
    if (drag_mode == TimelineDragMode::trim_in) {
        // Measured from the press, not added to the previous step: the window writes
        // every step into the clip at once.
        const double travel =
            static_cast<double>(x_to_timeline_pixel(view(), p.x()) - press_pixel) / px_per_sec;
        const double new_in = trim_in_point(press_t_in, travel, c.t_out);
        Q_EMIT clip_trimmed(idx, new_in, c.t_out);
        const double t_out =
            project && project->valid_clip(idx) ? project->clips[std::size_t(idx)].t_out : c.t_out;
        QToolTip::showText(global,
                           QStringLiteral("In %1  (%2)")
                               .arg(format_timecode(new_in), format_timecode(t_out - new_in)),
                           viewport(), QRect());
    } else {
        const double new_out = trim_out_point(x_to_time(p.x()), c.timeline_start, c.t_in);
        Q_EMIT clip_trimmed(idx, c.t_in, new_out);
        const double t_in =
            project && project->valid_clip(idx) ? project->clips[std::size_t(idx)].t_in : c.t_in;
        QToolTip::showText(global,
                           QStringLiteral("Out %1  (%2)")
                               .arg(format_timecode(new_out), format_timecode(new_out - t_in)),
                           viewport(), QRect());
    }
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent*)
{
    end_drag();
}

void TimelineWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu takes the pointer: a drag cannot see its release.
    end_drag();
    if (!project)
        return;
    const int hit = clip_at(event->pos());
    if (hit >= 0)
        Q_EMIT clip_context_menu(hit, event->globalPos());
}

void TimelineWidget::focusOutEvent(QFocusEvent* event)
{
    end_drag();
    QAbstractScrollArea::focusOutEvent(event);
}

void TimelineWidget::hideEvent(QHideEvent* event)
{
    end_drag();
    QAbstractScrollArea::hideEvent(event);
}

void TimelineWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && accepts_drop(*event->mimeData()))
        event->acceptProposedAction();
}

void TimelineWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void TimelineWidget::dropEvent(QDropEvent* event)
{
    if (!project || !event->mimeData())
        return;
    const QString text = dropped_source(*event->mimeData());
    if (text.isEmpty())
        return;
    const QPoint pos = compat::event_pos(event);
    const int row = track_at_y(pos.y());

    ProjectClip clip;
    clip.kind = ClipKindVideo;
    clip.source = to_path(text);
    clip.label = to_qstring(clip.source.stem()).toStdString();
    clip.track_idx = row >= 0 ? row : 0;
    clip.timeline_start = std::max(0.0, x_to_time(pos.x()));

    bool known = false;
    for (const ProjectClip& c : project->clips) {
        if (c.kind == ClipKindVideo && c.source == clip.source) {
            clip.t_in = c.t_in;
            clip.t_out = c.t_out;
            clip.src_w = c.src_w;
            clip.src_h = c.src_h;
            clip.src_fps = c.src_fps;
            clip.waveform_peaks = c.waveform_peaks;
            clip.keyframe_times = c.keyframe_times;
            known = true;
            break;
        }
    }
    if (!known) {
        // A placeholder length until the probe of the new source fills in the real one.
        clip.t_in = 0.0;
        clip.t_out = 60.0;
    }
    const std::filesystem::path source = clip.source;
    project->add_clip(std::move(clip), QStringLiteral("Drop Clip"));
    if (!known)
        Q_EMIT external_source_dropped(source);
    event->acceptProposedAction();
}

} // namespace vesk::editor
