/*
 * Drives AudioMixerDock against a live Project the way a user would, then reads the outcome back
 * from the project's tracks and undo stack. Each test builds a Fixture whose dock is bound to a
 * default project, then moves sliders, types into spin boxes or clicks mute boxes. Volume edits
 * must push one "Track Volume" step, and only when the slider is released or editing finishes.
 * JSON snapshots taken before an edit are compared after its undo to show the edit was fully
 * reversed. Further tests check when strips are rebuilt and when they are updated in place, that
 * strips left over from a rebuild edit nothing, and how out-of-range volumes, markup in names and
 * the wheel are handled.
 */
#include "model/project.h"
#include "tests/support/test_env.h"
#include "tests/widgets/dock_test_helpers.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/no_wheel_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QWheelEvent>
#include <QtTest>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// The project is declared before the dock, so it is built first and destroyed after the dock that
// points at it. Binding in the constructor means the strips exist before any test reads them.
struct Fixture
{
    Project project; // V1 (video) and A1 (audio)
    AudioMixerDock dock;
    Fixture() { dock.set_project(&project); }
    // Returns a reference into the dock's current strip list, so a test fetches it again after
    // anything that may rebuild the strips instead of keeping it.
    const MixerStrip& strip(size_t i) const { return dock.strip_list().at(i); }
};

} // namespace

