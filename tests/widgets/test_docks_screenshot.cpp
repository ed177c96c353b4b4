// The three docks as a person sees them: docked in a real main window on an X server,
// grabbed to docks.png beside the test program.

#include "model/project.h"
#include "tests/support/test_env.h"
#include "tests/widgets/dock_test_helpers.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/inspector_dock.h"
#include "widgets/project_bin_dock.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QtTest>

using namespace vesk::editor;
using namespace vesk::test;

// Binds the inspector, bin and mixer to one project and shows them in a real QMainWindow, then
// saves the grab as docks.png. The project has an audio track whose name contains markup and two
// clips whose paths hold a percent sign, non-ASCII letters and tags, so the picture shows how such
// text is drawn.
class TestDocksScreenshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void docks_in_a_window()
    {
        Project project;
        project.add_track(TrackKindAudio, QStringLiteral("Voice <mic>"),
                          QStringLiteral("Add Track"));
        ProjectClip a;
        a.source = "/recordings/Boss fight 100% ü.mp4";
        a.t_out = 12.25;
        a.label = "Boss fight";
        a.transform.scale_x = 0.29;
        a.effects.lut_path = "/luts/фильм.cube";
        ProjectClip b = a;
        b.source = "/recordings/<h1>menu<br>.mkv";
        b.timeline_start = 12.25;
        project.append_clip(a);
        project.append_clip(b);

        QMainWindow window;
        window.setCentralWidget(new QLabel(QStringLiteral("preview"), &window));
        auto* inspector = new InspectorDock(&window);
        auto* bin = new ProjectBinDock(&window);
        auto* mixer = new AudioMixerDock(&window);
        inspector->set_project(&project);
        bin->set_project(&project);
        mixer->set_project(&project);
        window.addDockWidget(Qt::RightDockWidgetArea, inspector);
        window.addDockWidget(Qt::LeftDockWidgetArea, bin);
        window.addDockWidget(Qt::LeftDockWidgetArea, mixer);
        // A new mixer dock starts hidden, so it is made visible explicitly.
        mixer->setVisible(true);
        // Emitting changed makes each bound dock refresh from the finished project, and selecting
        // clip 0 fills the inspector's video panel for the picture.
        Q_EMIT project.changed();
        inspector->on_clip_selected(0);
        window.resize(1100, 820);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        // Running deferred deletions and waiting briefly lets the layout settle before sizes are
        // measured and the window is grabbed.
        QTest::qWait(200);

        // Every dock is on screen and the panel fills the inspector's width.
        for (QWidget* dock : {static_cast<QWidget*>(inspector), static_cast<QWidget*>(bin),
                              static_cast<QWidget*>(mixer)})
            QVERIFY(dock->isVisible() && dock->width() > 100 && dock->height() > 100);
        auto* scroll = inspector->findChild<QScrollArea*>();
        const auto groups = inspector->findChildren<QGroupBox*>();
        QVERIFY(!groups.isEmpty());
        // The first group box must span all but 30 px of the scroll viewport, so the panel fills
        // the dock instead of sitting at its natural width.
        QVERIFY(groups.first()->width() > scroll->viewport()->width() - 30);
        QCOMPARE(bin->findChild<QListWidget*>()->count(), 2);
        // One bin entry per clip, and one mixer strip each for A1 and the added audio track.
        QCOMPARE(mixer->strip_list().size(), size_t(2));

        const QImage shot = window.grab().toImage();
        const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/docks.png");
        // The file is written before the pixel check. That check only rejects a grab of one flat
        // colour: it passes if either pair of sample points differs.
        QVERIFY(shot.save(file));
        // Not one flat colour.
        QVERIFY(shot.pixel(10, 10) != shot.pixel(shot.width() - 60, shot.height() / 3) ||
                shot.pixel(10, 10) != shot.pixel(shot.width() / 2, 40));
    }
};

VESK_TEST_GUI_MAIN(TestDocksScreenshot)
#include "test_docks_screenshot.moc"
