/*
 * Implements the clip transform overlay. It follows one selected clip index in a Project, copies
 * that clip's transform into `working`, and paints the box, handles and rotation knob from that
 * copy. A press hit-tests the box, each move recomputes `working` from the press point and the
 * transform at press time, and a left release writes it back once through replace_clip. A
 * Project::changed connection reloads the box after model edits, and drops the selection when the
 * clip count changes.
 */
#include "widgets/viewport_overlay.h"

#include "platform/qt_compat.h"

#include <QMouseEvent>
#include <QPainter>

namespace vesk::editor {

namespace {

// Accent colour for the dashed box, the handle fills and the knob's stem.
const QColor kAccent(0xa3, 0x71, 0xf7);

} // namespace

ViewportOverlay::ViewportOverlay(QWidget* parent) : QWidget(parent)
{
    // The overlay starts click-through; set_selected_clip takes mouse events only while an index
    // is selected. Mouse tracking lets moves without a button update the hover cursor.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no system background and a translucent background, the video shows through wherever
    // nothing is painted.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_MouseTracking);
}

void ViewportOverlay::set_project(Project* p)
{
    // The old project's connection is dropped first, so the replaced project no longer triggers
    // reloads here.
    if (project_connection)
        disconnect(project_connection);
    project = p;
    // Any drag in progress is abandoned. The clip count is recorded so the next change can tell
    // whether clips were added or removed.
    handle = OverlayHandle::none;
    known_clip_count = p ? p->clip_count() : 0;
    if (p)
        project_connection =
            connect(p, &Project::changed, this, &ViewportOverlay::on_project_changed);
    update();
}

bool ViewportOverlay::has_valid_selection() const
{
    // QPointer reads null once the project is deleted, so a project destroyed under the overlay
    // counts as no selection.
    return project && project->valid_clip(selected);
}

void ViewportOverlay::load_selected()
{
    // The index is used unchecked, so callers check has_valid_selection first. A source size of
    // zero or less falls back to the canvas: an unprobed clip on a 1920 x 1080 canvas is treated
    // as 1920 x 1080.
    const ProjectClip& clip = project->clips[static_cast<std::size_t>(selected)];
    working = clip.transform;
    src_w = clip.src_w > 0 ? clip.src_w : project->canvas_width();
    src_h = clip.src_h > 0 ? clip.src_h : project->canvas_height();
}

void ViewportOverlay::set_selected_clip(int idx)
{
    selected = idx;
    handle = OverlayHandle::none;
    // A negative index makes the overlay transparent to the mouse again.
    setAttribute(Qt::WA_TransparentForMouseEvents, idx < 0);
    if (idx >= 0 && has_valid_selection())
        load_selected();
    update();
}

void ViewportOverlay::deselect()
{
    selected = -1;
    handle = OverlayHandle::none;
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    update();
}

void ViewportOverlay::on_project_changed()
{
    // Example: with clip 3 of 5 selected, a delete leaves 4 and the selection is cleared. With
    // nothing selected, only the count is updated.
    if (project && project->clip_count() != known_clip_count) {
        // Indices are not renumbered: the selection would name another clip.
        known_clip_count = project->clip_count();
        if (selected >= 0) {
            deselect();
            return;
        }
    }
    // The box follows the model (an undo, an inspector edit) unless a drag owns it.
    if (handle == OverlayHandle::none && has_valid_selection())
        load_selected();
    update();
}

QRect ViewportOverlay::canvas_rect() const
{
    // Without a project, the whole widget is used as the canvas.
    if (!project)
        return rect();
    return vesk::editor::canvas_rect(size(), project->canvas_width(), project->canvas_height());
}

QRect ViewportOverlay::clip_screen_rect(const QRect& canvas) const
{
    if (!project)
        return canvas;
    return vesk::editor::clip_screen_rect(canvas, project->canvas_width(), project->canvas_height(),
                                          working, src_w, src_h);
}

QRect ViewportOverlay::clip_box() const
{
    return clip_screen_rect(canvas_rect());
}

OverlayHandle ViewportOverlay::hit_test(QPoint p) const
{
    if (!has_valid_selection())
        return OverlayHandle::none;
    return vesk::editor::hit_test(clip_box(), p);
}

void ViewportOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!project || event->button() != Qt::LeftButton)
        return;
    const QPoint pos = compat::event_pos(event);
    const OverlayHandle h = hit_test(pos);
    // A press outside the box clears the selection here and reports -1.
    if (h == OverlayHandle::none) {
        deselect();
        Q_EMIT clip_clicked(-1);
        return;
    }
    handle = h;
    press_pos = pos;
    if (has_valid_selection()) {
        // The drag starts from the model's stored transform, and `working` is reset to match it
        // before any move.
        drag_origin = project->clips[static_cast<std::size_t>(selected)].transform;
        working = drag_origin;
    }
    // Shift is read only at press, so it fixes aspect locking for the whole drag.
    keep_aspect = event->modifiers() & Qt::ShiftModifier;
    Q_EMIT clip_clicked(selected);
}

void ViewportOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = compat::event_pos(event);
    // While a handle is held, each move recomputes `working` from the press and the origin, not
    // from the previous move.
    if (handle != OverlayHandle::none) {
        apply_drag(pos);
        update();
        return;
    }
    // Diagonal cursors pair opposite corners: top_right and bottom_left take the "/" shape,
    // top_left and bottom_right the "\" shape.
    switch (hit_test(pos)) {
    case OverlayHandle::body:
        setCursor(Qt::SizeAllCursor);
        break;
    case OverlayHandle::top:
    case OverlayHandle::bottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case OverlayHandle::top_right:
    case OverlayHandle::bottom_left:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case OverlayHandle::left:
    case OverlayHandle::right:
        setCursor(Qt::SizeHorCursor);
        break;
    case OverlayHandle::top_left:
    case OverlayHandle::bottom_right:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case OverlayHandle::rotate:
        setCursor(Qt::CrossCursor);
        break;
    case OverlayHandle::none:
        setCursor(Qt::ArrowCursor);
        break;
    }
}

void ViewportOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // The handle is cleared on every release, so later moves only update the cursor.
    if (handle != OverlayHandle::none) {
        if (event->button() == Qt::LeftButton) {
            apply_drag(compat::event_pos(event));
            commit_drag();
        } else {
            // Another button ends the drag without applying it.
            working = drag_origin;
            update();
        }
    }
    handle = OverlayHandle::none;
}

void ViewportOverlay::apply_drag(QPoint p)
{
    if (!has_valid_selection())
        return;
    // The result depends only on the press-time state and the current point.
    OverlayDrag drag;
    drag.handle = handle;
    drag.press_pos = press_pos;
    drag.origin = drag_origin;
    drag.keep_aspect = keep_aspect;
    drag.src_w = src_w;
    drag.src_h = src_h;
    working = vesk::editor::apply_drag(drag, canvas_rect(), project->canvas_width(),
                                       project->canvas_height(), p);
}

void ViewportOverlay::commit_drag()
{
    // A drag that leaves the transform unchanged, such as a plain click, writes nothing to the
    // project.
    if (!has_valid_selection() || !drag_changes(working, drag_origin))
        return;
    // replace_clip takes a whole clip, so the stored clip is copied and only its transform
    // swapped.
    ProjectClip copy = project->clips[static_cast<std::size_t>(selected)];
    copy.transform = working;
    project->replace_clip(selected, std::move(copy), QStringLiteral("Drag transform"));
}

void ViewportOverlay::paintEvent(QPaintEvent*)
{
    // Without a valid selection nothing is painted, and the overlay stays fully transparent.
    if (!has_valid_selection())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect b = clip_box();

    QPen dashed(kAccent, 2, Qt::DashLine);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRect(b);

    p.setPen(QPen(Qt::white, 1));
    p.setBrush(kAccent);
    const int cx = b.center().x();
    const int cy = b.center().y();
    // Eight handles, the four corners and four edge midpoints, each drawn as a 10 x 10 square
    // centred on its point.
    const QPoint handles[] = {b.topLeft(),          b.topRight(),         b.bottomLeft(),
                              b.bottomRight(),      QPoint(cx, b.top()),  QPoint(cx, b.bottom()),
                              QPoint(b.left(), cy), QPoint(b.right(), cy)};
    for (const QPoint& h : handles)
        p.drawRect(QRect(h.x() - 5, h.y() - 5, 10, 10));

    // The knob is a white circle of radius 7 at knob_point, joined by a line to the top edge's
    // midpoint.
    const QPoint knob = knob_point(b);
    p.setPen(QPen(kAccent, 2));
    p.drawLine(QPoint(cx, b.top()), knob);
    p.setBrush(Qt::white);
    p.drawEllipse(knob, 7, 7);
}

} // namespace vesk::editor
