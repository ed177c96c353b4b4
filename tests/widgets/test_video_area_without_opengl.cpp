// A screen without OpenGL (Qt's xcb platform with its GL integration switched off, as
// on a remote X display without GLX): the preview still shows the picture, drawn in
// software, on a real X server.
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

class TestVideoAreaWithoutOpengl : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void shows_the_picture_in_software()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(preview_screen_available());
        QVERIFY(!preview_opengl_available());
        const QString green = tmp.filePath(QStringLiteral("green.mp4"));
        QVERIFY(make_color_clip(green, QStringLiteral("lime"), 3.0, 161, 91));

        PlayerOutputs outputs;
        outputs.null_audio = true;
        MpvPlayer player(outputs);
        QVERIFY(player.draws_in_software());
        QWidget window;
        auto* surface = qobject_cast<MpvSoftwareSurface*>(make_video_area(&player, &window));
        QVERIFY(surface);
        surface->resize(320, 180);
        window.resize(320, 180);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(player.load_file(fs::path(green.toStdString())));
        QTRY_VERIFY_WITH_TIMEOUT(surface->grab().toImage().pixelColor(160, 90).green() > 200,
                                 30000);
        const QColor centre = surface->grab().toImage().pixelColor(160, 90);
        QVERIFY2(centre.red() < 60 && centre.blue() < 60, qPrintable(centre.name()));
    }
};

// Run with QT_XCB_GL_INTEGRATION=none (set by the build).
VESK_TEST_GUI_MAIN(TestVideoAreaWithoutOpengl)
#include "test_video_area_without_opengl.moc"
