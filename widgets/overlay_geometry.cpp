/*
 * Converts between overlay pixels and a clip's transform: the canvas is letterboxed into the
 * overlay, the clip's unrotated box is placed on it, a point is matched to a handle, and pointer
 * motion since the press becomes a new transform. The functions share no state, and callers pass
 * the same canvas rectangle and size to each. A drag is always computed from the transform at the
 * press, so rounding never builds up over mouse steps.
 */
#include "widgets/overlay_geometry.h"

#include <algorithm>
#include <cmath>

namespace vesk::editor {

namespace {

// 2^28 keeps a rounded value inside int with room to add two of them, as a left plus a width.
constexpr double kMaxScreen = 1 << 28;

// The nearest integer to v (halves away from zero), clamped; NaN gives 0.
int screen_int(double v)
{
    // NaN passes clamp unchanged and lround's result for it is unspecified, so it is mapped to 0
    // first.
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::lround(std::clamp(v, -kMaxScreen, kMaxScreen)));
}

bool is_corner(OverlayHandle h)
{
    return h == OverlayHandle::top_left || h == OverlayHandle::top_right ||
           h == OverlayHandle::bottom_left || h == OverlayHandle::bottom_right;
}

} // namespace

QRect canvas_rect(QSize overlay, int canvas_w, int canvas_h)
{
    const int W = overlay.width();
    const int H = overlay.height();
    if (W <= 0 || H <= 0 || canvas_w <= 0 || canvas_h <= 0)
        return QRect(QPoint(0, 0), overlay);
    // The smaller ratio fits the whole canvas: overlay 800x600 and canvas 1920x1080 give s 0.4167,
    // a size of 800x450 and a position of (0, 75).
    const double s = std::min(static_cast<double>(W) / canvas_w, static_cast<double>(H) / canvas_h);
    const int w = screen_int(s * canvas_w);
    const int h = screen_int(s * canvas_h);
    return QRect((W - w) / 2, (H - h) / 2, w, h);
}

QRect clip_screen_rect(const QRect& canvas, int canvas_w, int canvas_h, const ClipTransform& t,
                       int src_w, int src_h)
{
    if (canvas_w <= 0 || canvas_h <= 0)
        return canvas;
    const double cw = canvas_w;
    const double ch = canvas_h;
    const double CW = canvas.width();
    const double CH = canvas.height();
    const double ew = std::max(t.scale_x, 0.01) * src_w;
    const double eh = std::max(t.scale_y, 0.01) * src_h;
    // pos is the clip centre's offset from the canvas centre in canvas pixels. For example, a 1920
    // canvas drawn 800 wide at x 0, with pos_x 0, scale 0.5 and source 1920, gives ew 960, a
    // canvas left of 480 and a screen left of 200.
    const int left = screen_int(canvas.x() + std::round((cw / 2 + t.pos_x - ew / 2) * CW / cw));
    const int top = screen_int(canvas.y() + std::round((ch / 2 + t.pos_y - eh / 2) * CH / ch));
    const int width = screen_int(CW / cw * ew);
    const int height = screen_int(CH / ch * eh);
    return QRect(left, top, width, height);
}

QPoint knob_point(const QRect& box)
{
    return QPoint(box.center().x(), box.top() - kKnobDistance);
}

OverlayHandle hit_test(const QRect& b, QPoint p)
{
    const QPoint knob = knob_point(b);
    // 64-bit differences keep the squared distance from overflowing for far-off points.
    const long long kx = static_cast<long long>(p.x()) - knob.x();
    const long long ky = static_cast<long long>(p.y()) - knob.y();
    if (kx * kx + ky * ky <= kKnobGrabRadius * kKnobGrabRadius)
        return OverlayHandle::rotate;

    const int cx = b.center().x();
    const int cy = b.center().y();
    const struct
    {
        OverlayHandle handle;
        int x;
        int y;
    } handles[] = {
        {OverlayHandle::top_left, b.left(), b.top()},
        {OverlayHandle::top_right, b.right(), b.top()},
        {OverlayHandle::bottom_left, b.left(), b.bottom()},
        {OverlayHandle::bottom_right, b.right(), b.bottom()},
        {OverlayHandle::top, cx, b.top()},
        {OverlayHandle::bottom, cx, b.bottom()},
        {OverlayHandle::left, b.left(), cy},
        {OverlayHandle::right, b.right(), cy},
    };
    // Corners come before edge midpoints, so on a box too small to separate them the corner wins.
    for (const auto& h : handles) {
        if (std::abs(static_cast<long long>(p.x()) - h.x) <= kHandleGrab &&
            std::abs(static_cast<long long>(p.y()) - h.y) <= kHandleGrab)
            return h.handle;
    }
    return b.contains(p) ? OverlayHandle::body : OverlayHandle::none;
}

