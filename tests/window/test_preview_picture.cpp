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
#include "widgets/viewport_overlay.h"
#include "window/clip_editor_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.open_project_file(to_path(file));
        MpvPlayer* player = w.findChild<MpvPlayer*>();
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(player->graph_loaded() && player->duration() > 3.5, 30000);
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
};

VESK_TEST_GUI_MAIN(TestPreviewPicture)
#include "test_preview_picture.moc"
