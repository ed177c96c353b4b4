// The preview picture as a person sees it: the editor window on a real X server, its
// preview surface drawing projects whose picture libmpv scales and composes, compared
// with the render's frame at the same time. Both what the surface drew (its framebuffer)
// and what reached the screen (an X grab of the window) are compared, paused and while
// playing.
#include "media/preview/mpv_player.h"
#include "model/paths.h"
#include "model/project.h"
#include "tests/media/render_probes.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"
#include "widgets/mpv_software_surface.h"
#include "widgets/mpv_video_surface.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "widgets/viewport_overlay.h"
#include "window/clip_editor_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

QString shots_dir()
{
    const QString dir = QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Frames of the X screen as ffmpeg's x11grab sees them, `count` of them at 30 per
// second, cut to `area` (global coordinates).
std::vector<QImage> grab_screen(const QRect& area, int count, const QString& scratch)
{
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const ToolRun r = run_tool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("x11grab"),
         QStringLiteral("-framerate"), QStringLiteral("30"), QStringLiteral("-video_size"),
         QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), QStringLiteral("-i"),
         QStringLiteral("%1+%2,%3")
             .arg(qEnvironmentVariable("DISPLAY"))
             .arg(area.x())
             .arg(area.y()),
         QStringLiteral("-frames:v"), QString::number(count),
         QDir(scratch).filePath(QStringLiteral("%03d.png"))},
        120000);
    if (r.exit_code != 0)
        qWarning("x11grab: %s", r.err.constData());
    std::vector<QImage> frames;
    for (int i = 1; i <= count; ++i) {
        QImage f(QDir(scratch).filePath(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0'))));
        if (!f.isNull())
            frames.push_back(f.convertToFormat(QImage::Format_RGB32));
    }
    return frames;
}

// Where a player keeping the aspect ratio draws a `frame`-sized picture in `area`.
QRect fitted(const QSize& frame, const QSize& area)
{
    const double s =
        std::min(double(area.width()) / frame.width(), double(area.height()) / frame.height());
    const int w = int(std::lround(frame.width() * s));
    const int h = int(std::lround(frame.height() * s));
    return QRect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

// Pixels of `shown` that are dark where no pixel of `reference` around them is: the
// holes, lines and dots a broken scaler or composition leaves. Both the same size.
int dark_holes(const QImage& shown, const QImage& reference)
{
    auto level = [](QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); };
    int holes = 0;
    for (int y = 1; y + 1 < shown.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 1; x + 1 < shown.width(); ++x) {
            if (level(s[x]) > 40)
                continue;
            int darkest = 255;
            for (int dy = -1; dy <= 1; ++dy) {
                const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y + dy));
                for (int dx = -1; dx <= 1; ++dx)
                    darkest = std::min(darkest, level(r[x + dx]));
            }
            if (darkest > 80)
                ++holes;
        }
    }
    return holes;
}

struct Verdict
{
    double psnr = 0.0;
    int holes = 0;
};

// Compares what the surface shows (`shown`, the surface's size) with the render's
// frame fitted into it, inside the picture (its edge pixels left out).
Verdict compare(const QImage& shown, const QImage& frame)
{
    const QRect at = fitted(frame.size(), shown.size()).adjusted(2, 2, -2, -2);
    const QImage reference = frame
                                 .scaled(fitted(frame.size(), shown.size()).size(),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .copy(QRect(QPoint(2, 2), at.size()));
    const QImage inside = shown.convertToFormat(QImage::Format_RGB32).copy(at);
    return {psnr(inside, reference), dark_holes(inside, reference)};
}

Track track(int kind)
{
    Track t;
    t.kind = kind;
    return t;
}

ProjectClip media_clip(const QString& source, double length, int w, int h)
{
    ProjectClip c;
    c.source = to_path(source);
    c.t_in = 0.0;
    c.t_out = length;
    c.src_w = w;
    c.src_h = h;
    c.src_fps = 30000.0 / 1001.0;
    return c;
}

// A 4 s clip at 29.97 fps with a tone, bright everywhere (no channel below ~100), so that
// any dark pixel inside it on screen is a fault.
bool make_bright_clip(const QString& path, int w, int h)
{
    const ToolRun made =
        run_tool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"),
                  QStringLiteral("-loglevel"),
                  QStringLiteral("error"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=%1x%2:r=30000/1001:d=4,"
                                 "lutrgb=r=val*0.55+100:g=val*0.55+100:b=val*0.55+100")
                      .arg(w)
                      .arg(h),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=f=440:d=4"),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  QStringLiteral("-crf"),
                  QStringLiteral("12"),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"),
                  QStringLiteral("-c:a"),
                  QStringLiteral("aac"),
                  QStringLiteral("-shortest"),
                  path});
    if (made.exit_code != 0)
        qWarning("ffmpeg: %s", made.err.constData());
    return made.exit_code == 0;
}

