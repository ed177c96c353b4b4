/*
 * Tests the overlay that draws the selected clip's box over the preview and turns mouse work into
 * clip transforms. The geometry is tested first on data rows with worked numbers: canvas_rect
 * letterboxes the canvas into the overlay, clip_screen_rect maps a ClipTransform onto that screen
 * rectangle, hit_test picks the handle under the pointer, and apply_drag turns a pointer move from
 * the press point into a new transform. The widget tests then bind ViewportOverlay to a Project
 * and check that clicks pass through while nothing is selected, that a finished drag adds one undo
 * entry, and that the box follows undo and edits made elsewhere.
 */
#include "widgets/overlay_geometry.h"
#include "widgets/viewport_overlay.h"

#include "tests/support/test_env.h"
#include "tests/widgets/widget_test_helpers.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>

#include <cmath>

using namespace vesk::editor;
using namespace vesk::test;

// QTest data columns can only hold types registered with the meta-type system.
Q_DECLARE_METATYPE(OverlayHandle)
Q_DECLARE_METATYPE(ClipTransform)

namespace {

// Opacity 0.7 and the single pos_x keyframe are set on every transform so drag tests can check
// that apply_drag carries both through unchanged.
ClipTransform transform(double pos_x, double pos_y, double sx, double sy, double rot = 0.0)
{
    ClipTransform t;
    t.pos_x = pos_x;
    t.pos_y = pos_y;
    t.scale_x = sx;
    t.scale_y = sy;
    t.rotation_deg = rot;
    t.opacity = 0.7;
    t.pos_x_keyframes = {{1.0, 5.0}};
    return t;
}

// Accent-coloured (#a371f7) pixels of the image along one horizontal line.
int accent_pixels_on_row(const QImage& image, int y, int x0, int x1)
{
    // The x range is clamped to the image, so a box partly off the overlay counts only visible
    // pixels; a pixel matches when it is mostly opaque and each channel lies within 39 of the
    // accent.
    int n = 0;
    for (int x = std::max(0, x0); x <= std::min(image.width() - 1, x1); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > 128 && std::abs(c.red() - 0xa3) < 40 && std::abs(c.green() - 0x71) < 40 &&
            std::abs(c.blue() - 0xf7) < 40)
            ++n;
    }
    return n;
}

} // namespace

class TestViewportOverlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void canvas_is_letterboxed_data()
    {
        QTest::addColumn<QSize>("overlay");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QRect>("rect");
        // 800/1920 is smaller than 600/1080, so width fills: height 1080*800/1920 = 450, centred
        // with (600 - 450) / 2 = 75 above.
        QTest::newRow("bars above and below")
            << QSize(800, 600) << QSize(1920, 1080) << QRect(0, 75, 800, 450);
        // Height limits here: width 1920*300/1080 = 533.3 rounds to 533, and (800 - 533) / 2 =
        // 133.5 gives x 133.
        QTest::newRow("bars left and right")
            << QSize(800, 300) << QSize(1920, 1080) << QRect(133, 0, 533, 300);
        QTest::newRow("exact fit") << QSize(960, 540) << QSize(1920, 1080) << QRect(0, 0, 960, 540);
        // Scale 361/1920 gives width 203.06, so 203, and x = (641 - 203) / 2 = 219.
        QTest::newRow("portrait canvas, odd size")
            << QSize(641, 361) << QSize(1080, 1920) << QRect(219, 0, 203, 361);
        // A zero canvas dimension returns the whole overlay; a zero overlay dimension keeps the
        // zero width rather than dividing by it.
        QTest::newRow("no canvas") << QSize(800, 600) << QSize(0, 1080) << QRect(0, 0, 800, 600);
        QTest::newRow("no overlay area")
            << QSize(0, 600) << QSize(1920, 1080) << QRect(0, 0, 0, 600);
    }
    void canvas_is_letterboxed()
    {
        QFETCH(QSize, overlay);
        QFETCH(QSize, canvas);
        QFETCH(QRect, rect);
        QCOMPARE(canvas_rect(overlay, canvas.width(), canvas.height()), rect);
    }

    void clip_boxes_on_screen_data()
    {
        QTest::addColumn<ClipTransform>("t");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QRect>("box");
        // Canvas 1920x1080 drawn at (0, 75, 800, 450): 1 screen px = 2.4 canvas px.
        QTest::newRow("full frame")
            << transform(0, 0, 1, 1) << QSize(1920, 1080) << QRect(0, 75, 800, 450);
        // The 960x540 canvas box is 400x225 on screen; centred at (400, 300), its top is 300 -
        // 112.5 = 187.5, rounded to 188.
        QTest::newRow("half size, centred")
            << transform(0, 0, 0.5, 0.5) << QSize(1920, 1080) << QRect(200, 188, 400, 225);
        // Position is the centre's offset from the canvas centre in canvas pixels with y down:
        // (240, -120) / 2.4 = (100, -50) on screen.
        QTest::newRow("moved right and up")
            << transform(240, -120, 0.5, 0.5) << QSize(1920, 1080) << QRect(300, 138, 400, 225);
        // Width 1278*1.5 = 1917 canvas px is 798.75 on screen, height 718*0.25 = 179.5 is 74.79;
        // both round up, and so do the left 0.625 and top 262.6.
        QTest::newRow("odd source, non-square scale")
            << transform(0, 0, 1.5, 0.25) << QSize(1278, 718) << QRect(1, 263, 799, 75);
        // Both 0 and the negative scale clamp to 0.01: 19.2 and 10.8 canvas px become 8 and 4.5
        // (rounded to 5) screen px around the centre (400, 300).
        QTest::newRow("scales below 0.01 count as 0.01")
            << transform(0, 0, 0, -3) << QSize(1920, 1080) << QRect(396, 298, 8, 5);
        // Infinite-looking inputs are clamped to plus or minus 2^28 so the rectangle never
        // overflows int.
        QTest::newRow("hostile values stay a valid rectangle")
            << transform(1e300, -1e300, 1e300, 1e300) << QSize(1920, 1080)
            << QRect(-(1 << 28), -(1 << 28), 1 << 28, 1 << 28);
    }
    void clip_boxes_on_screen()
    {
        QFETCH(ClipTransform, t);
        QFETCH(QSize, source);
        QFETCH(QRect, box);
        QCOMPARE(clip_screen_rect(QRect(0, 75, 800, 450), 1920, 1080, t, source.width(),
                                  source.height()),
                 box);
    }

    void hits_data()
    {
        QTest::addColumn<QRect>("box");
        QTest::addColumn<QPoint>("p");
        QTest::addColumn<OverlayHandle>("handle");
        // Box (100, 100, 201, 101): right() 300, bottom() 200, centre (200, 150), knob (200, 72).
        const QRect big(100, 100, 201, 101);
        // These rows fix the tolerances: a point 12 px off a corner on both axes still hits it, 13
        // px along one axis misses, and the knob reaches 13 px but not 14.
        QTest::newRow("knob") << big << QPoint(200, 72) << OverlayHandle::rotate;
        QTest::newRow("13 px from the knob") << big << QPoint(205, 84) << OverlayHandle::rotate;
        QTest::newRow("14 px from the knob") << big << QPoint(200, 86) << OverlayHandle::none;
        QTest::newRow("top left") << big << QPoint(88, 88) << OverlayHandle::top_left;
        QTest::newRow("13 px off a corner") << big << QPoint(87, 100) << OverlayHandle::none;
        QTest::newRow("top right") << big << QPoint(312, 95) << OverlayHandle::top_right;
        QTest::newRow("bottom left") << big << QPoint(100, 212) << OverlayHandle::bottom_left;
        QTest::newRow("bottom right") << big << QPoint(300, 200) << OverlayHandle::bottom_right;
        // Edge zones reach both inside and outside the box, as the left row 5 px outside shows.
        QTest::newRow("top") << big << QPoint(210, 110) << OverlayHandle::top;
        QTest::newRow("bottom") << big << QPoint(190, 195) << OverlayHandle::bottom;
        QTest::newRow("left") << big << QPoint(95, 160) << OverlayHandle::left;
        QTest::newRow("right") << big << QPoint(310, 140) << OverlayHandle::right;
        QTest::newRow("body") << big << QPoint(150, 130) << OverlayHandle::body;
        QTest::newRow("outside") << big << QPoint(400, 150) << OverlayHandle::none;
        // A small box: corners win over edge midpoints, the knob over everything.
        const QRect small(100, 100, 20, 20);
        // The top-edge midpoint (109, 100) is nearer than the corner, yet the corner wins, so
        // corners are tested before edges.
        QTest::newRow("small box corner before edge")
            << small << QPoint(108, 102) << OverlayHandle::top_left;
        // The small box's knob sits at (109, 72), 12 px above this point.
        QTest::newRow("small box knob") << small << QPoint(109, 84) << OverlayHandle::rotate;
    }
    void hits()
    {
        QFETCH(QRect, box);
        QFETCH(QPoint, p);
        QFETCH(OverlayHandle, handle);
        // The knob is always 28 px above the top edge at the box's horizontal centre, checked on
        // every row.
        QCOMPARE(knob_point(box), QPoint(box.center().x(), box.top() - 28));
        QCOMPARE(hit_test(box, p), handle);
    }

    void drags_data()
    {
        QTest::addColumn<OverlayHandle>("handle");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<ClipTransform>("expected");
        // Canvas 1920x1080 shown at half size (960x540): 1 screen px = 2 canvas px. The
        // clip starts at pos (10, 20), scale (0.5, 0.5), rotation 33.
        const QSize hd(1920, 1080);
        // A body drag of (30, -10) screen px moves the position by twice that in canvas px: (10 +
        // 60, 20 - 20).
        QTest::newRow("body") << OverlayHandle::body << false << hd << QPoint(30, -10)
                              << transform(70, 0, 0.5, 0.5, 33);
        // Edge drags change only scale, not position, and ignore the 33 degree rotation: 100
        // screen px is 200 canvas px, divided by the 1920 source width.
        QTest::newRow("right edge 100 px") << OverlayHandle::right << false << hd << QPoint(100, 0)
                                           << transform(10, 20, 0.5 + 200.0 / 1920, 0.5, 33);
        // Left edge moved right 96 px (192 canvas px) shrinks by 192/1920 = 0.1; the vertical 50
        // px is ignored.
        QTest::newRow("left edge") << OverlayHandle::left << false << hd << QPoint(96, 50)
                                   << transform(10, 20, 0.4, 0.5, 33);
        // Dragging the top up 54 px adds 108/1080 = 0.1 to the height scale.
        QTest::newRow("top edge") << OverlayHandle::top << false << hd << QPoint(7, -54)
                                  << transform(10, 20, 0.5, 0.6, 33);
        // The bottom moved up 1800 canvas px would give 0.5 - 1.67; the scale stops at 0.05
        // instead.
        QTest::newRow("bottom edge past the top stops at 0.05")
            << OverlayHandle::bottom << false << hd << QPoint(0, -900)
            << transform(10, 20, 0.5, 0.05, 33);
        // Each corner moves its two edges, so the same (96, 54) grows or shrinks width and height
        // depending on which side the corner lies.
        QTest::newRow("top left corner") << OverlayHandle::top_left << false << hd
                                         << QPoint(-96, 54) << transform(10, 20, 0.6, 0.4, 33);
        QTest::newRow("bottom right corner") << OverlayHandle::bottom_right << false << hd
                                             << QPoint(96, 54) << transform(10, 20, 0.6, 0.6, 33);
        QTest::newRow("top right corner") << OverlayHandle::top_right << false << hd
                                          << QPoint(96, 54) << transform(10, 20, 0.6, 0.4, 33);
        QTest::newRow("bottom left corner") << OverlayHandle::bottom_left << false << hd
                                            << QPoint(96, 54) << transform(10, 20, 0.4, 0.6, 33);
        // Width doubles (+0.5 = 480 screen px), height grows by half (+0.25 = 135 px).
        QTest::newRow("shift corner: the ratio farther from 1 wins")
            << OverlayHandle::bottom_right << true << hd << QPoint(480, 135)
            << transform(10, 20, 1.0, 1.0, 33);
        // Width ratio 0.6/0.5 = 1.2 and height ratio 0.4/0.5 = 0.8 are both 0.2 from 1, so the
        // vertical 0.8 is applied to both scales.
        QTest::newRow("shift corner: ties go to the vertical ratio")
            << OverlayHandle::bottom_right << true << hd << QPoint(96, -54)
            << transform(10, 20, 0.4, 0.4, 33);
        // Keep-aspect only applies to corners: the right edge takes its 0.1 width change and the
        // vertical move is dropped.
        QTest::newRow("shift on an edge keeps nothing")
            << OverlayHandle::right << true << hd << QPoint(96, 200)
            << transform(10, 20, 0.6, 0.5, 33);
        // One screen px is 2 canvas px, divided by a source width of 1, so the scale jumps by 2 to
        // 2.5.
        QTest::newRow("source width 1 divides by 1")
            << OverlayHandle::right << false << QSize(1, 1) << QPoint(1, 1)
            << transform(10, 20, 2.5, 0.5, 33);
        // A zero source width is treated as 1 rather than dividing by zero; the left edge moved
        // left 1 px grows by the same 2.
        QTest::newRow("source width 0 divides by 1")
            << OverlayHandle::left << false << QSize(0, 0) << QPoint(-1, 0)
            << transform(10, 20, 2.5, 0.5, 33);
        QTest::newRow("none changes nothing") << OverlayHandle::none << false << hd
                                              << QPoint(50, 50) << transform(10, 20, 0.5, 0.5, 33);
    }
    void drags()
    {
        QFETCH(OverlayHandle, handle);
        QFETCH(bool, shift);
        QFETCH(QSize, source);
        QFETCH(QPoint, move);
        QFETCH(ClipTransform, expected);
        OverlayDrag drag;
        drag.handle = handle;
        // The press point is arbitrary because apply_drag uses only the offset from it to the
        // current pointer position.
        drag.press_pos = QPoint(500, 300);
        drag.origin = transform(10, 20, 0.5, 0.5, 33);
        drag.keep_aspect = shift;
        drag.src_w = source.width();
        drag.src_h = source.height();
        // The canvas offset (20, 30) must not shift the result, since only the difference between
        // the two pointer positions matters.
        const QRect canvas(20, 30, 960, 540);
        const ClipTransform got = apply_drag(drag, canvas, 1920, 1080, drag.press_pos + move);
        QCOMPARE(got.pos_x, expected.pos_x);
        QCOMPARE(got.pos_y, expected.pos_y);
        QCOMPARE(got.scale_x, expected.scale_x);
        QCOMPARE(got.scale_y, expected.scale_y);
        QCOMPARE(got.rotation_deg, expected.rotation_deg);
        QCOMPARE(got.opacity, 0.7); // carried along
        QCOMPARE(got.pos_x_keyframes, expected.pos_x_keyframes);
    }

    // The rotation is the pointer's direction from the box centre, 0 straight above.
    void knob_points_the_rotation()
    {
        OverlayDrag drag;
        drag.handle = OverlayHandle::rotate;
        drag.origin = transform(0, 0, 0.5, 0.5, 77);
        const QRect canvas(0, 0, 960, 540);
        const QRect box = clip_screen_rect(canvas, 1920, 1080, drag.origin, 1920, 1080);
        const QPoint c = box.center();
        const struct
        {
            QPoint at;
            double degrees;
        } cases[] = {{c + QPoint(0, -100), 0.0},      {c + QPoint(100, 0), 90.0},
                     {c + QPoint(0, 100), 180.0},     {c + QPoint(-100, 0), -90.0},
                     {c + QPoint(-100, 100), -135.0}, {c + QPoint(100, -100), 45.0}};
        for (const auto& k : cases) {
            // The result is the pointer's absolute direction, so the starting rotation of 77 plays
            // no part even with no movement.
            drag.press_pos = k.at; // a click without moving
            const double got = apply_drag(drag, canvas, 1920, 1080, k.at).rotation_deg;
            // Straight below lies on the wrap-around: either sign is the same direction.
            QCOMPARE(k.degrees == 180.0 ? std::abs(got) : got, k.degrees);
        }
    }

    // With nothing selected a click lands on the video widget under the overlay.
    void nothing_selected_lets_clicks_through()
    {
        // Counts presses that reach the widget beneath the overlay.
        struct Video : QWidget
        {
            int presses = 0;
            void mousePressEvent(QMouseEvent*) override { ++presses; }
        } video;
        video.resize(640, 360);
        Project project;
        ProjectClip clip;
        clip.transform = transform(0, 0, 0.5, 0.5);
        project.clips.push_back(clip);
        // The overlay is a child of the video widget, which deletes it.
        auto* overlay = new ViewportOverlay(&video);
        overlay->resize(video.size());
        overlay->set_project(&project);
        QSignalSpy clicks(overlay, &ViewportOverlay::clip_clicked);
        video.show();
        QVERIFY(QTest::qWaitForWindowExposed(&video));
        const QPoint centre(320, 180);

        // With no selection the overlay ignores the mouse, so the press at the clip's centre
        // reaches the video widget and clip_clicked stays silent.
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::mouseClick(video.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(video.presses, 1);
        QCOMPARE(clicks.count(), 0);

        // A selection makes the overlay take the mouse: this click hits the body, emits
        // clip_clicked(0) and no longer reaches the video.
        overlay->set_selected_clip(0);
        QTest::mouseClick(video.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(video.presses, 1);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.at(0).at(0).toInt(), 0);

        // Clearing the selection makes the overlay transparent to the mouse again.
        overlay->set_selected_clip(-1);
        QTest::mouseClick(video.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(video.presses, 2);
        QCOMPARE(clicks.count(), 1);
    }

    void press_outside_deselects()
    {
        Project project;
        ProjectClip clip;
        clip.transform = transform(0, 0, 0.5, 0.5);
        project.clips.push_back(clip);
        ViewportOverlay overlay;
        overlay.resize(960, 540);
        overlay.set_project(&project);
        overlay.set_selected_clip(0);
        QSignalSpy clicks(&overlay, &ViewportOverlay::clip_clicked);
        // A press and release on the body without moving emits the clip index but pushes no undo
        // command.
        press(&overlay, QPoint(480, 270)); // the body
        release(&overlay, QPoint(480, 270));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.at(0).at(0).toInt(), 0);
        QCOMPARE(project.undo_stack.count(), 0); // a click changes nothing
        // A press outside every handle emits -1, clears the selection and lets later clicks
        // through.
        press(&overlay, QPoint(20, 20));
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(clicks.at(1).at(0).toInt(), -1);
        QCOMPARE(overlay.selected_clip(), -1);
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // One drag, one "Drag transform"; the box follows undo; other buttons cancel.
    void drag_commits_once_and_follows_the_model()
    {
        Project project;
        ProjectClip clip;
        clip.src_w = 1278; // odd source size
        clip.src_h = 718;
        clip.transform = transform(0, 0, 0.5, 0.5);
        project.clips.push_back(clip);
        ViewportOverlay overlay;
        // The 960x540 overlay shows the 1920x1080 canvas at half size, so screen moves double in
        // canvas px.
        overlay.resize(960, 540); // canvas shown at half size
        overlay.set_project(&project);
        overlay.set_selected_clip(0);
        const QByteArray before = snapshot(project);
        const QRect start_box = overlay.clip_box();

        press(&overlay, start_box.center());
        // The five intermediate moves must not push commands; only the release commits, giving
        // exactly one undo entry.
        for (int i = 1; i <= 5; ++i)
            drag_to(&overlay, start_box.center() + QPoint(20 * i, 10 * i));
        release(&overlay, start_box.center() + QPoint(100, 50));
        QCOMPARE(project.undo_stack.count(), 1);
        QCOMPARE(project.undo_stack.undoText(), QStringLiteral("Drag transform"));
        // The release offset (100, 50) screen px becomes (200, 100) canvas px, and the box moves
        // by exactly the screen offset.
        QCOMPARE(project.clips[0].transform.pos_x, 200.0);
        QCOMPARE(project.clips[0].transform.pos_y, 100.0);
        QCOMPARE(overlay.clip_box(), start_box.translated(100, 50));

        // Undo: the box goes back with the model, drawn where it was.
        project.undo_stack.undo();
        // Undo restores the whole project, and the overlay redraws from the model rather than
        // keeping the dragged box.
        QCOMPARE(snapshot(project), before);
        QCOMPARE(overlay.clip_box(), start_box);
        const QImage shot = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int left = start_box.left() + 12;
        const int right = start_box.right() - 12;
        // More than a third of the old top edge, 12 px in from each end, must be accent-coloured.
        QVERIFY(accent_pixels_on_row(shot, start_box.top(), left, right) > (right - left) / 3);
        const QRect moved = start_box.translated(100, 50);
        // The moved box's bottom edge, up to just inside the old box's right edge.
        QCOMPARE(
            accent_pixels_on_row(shot, moved.bottom(), moved.left() + 12, start_box.right() - 4),
            0);

        // A drag released with another button is dropped.
        press(&overlay, start_box.center());
        drag_to(&overlay, start_box.center() + QPoint(60, 0));
        // During a drag the overlay shows a transform that is not yet in the model.
        QVERIFY(overlay.shown_transform().pos_x != 0.0);
        release(&overlay, start_box.center() + QPoint(60, 0), Qt::RightButton);
        // Releasing with the right button discards the dragged transform, and the undo index stays
        // at 0 after the earlier undo.
        QCOMPARE(overlay.shown_transform().pos_x, 0.0);
        QCOMPARE(project.undo_stack.index(), 0);

        // An edit made elsewhere shows at once when no drag runs.
        ProjectClip edited = project.clips[0];
        edited.transform.scale_x = 0.25;
        edited.src_w = 0; // now sized with the canvas width
        project.replace_clip(0, edited, QStringLiteral("Edit Scale"));
        // Width 1920 * 0.25 = 480 canvas px, shown at half size, is 240.
        QCOMPARE(overlay.clip_box().width(), 240);
    }

    void clip_count_change_drops_the_selection()
    {
        Project project;
        project.clips = {ProjectClip(), ProjectClip()};
        ViewportOverlay overlay;
        overlay.resize(640, 360);
        overlay.set_project(&project);
        overlay.set_selected_clip(1);
        // Removing clip 0 changes the clip count, so selection index 1 is cleared instead of
        // pointing at a shifted clip.
        project.remove_clip(0, QStringLiteral("Remove Clip"));
        QCOMPARE(overlay.selected_clip(), -1);
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        // Painting after the removal still yields an image.
        QVERIFY(overlay.grab().toImage().isNull() == false);
    }
};

VESK_TEST_GUI_MAIN(TestViewportOverlay)
#include "test_viewport_overlay.moc"
