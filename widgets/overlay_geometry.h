#pragma once
// The transform overlay's arithmetic, free of widgets: the letterboxed canvas on screen,
// a clip's box on it, the rotation knob, what a point hits and how a drag changes a
// transform. Screen coordinates are the overlay's pixels; positions and sizes in a
// ClipTransform are canvas pixels and factors of the source size.

#include "model/project_clip.h"

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vesk::editor {

enum class OverlayHandle : int {
    none = 0,
    body = 1,
    top_left = 2,
    top = 3,
    top_right = 4,
    left = 5,
    right = 6,
    bottom_left = 7,
    bottom = 8,
    bottom_right = 9,
    rotate = 10,
};

// Distance above the box of the rotation knob, and the grab distances.
constexpr int kKnobDistance = 28;
constexpr int kKnobGrabRadius = 13;
constexpr int kHandleGrab = 12;
// Smallest scale a handle drag leaves.
constexpr double kMinOverlayScale = 0.05;

// The canvas of canvas_w x canvas_h letterboxed into an overlay of the given size; the
// whole overlay when any of the four is not positive.
QRect canvas_rect(QSize overlay, int canvas_w, int canvas_h);

// The clip's box on screen for the canvas drawn at `canvas` (not rotated: the rotation
// shows only in the picture). Scales below 0.01 count as 0.01. The canvas rectangle itself
// when the canvas size is not positive. Results are clamped so that huge stored values
// still give a valid rectangle.
QRect clip_screen_rect(const QRect& canvas, int canvas_w, int canvas_h, const ClipTransform& t,
                       int src_w, int src_h);

// (centre x of the box, box top - kKnobDistance).
QPoint knob_point(const QRect& box);

// The knob first (within 13 pixels), then the corners, the edge midpoints (each within
// 12 pixels on both axes), the body, else none.
OverlayHandle hit_test(const QRect& box, QPoint p);

// One drag from the press at press_pos with `origin` the transform at the press.
struct OverlayDrag
{
    OverlayHandle handle = OverlayHandle::none;
    QPoint press_pos;
    ClipTransform origin;
    bool keep_aspect = false; // Shift at the press: corner drags keep the proportions
    int src_w = 1920;
    int src_h = 1080;
};

// The transform with the pointer at p, computed from the press, not from the previous
// step. `origin` unchanged when the canvas rectangle has no area.
ClipTransform apply_drag(const OverlayDrag& drag, const QRect& canvas, int canvas_w, int canvas_h,
                         QPoint p);

// Whether the fields a drag changes (position, scale, rotation) differ.
bool drag_changes(const ClipTransform& a, const ClipTransform& b);

} // namespace vesk::editor