// A 2 s clip at 30 fps whose frame n is black with one white bar 5 pixels wide at
// x = 5 n: the bar's place on screen tells which frame is shown, whatever the colours.
bool make_bar_clip(const QString& path)
{
    const ToolRun made = run_tool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=black:s=320x180:r=30:d=2,format=gray,"
                        "geq=lum='if(between(X,5*N,5*N+4),235,16)'"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-qp"),
         QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    if (made.exit_code != 0)
        qWarning("ffmpeg: %s", made.err.constData());
    return made.exit_code == 0;
}

// The frame of make_bar_clip that `picture` (the clip fitted into it) shows: from the
// bar's place; -1 when no bar stands out.
int bar_frame(const QImage& picture)
{
    const QRect at = fitted(QSize(320, 180), picture.size());
    const QImage inside = picture.convertToFormat(QImage::Format_RGB32).copy(at);
    int best = -1;
    int brightest = 0;
    for (int x = 0; x < inside.width(); ++x) {
        int sum = 0;
        for (int y = 0; y < inside.height(); y += 4)
            sum += qGreen(inside.pixel(x, y));
        if (sum > brightest) {
            brightest = sum;
            best = x;
        }
    }
    if (best < 0 || brightest < 100 * (inside.height() / 4))
        return -1;
    // The bar's middle, in the clip's own pixels.
    const double x = (best + 0.5) * 320.0 / inside.width();
    return static_cast<int>(std::floor((x - 2.5) / 5.0 + 0.5));
}

// Real pointer input through the XTest extension.
struct RealPointer
{
    Display* display = XOpenDisplay(nullptr);
    ~RealPointer()
    {
        if (display)
            XCloseDisplay(display);
    }
    void click(QPoint global)
    {
        XTestFakeMotionEvent(display, -1, global.x(), global.y(), CurrentTime);
        XFlush(display);
        QTest::qWait(50);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        QTest::qWait(50);
    }
};

// Shows `w`, opens the project `file` in it and waits until the preview holds its graph,
// longer than `seconds`; the window's player, or null when that did not come.
MpvPlayer* show_project(ClipEditorWindow& w, const QString& file, double seconds)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    w.open_project_file(to_path(file));
    MpvPlayer* player = w.findChild<MpvPlayer*>();
    QElapsedTimer waited;
    waited.start();
    while (player && !(player->graph_loaded() && player->duration() > seconds)) {
        if (waited.elapsed() > 30000)
            return nullptr;
        QTest::qWait(20);
    }
    return player;
}

ProjectClip text_clip()
{
    ProjectClip text;
    text.kind = ClipKindText;
    text.t_out = 4.0;
    text.track_idx = 1;
    text.text_overlay.text = "Vesk Clips 0123";
    text.text_overlay.font_size = 96;
    return text;
}

} // namespace

