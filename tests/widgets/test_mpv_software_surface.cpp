// The preview picture drawn in software, as the editor inside OBS shows it: libmpv
// renders into memory and the widget paints it. Needs no OpenGL, so it runs on the
// offscreen platform; what the widget paints is read back with grab().
#include "media/preview/mpv_player.h"
#include "tests/media/preview_fixtures.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "widgets/mpv_software_surface.h"
#include "widgets/mpv_video_surface.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Each channel may be off by up to 39, so colours shifted by x264 compression, the YUV round trip
// and scaling at band edges still count as the wanted colour.
bool near(const QColor& c, const QColor& want)
{
    return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
           std::abs(c.blue() - want.blue()) < 40;
}

// Null audio and software video let libmpv run with no sound device and no OpenGL, which the
// offscreen platform lacks.
PlayerOutputs software_outputs()
{
    PlayerOutputs outputs;
    outputs.null_audio = true;
    outputs.software_video = true;
    return outputs;
}

// Reads back what the widget itself paints, so a check sees the result on screen, not the player's
// own frame.
QColor painted_at(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

} // namespace

class TestMpvSoftwareSurface : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString anamorphic;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // An odd-sized recording with non-square pixels (4:3): red over blue, shown
        // 424 x 238.
        anamorphic = tmp.filePath(QStringLiteral("anamorphic.mkv"));
        // The red 318x158 area is padded with blue to 318x238, and SAR 4/3 makes it display
        // 318*4/3 = 424 wide; yuv444p keeps full colour resolution so the red/blue edge stays
        // sharp.
        const ToolRun made = run_tool(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("color=c=red:s=318x158:r=30:d=4,pad=318:238:0:0:blue,setsar=4/3"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv444p"),
             anamorphic});
        QCOMPARE(made.exit_code, 0);
        // The tests only show the software path if no GL-capable platform can be picked silently.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    }

    void paints_the_frame_upright_letterboxed_at_its_display_aspect()
    {
        MpvPlayer player(software_outputs());
        QVERIFY(player.uses_render_api());
        QVERIFY(player.draws_in_software());
        QWidget window;
        // The cast fails unless make_video_area chose the software surface for a player that draws
        // in software.
        auto* surface = qobject_cast<MpvSoftwareSurface*>(make_video_area(&player, &window));
        QVERIFY(surface);
        QVERIFY(surface->connected());
        surface->setGeometry(0, 0, 400, 300);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Loading while paused holds the first frame, which the resize below needs to redraw.
        player.pause();
        QVERIFY(player.load_file(fs::path(anamorphic.toStdString())));
        // 400 wide at 424:238 is 224.5 high: bars of about 38 above and below.
        QTRY_VERIFY_WITH_TIMEOUT(near(painted_at(surface, {200, 100}), Qt::red), 30000);
        const QImage shot = surface->grab().toImage();
        QVERIFY(near(shot.pixelColor(200, 240), Qt::blue));
        // On failure, the message shows the colour actually painted in the top bar.
        QVERIFY2(near(shot.pixelColor(200, 20), Qt::black), qPrintable(shot.pixelColor(200, 20).name()));
        QVERIFY(near(shot.pixelColor(200, 285), Qt::black));
        // Scale 400/424 fills the full width, so column 3 at y 150 must be picture, not a side
        // bar.
        QVERIFY(near(shot.pixelColor(3, 150), Qt::blue) || near(shot.pixelColor(3, 150), Qt::red));

        // A resize draws the held frame again at the new size: portrait, 168 high.
        const quint64 before = surface->frames_shown();
        // Scale 300/424 gives a picture 168 high with bars of about 116, so red spans y 116 to 228
        // and blue 228 to 284.
        surface->resize(300, 400);
        // A rising count shows the frame was drawn again, not just the old image stretched.
        QTRY_VERIFY_WITH_TIMEOUT(surface->frames_shown() > before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(near(painted_at(surface, {150, 60}), Qt::black), 30000);
        QVERIFY(near(painted_at(surface, {150, 150}), Qt::red));
        QVERIFY(near(painted_at(surface, {150, 270}), Qt::blue));
    }

    void playing_paints_new_frames()
    {
        const QString ramp = tmp.filePath(QStringLiteral("ramp.mp4"));
        QVERIFY(make_ramp_clip(ramp, 'r', 4.0, false, 161, 91));
        MpvPlayer player(software_outputs());
        MpvSoftwareSurface surface(&player);
        // Exactly twice the 161x91 clip, so point (161, 91) is the centre of both the picture and
        // the widget.
        surface.resize(322, 182);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QVERIFY(player.load_file(fs::path(ramp.toStdString())));
        player.play();
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 0.4, position_of(player));
        const int early = painted_at(&surface, {161, 91}).red();
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 1.6, position_of(player));
        // 50 levels a second: a second of playing moves the shown ramp by about 50, once
        // the frame of that time is painted.
        int later = early;
        // Assigning inside the check keeps the last reading for the failure message; 1.2 s at
        // about 50 levels a second gives about 60, so 30 leaves margin for late frames.
        QTRY_VERIFY2_WITH_TIMEOUT((later = painted_at(&surface, {161, 91}).red()) - early > 30,
                                  qPrintable(QStringLiteral("%1 -> %2").arg(early).arg(later)),
                                  30000);
        // More than 20 painted frames shows drawing keeps up with playback, not just the first
        // frame.
        VESK_WAIT_FOR_PROGRESS(surface.frames_shown() > 20,
                               [&surface] { return QString::number(surface.frames_shown()); });
    }

    void surface_destroyed_before_the_player_and_after_it()
    {
        const QString clip = tmp.filePath(QStringLiteral("blue.mp4"));
        QVERIFY(make_color_clip(clip, QStringLiteral("blue"), 3.0, 640, 360, false));
        // Runs both teardown orders on fresh objects, each while frames are still arriving.
        for (bool surface_first : {true, false}) {
            auto* player = new MpvPlayer(software_outputs());
            auto* surface = new MpvSoftwareSurface(player);
            surface->resize(640, 360);
            surface->show();
            QVERIFY(player->load_file(fs::path(clip.toStdString())));
            player->play();
            QTRY_VERIFY_WITH_TIMEOUT(surface->frames_shown() > 3, 30000);
            if (surface_first) {
                delete surface; // ends its render thread mid-playback
                // Deleting the surface must drop the player's render context, or the player would
                // keep rendering into a gone widget.
                QVERIFY(!player->has_render_context());
                delete player;
            } else {
                delete player; // the surface's thread and context go first
                QVERIFY(!surface->connected());
                // Lets events queued before the player went run on the disconnected surface before
                // it is deleted.
                QTest::qWait(50);
                delete surface;
            }
        }
    }
};

VESK_TEST_GUI_MAIN(TestMpvSoftwareSurface)
#include "test_mpv_software_surface.moc"
