// Opening and importing clips: what replaces the project, what is refused, late probe
// results and the races around them (offscreen, real ffprobe).
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/trimmer.h"
#include "model/paths.h"
#include "model/project.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/project_bin_dock.h"
#include "widgets/timeline_widget.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

} // namespace

class TestWindowOpening : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString small; // 320x240 at 30 fps, 3 s
    QString wide;  // 640x360 at 25 fps, 2 s
    QString text;  // a text file named .mp4

private Q_SLOTS:
    void initTestCase()
    {
        small = tmp.filePath(QStringLiteral("small клип.mp4"));
        wide = tmp.filePath(QStringLiteral("wide.mp4"));
        text = tmp.filePath(QStringLiteral("notes.mp4"));
        QVERIFY(make_test_clip(small, 3.0, 320, 240, 30.0, 30, 1));
        QVERIFY(make_test_clip(wide, 2.0, 640, 360, 25.0, 25, 1));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("these are not frames\n");
    }

    void opening_replaces_the_clips_and_starts_a_new_document()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        Project* p = project_of(w);
        ProjectClip old;
        old.source = "/elsewhere/old.mp4";
        old.t_out = 1;
        p->add_clip(old, QStringLiteral("test"));
        w.save_project_as(to_path(tmp.filePath("old.veskproj")));
        p->add_track(TrackKindVideo, QStringLiteral("V2"), QStringLiteral("test"));

        w.open_clip(to_path(small));
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips - small клип.mp4"));
        QCOMPARE(status_text(w), QStringLiteral("Probing small клип.mp4..."));
        QCOMPARE(p->clip_count(), 1);
        QCOMPARE(p->clips[0].t_out, 60.0); // the placeholder
        QCOMPARE(p->track_count(), 3);     // tracks stay
        QVERIFY(w.project_file().empty()); // Save must not write the old project
        QCOMPARE(p->undo_stack.count(), 1);
        QCOMPARE(p->undo_stack.undoText(), QStringLiteral("Open Clip"));
        QCOMPARE(w.default_output_dir(), to_path(tmp.path()));

        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        QCOMPARE(status_text(w),
                 QStringLiteral("Imported small клип.mp4 (3.00 s, 320x240 @ 30.00fps)"));
        QCOMPARE(p->canvas_w, 320);
        QCOMPARE(p->canvas_h, 240);
        QVERIFY(std::abs(p->clips[0].t_out - 3.0) < 0.1);
        VESK_WAIT_FOR_PROGRESS(!p->clips[0].keyframe_times.empty(), under_its_own_limits());

        // The same clip again: nothing happens.
        const int steps = p->undo_stack.count();
        w.open_clip(to_path(small));
        QCOMPARE(p->undo_stack.count(), steps);
        // Undoing "Open Clip" removes it.
        p->undo_stack.undo();
        QCOMPARE(p->clip_count(), 0);
        // After New Project the same clip opens again.
        find_action(w, "&New Project")->trigger();
        w.open_clip(to_path(small));
        QCOMPARE(p->clip_count(), 1);
    }

    void clips_that_cannot_be_opened()
    {
        ClipEditorWindow w(to_path(small), nullptr);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        w.open_clip(to_path(tmp.filePath("missing.mp4")));
        QCOMPARE(status_text(w),
                 QStringLiteral("Clip not found: %1").arg(tmp.filePath("missing.mp4")));
        QCOMPARE(status_colour(w), QStringLiteral("red"));
        QCOMPARE(p->clip_count(), 1); // refused before anything was replaced

        w.open_clip(to_path(text));
        QVERIFY(wait_status(w, QStringLiteral("Cannot read ")));
        QCOMPARE(status_text(w), QStringLiteral("Cannot read notes.mp4 as a video"));
        QCOMPARE(status_colour(w), QStringLiteral("red"));
        QCOMPARE(p->clip_count(), 0);
        QCOMPARE(p->undo_stack.count(), 0);
        QCOMPARE(p->track_count(), 2);

        ClipEditorWindow missing(to_path(tmp.filePath("gone.mp4")), nullptr);
        QVERIFY(status_text(missing).startsWith(QStringLiteral("Clip not found: ")));
        QCOMPARE(project_of(missing)->clip_count(), 0);
    }

    // A clip whose streams the preview cannot probe (ffprobe fails the preview's
    // question alone) still opens; once the clip is probed and the preview applied, the
    // status line names it in red, since the preview may lack its rotation.
    void a_clip_the_preview_cannot_probe_is_named()
    {
        const QString bin = tmp.filePath(QStringLiteral("failing-bin"));
        write_script(bin, QStringLiteral("ffprobe"),
                     "case \"$*\" in *codec_type:stream_side_data*) exit 1;; esac\nexec " +
                         vesk::media::find_ffprobe().toUtf8() + " \"$@\"\n");
        ScopedEnv path("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
        ClipEditorWindow w(to_path(small), nullptr);
        Project* p = project_of(w);
        QTRY_COMPARE_WITH_TIMEOUT(p->canvas_w, 320, 30000);
        const QString named = QStringLiteral("Could not probe small клип.mp4: the preview may "
                                             "show it turned or without sound");
        QVERIFY2(wait_status(w, named), qPrintable(status_text(w)));
        QCOMPARE(status_colour(w), QStringLiteral("red"));
        QCOMPARE(p->clip_count(), 1);
    }

    void late_results_land_only_on_their_clip()
    {
        // The placeholder is deleted before the probe returns: the result is dropped.
        {
            ClipEditorWindow w(to_path(small), nullptr);
            Project* p = project_of(w);
            p->remove_clip(0, QStringLiteral("test"));
            QTest::qWait(1500);
            QCOMPARE(p->clip_count(), 0);
            QCOMPARE(p->canvas_w, 1920);
        }
        // Another clip takes its index: the result does not land on it.
        {
            ClipEditorWindow w(to_path(small), nullptr);
            Project* p = project_of(w);
            ProjectClip other;
            other.source = "/elsewhere/other.mp4";
            other.t_in = 2;
            other.t_out = 70;
            p->clips[0] = other;
            QTest::qWait(1500);
            QCOMPARE(p->clips[0].t_out, 70.0);
            QCOMPARE(p->clips[0].src_w, 0);
        }
        // A second clip opened before the first probe returned wins.
        {
            ClipEditorWindow w(to_path(small), nullptr);
            w.open_clip(to_path(wide));
            QVERIFY(wait_status(w, QStringLiteral("Imported wide.mp4")));
            QTest::qWait(1000);
            Project* p = project_of(w);
            QCOMPARE(p->clip_count(), 1);
            QCOMPARE(p->canvas_w, 640);
            QCOMPARE(p->clips[0].src_w, 640);
            QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips - wide.mp4"));
        }
    }

    void destroyed_with_work_in_flight()
    {
        for (int i = 0; i < 4; ++i) {
            auto w = std::make_unique<ClipEditorWindow>(to_path(i % 2 ? wide : small), nullptr);
            QTest::qWait(i * 150); // probe, keyframe scan or preview load still running
        }
        QTest::qWait(2000); // late results find no window
    }

    void opening_a_clip_stops_the_export()
    {
        // A long precise export of a big canvas, so it still runs when the clip changes.
        const QString longer = tmp.filePath("long.mp4");
        QVERIFY(make_test_clip(longer, 30.0, 1280, 720, 30.0, 30, 1));
        QTemporaryDir out;
        ClipEditorWindow w(to_path(longer), nullptr);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        p->clips[0].trim_mode = 0;
        auto* timeline = w.findChild<TimelineWidget*>();
        timeline->selection = {0};
        w.export_selected_to(to_path(out.filePath("export.mp4")));
        // Progress comes from ffmpeg itself, so it runs by then.
        QVERIFY(wait_status(w, QStringLiteral("Exporting... ")));
        QVERIFY(w.findChild<vesk::media::Trimmer*>()->is_running());
        w.open_clip(to_path(small));
        QVERIFY(wait_status(w, QStringLiteral("Imported small")));
        QVERIFY(!w.findChild<vesk::media::Trimmer*>()->is_running());
        QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void import_and_the_bins_double_click()
    {
        ClipEditorWindow w(to_path(small), nullptr);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        const QString wide_path = wide;
        when_modal([wide_path](QWidget* m) {
            auto* fd = qobject_cast<QFileDialog*>(m);
            QVERIFY(fd);
            // Typed into the name field, as a person would.
            auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(wide_path);
            QMetaObject::invokeMethod(fd, "accept");
        });
        find_action(w, "&Import Clip...")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(p->clip_count(), 2, 30000);
        QCOMPARE(p->clips[1].source, to_path(wide));
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips - small клип.mp4"));
        QCOMPARE(w.default_output_dir(), to_path(tmp.path()));

        // A double click in the bin opens that source in place of the clips.
        Q_EMIT w.findChild<ProjectBinDock*>()->clip_double_clicked(to_path(wide));
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips - wide.mp4"));
        QCOMPARE(p->clip_count(), 1);
    }
};

VESK_TEST_GUI_MAIN(TestWindowOpening)
#include "test_window_opening.moc"