class TestPreviewPicture : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString hd; // 1280x720
    QString sd; // 854x480

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        hd = tmp.filePath(QStringLiteral("bright 720p.mp4"));
        QVERIFY(make_bright_clip(hd, 1280, 720));
        sd = tmp.filePath(QStringLiteral("bright 854x480.mp4"));
        QVERIFY(make_bright_clip(sd, 854, 480));
    }

    // One window after another, as a person opens projects: libmpv's OpenGL renderer on a
    // software rasterizer drew the second and later ones (and now and then the first)
    // with black grid lines or as dots.
    void the_screen_shows_the_render_frame_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("scaled source") << 0;
        QTest::newRow("text over a 720p clip") << 1;
        QTest::newRow("text over a scaled 720p clip") << 2;
        QTest::newRow("text over an 854x480 clip scaled up") << 3;
    }

    void the_screen_shows_the_render_frame()
    {
        QFETCH(int, row);
        const QString source = hd, small = sd;
        const std::vector<std::function<void(Project&)>> rows = {
            [source](Project& p) {
                p.canvas_w = 1920;
                p.canvas_h = 1080;
                ProjectClip c = media_clip(source, 4.0, 1280, 720);
                c.transform.scale_x = 0.8;
                c.transform.scale_y = 0.8;
                c.transform.pos_x = 40;
                c.transform.pos_y = -30;
                p.clips = {c};
            },
            [source](Project& p) {
                p.canvas_w = 1280;
                p.canvas_h = 720;
                p.clips = {media_clip(source, 4.0, 1280, 720), text_clip()};
            },
            [source](Project& p) {
                p.canvas_w = 1920;
                p.canvas_h = 1080;
                ProjectClip c = media_clip(source, 4.0, 1280, 720);
                c.transform.scale_x = 1.3;
                c.transform.scale_y = 1.3;
                p.clips = {c, text_clip()};
            },
            [small](Project& p) {
                p.canvas_w = 1920;
                p.canvas_h = 1080;
                ProjectClip c = media_clip(small, 4.0, 854, 480);
                c.transform.scale_x = 1.7;
                c.transform.scale_y = 1.7;
                c.transform.pos_x = -60;
                p.clips = {c, text_clip()};
            },
        };
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const QString stem = QString(name).replace(QLatin1Char(' '), QLatin1Char('_'));
        Project p;
        p.canvas_fps = 30;
        p.tracks = {track(TrackKindVideo), track(TrackKindVideo), track(TrackKindAudio)};
        rows[std::size_t(row)](p);
        const QString file = tmp.filePath(stem + QStringLiteral(".json"));
        QVERIFY(p.save(to_path(file)));
        const QString out = tmp.filePath(stem + QStringLiteral(".mp4"));
        const ToolRun run = render_project(p, out);
        QVERIFY2(run.exit_code == 0, run.err.constData());
        const std::vector<QImage> rendered = render_frames(out, p.canvas_w, p.canvas_h);
        QVERIFY(rendered.size() >= 100);

        ClipEditorWindow w{std::filesystem::path()};
        MpvPlayer* player = show_project(w, file, 3.5);
        QVERIFY(player);
        auto* overlay = w.findChild<ViewportOverlay*>();
        QVERIFY(overlay);
        QWidget* surface = overlay->parentWidget();
        auto* gl = qobject_cast<MpvVideoSurface*>(surface);
        qInfo("surface %s %dx%d", surface->metaObject()->className(), surface->width(),
              surface->height());

        // Paused on frame 45: what the surface drew and what the screen shows.
        const int n = 45;
        player->pause();
        player->seek(n / 30.0, true);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player->time_pos() - n / 30.0) < 0.02, 30000);
        const QImage& frame = rendered[std::size_t(n)];
        const QRect global(surface->mapToGlobal(QPoint(0, 0)), surface->size());
        const QString scratch = tmp.filePath(QStringLiteral("grab"));
        Verdict drawn, shown;
        std::vector<QImage> screen;
        // The picture follows the seek within a few frames' time. Each grab takes a while
        // on a busy machine, so the wait is measured by the clock, not by its steps.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            screen = grab_screen(global, 1, scratch);
            if (!screen.empty()) {
                shown = compare(screen.front(), frame);
                if (shown.psnr > 24.0 && shown.holes <= 10)
                    break;
            }
            if (waited.elapsed() > 30000)
                break;
            QTest::qWait(100);
        }
        QVERIFY(!screen.empty());
        QVERIFY(screen.front().save(
            QDir(shots_dir()).filePath(QStringLiteral("preview_%1_paused.png").arg(stem))));
        // What the surface itself holds: the OpenGL surface's framebuffer, or the software
        // surface's painted image.
        const QImage drawn_image = gl ? gl->grabFramebuffer() : surface->grab().toImage();
        drawn = compare(drawn_image, frame);
        drawn_image.save(
            QDir(shots_dir()).filePath(QStringLiteral("preview_%1_drawn.png").arg(stem)));
        qInfo("paused: drawn %.1f dB, %d holes; on screen %.1f dB, %d holes", drawn.psnr,
              drawn.holes, shown.psnr, shown.holes);
        QVERIFY2(shown.psnr > 24.0 && shown.holes <= 10,
                 qPrintable(
                     QStringLiteral("on screen %1 dB, %2 holes").arg(shown.psnr).arg(shown.holes)));
        QVERIFY2(
            drawn.psnr > 24.0 && drawn.holes <= 10,
            qPrintable(QStringLiteral("drawn %1 dB, %2 holes").arg(drawn.psnr).arg(drawn.holes)));

        // Playing: no grab of the screen has holes (the picture is bright everywhere the
        // render's frame is; its moving parts stay bright too).
        player->play();
        VESK_WAIT_FOR_PROGRESS(player->time_pos() > n / 30.0 + 0.3,
                               [player] { return QString::number(player->time_pos()); });
        const std::vector<QImage> playing = grab_screen(global, 40, scratch);
        player->pause();
        QVERIFY(playing.size() >= 30);
        int worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < playing.size(); ++i) {
            const int holes = compare(playing[i], frame).holes;
            if (holes > worst) {
                worst = holes;
                worst_at = i;
            }
        }
        playing[worst_at].save(
            QDir(shots_dir()).filePath(QStringLiteral("preview_%1_playing.png").arg(stem)));
        QVERIFY2(worst <= 10, qPrintable(QStringLiteral("%1 holes in grab %2 of %3 while playing")
                                             .arg(worst)
                                             .arg(worst_at)
                                             .arg(playing.size())));
    }

    // A click on the ruler between two frame starts, as a person makes it at any zoom:
    // the picture is the render's frame at the time clicked (the frame that started
    // last), the time display shows that frame's start, and Mark In marks it.
    void a_ruler_click_shows_marks_and_times_the_render_frame()
    {
        const QString bars = tmp.filePath(QStringLiteral("bars.mp4"));
        QVERIFY(make_bar_clip(bars));
        Project p;
        p.canvas_w = 320;
        p.canvas_h = 180;
        p.canvas_fps = 30;
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
        ProjectClip first = media_clip(bars, 1.0, 320, 180);
        first.src_fps = 30;
        ProjectClip second = first;
        second.t_in = 1.0;
        second.t_out = 2.0;
        second.timeline_start = 1.0;
        p.clips = {first, second};
        const QString file = tmp.filePath(QStringLiteral("bars.json"));
        QVERIFY(p.save(to_path(file)));

        ClipEditorWindow w{std::filesystem::path()};
        MpvPlayer* player = show_project(w, file, 1.9);
        QVERIFY(player);
        auto* timeline = w.findChild<TimelineWidget*>();
        auto* transport = w.findChild<TransportBar*>();
        QVERIFY(timeline && transport);
        auto* time_display = transport->findChild<QLabel*>(QStringLiteral("timeDisplay"));
        auto* mark_in = transport->findChild<QPushButton*>(QStringLiteral("markInBtn"));
        QVERIFY(time_display && mark_in);
        QWidget* surface = w.findChild<ViewportOverlay*>()->parentWidget();
        const QRect global(surface->mapToGlobal(QPoint(0, 0)), surface->size());
        const QString scratch = tmp.filePath(QStringLiteral("ruler-grab"));

        // Two pixels a frame: every other pixel of the ruler lies between two starts.
        timeline->set_zoom(60.0);
        RealPointer pointer;
        QVERIFY(pointer.display);
        Project* project = w.findChild<Project*>();
        for (const double at : {20.5, 41.5, 7.5}) {
            const int x = timeline->time_to_x(at / 30.0);
            const double clicked = timeline->x_to_time(x);
            const int n = static_cast<int>(std::floor(clicked * 30.0 + 1e-9));
            const QString where = QStringLiteral("click at %1 s (frame %2)").arg(clicked).arg(n);
            QVERIFY2(std::fabs(clicked * 30.0 - n - 0.5) < 0.3, qPrintable(where));
            pointer.click(timeline->viewport()->mapToGlobal(QPoint(x, 8)));
            QTRY_VERIFY2_WITH_TIMEOUT(std::fabs(player->time_pos() - n / 30.0) < 0.002,
                                      qPrintable(where), 30000);
            int shown = -1;
            QElapsedTimer waited;
            waited.start();
            std::vector<QImage> screen;
            // The picture follows the seek within a few frames' time; each grab blocks
            // this thread, so the events that bring the picture get their turn between.
            for (;;) {
                screen = grab_screen(global, 1, scratch);
                shown = screen.empty() ? -1 : bar_frame(screen.front());
                if (shown == n || waited.elapsed() > 30000)
                    break;
                QTest::qWait(100);
            }
            if (!screen.empty())
                screen.front().save(
                    QDir(shots_dir())
                        .filePath(QStringLiteral("preview_ruler_click_%1.png").arg(n)));
            QVERIFY2(shown == n, qPrintable(where + QStringLiteral(": shows frame %1").arg(shown)));
            QTRY_VERIFY2_WITH_TIMEOUT(
                time_display->text().startsWith(format_time(n / 30.0) + QStringLiteral(" / ")),
                qPrintable(where + QStringLiteral(": ") + time_display->text()), 5000);

            const int clip = n < 30 ? 0 : 1;
            timeline->selection = {clip};
            pointer.click(mark_in->mapToGlobal(mark_in->rect().center()));
            QTRY_VERIFY2_WITH_TIMEOUT(
                std::fabs(project->clips[size_t(clip)].t_in - n / 30.0) < 1e-6,
                qPrintable(where +
                           QStringLiteral(": marked %1").arg(project->clips[size_t(clip)].t_in)),
                5000);
            project->undo_stack.undo();
            QTRY_VERIFY_WITH_TIMEOUT(player->graph_loaded() && player->duration() > 1.9, 30000);
        }
    }
};

VESK_TEST_GUI_MAIN(TestPreviewPicture)
#include "test_preview_picture.moc"
