// The editor window as a person sees it, on a real X server: the clip opened, the picture
// drawn, the transform box over it and dragged with real X input, and every connection
// from the menus, transport bar and timeline reaching its handler.
#include "media/preview/frame_grid.h"
#include "media/preview/mpv_player.h"
#include "model/paths.h"
#include "model/project.h"
#include "sharing/auth_store.h"
#include "tests/media/preview_fixtures.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/inspector_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "widgets/viewport_overlay.h"
#include "window/clip_editor_window.h"

#include <QDir>
#include <QDockWidget>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// Where a seek to `t` lands in the 29.97 fps test clips: the start of the frame that
// holds `t`, the frame the render shows there.
double shown_at(double t)
{
    return frame_start(t, 30000.0 / 1001.0);
}

Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

MpvPlayer* player_of(ClipEditorWindow& w)
{
    return w.findChild<MpvPlayer*>();
}

QDockWidget* dock(ClipEditorWindow& w, const char* name)
{
    return w.findChild<QDockWidget*>(QString::fromLatin1(name));
}

// Non-black pixels in `rect` of `image`, sampled every fourth pixel.
int lit_pixels(const QImage& image, const QRect& rect)
{
    int lit = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 4) {
        for (int x = rect.left(); x <= rect.right(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > 60)
                ++lit;
        }
    }
    return lit;
}

int differing_pixels(const QImage& a, const QImage& b, const QRect& rect)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                ++n;
        }
    }
    return n;
}

// What the X server shows of the window (QWidget::grab leaves an OpenGL surface black).
QImage screen_shot(QWidget& w)
{
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// What the X server shows once the window has settled: two shots in a row alike.
QImage settled_shot(QWidget& w)
{
    QImage last = screen_shot(w);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        QTest::qWait(50);
        const QImage next = screen_shot(w);
        if (next == last)
            return next;
        last = next;
    }
    return last;
}

// Makes `change` and waits until `widget` has painted since, as a person waits to see
// the change on screen.
void change_and_wait_for_paint(QWidget* widget, const std::function<void()>& change)
{
    struct PaintWatch : QObject
    {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } watch;
    widget->installEventFilter(&watch);
    change();
    QElapsedTimer waited;
    waited.start();
    while (!watch.painted && waited.elapsed() < 30000)
        QTest::qWait(10);
    widget->removeEventFilter(&watch);
    if (!watch.painted)
        qWarning("%s was not painted after the change", widget->metaObject()->className());
}

// Real pointer input through the XTest extension, in screen coordinates.
struct RealPointer
{
    Display* display = XOpenDisplay(nullptr);
    ~RealPointer()
    {
        if (display)
            XCloseDisplay(display);
    }
    void move(QPoint p)
    {
        XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
};

} // namespace

class TestEditorWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip; // 1280x720 at 29.97 fps, 4 s, with a space and Cyrillic letters in its name
    QString clip_b; // 1280x720 at 29.97 fps, 2 s
    std::unique_ptr<ClipEditorWindow> window;

    ClipEditorWindow& open_window()
    {
        window = std::make_unique<ClipEditorWindow>(to_path(clip), nullptr);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window was not exposed");
        return *window;
    }

    void select(ClipEditorWindow& w, std::set<int> indices)
    {
        auto* timeline = w.findChild<TimelineWidget*>();
        timeline->selection = indices;
        Q_EMIT timeline->clip_selected(indices.empty() ? -1 : *indices.begin());
    }

    // A click on the ruler at timeline time `t` while paused; waits until the playhead
    // shows the frame that holds it.
    void ruler_seek(ClipEditorWindow& w, double t)
    {
        MpvPlayer* p = player_of(w);
        QTRY_VERIFY_WITH_TIMEOUT(p->duration() > 0.0, 20000);
        p->pause();
        auto* timeline = w.findChild<TimelineWidget*>();
        Q_EMIT timeline->seek_requested(t);
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(timeline->playhead_time() - shown_at(t)) < 0.002,
                                  qPrintable(QStringLiteral("the playhead is at %1, not %2")
                                                 .arg(timeline->playhead_time())
                                                 .arg(shown_at(t))),
                                  30000);
    }

    // Seeks the paused preview and waits until the player reports the position.
    void seek_player(ClipEditorWindow& w, double t)
    {
        MpvPlayer* p = player_of(w);
        // A seek before the file is loaded is lost to the load.
        QTRY_VERIFY_WITH_TIMEOUT(p->duration() > 0.0, 20000);
        p->pause();
        p->seek(t, true);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(p->time_pos() - t) < 0.05, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("клип один.mp4"));
        QVERIFY(make_test_clip(clip, 4.0, 1280, 720, 30000.0 / 1001.0, 30, 1));
        clip_b = tmp.filePath(QStringLiteral("second.mp4"));
        QVERIFY(make_test_clip(clip_b, 2.0, 1280, 720, 30000.0 / 1001.0, 30, 1));
    }

    void cleanup() { window.reset(); }

    void opens_the_clip_and_shows_the_picture_with_its_box()
    {
        ClipEditorWindow& w = open_window();
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips - клип один.mp4"));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        QCOMPARE(status_text(w),
                 QStringLiteral("Imported клип один.mp4 (4.00 s, 1280x720 @ 29.97fps)"));
        QCOMPARE(status_colour(w), QStringLiteral("green"));
        Project* p = project_of(w);
        QCOMPARE(p->canvas_w, 1280);
        QCOMPARE(p->canvas_h, 720);
        QVERIFY(std::abs(p->canvas_fps - 29.97) < 0.01);
        QCOMPARE(p->clip_count(), 1);
        QCOMPARE(QString::fromStdString(p->clips[0].label), QStringLiteral("клип один"));
        QVERIFY(dock(w, "inspectorDock")->isVisible());
        QVERIFY(dock(w, "projectBinDock")->isVisible());
        QVERIFY(!dock(w, "audioMixerDock")->isVisible());
        QVERIFY(find_action(w, "Inspector")->isChecked());
        QVERIFY(find_action(w, "Project Bin")->isChecked());
        QVERIFY(!find_action(w, "Audio Mixer")->isChecked());

        // The preview draws the first frame; the clip's box is drawn over it.
        auto* overlay = w.findChild<ViewportOverlay*>();
        QWidget* video = overlay->parentWidget();
        const QRect area(video->mapTo(&w, QPoint(0, 0)), video->size());
        // The screen is watched for each change: on a busy machine it can sit still for a
        // second while the window has moved on, so a still screen is no proof of a shown one.
        QTRY_VERIFY_WITH_TIMEOUT(lit_pixels(screen_shot(w), area) > 500, 20000);
        const QImage plain = settled_shot(w);
        select(w, {0});
        QImage with_box;
        QTRY_VERIFY2_WITH_TIMEOUT(differing_pixels(plain, with_box = screen_shot(w), area) > 200,
                                  "the overlay's box does not show over the picture", 20000);
        with_box = settled_shot(w);
        select(w, {});
        QTRY_VERIFY2_WITH_TIMEOUT(differing_pixels(with_box, screen_shot(w), area) > 200,
                                  "the overlay's box stays after the clip is deselected", 20000);
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        const QString png = QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/editor_window.png");
        QVERIFY(with_box.save(png));
        qInfo("window screenshot: %s", qPrintable(png));
    }

    // ffprobe, starved by a busy machine, outlives its limit once for each probe of the
    // source: the window's and the preview's. The window says that it still reads the
    // source, then imports it with its real length; the preview never shows the phone
    // recording on its side; nothing says the file cannot be read.
    void a_probe_out_of_time_is_tried_again()
    {
        const QString phone = tmp.filePath(QStringLiteral("phone upright.mp4"));
        QVERIFY(make_rotated_clip(phone, 90, 2.0, 322, 242));
        SlowOnceFfprobe slow(tmp.filePath(QStringLiteral("slow ffprobe")),
                             QStringLiteral("format=duration"));
        QVERIFY(slow.ok());
        window = std::make_unique<ClipEditorWindow>(to_path(phone), nullptr);
        ClipEditorWindow& w = *window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* video = w.findChild<ViewportOverlay*>()->parentWidget();
        const QRect area(video->mapTo(&w, QPoint(0, 0)), video->size());

        QStringList said; // each text the status line showed, in turn
        int sideways = 0; // looks at the screen that found the picture on its side
        QImage shot;
        QElapsedTimer since_look;
        const ProgressWait waited = wait_for_progress(
            [&] {
                const QString text = status_text(w);
                if (said.isEmpty() || said.last() != text)
                    said << text;
                if (since_look.isValid() && since_look.elapsed() < 200)
                    return false;
                since_look.start();
                shot = screen_shot(w);
                const int orientation = phone_orientation(shot, area);
                sideways += orientation < 0;
                return text.startsWith(QStringLiteral("Imported ")) && orientation > 0;
            },
            status_progress(w));
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        const QString png = QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/slow_probe.png");
        QVERIFY(shot.save(png));
        qInfo("window screenshot: %s", qPrintable(png));
        QVERIFY2(waited, qPrintable(waited.why + QStringLiteral("; said: ") + said.join(" | ")));
        QCOMPARE(slow.hung(), 2);
        QVERIFY2(said.contains(QStringLiteral("Still reading phone upright.mp4...")),
                 qPrintable(said.join(" | ")));
        QCOMPARE(status_text(w),
                 QStringLiteral("Imported phone upright.mp4 (2.00 s, 242x322 @ 30.00fps)"));
        QVERIFY2(!said.join(" | ").contains(QStringLiteral("Cannot read")),
                 qPrintable(said.join(" | ")));
        QCOMPARE(project_of(w)->clip_count(), 1);
        QCOMPARE(sideways, 0);
    }

    void dragging_the_box_with_real_x_input_moves_the_clip()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        auto* overlay = w.findChild<ViewportOverlay*>();
        change_and_wait_for_paint(overlay, [&] { select(w, {0}); });
        RealPointer x;
        QVERIFY(x.display);
        const QPoint centre = overlay->mapToGlobal(overlay->rect().center());
        x.move(centre);
        x.button(true);
        for (int i = 1; i <= 10; ++i)
            x.move(centre + QPoint(8 * i, 4 * i));
        x.button(false);
        Project* p = project_of(w);
        QTRY_VERIFY_WITH_TIMEOUT(p->clips[0].transform.pos_x > 50.0, 30000);
        QVERIFY(p->clips[0].transform.pos_y > 20.0);
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Drag transform"));
    }

    void playback_seeks_and_steps()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        MpvPlayer* p = player_of(w);
        QTRY_VERIFY_WITH_TIMEOUT(p->duration() > 0.0, 20000);
        auto* play = w.findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        QVERIFY(play);
        QVERIFY(p->is_paused());
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!p->is_paused(), 30000);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(p->is_paused(), 30000);

        auto* timeline = w.findChild<TimelineWidget*>();
        // Each step is pressed once the frame before it is shown, as a person would; a
        // lost step leaves the position where it was and fails its wait.
        const double frame = 1001.0 / 30000.0;
        Q_EMIT timeline->seek_requested(2.0);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(p->time_pos() - shown_at(2.0)) < 0.002, 30000);
        auto* transport = w.findChild<TransportBar*>();
        Q_EMIT transport->frame_forward();
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(p->time_pos() - shown_at(2.0) - frame) < 0.002,
                                 30000);
        Q_EMIT transport->frame_back();
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(p->time_pos() - shown_at(2.0)) < 0.002, 30000);
        // A ruler click followed at once by Next or Previous frame: every step lands,
        // on the frame next to the one the click shows.
        std::mt19937 rng(29);
        for (int round = 0; round < 16; ++round) {
            const int target = 10 + static_cast<int>(rng() % 90);
            const int direction = round % 2 ? -1 : 1;
            Q_EMIT timeline->seek_requested(target * frame);
            if (direction > 0)
                Q_EMIT transport->frame_forward();
            else
                Q_EMIT transport->frame_back();
            const double expected = (target + direction) * frame;
            QTRY_VERIFY2_WITH_TIMEOUT(std::abs(p->time_pos() - expected) < 0.005,
                                      qPrintable(QStringLiteral("round %1: at %2, not %3")
                                                     .arg(round)
                                                     .arg(p->time_pos())
                                                     .arg(expected)),
                                      30000);
            QTest::qWait(100);
            QVERIFY(std::abs(p->time_pos() - expected) < 0.005);
        }
        // An edit pauses playback.
        p->play();
        QTRY_VERIFY_WITH_TIMEOUT(!p->is_paused(), 30000);
        project_of(w)->set_canvas(1280, 720, 30);
        QVERIFY(p->is_paused());
    }

    // The keyframe scan that follows a clip's import is no edit: Play pressed as the
    // import is shown goes on playing when the scan ends.
    void play_goes_on_when_the_keyframe_scan_ends()
    {
        ClipEditorWindow& w = open_window();
        MpvPlayer* p = player_of(w);
        Project* project = project_of(w);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        QTRY_VERIFY_WITH_TIMEOUT(p->duration() > 0.0, 20000);
        auto* play = w.findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        QVERIFY(play);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!p->is_paused(), 30000);
        VESK_WAIT_FOR_PROGRESS(!project->clips[0].keyframe_times.empty(), under_its_own_limits());
        const double scanned_at = p->time_pos();
        VESK_WAIT_FOR_PROGRESS(p->is_paused() || p->time_pos() > scanned_at + 0.3, position_of(*p));
        QVERIFY2(!p->is_paused(),
                 qPrintable(QStringLiteral("paused at %1 s, the scan ended at %2 s")
                                .arg(p->time_pos())
                                .arg(scanned_at)));
    }

    // The time display reads timeline time over the timeline's length while the clip's
    // own file plays (its sound runs a few milliseconds past its last frame), also at the
    // end, and zero over zero once the last clip is gone.
    void time_display_reads_the_timeline()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        auto* display = w.findChild<QLabel*>(QStringLiteral("timeDisplay"));
        QVERIFY(display);
        QTRY_COMPARE_WITH_TIMEOUT(display->text(), QStringLiteral("0:00.00 / 0:04.00"), 20000);
        // 3.8 s lies in frame 113, which starts at 3.770 s.
        ruler_seek(w, 3.8);
        QTRY_COMPARE_WITH_TIMEOUT(display->text(), QStringLiteral("0:03.77 / 0:04.00"), 20000);
        player_of(w)->seek(10.0, true); // past the end: the last frame
        QTRY_COMPARE_WITH_TIMEOUT(display->text(), QStringLiteral("0:03.97 / 0:04.00"), 20000);
        select(w, {0});
        find_action(w, "&Delete Selected Clip")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(display->text(), QStringLiteral("0:00.00 / 0:00.00"), 20000);
    }

    void playback_at_the_end_data()
    {
        QTest::addColumn<bool>("graph");  // two clips of two files, else the one clip
        QTest::addColumn<QString>("action");
        for (bool graph : {false, true}) {
            const char* kind = graph ? "two-clip graph" : "single clip";
            for (const char* action : {"play", "play then ruler seek", "ruler seek then play",
                                       "frame back", "previous keyframe"})
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(kind),
                                                                      QLatin1String(action))))
                    << graph << QString::fromLatin1(action);
        }
    }
    void playback_at_the_end()
    {
        QFETCH(bool, graph);
        QFETCH(QString, action);
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* project = project_of(w);
        MpvPlayer* p = player_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        auto* transport = w.findChild<TransportBar*>();
        auto* play = w.findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        double length = 4.0;
        if (graph) {
            ProjectClip second = project->clips[0];
            second.source = to_path(clip_b);
            second.t_in = 0.0;
            second.t_out = 2.0;
            second.timeline_start = 4.0;
            second.label = "second";
            project->add_clip(second, QStringLiteral("Drop Clip"));
            length = 6.0;
            QTRY_VERIFY_WITH_TIMEOUT(p->graph_loaded() && p->duration() > 5.9, 20000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(p->duration() > 0.0, 20000);
        const double end = p->duration();
        QVERIFY(std::abs(end - length) < 0.1);

        // Play to the end: the player holds the last frame, the button shows Play.
        Q_EMIT timeline->seek_requested(end - 0.8);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(timeline->playhead_time() - (end - 0.8)) < 0.05, 20000);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(transport->is_playing(), 5000);
        VESK_WAIT_FOR_PROGRESS(!transport->is_playing(), position_of(*p));
        QVERIFY(p->is_paused());
        QVERIFY(timeline->playhead_time() > end - 0.1);
        const double last = timeline->playhead_time();

        // Timeline time over a second, sampled by the window's own poll.
        auto moves_from = [&](double low, double high) {
            QTRY_VERIFY_WITH_TIMEOUT(timeline->playhead_time() >= low && timeline->playhead_time() < high,
                                     20000);
            const double first = timeline->playhead_time();
            VESK_WAIT_FOR_PROGRESS(timeline->playhead_time() > first + 0.3, position_of(*p));
            QVERIFY(transport->is_playing());
            QVERIFY(!p->is_paused());
        };
        const QString shots = QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots");
        QDir().mkpath(shots);
        if (action == QLatin1String("play")) {
            // Play at the end starts again from the start, and the picture moves. On a
            // busy machine the screen can lag the timeline by a second or more, so the
            // picture is watched until it moves, as a person would. A still picture never
            // differs from the shot taken as Play was pressed; one held on the last frame
            // does not even once playback has reached the end again.
            QTest::mouseClick(play, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(transport->is_playing(), 5000);
            const QImage before = screen_shot(w);
            moves_from(0.0, 0.5);
            auto* overlay = w.findChild<ViewportOverlay*>();
            QWidget* video = overlay->parentWidget();
            const QRect area(video->mapTo(&w, QPoint(0, 0)), video->size());
            QImage after;
            QTRY_VERIFY2_WITH_TIMEOUT(differing_pixels(before, after = screen_shot(w), area) > 200,
                                      "the picture does not move", 20000);
            QVERIFY(after.save(shots + (graph ? QStringLiteral("/play_at_end_graph.png")
                                              : QStringLiteral("/play_at_end_single.png"))));
        } else if (action == QLatin1String("play then ruler seek")) {
            // A click on the ruler while it plays again lands and plays on from there.
            QTest::mouseClick(play, Qt::LeftButton);
            Q_EMIT timeline->seek_requested(1.0);
            moves_from(0.95, 1.5);
        } else if (action == QLatin1String("ruler seek then play")) {
            Q_EMIT timeline->seek_requested(1.0);
            QTRY_VERIFY_WITH_TIMEOUT(std::abs(timeline->playhead_time() - 1.0) < 0.05, 20000);
            QVERIFY(!transport->is_playing());
            QTest::mouseClick(play, Qt::LeftButton);
            moves_from(0.95, 1.5);
        } else if (action == QLatin1String("frame back")) {
            Q_EMIT transport->frame_back();
            const double frame = 1001.0 / 30000.0;
            QTRY_VERIFY_WITH_TIMEOUT(std::abs(timeline->playhead_time() - (last - frame)) < 0.01,
                                     20000);
            QTest::qWait(300);
            QVERIFY(std::abs(timeline->playhead_time() - (last - frame)) < 0.01);
            QVERIFY(!transport->is_playing());
            QVERIFY(!p->at_end());
            // Play plays on from there, to the end again.
            QTest::mouseClick(play, Qt::LeftButton);
            VESK_WAIT_FOR_PROGRESS(timeline->playhead_time() > last - 0.005, position_of(*p));
            VESK_WAIT_FOR_PROGRESS(!transport->is_playing(), position_of(*p));
            QVERIFY(timeline->playhead_time() > end - 0.1);
        } else {
            // A jump to the previous keyframe of the last clip (or a second back).
            select(w, {project->clip_count() - 1});
            Q_EMIT transport->prev_keyframe();
            QTRY_VERIFY_WITH_TIMEOUT(timeline->playhead_time() < end - 0.5, 20000);
            const double landed = timeline->playhead_time();
            QTest::qWait(300);
            // It stays there (the frame's own time may differ from the target by a ms).
            QVERIFY2(std::abs(timeline->playhead_time() - landed) < 0.005,
                     qPrintable(QString::number(timeline->playhead_time())));
            QVERIFY(!transport->is_playing());
            QTest::mouseClick(play, Qt::LeftButton);
            moves_from(landed - 0.05, landed + 0.5);
        }
    }

    void keyframe_jumps_data()
    {
        // Keyframes are given relative to the frame the player actually shows.
        QTest::addColumn<double>("time");
        QTest::addColumn<QList<double>>("keys");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<double>("target"); // relative; NaN: no seek
        const double none = std::nan("");
        QTest::newRow("next skips one within 1 ms")
            << 2.0 << QList<double>{-1.0, 0.0005, 1.0} << true << 1.0;
        QTest::newRow("prev skips one within 1 ms")
            << 2.0 << QList<double>{-1.0, -0.0005, 1.0} << false << -1.0;
        QTest::newRow("next without keys") << 0.5 << QList<double>{} << true << 1.0;
        QTest::newRow("prev without keys") << 0.5 << QList<double>{} << false << -10.0;
        QTest::newRow("next past the last") << 3.5 << QList<double>{-2.5, -0.5} << true << none;
    }
    void keyframe_jumps()
    {
        QFETCH(double, time);
        QFETCH(QList<double>, keys);
        QFETCH(bool, forward);
        QFETCH(double, target);
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        // The keyframe scan lands after the probe; wait for it, then replace its list.
        VESK_WAIT_FOR_PROGRESS(!p->clips[0].keyframe_times.empty(), under_its_own_limits());
        select(w, {0});
        seek_player(w, time);
        const double shown = player_of(w)->time_pos();
        p->clips[0].keyframe_times.clear();
        for (double k : keys)
            p->clips[0].keyframe_times.push_back(shown + k);
        auto* transport = w.findChild<TransportBar*>();
        if (forward)
            Q_EMIT transport->next_keyframe();
        else
            Q_EMIT transport->prev_keyframe();
        if (std::isnan(target)) {
            QTest::qWait(300);
            QVERIFY(std::abs(player_of(w)->time_pos() - shown) < 0.02);
        } else {
            const double expected = std::max(0.0, shown + target);
            QTRY_VERIFY_WITH_TIMEOUT(std::abs(player_of(w)->time_pos() - expected) < 0.05, 30000);
        }
    }

    void marks_act_on_the_frame_shown()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        auto* transport = w.findChild<TransportBar*>();
        Q_EMIT transport->mark_in();
        QCOMPARE(status_text(w), QStringLiteral("Select a clip first"));
        QCOMPARE(status_colour(w), QStringLiteral("red"));

        // Each mark follows a ruler click once the playhead shows there, as a person
        // marks; the preview may reload after a mark while the next click is on its way.
        // A click between two frame starts marks the frame that holds it, the one shown.
        select(w, {0});
        ruler_seek(w, 1.0);
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("markInBtn")), Qt::LeftButton);
        QVERIFY2(std::abs(p->clips[0].t_in - shown_at(1.0)) < 0.002,
                 qPrintable(QString::number(p->clips[0].t_in)));
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Mark In"));
        // The clip now starts at its source's frame 29: timeline 2 s lies in its source's
        // frame 29 + 59.
        const double in = p->clips[0].t_in;
        ruler_seek(w, 2.0);
        Q_EMIT transport->mark_out();
        QVERIFY2(std::abs(p->clips[0].t_out - (in + shown_at(2.0))) < 0.002,
                 qPrintable(QString::number(p->clips[0].t_out)));
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Mark Out"));
        // The out point before the source's end brings the project graph in, on timeline
        // time: a mark at the frame shown still takes source time.
        ruler_seek(w, 1.0);
        Q_EMIT transport->mark_out();
        const double out = in + shown_at(1.0);
        QVERIFY2(std::abs(p->clips[0].t_out - out) < 0.002,
                 qPrintable(QString::number(p->clips[0].t_out)));
        QTRY_VERIFY_WITH_TIMEOUT(player_of(w)->graph_loaded(), 30000);
        // Refused: out at the in point.
        ruler_seek(w, 0.0);
        Q_EMIT transport->mark_out();
        QVERIFY(std::abs(p->clips[0].t_out - out) < 0.002);
        QCOMPARE(status_colour(w), QStringLiteral("red"));
        // Refused: in after out. A title to 3 s makes the timeline longer than the clip;
        // the clicked playhead past the clip's end stands after its out point.
        ProjectClip title;
        title.kind = ClipKindText;
        title.t_out = 3.0;
        title.text_overlay.text = "title";
        p->add_clip(title, QStringLiteral("Add Text Overlay"));
        ruler_seek(w, 1.5);
        Q_EMIT transport->mark_in();
        QVERIFY(std::abs(p->clips[0].t_in - in) < 0.002);
        QCOMPARE(status_colour(w), QStringLiteral("red"));
    }

    void split_at_playhead_guards_data()
    {
        // Whole frames of the 29.97 fps clip, so the player shows exactly that time.
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("splits");
        QTest::newRow("frame 1: 0.033 s after the start") << 1 << false;
        QTest::newRow("frame 2: 0.067 s after the start") << 2 << true;
        QTest::newRow("middle") << 60 << true;
        QTest::newRow("frame 119: 0.029 s before the end") << 119 << false;
    }
    void split_at_playhead_guards()
    {
        QFETCH(int, frame);
        QFETCH(bool, splits);
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(p->clips[0].t_out - 4.0) < 0.1, 30000);
        p->clips[0].t_out = 4.0;
        seek_player(w, frame * 1001.0 / 30000.0 + 0.001);
        Q_EMIT w.findChild<TransportBar*>()->add_segment();
        QCOMPARE(p->clip_count(), splits ? 2 : 1);
        QCOMPARE(status_text(w), splits
                                     ? QStringLiteral("Split clip at playhead")
                                     : QStringLiteral("Playhead too close to clip edge to split"));
        QCOMPARE(status_colour(w), splits ? QStringLiteral("green") : QStringLiteral("red"));
    }

    void split_picks_the_selected_or_topmost_clip()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 4.0;
        text.text_overlay.text = "title";
        ProjectClip second = p->clips[0];
        second.t_out = 4.0;
        p->add_clip(second, QStringLiteral("test"));
        p->add_clip(text, QStringLiteral("test"));
        // The edit brings the project graph in; the playhead is placed once it shows.
        QTRY_VERIFY_WITH_TIMEOUT(player_of(w)->graph_loaded(), 30000);
        seek_player(w, 1.0);
        // No selection: the highest video clip under the playhead; never the text clip.
        Q_EMIT w.findChild<TransportBar*>()->add_segment();
        QCOMPARE(p->clip_count(), 4);
        QCOMPARE(QString::fromStdString(p->clips[1].label).right(4), QStringLiteral(" (A)"));
        QCOMPARE(p->clips[2].kind, int(ClipKindVideo));
        // A selected text clip is used.
        select(w, {3});
        Q_EMIT w.findChild<TransportBar*>()->add_segment();
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Split Clip"));
        // A selection whose index is gone splits nothing.
        select(w, {40});
        const int before = p->clip_count();
        Q_EMIT w.findChild<TransportBar*>()->add_segment();
        QCOMPARE(p->clip_count(), before);
        QCOMPARE(status_text(w), QStringLiteral("Move the playhead over a clip to split it"));
    }

    void context_menu_and_delete_macro()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        for (int i = 0; i < 4; ++i) {
            ProjectClip c = p->clips[0];
            c.label = "c" + std::to_string(i + 1);
            c.timeline_start = 5.0 * (i + 1);
            p->add_clip(c, QStringLiteral("test"));
        }
        auto* timeline = w.findChild<TimelineWidget*>();
        // Context menu: "Delete clip" on clip 4.
        QTimer::singleShot(300, [] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) {
                    if (a->text() == QStringLiteral("Delete clip"))
                        menu->setActiveAction(a);
                }
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        Q_EMIT timeline->clip_context_menu(4, w.mapToGlobal(QPoint(200, 200)));
        QCOMPARE(p->clip_count(), 4);
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Remove Clip"));

        // Delete 1, 3 and 2 in one step; one undo restores them.
        select(w, {1, 3, 2});
        find_action(w, "&Delete Selected Clip")->trigger();
        QCOMPARE(p->clip_count(), 1);
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Delete Clips"));
        find_action(w, "&Undo")->trigger();
        QCOMPARE(p->clip_count(), 4);
        QCOMPARE(p->clips[2].label, std::string("c2"));
        find_action(w, "&Redo")->trigger();
        QCOMPARE(p->clip_count(), 1);
        // Empty selection: no macro.
        select(w, {});
        const int steps = p->undo_stack.count();
        find_action(w, "&Delete Selected Clip")->trigger();
        QCOMPARE(p->undo_stack.count(), steps);
    }

    void add_track_and_text_overlay()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        p->add_track(TrackKindVideo, QStringLiteral("V2"), QStringLiteral("test"));
        when_modal([](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Add Track"));
            QCOMPARE(box->text(), QStringLiteral("Track type?"));
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QStringLiteral("Audio"))
                    b->click();
            }
        });
        find_action(w, "Add &Track...")->trigger();
        QCOMPARE(QString::fromStdString(p->tracks.back().name), QStringLiteral("A2"));
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Add Track"));

        // 19 letters, then a character outside the BMP at position 20, then 10 more.
        const QString text = QString(19, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x8E\xAC") +
                             QString(10, QLatin1Char('y'));
        when_modal([text](QWidget* m) {
            auto* dialog = qobject_cast<QInputDialog*>(m);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Text Overlay"));
            QCOMPARE(dialog->textValue(), QStringLiteral("Sample Text"));
            dialog->setTextValue(text);
            dialog->accept();
        });
        seek_player(w, 1.5);
        find_action(w, "Add &Text Overlay...")->trigger();
        const ProjectClip& c = p->clips.back();
        QCOMPARE(c.kind, int(ClipKindText));
        QCOMPARE(QString::fromStdString(c.label), QStringLiteral("Text: ") +
                                                      QString(19, QLatin1Char('x')) +
                                                      QString::fromUtf8("\xF0\x9F\x8E\xAC"));
        QCOMPARE(QString::fromStdString(c.text_overlay.text), text);
        QVERIFY(std::abs(c.timeline_start - 1.5) < 0.05);
        QCOMPARE(c.t_out, 5.0);
    }

    void snap_and_dock_toggles()
    {
        ClipEditorWindow& w = open_window();
        auto* timeline = w.findChild<TimelineWidget*>();
        QVERIFY(timeline->snap_enabled());
        find_action(w, "Snap to keyframes")->trigger();
        QVERIFY(!timeline->snap_enabled());
        find_action(w, "Snap to keyframes")->trigger();
        QVERIFY(timeline->snap_enabled());

        // A key code: the text "Ctrl+Shift+Comma" is no key Qt knows.
        QCOMPARE(find_action(w, "Editor &Settings...")->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma));
        QVERIFY(!find_action(w, "Editor &Settings...")->shortcut().isEmpty());
        QAction* mixer_action = find_action(w, "Audio Mixer");
        mixer_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dock(w, "audioMixerDock")->isVisible(), 30000);
        dock(w, "inspectorDock")->close(); // its title-bar button
        QTRY_VERIFY_WITH_TIMEOUT(!find_action(w, "Inspector")->isChecked(), 30000);
        find_action(w, "Inspector")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dock(w, "inspectorDock")->isVisible(), 30000);
        find_action(w, "Reset Layout")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!dock(w, "audioMixerDock")->isVisible(), 30000);
        QVERIFY(!mixer_action->isChecked());
        QCOMPARE(w.dockWidgetArea(dock(w, "projectBinDock")), Qt::LeftDockWidgetArea);
    }

    void renders_from_the_open_window()
    {
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        QTemporaryDir out;
        const QString file = out.filePath(QStringLiteral("рендер.mp4"));
        w.render_project_to(to_path(file));
        QVERIFY(wait_status(w, QStringLiteral("Rendered -> "), render_progress(file)));
        QCOMPARE(status_colour(w), QStringLiteral("green"));
        QCOMPARE(stream_count(file, QStringLiteral("v")), 1);
        QCOMPARE(stream_count(file, QStringLiteral("a")), 1);
        QVERIFY(std::abs(probe_duration(file) - 4.0) < 0.2);
    }

    void login_actions_follow_the_stored_login()
    {
        vesk::upload::AuthInfo auth;
        auth.token = QStringLiteral("secret-token");
        auth.username = QStringLiteral("alice");
        QVERIFY(vesk::upload::save_auth(auth));
        ClipEditorWindow& w = open_window();
        QVERIFY(!find_action(w, "Login (Discord)")->isEnabled());
        QVERIFY(find_action(w, "Logout")->isEnabled());
        find_action(w, "Logout")->trigger();
        QVERIFY(find_action(w, "Login (Discord)")->isEnabled());
        QVERIFY(!find_action(w, "Logout")->isEnabled());
        QCOMPARE(status_text(w), QStringLiteral("Logged out"));
        QVERIFY(vesk::upload::load_auth().token.isEmpty());
    }
};

VESK_TEST_GUI_MAIN(TestEditorWindow)
#include "test_editor_window.moc"
