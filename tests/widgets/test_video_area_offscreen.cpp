// Without OpenGL (the offscreen platform) the preview still plays: null video output,
// a plain widget for the picture, nothing connected.
#include "media/preview/mpv_player.h"
#include "tests/media/preview_fixtures.h"
#include "tests/support/test_env.h"
#include "widgets/mpv_software_surface.h"
#include "widgets/mpv_video_surface.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

// Each test makes its clip in the temporary directory, which is removed when the test object is
// destroyed.
class TestVideoAreaOffscreen : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void plays_without_a_surface()
    {
        // The checks below describe the offscreen platform only, so any other platform fails here.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        const QString red = tmp.filePath(QStringLiteral("red.mp4"));
        QVERIFY(make_color_clip(red, QStringLiteral("red"), 3.0));
        PlayerOutputs outputs;
        outputs.null_audio = true;
        MpvPlayer player(outputs);
        // The player reports neither the render API nor software drawing, so make_video_area must
        // hand back a plain widget rather than either surface type.
        QVERIFY(!player.uses_render_api());
        QVERIFY(!player.draws_in_software());
        QWidget window;
        QWidget* area = make_video_area(&player, &window);
        QVERIFY(!qobject_cast<MpvVideoSurface*>(area));
        QVERIFY(!qobject_cast<MpvSoftwareSurface*>(area));
        // A software surface handed this player draws nothing.
        QVERIFY(!MpvSoftwareSurface(&player).connected());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Attaching to the plain widget's window is expected to fail, and playback must go on
        // anyway.
        QVERIFY(!player.attach_window(static_cast<qint64>(area->winId())));
        QVERIFY(player.load_file(fs::path(red.toStdString())));
        player.play();
        // Progress past half a second on the 3 s clip shows the null outputs really play.
        VESK_WAIT_FOR_PROGRESS(player.time_pos() > 0.5, position_of(player));
        // The window is destroyed before the player at scope end, so the detach happens here while
        // the window still exists.
        player.detach_window();
    }
};

VESK_TEST_GUI_MAIN(TestVideoAreaOffscreen)
#include "test_video_area_offscreen.moc"