ClipTransform apply_drag(const OverlayDrag& drag, const QRect& canvas, int canvas_w, int canvas_h,
                         QPoint p)
{
    ClipTransform w = drag.origin;
    if (canvas.width() <= 0 || canvas.height() <= 0 || canvas_w <= 0 || canvas_h <= 0)
        return w;
    const ClipTransform& o = drag.origin;
    // Screen motion is turned into canvas pixels: with 1920 canvas pixels drawn 800 wide, 10
    // screen pixels give dx 24.
    const double dx = static_cast<double>(canvas_w) / canvas.width() * (p.x() - drag.press_pos.x());
    const double dy =
        static_cast<double>(canvas_h) / canvas.height() * (p.y() - drag.press_pos.y());
    // A move of one source width changes the scale by 1, so src_w 1920 and dx 192 add 0.1. Sizes
    // below 2 count as 1.
    const double sw = drag.src_w >= 2 ? drag.src_w : 1;
    const double sh = drag.src_h >= 2 ? drag.src_h : 1;

    const auto at_least = [](double v) { return std::max(kMinOverlayScale, v); };
    switch (drag.handle) {
    case OverlayHandle::none:
        return w;
    case OverlayHandle::rotate: {
        const QRect box = clip_screen_rect(canvas, canvas_w, canvas_h, o, drag.src_w, drag.src_h);
        const QPoint c = box.center();
        // Screen y grows downward, so atan2 gives -90 for a pointer straight above the centre;
        // adding 90 makes that 0 and straight right 90.
        double angle =
            std::atan2(static_cast<double>(p.y()) - c.y(), static_cast<double>(p.x()) - c.x()) *
                180.0 / 3.14159265358979 +
            90.0;
        // Brings the result back into [-180, 180]: straight left, 270, becomes -90.
        while (angle > 180.0)
            angle -= 360.0;
        while (angle < -180.0)
            angle += 360.0;
        w.rotation_deg = angle;
        return w;
    }
    case OverlayHandle::body:
        w.pos_x = o.pos_x + dx;
        w.pos_y = o.pos_y + dy;
        return w;
    case OverlayHandle::top_left:
        // Top and left handles grow the box when moved up or left, hence the minus.
        w.scale_x = at_least(o.scale_x - dx / sw);
        w.scale_y = at_least(o.scale_y - dy / sh);
        break;
    case OverlayHandle::top:
        w.scale_y = at_least(o.scale_y - dy / sh);
        break;
    case OverlayHandle::top_right:
        w.scale_x = at_least(o.scale_x + dx / sw);
        w.scale_y = at_least(o.scale_y - dy / sh);
        break;
    case OverlayHandle::left:
        w.scale_x = at_least(o.scale_x - dx / sw);
        break;
    case OverlayHandle::right:
        w.scale_x = at_least(o.scale_x + dx / sw);
        break;
    case OverlayHandle::bottom_left:
        w.scale_x = at_least(o.scale_x - dx / sw);
        w.scale_y = at_least(o.scale_y + dy / sh);
        break;
    case OverlayHandle::bottom:
        w.scale_y = at_least(o.scale_y + dy / sh);
        break;
    case OverlayHandle::bottom_right:
        w.scale_x = at_least(o.scale_x + dx / sw);
        w.scale_y = at_least(o.scale_y + dy / sh);
        break;
    }

    if (drag.keep_aspect && is_corner(drag.handle)) {
        // Whichever axis changed more by ratio sets both. Origin 1.0 by 1.0 dragged to 1.2 by 1.05
        // gives r 1.2 and a result of 1.2 by 1.2. A near-zero origin scale counts as no change on
        // that axis.
        const double rx = o.scale_x <= 1e-9 ? 1.0 : w.scale_x / o.scale_x;
        const double ry = o.scale_y <= 1e-9 ? 1.0 : w.scale_y / o.scale_y;
        const double r = std::abs(rx - 1.0) > std::abs(ry - 1.0) ? rx : ry;
        w.scale_y = at_least(o.scale_y * r);
        w.scale_x = at_least(o.scale_x * r);
    }
    return w;
}

bool drag_changes(const ClipTransform& a, const ClipTransform& b)
{
    // Exact comparison, so any difference, however small, counts.
    return a.pos_x != b.pos_x || a.pos_y != b.pos_y || a.scale_x != b.scale_x ||
           a.scale_y != b.scale_y || a.rotation_deg != b.rotation_deg;
}

} // namespace vesk::editor
