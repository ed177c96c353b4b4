#pragma once
// A transparent layer over the preview's video: for the selected clip it draws the clip's
// box on the letterboxed canvas with eight scale handles and a rotation knob, and lets
// the user move, scale and rotate it. A drag works on a copy of the clip's transform and
// reaches the model once, on release, as one "Drag transform" step.

#include "model/project.h"
#include "widgets/overlay_geometry.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace vesk::editor {

class ViewportOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit ViewportOverlay(QWidget* parent = nullptr);

    void set_project(Project* project);
    // -1 for none: the overlay then lets every mouse event through to the video.
    void set_selected_clip(int idx);

    int selected_clip() const { return selected; }
    // The transform being shown (during a drag, the dragged one).
    const ClipTransform& shown_transform() const { return working; }
    // The selected clip's box in overlay pixels.
    QRect clip_box() const;

Q_SIGNALS:
    // A press on the selected clip's box or handles gives its index, elsewhere -1.
    void clip_clicked(int idx);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void on_project_changed();
    // Loads working, src_w and src_h from the selected clip.
    void load_selected();
    void deselect();
    QRect canvas_rect() const;
    QRect clip_screen_rect(const QRect& canvas) const;
    OverlayHandle hit_test(QPoint p) const;
    void apply_drag(QPoint p);
    void commit_drag();
    bool has_valid_selection() const;

    QPointer<Project> project;
    int selected = -1;
    OverlayHandle handle = OverlayHandle::none;
    QPoint press_pos;
    ClipTransform drag_origin;
    ClipTransform working;
    bool keep_aspect = false;
    int src_w = 1920;
    int src_h = 1080;
    // Clip count at the last change seen: a different count makes `selected` stale.
    int known_clip_count = 0;
    QMetaObject::Connection project_connection;
};

} // namespace vesk::editor
