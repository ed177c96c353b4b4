// The preview picture in a real window on a real X server: libmpv draws into the
// surface, a widget over it stays on top and gets real clicks.
#include "media/preview/mpv_player.h"
#include "media/preview/opengl_renderer.h"
#include "tests/media/preview_fixtures.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "widgets/mpv_software_surface.h"
#include "widgets/mpv_video_surface.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// A child widget that only counts presses. With autoFillBackground set, Qt fills it with its
// palette's Window colour before the empty paintEvent runs, so on screen it shows as a plain block
// of that colour.
class ClickTarget : public QWidget
{
public:
    using QWidget::QWidget;
    // Incremented once per press; the test waits for it to reach exactly 1 after a single real
    // click.
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
    void paintEvent(QPaintEvent*) override {}
};

// Loose thresholds rather than an exact 255,0,0 match, so a red shifted slightly by the yuv420p
// encode and the display path still counts.
bool is_red(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// The whole X screen as ffmpeg's x11grab sees it.
QImage grab_screen(const QString& png)
{
    // x11grab takes the display name as its input, so the grab covers the whole X screen the test
    // window is on, not one window.
    const QString display = qEnvironmentVariable("DISPLAY");
    // -y lets every polling attempt overwrite the same PNG; -frames:v 1 stops after a single
    // frame.
    const ToolRun r = run_tool(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                QStringLiteral("x11grab"), QStringLiteral("-i"), display,
                                QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    // A failed grab only warns; if no PNG exists the returned QImage is null, which the caller's
    // loop treats as no picture yet.
    if (r.exit_code != 0)
        qWarning("x11grab: %s", r.err.constData());
    return QImage(png);
}

} // namespace

// Needs a real X server: the picture is checked in a screen capture and the click goes through
// xdotool, so the widgets must be real native windows.
class TestMpvVideoSurface : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // Path of a 3 s, 30 fps, 320x240 clip: red 320x160 padded with blue at offset 0,0, so rows
    // 0..159 are red and rows 160..239 blue.
    QString red;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Red over blue: the picture must come out upright.
        red = tmp.filePath(QStringLiteral("red_over_blue.mp4"));
        const ToolRun made = run_tool(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("color=c=red:s=320x160:r=30:d=3,pad=320:240:0:0:blue"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
             red});
        QCOMPARE(made.exit_code, 0);
        // The capture, the xdotool click and the winId handed to the player all assume X11, so any
        // other Qt platform fails here instead of later.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void draws_the_picture_under_a_clickable_child()
    {
        PlayerOutputs outputs;
        outputs.null_audio = true;
        // OpenGL is asked for even on a software rasterizer, so uses_render_api() holds under a
        // virtual X server.
        outputs.opengl_on_software_rasterizer = true;
        MpvPlayer player(outputs);
        QVERIFY(player.uses_render_api());

        QWidget window;
        window.setWindowTitle(QStringLiteral("preview surface"));
        QPalette grey = window.palette();
        grey.setColor(QPalette::Window, QColor(40, 40, 40));
        window.setPalette(grey);
        window.setAutoFillBackground(true);
        window.setGeometry(100, 100, 480, 360);
        QWidget* area = make_video_area(&player, &window);
        auto* surface = qobject_cast<MpvVideoSurface*>(area);
        QVERIFY(surface);
        // The surface is exactly the clip's 320x240, at 60,40 in a 480x360 window.
        surface->setGeometry(60, 40, 320, 240);
        auto* child = new ClickTarget(surface);
        // The child's rectangle, 10..89 by 10..59 in the surface, lies inside the red rows.
        child->setGeometry(10, 10, 80, 50);
        child->setAutoFillBackground(true);
        QPalette palette = child->palette();
        palette.setColor(QPalette::Window, Qt::green);
        child->setPalette(palette);

        // Shown before the first load.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(surface->connected(), 30000);
        // winId() hands the surface's native X window to the player, once the surface is shown and
        // connected.
        QVERIFY(player.attach_window(static_cast<qint64>(surface->winId())));

        // The spy exists before load_file, so a duration_known emitted during loading is not
        // missed.
        QSignalSpy known(&player, &MpvPlayer::duration_known);
        // Paused before loading so the first frame stays on screen at position 0 while the screen
        // is polled.
        player.pause();
        QVERIFY(player.load_file(fs::path(red.toStdString())));
        QVERIFY(known.wait(30000));
        QVERIFY(wait_for_position(player, 0.0, 0.001));

        // The screen: red at the surface's centre, not beside it; the child on top.
        const QString png = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("mpv_video_surface.png"));
        // The surface centre (159,119) lies in the red rows; window point (20,300) is below and
        // left of the surface (x 60..379, y 40..279), on the grey background.
        const QPoint centre = surface->mapToGlobal(surface->rect().center());
        const QPoint beside = window.mapToGlobal(QPoint(20, 300));
        const QPoint over_child = child->mapToGlobal(child->rect().center());
        QImage screen;
        // Up to 200 grabs 150 ms apart, stopping at the first whose surface centre is red; the
        // picture can appear well after the position is reported.
        for (int attempt = 0; attempt < 200; ++attempt) {
            QTest::qWait(150);
            screen = grab_screen(png);
            if (!screen.isNull() && is_red(screen.pixelColor(centre)))
                break;
        }
        QVERIFY(!screen.isNull());
        QVERIFY2(is_red(screen.pixelColor(centre)), qPrintable(screen.pixelColor(centre).name()));
        QVERIFY(!is_red(screen.pixelColor(beside)));
        // Surface point (160,220) is in the blue band; blue there and red at the centre show the
        // picture is not upside down.
        const QColor bottom = screen.pixelColor(surface->mapToGlobal(QPoint(160, 220)));
        QVERIFY2(bottom.blue() > 200 && bottom.red() < 60, qPrintable(bottom.name()));
        // Green over the child means the child is painted above the video, not hidden by it.
        const QColor on_child = screen.pixelColor(over_child);
        QVERIFY2(on_child.green() > 100 && on_child.red() < 60, qPrintable(on_child.name()));

        // A real click over the picture reaches the child.
        const ToolRun click = run_tool(
            QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(over_child.x()),
             QString::number(over_child.y()), QStringLiteral("click"), QStringLiteral("1")});
        QCOMPARE(click.exit_code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(child->clicks, 1, 30000);

        // Playing keeps the surface updated and the position moving.
        player.play();
        // Playing must carry time_pos past 0.5 s; position_of gives the wait its measure of
        // progress.
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 0.5, position_of(player));
    }

    void software_rasterizers_are_told_from_gpus()
    {
        // Expected classification of renderer strings: the plain software renderers count as
        // software; GPU names, llvmpipe nested inside another renderer's name, and the empty
        // string do not.
        const struct
        {
            const char* renderer;
            bool software;
        } rows[] = {
            {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
            {"llvmpipe (LLVM 11.0.1, 128 bits)", true},
            {"softpipe", true},
            {"Software Rasterizer", true},
            {"swrast", true},
            {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
            {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
            {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
            {"virgl (llvmpipe (LLVM 15.0.6, 256 bits))", false},
            {"", false},
        };
        // The renderer string is the failure message, naming the row that broke.
        for (const auto& row : rows)
            QVERIFY2(is_software_rasterizer(QString::fromLatin1(row.renderer)) == row.software,
                     row.renderer);
    }

    // What a person gets here: on a software rasterizer (Xvfb's OpenGL) the window draws
    // the picture in software, whose frames are right; on a GPU, through OpenGL.
    void the_window_draws_in_software_on_a_software_rasterizer()
    {
        // This machine's renderer picks which branch runs, so each run checks only one of the two
        // expectations.
        const QString renderer = probe_gl_renderer();
        QVERIFY(!renderer.isEmpty());
        qInfo("OpenGL renderer: %s", qPrintable(renderer));
        PlayerOutputs outputs;
        outputs.null_audio = true;
        MpvPlayer player(outputs);
        QWidget window;
        QWidget* area = make_video_area(&player, &window);
        // On a software rasterizer the player draws in software into an MpvSoftwareSurface, and
        // preview OpenGL is reported unavailable unless the call passes true.
        if (is_software_rasterizer(renderer)) {
            QVERIFY(player.draws_in_software());
            QVERIFY(qobject_cast<MpvSoftwareSurface*>(area));
            QVERIFY(!preview_opengl_available());
            QVERIFY(preview_opengl_available(true));
        } else {
            QVERIFY(!player.draws_in_software());
            QVERIFY(qobject_cast<MpvVideoSurface*>(area));
        }
    }

    void surface_destroyed_before_the_player_and_after_it()
    {
        PlayerOutputs outputs;
        outputs.null_audio = true;
        outputs.opengl_on_software_rasterizer = true;
        // Heap objects so that each pass decides whether the window or the player is deleted
        // first; both orders must end without a render context left behind.
        for (bool surface_first : {true, false}) {
            auto* player = new MpvPlayer(outputs);
            auto* window = new QWidget;
            window->resize(320, 240);
            auto* surface = new MpvVideoSurface(player, window);
            surface->resize(320, 240);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QTRY_VERIFY_WITH_TIMEOUT(surface->connected(), 30000);
            player->load_file(fs::path(red.toStdString()));
            player->play();
            // 300 ms of playback so rendering is under way when teardown starts.
            QTest::qWait(300);
            if (surface_first) {
                // Deleting the window deletes its child surface, which must free the player's
                // render context before the player itself goes.
                delete window;
                QVERIFY(!player->has_render_context());
                delete player;
            } else {
                delete player; // frees the render context through the surface
                // Lets queued events run between the player's deletion and the window's.
                QTest::qWait(50);
                delete window;
            }
        }
    }
};

VESK_TEST_GUI_MAIN(TestMpvVideoSurface)
#include "test_mpv_video_surface.moc"