class TestAudioMixer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void one_strip_per_audio_track()
    {
        Fixture f;
        QCOMPARE(f.dock.objectName(), QStringLiteral("audioMixerDock"));
        QCOMPARE(f.dock.windowTitle(), QStringLiteral("Audio Mixer"));
        // A new mixer dock starts hidden. Only the audio track A1, at index 1, gets a strip; the
        // video track V1 gets none.
        QVERIFY(f.dock.isHidden());
        QCOMPARE(f.dock.strip_list().size(), size_t(1));
        const MixerStrip& s = f.strip(0);
        QCOMPARE(s.track_idx, 1);
        QCOMPARE(s.name, std::string("A1"));
        QCOMPARE(s.slider->orientation(), Qt::Vertical);
        QCOMPARE(s.slider->minimum(), 0);
        QCOMPARE(s.slider->maximum(), 200);
        QCOMPARE(s.slider->value(), 100);
        QCOMPARE(s.slider->toolTip(), QStringLiteral("Track gain (0–200%)"));
        QCOMPARE(s.spin->value(), 100);
        QCOMPARE(s.spin->suffix(), QStringLiteral("%"));
        QCOMPARE(s.spin->maximum(), 200);
        QCOMPARE(s.mute->text(), QStringLiteral("M"));
        QVERIFY(!s.mute->isChecked());
        QVERIFY(find_label(&f.dock, QStringLiteral("A1")));
        // Building the strips pushes no undo step.
        QCOMPARE(f.project.undo_stack.count(), 0);

        // With its audio track erased, the project has no track that could get a strip, so the
        // list is empty.
        Project silent;
        silent.erase_track(1);
        AudioMixerDock empty;
        empty.set_project(&silent);
        QVERIFY(empty.strip_list().empty());
    }

    void a_drag_commits_once_on_release()
    {
        Fixture f;
        const QByteArray before = snapshot(f.project);
        NoWheelSlider* slider = f.strip(0).slider;
        slider->setSliderDown(true);
        // Values 101, 108, … 143, 150 arrive while the slider is down. Each one moves the spin
        // box, and none touches the model.
        for (int v = 101; v <= 150; v += 7)
            slider->setValue(v);
        // Setting a QSlider to its current value emits nothing, so the release below still commits
        // a single step of 150.
        slider->setValue(150);
        QCOMPARE(f.strip(0).spin->value(), 150);
        QCOMPARE(f.project.undo_stack.count(), 0);
        slider->setSliderDown(false);
        QCOMPARE(f.project.undo_stack.count(), 1);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Track Volume"));
        QCOMPARE(f.project.tracks[1].volume_pct, 150);
        // The undo must restore the whole project JSON and move this same slider back to 100,
        // which shows the strip was updated rather than rebuilt.
        f.project.undo_stack.undo();
        QCOMPARE(snapshot(f.project), before);
        QCOMPARE(slider->value(), 100); // updated in place

        // Released where it started: nothing.
        slider->setSliderDown(true);
        slider->setValue(120);
        slider->setValue(100);
        slider->setSliderDown(false);
        // index() is checked rather than count() because the undone step is still on the stack. A
        // new push would drop it and leave the index at 1, so an index of 0 shows that releasing
        // back at 100 pushed nothing.
        QCOMPARE(f.project.undo_stack.index(), 0);
    }

    void typing_a_volume_commits_when_editing_finishes()
    {
        Fixture f;
        QSpinBox* spin = f.strip(0).spin;
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
        QTest::keyClicks(spin, QStringLiteral("80"));
        // Each keystroke moves the slider at once, while the commit waits for Return.
        QCOMPARE(f.strip(0).slider->value(), 80);
        QCOMPARE(f.project.undo_stack.count(), 0);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(f.project.undo_stack.count(), 1);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Track Volume"));
        QCOMPARE(f.project.tracks[1].volume_pct, 80);
        // A Return when the value is already committed finishes editing with no change, so no
        // second step is pushed.
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(f.project.undo_stack.count(), 1);
    }

    void mute_and_its_undo()
    {
        Fixture f;
        QCheckBox* mute = f.strip(0).mute;
        mute->click();
        QCOMPARE(f.project.undo_stack.count(), 1);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Track Mute"));
        QVERIFY(f.project.tracks[1].muted);
        f.project.undo_stack.undo();
        // The undo reaches the check box through the model's change. The same box object remains
        // because only a value changed.
        QVERIFY(!mute->isChecked());
        QVERIFY(!f.project.tracks[1].muted);
        QCOMPARE(f.project.undo_stack.count(), 1); // the undo added nothing
        QCOMPARE(mute, f.strip(0).mute);
    }

    void rebuilds_only_when_the_audio_tracks_change()
    {
        Fixture f;
        // The QPointer lets the test see later whether the old slider was deleted.
        QPointer<NoWheelSlider> slider = f.strip(0).slider;

        // Values only: the same widgets.
        Track t = f.project.tracks[1];
        t.volume_pct = 42;
        t.muted = true;
        f.project.replace_track(1, t, QStringLiteral("Track Volume"));
        QCOMPARE(f.strip(0).slider, slider.data());
        QCOMPARE(slider->value(), 42);
        QCOMPARE(f.strip(0).spin->value(), 42);
        QVERIFY(f.strip(0).mute->isChecked());
        Track v = f.project.tracks[0];
        v.name = "Video 1"; // a video track's name is not shown
        f.project.replace_track(0, v, QStringLiteral("Rename Track"));
        QCOMPARE(f.strip(0).slider, slider.data());

        // A rename, an added track, a kind change, a removal: new strips.
        const struct
        {
            const char* what;
            std::function<void(Project&)> edit;
            size_t strips;
        } cases[] = {
            {"rename",
             [](Project& p) {
                 Track a = p.tracks[1];
                 a.name = "Voice";
                 p.replace_track(1, a, QStringLiteral("Rename Track"));
             },
             1},
            {"add",
             [](Project& p) { p.add_track(1, QStringLiteral("A2"), QStringLiteral("Add Track")); },
             2},
            {"kind",
             [](Project& p) {
                 Track a = p.tracks[0];
                 a.kind = TrackKindAudio;
                 p.replace_track(0, a, QStringLiteral("Track Kind"));
             },
             3},
            {"remove", [](Project& p) { p.remove_track(1, QStringLiteral("Remove Track")); }, 2},
        };
        // The cases run in order on one project: the rename keeps 1 strip, the added A2 makes 2,
        // turning V1 into an audio track makes 3, and removing track 1 (now "Voice") leaves 2.
        for (const auto& c : cases) {
            QPointer<NoWheelSlider> old = f.strip(0).slider;
            c.edit(f.project);
            QVERIFY2(f.dock.strip_list().size() == c.strips, c.what);
            QVERIFY2(f.strip(0).slider != old.data(), c.what);
            // The replaced slider is swapped out at once but deleted only when settle runs the
            // deferred deletions, so the null check comes after it.
            settle();
            QVERIFY2(old.isNull(), c.what);
        }
        // After the four edits the tracks are the former V1, now audio, at 0 and A2 at 1, and the
        // strips follow that track order.
        QCOMPARE(f.strip(0).track_idx, 0);
        QCOMPARE(f.strip(1).track_idx, 1);
        QCOMPARE(f.strip(1).name, std::string("A2"));
    }

    // Locking V1 while the A1 slider is held must neither rebuild the strip nor reset the slider.
    // settle gives any deferred rebuild the chance to run before the checks.
    void a_change_while_the_slider_is_down_keeps_it()
    {
        Fixture f;
        NoWheelSlider* slider = f.strip(0).slider;
        slider->setSliderDown(true);
        slider->setValue(170);
        Track v = f.project.tracks[0];
        v.locked = true;
        f.project.replace_track(0, v, QStringLiteral("Track Lock"));
        settle();
        QCOMPARE(f.strip(0).slider, slider);
        QCOMPARE(slider->value(), 170);
        slider->setSliderDown(false);
        QCOMPARE(f.project.tracks[1].volume_pct, 170);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Track Volume"));
    }

    // Removing V1 moves A1 to index 0 and A2 to index 1. The old A1 strip was built for index 1,
    // which now holds A2, so its widgets must push nothing and leave A2 at its defaults.
    void a_replaced_strip_edits_nothing()
    {
        Fixture f;
        f.project.add_track(TrackKindAudio, QStringLiteral("A2"), QStringLiteral("Add Track"));
        QPointer<QSpinBox> old_spin = f.strip(0).spin; // A1, track 1
        QPointer<QCheckBox> old_mute = f.strip(0).mute;
        f.project.remove_track(0, QStringLiteral("Remove Track")); // track 1 is now A2
        QCOMPARE(f.project.tracks[1].name, std::string("A2"));
        const int steps = f.project.undo_stack.count();
        QVERIFY(old_spin && old_mute); // deleted later, and may still signal until then
        type_and_return(old_spin, 30);
        old_mute->click();
        QCOMPARE(f.project.undo_stack.count(), steps);
        QCOMPARE(f.project.tracks[1].volume_pct, 100);
        QVERIFY(!f.project.tracks[1].muted);
    }

    // Stored volumes beyond 0–200, including both int extremes, are shown clamped. Releasing the
    // untouched slider or pressing Return must push nothing and keep the stored value instead of
    // writing the clamped one.
    void stored_volumes_outside_the_range_show_clamped()
    {
        const struct
        {
            int stored;
            int shown;
        } cases[] = {{500, 200}, {-20, 0}, {2147483647, 200}, {-2147483647 - 1, 0}};
        for (const auto& c : cases) {
            Project project;
            Track a = project.tracks[1];
            a.volume_pct = c.stored;
            project.set_track(1, a);
            AudioMixerDock dock;
            dock.set_project(&project);
            const MixerStrip& s = dock.strip_list().at(0);
            QCOMPARE(s.slider->value(), c.shown);
            QCOMPARE(s.spin->value(), c.shown);
            s.slider->setSliderDown(true);
            s.slider->setSliderDown(false);
            QTest::keyClick(s.spin, Qt::Key_Return);
            QCOMPARE(project.undo_stack.count(), 0);
            QCOMPARE(project.tracks[1].volume_pct, c.stored);
        }
    }

    // The caption is found by its literal text, and PlainText format keeps the tags from being
    // rendered as rich text.
    void names_are_plain_text()
    {
        Project project;
        Track a = project.tracks[1];
        a.name = "<h1>Mic</h1>";
        project.set_track(1, a);
        AudioMixerDock dock;
        dock.set_project(&project);
        QLabel* label = find_label(&dock, QStringLiteral("<h1>Mic</h1>"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // A 120 angle delta is one wheel notch upward. Setting accept() first means an unaccepted
    // event afterwards shows the widget itself ignored it and left it to its parent.
    void the_wheel_changes_no_value()
    {
        Fixture f;
        for (QWidget* w :
             {static_cast<QWidget*>(f.strip(0).slider), static_cast<QWidget*>(f.strip(0).spin)}) {
            const QPointF local(w->width() / 2.0, w->height() / 2.0);
            QWheelEvent event(local, w->mapToGlobal(local.toPoint()), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            event.accept();
            QApplication::sendEvent(w, &event);
            QVERIFY(!event.isAccepted());
        }
        QCOMPARE(f.strip(0).slider->value(), 100);
        QCOMPARE(f.strip(0).spin->value(), 100);
        QCOMPARE(f.project.undo_stack.count(), 0);
    }
};

// The .moc include after this macro supplies the meta-object code for the Q_OBJECT class declared
// in this .cpp.
VESK_TEST_GUI_MAIN(TestAudioMixer)
#include "test_audio_mixer.moc"
