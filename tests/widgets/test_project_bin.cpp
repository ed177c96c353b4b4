/*
 * Exercises the project bin: the free functions distinct_sources and apply_format_to_clips, and
 * the dock whose list mirrors the distinct sources of its project's clips. Edits reach the dock as
 * the project's changed signal. Imports through the file dialog become undoable Import Clip steps,
 * while the background probe, keyframe and waveform work writes its results into the clips without
 * adding steps. The Fixture owns one project and one dock and counts the dock as busy while a
 * future watcher or waveform extractor is still its child; wait_idle polls that until none is
 * left. Further cases cover failed and retried probes, results that arrive after the clips
 * changed, and waits that must not hold the global thread pool.
 */
#include "media/tools/waveform_extractor.h"
#include "model/paths.h"
#include "model/project.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"
#include "tests/widgets/dock_test_helpers.h"
#include "widgets/bin_sources.h"
#include "widgets/project_bin_dock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Only source and t_out are set; every other field keeps ProjectClip's default.
ProjectClip clip_of(const fs::path& source, double t_out = 10.0)
{
    ProjectClip c;
    c.source = source;
    c.t_out = t_out;
    return c;
}

// project is declared before dock, so the dock is destroyed first and never outlives the project
// it was given; the unique_ptr also lets a test delete the dock early and time it.
struct Fixture
{
    Project project;
    std::unique_ptr<ProjectBinDock> dock = std::make_unique<ProjectBinDock>();
    Fixture() { dock->set_project(&project); }
    // Searches the dock for its first QListWidget on every call.
    QListWidget* list() const { return dock->findChild<QListWidget*>(); }
    QStringList texts() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
    // True once no probe, scan or waveform of the dock is outstanding.
    bool idle() const
    {
        settle();
        // Busy is read only from the dock's children: any QFutureWatcherBase or WaveformExtractor
        // still parented to it counts as outstanding work. settle() runs before the lookup.
        return dock->findChildren<QFutureWatcherBase*>().isEmpty() &&
               dock->findChildren<vesk::media::WaveformExtractor*>().isEmpty();
    }
    // at() throws on a bad index instead of reading past the vector.
    const ProjectClip& clip(int i) const { return project.clips.at(static_cast<size_t>(i)); }
    // Waits until idle: a probe, scan or waveform still under way runs under limits of its
    // own, so only the last guard bounds the wait.
    bool wait_idle() const
    {
        const ProgressWait waited =
            wait_for_progress([this] { return idle(); }, moving_while([this] { return !idle(); }));
        // A failed wait logs its reason, so the caller's QVERIFY failure says why.
        if (!waited)
            qWarning("%s", qPrintable(waited.why));
        return waited;
    }
};

} // namespace

class TestProjectBin : public QObject
{
    Q_OBJECT

    QString media_dir;
    QString clip3s;     // 3 s, 320x240 @ 30, with audio, an awkward name
    QString video_only; // 2 s, 322x182 @ 25, no audio
    QString not_video;  // a text file named .mp4

private Q_SLOTS:
    void initTestCase()
    {
        // Names with spaces, a percent sign and Cyrillic make every step that handles a path cope
        // with non-ASCII and shell-special characters.
        media_dir = sandbox_root() + QStringLiteral("/media folder");
        QVERIFY(QDir().mkpath(media_dir));
        clip3s = media_dir + QStringLiteral("/run 100% фильм.mp4");
        video_only = media_dir + QStringLiteral("/silent take.mp4");
        not_video = media_dir + QStringLiteral("/notes.mp4");
        QVERIFY(make_test_clip(clip3s, 3.0, 320, 240, 30.0, 30, 1));
        QVERIFY(make_test_clip(video_only, 2.0, 322, 182, 25.0, 25, 0));
        // A text file with a video extension: the import accepts it, and the probe must fail.
        QVERIFY(write_all(not_video, "this is not a video\n"));
    }

    void distinct_sources_keep_first_use_order()
    {
        // Trace: x, y, x again, the text clip (no source counted), /b//x.mp4 (counted as
        // /b/x.mp4), z and y again leave x, y, z in order of first use.
        std::vector<ProjectClip> clips{
            clip_of("/b/x.mp4"),  clip_of("/a/y.mp4"), clip_of("/b/x.mp4"), ProjectClip{},
            clip_of("/b//x.mp4"), clip_of("/c/z.mp4"), clip_of("/a/y.mp4")};
        clips[3].kind = ClipKindText;
        const std::vector<fs::path> expected{"/b/x.mp4", "/a/y.mp4", "/c/z.mp4"};
        QVERIFY(distinct_sources(clips) == expected);
        // Empty input gives an empty result.
        QVERIFY(distinct_sources({}).empty());
    }

    void probe_results_keep_user_trims()
    {
        // Each row gives clip 0's trims, the probed duration and the trims it must end with.
        // Placeholder 0..60 shrinks to 0..3; an in point at or past the end is pulled back to
        // 2.95, 0.05 s before the end; a 0.02 s source gets 0..0.02; a negative duration leaves
        // the trims alone.
        const struct
        {
            const char* what;
            double t_in, t_out;
            double duration;
            double want_in, want_out;
        } cases[] = {
            {"placeholder", 0, 60, 3.0, 0, 3.0},         {"trimmed", 0.5, 1.5, 3.0, 0.5, 1.5},
            {"in past the end", 10, 60, 3.0, 2.95, 3.0}, {"in at the end", 3.0, 60, 3.0, 2.95, 3.0},
            {"tiny source", 1.0, 60, 0.02, 0.0, 0.02},   {"failed probe", 0, 60, -1, 0, 60},
        };
        for (const auto& c : cases) {
            std::vector<ProjectClip> clips{clip_of("/s.mp4", c.t_out), clip_of("/other.mp4", 60)};
            clips[0].t_in = c.t_in;
            vesk::media::FormatInfo info;
            info.duration = c.duration;
            info.width = 640;
            info.height = 360;
            info.fps = 29.97;
            // Returns true whenever some clip has the source; size and frame rate are written even
            // for the negative duration, as the failed-probe row shows.
            QVERIFY(apply_format_to_clips(clips, "/s.mp4", info));
            // One is added to both sides because qFuzzyCompare cannot compare against exactly
            // zero.
            QVERIFY2(qFuzzyCompare(clips[0].t_in + 1, c.want_in + 1), c.what);
            QVERIFY2(qFuzzyCompare(clips[0].t_out, c.want_out), c.what);
            QCOMPARE(clips[0].src_w, 640);
            QCOMPARE(clips[0].src_fps, 29.97);
            // The clip of another source keeps its trims and gets no size.
            QCOMPARE(clips[1].t_out, 60.0);
            QCOMPARE(clips[1].src_w, 0);
        }
        std::vector<ProjectClip> none{clip_of("/other.mp4")};
        // No clip of the source: nothing is applied and false is returned.
        QVERIFY(!apply_format_to_clips(none, "/s.mp4", {}));
    }

    void items_follow_the_distinct_sources()
    {
        Fixture f;
        QCOMPARE(f.dock->objectName(), QStringLiteral("projectBinDock"));
        QCOMPARE(f.dock->windowTitle(), QStringLiteral("Project Bin"));
        // Items can be dragged out but nothing dropped in, and one is selected at a time.
        QCOMPARE(f.list()->dragDropMode(), QAbstractItemView::DragOnly);
        QCOMPARE(f.list()->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(f.list()->dragEnabled());

        f.project.clips = {clip_of("/m/b roll.mp4"), clip_of("/m/a.mp4"), clip_of("/m/b roll.mp4"),
                           clip_of("/m/b roll.mp4")};
        ProjectClip text;
        text.kind = ClipKindText;
        f.project.clips.push_back(text);
        // The assignment alone does not notify the dock.
        QCOMPARE(f.list()->count(), 0); // nothing until the project changes
        Q_EMIT f.project.changed();
        // Three clips of b roll.mp4 give one item and the text clip none; the item shows the file
        // name and keeps the full path.
        QCOMPARE(f.texts(), (QStringList{"b roll.mp4", "a.mp4"}));
        // Role 256 is the numeric value of Qt::UserRole, the role read on the next line.
        QCOMPARE(f.list()->item(0)->data(256).toString(), QStringLiteral("/m/b roll.mp4"));
        QCOMPARE(f.list()->item(1)->data(Qt::UserRole).toString(), QStringLiteral("/m/a.mp4"));

        // Trace: [b, a, b, b, text] loses index 3 and then 2, leaving [b, a, text], so both
        // sources still show; removing index 0 then leaves only a. These Project edits refresh the
        // list without an explicit changed emission.
        f.project.remove_clip(3, QStringLiteral("Delete"));
        f.project.remove_clip(2, QStringLiteral("Delete"));
        QCOMPARE(f.texts(), (QStringList{"b roll.mp4", "a.mp4"}));
        f.project.remove_clip(0, QStringLiteral("Delete"));
        QCOMPARE(f.texts(), QStringList{"a.mp4"});
        // Another source for a clip, the clip count unchanged.
        ProjectClip relinked = f.project.clips[0];
        relinked.source = "/m/c.mp4";
        // Replacing a clip with one of a new source updates the list though the clip count stays
        // the same.
        f.project.replace_clip(0, relinked, QStringLiteral("Relink"));
        QCOMPARE(f.texts(), QStringList{"c.mp4"});
    }

    void an_unchanged_list_keeps_its_items_and_current_row()
    {
        Fixture f;
        f.project.clips = {clip_of("/m/one.mp4"), clip_of("/m/two.mp4"), clip_of("/m/three.mp4")};
        Q_EMIT f.project.changed();
        f.list()->setCurrentRow(1);
        QListWidgetItem* item = f.list()->item(1);
        // Moving a clip changes no source, so the list is not rebuilt: the same item object and
        // the current row survive.
        f.project.move_clip(0, 0, 12.0, QStringLiteral("Move Clip"));
        QCOMPARE(f.list()->item(1), item);
        QCOMPARE(f.list()->currentRow(), 1);

        // A new source rebuilds the list; the current source stays current.
        f.project.add_clip(clip_of("/m/zero.mp4"), QStringLiteral("Import Clip"));
        // Trace: add gives [one, two, three, zero]; moving index 3 to 0 gives [zero, one, two,
        // three], so two.mp4 moves to row 2 and stays current.
        f.project.reorder_clip(3, 0, QStringLiteral("Reorder"));
        QCOMPARE(f.texts(), (QStringList{"zero.mp4", "one.mp4", "two.mp4", "three.mp4"}));
        QCOMPARE(f.list()->currentItem()->text(), QStringLiteral("two.mp4"));
    }

    void double_click_emits_the_full_path()
    {
        Fixture f;
        // The path with a space, a percent sign and Cyrillic must come back unchanged as an
        // fs::path.
        const QString path = media_dir + QStringLiteral("/run 100% фильм.mp4");
        f.project.clips = {clip_of(to_path(path))};
        Q_EMIT f.project.changed();
        f.dock->resize(300, 300);
        f.dock->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dock.get()));
        QSignalSpy spy(f.dock.get(), &ProjectBinDock::clip_double_clicked);
        const QRect r = f.list()->visualItemRect(f.list()->item(0));
        // Qt's view takes a double click only on the item its press landed on.
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        // One double click gives exactly one clip_double_clicked.
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(0).value<fs::path>() == to_path(path));
    }

    void import_through_the_dialog_and_probe()
    {
        Fixture f;
        QSignalSpy failed(f.dock.get(), &ProjectBinDock::probe_failed);
        auto* button =
            qobject_cast<QPushButton*>(find_button(f.dock.get(), QStringLiteral("+ Import...")));
        QVERIFY(button);

        // A cancelled dialog imports nothing and pushes no undo step.
        QVERIFY(answer_modal<QFileDialog>([&] { button->click(); },
                                          [](QFileDialog* d) { d->reject(); }));
        QCOMPARE(f.project.undo_stack.count(), 0);
        // Created after the cancelled dialog, so only peaks from the two real imports are counted.
        QSignalSpy peaks(f.dock.get(), &ProjectBinDock::peaks_arrived);

        // The same file imported twice: two clips and two undo steps, but one list item.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(answer_modal<QFileDialog>(
                [&] { button->click(); },
                [&](QFileDialog* d) {
                    QCOMPARE(d->windowTitle(), QStringLiteral("Import clip"));
                    QCOMPARE(d->nameFilters(),
                             (QStringList{"Video files (*.mp4 *.mkv *.mov *.webm *.avi *.flv)",
                                          "All (*)"}));
                    // The path is typed into the dialog's file name field, found by its object
                    // name, before the dialog is accepted.
                    d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(clip3s);
                    static_cast<QDialog*>(d)->accept();
                }));
        }
        QCOMPARE(f.project.undo_stack.count(), 2);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Import Clip"));
        QCOMPARE(f.project.clips.size(), size_t(2));
        for (int i = 0; i < 2; ++i) {
            const ProjectClip& c = f.clip(i);
            QCOMPARE(to_qstring(c.source), clip3s);
            // The label is the file name without its extension.
            QCOMPARE(c.label, std::string("run 100% фильм"));
            // Each import opens a new link group, 1 and then 2, on track 0 at time 0.
            QCOMPARE(c.link_group, i + 1);
            QCOMPARE(c.track_idx, 0);
            QCOMPARE(c.timeline_start, 0.0);
        }
        QCOMPARE(f.texts(), QStringList{"run 100% фильм.mp4"});

        // Everything checked below is written by the background work, so it is read only once the
        // dock is idle.
        QVERIFY(f.wait_idle());
        QCOMPARE(failed.count(), 0);
        for (int i = 0; i < 2; ++i) {
            const ProjectClip& c = f.clip(i);
            // A range rather than 3.0, since the probed duration of the encoded clip can differ
            // slightly.
            QVERIFY2(c.t_out > 2.9 && c.t_out < 3.2, qPrintable(QString::number(c.t_out)));
            QCOMPARE(c.t_in, 0.0);
            QCOMPARE(c.src_w, 320);
            QCOMPARE(c.src_h, 240);
            QCOMPARE(c.src_fps, 30.0);
            // 256 peaks with one above 0.1 show sound was found; keyframes sit at 0, 1 and 2 s.
            QCOMPARE(c.waveform_peaks.size(), size_t(256));
            QVERIFY(*std::max_element(c.waveform_peaks.begin(), c.waveform_peaks.end()) > 0.1f);
            QCOMPARE(c.keyframe_times, (std::vector<double>{0.0, 1.0, 2.0}));
        }
        // The timeline is told of the waveforms; they are no edit of the project.
        QVERIFY(peaks.count() > 0);
        // The imports are undoable steps; the probe's writes are not.
        QCOMPARE(f.project.undo_stack.count(), 2);
    }

    void a_video_only_source_gets_empty_peaks()
    {
        Fixture f;
        QVERIFY(f.dock->import_file(to_path(video_only)));
        // A marker set after the import, so the check below sees the pipeline replace it with an
        // empty list for a source without audio.
        f.project.clips[0].waveform_peaks = {0.5f};
        QVERIFY(f.wait_idle());
        const ProjectClip& c = f.clip(0);
        // Expected: about 2 s, 322x182 at 25 fps, keyframes at 0 and 1 s.
        QVERIFY(c.t_out > 1.9 && c.t_out < 2.1);
        QCOMPARE(c.src_w, 322);
        QCOMPARE(c.src_h, 182);
        QCOMPARE(c.src_fps, 25.0);
        QVERIFY(c.waveform_peaks.empty());
        QCOMPARE(c.keyframe_times, (std::vector<double>{0.0, 1.0}));
    }

    // Clips that come in without peaks (a loaded project, a clip an undo step puts back)
    // get their source's peaks: each source is extracted once, at most two at a time,
    // and a later clip of a known source gets them at once.
    void every_clip_gets_its_sources_peaks()
    {
        Fixture f;
        std::vector<fs::path> sources;
        for (int i = 0; i < 5; ++i) {
            // Five copies of clip3s under different names make five distinct sources with the same
            // content.
            const QString copy = media_dir + QStringLiteral("/take %1.mp4").arg(i);
            // QFile::copy refuses to overwrite, so a copy left from an earlier run is removed
            // first.
            QFile::remove(copy);
            QVERIFY(QFile::copy(clip3s, copy));
            sources.push_back(to_path(copy));
            f.project.clips.push_back(clip_of(sources.back(), 3.0)); // as a loaded file has them
        }
        // A sixth clip without audio, which must end with no peaks.
        f.project.clips.push_back(clip_of(to_path(video_only), 2.0));
        QSignalSpy peaks(f.dock.get(), &ProjectBinDock::peaks_arrived);
        Q_EMIT f.project.changed();

        // Counts the dock's child processes that are starting or running at the moment of the
        // call.
        auto running = [&] {
            int n = 0;
            for (QProcess* p : f.dock->findChildren<QProcess*>())
                n += p->state() != QProcess::NotRunning;
            return n;
        };
        auto all_have_peaks = [&] {
            for (size_t i = 0; i < sources.size(); ++i)
                if (f.clip(int(i)).waveform_peaks.empty())
                    return false;
            return true;
        };
        int most = 0;
        // The comma expression samples running() on every poll, keeping the largest count seen,
        // before evaluating the stop condition.
        VESK_WAIT_FOR_PROGRESS((most = std::max(most, running()), all_have_peaks() && f.idle()),
                               moving_while([&] { return !f.idle(); }));
        QVERIFY(all_have_peaks());
        // At most two extraction processes were seen at once.
        QVERIFY2(most <= 2, qPrintable(QStringLiteral("%1 extractions at once").arg(most)));
        QVERIFY(f.clip(5).waveform_peaks.empty()); // no sound, no peaks
        QVERIFY(peaks.count() > 0);

        // A clip of a known source put back by an undo step (here: the redo of an add
        // made before the peaks were known) has them at once, without a new extraction.
        const ProjectClip without = clip_of(sources[2], 3.0);
        f.project.add_clip(without, QStringLiteral("Drop Clip"));
        f.project.undo_stack.undo();
        f.project.undo_stack.redo();
        // The redone clip gets the peaks of the earlier clip of sources[2]; QTRY_COMPARE lets that
        // happen through the event loop.
        QTRY_COMPARE(f.project.clips.back().waveform_peaks, f.clip(2).waveform_peaks);
        // No extractor was created for it.
        QVERIFY(f.dock->findChildren<vesk::media::WaveformExtractor*>().isEmpty());
    }

    void a_failed_probe_keeps_the_placeholder()
    {
        Fixture f;
        QSignalSpy failed(f.dock.get(), &ProjectBinDock::probe_failed);
        // A missing file is refused outright: false and no undo step.
        QVERIFY(!f.dock->import_file(to_path(media_dir + QStringLiteral("/missing.mp4"))));
        QCOMPARE(f.project.undo_stack.count(), 0);

        // An existing file imports even though it is not a video; the probe decides later.
        QVERIFY(f.dock->import_file(to_path(not_video)));
        // Markers the pipeline must overwrite with what it delivers, empty lists included.
        f.project.clips[0].waveform_peaks = {0.5f};
        f.project.clips[0].keyframe_times = {99.0};
        QVERIFY(f.wait_idle());
        // Exactly one probe_failed, carrying the path and the message for the user.
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).value<fs::path>() == to_path(not_video));
        QCOMPARE(failed.at(0).at(1).toString(),
                 QStringLiteral("ffprobe failed for \"notes.mp4\" — using 60s placeholder"));
        const ProjectClip& c = f.clip(0);
        // The clip keeps the 60 s placeholder and no size.
        QCOMPARE(c.t_out, 60.0);
        QCOMPARE(c.src_w, 0);
        QVERIFY(c.waveform_peaks.empty());
        QVERIFY(c.keyframe_times.empty());
    }

    // ffprobe starved by a busy machine runs past its limit once: the source is read again
    // with more time, the status says so meanwhile, and the clip gets its real length,
    // never the placeholder with a failure.
    void a_probe_out_of_time_is_read_again()
    {
        Fixture f;
        QSignalSpy failed(f.dock.get(), &ProjectBinDock::probe_failed);
        QSignalSpy reading(f.dock.get(), &ProjectBinDock::still_reading);
        SlowOnceFfprobe slow(sandbox_root() + QStringLiteral("/slow once"),
                             QStringLiteral("format=duration"));
        QVERIFY(slow.ok());
        QVERIFY(f.dock->import_file(to_path(clip3s)));
        QVERIFY(f.wait_idle());
        // One probe run was held past its limit.
        QCOMPARE(slow.hung(), 1);
        QCOMPARE(failed.count(), 0);
        // still_reading comes twice, its second argument true as the second read starts and false
        // once the source is read.
        QCOMPARE(reading.count(), 2);
        QCOMPARE(reading.at(0).at(1).toBool(), true);
        QCOMPARE(reading.at(1).at(1).toBool(), false);
        const ProjectClip& c = f.clip(0);
        // The second read yields the real length and the full pipeline output, as an ordinary
        // import does.
        QVERIFY2(c.t_out > 2.9 && c.t_out < 3.2, qPrintable(QString::number(c.t_out)));
        QCOMPARE(c.src_w, 320);
        QCOMPARE(c.waveform_peaks.size(), size_t(256));
        QCOMPARE(c.keyframe_times, (std::vector<double>{0.0, 1.0, 2.0}));
    }

    void late_results_keep_trims_and_pull_in_points_back()
    {
        Fixture f;
        QVERIFY(f.dock->import_file(to_path(clip3s)));
        // Two clips of the same source; both trims below are pushed before any result can arrive.
        QVERIFY(f.dock->import_file(to_path(clip3s)));
        // Pushed right after the import, before any result can arrive.
        ProjectClip trimmed = f.clip(0);
        trimmed.t_out = 1.5;
        f.project.replace_clip(0, trimmed, QStringLiteral("Trim Clip"));
        ProjectClip late_in = f.clip(1);
        late_in.t_in = 10.0;
        f.project.replace_clip(1, late_in, QStringLiteral("Trim Clip"));
        QVERIFY(f.wait_idle());

        // The user's out point of 1.5 survives the probed length.
        QCOMPARE(f.clip(0).t_out, 1.5);
        QCOMPARE(f.clip(0).src_w, 320);
        QCOMPARE(f.clip(0).waveform_peaks.size(), size_t(256));
        // The in point of 10 s lies past the real end of about 3 s, so it is pulled back to 0.05 s
        // before that end, keeping t_in below t_out.
        const double end = f.clip(1).t_out;
        QVERIFY(end > 2.9 && end < 3.2);
        QVERIFY(qFuzzyCompare(f.clip(1).t_in, end - 0.05));
        QVERIFY(f.clip(1).t_in < f.clip(1).t_out);
    }

    void results_for_unused_or_replaced_sources_change_nothing()
    {
        Fixture f;
        QSignalSpy changed(&f.project, &Project::changed);
        // Probing a source no clip uses emits no changed signal.
        f.dock->probe_source(to_path(clip3s));
        QVERIFY(f.wait_idle());
        QCOMPARE(changed.count(), 0);

        // The clips replaced while the probe runs, as opening another clip does.
        QVERIFY(f.dock->import_file(to_path(clip3s)));
        // The clips are replaced before the import's probe can report.
        f.project.clear_clips();
        f.project.append_clip(clip_of(to_path(video_only), 60.0));
        // Once all work has ended the project must equal this snapshot: the late result for clip3s
        // does not touch the video_only clip, which keeps no size and no peaks.
        const QByteArray before = snapshot(f.project);
        QVERIFY(f.wait_idle());
        QCOMPARE(snapshot(f.project), before);
        QCOMPARE(f.clip(0).src_w, 0);
        QVERIFY(f.clip(0).waveform_peaks.empty());
    }

    void waits_leave_the_global_pool_free()
    {
        // A stand-in ffprobe that takes 3 s per run, and no ffmpeg at all.
        const QString tools = sandbox_root() + QStringLiteral("/slow tools");
        QVERIFY(
            !write_script(tools, QStringLiteral("ffprobe"), "/bin/sleep 3\nexit 1\n").isEmpty());
        // PATH holds only the script folder, so ffprobe resolves to the 3 s script and ffmpeg is
        // not found; ScopedEnv restores PATH at scope end.
        ScopedEnv path("PATH", QFile::encodeName(tools));
        QThreadPool* global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        // With a single pool thread, any wait that held it would keep the next task from starting.
        global->setMaxThreadCount(1);

        auto f = std::make_unique<Fixture>();
        QVERIFY(f->dock->import_file(to_path(clip3s)));
        QElapsedTimer timer;
        timer.start();
        // A trivial task on the same pool; when it finishes shows whether the only thread is free.
        QFuture<int> other = QtConcurrent::run([] { return 7; });
        // Not waitForFinished: that would run a task still queued on this thread.
        while (!other.isFinished() && timer.elapsed() < 30000)
            QThread::msleep(5);
        const qint64 other_ms = timer.elapsed();

        timer.restart();
        // Deleting the dock must not wait out the 3 s script either.
        f->dock.reset();
        const qint64 delete_ms = timer.elapsed();
        // Restored before the checks, so a failing QVERIFY does not leave the global pool at one
        // thread for later tests.
        global->setMaxThreadCount(threads);
        QCOMPARE(other.result(), 7);
        // Waiting for the 3 s stand-in on the pool's one thread, or when the dock goes,
        // would take that long; the work itself takes milliseconds.
        QVERIFY2(other_ms < 2000, qPrintable(QString::number(other_ms)));
        QVERIFY2(delete_ms < 2000, qPrintable(QString::number(delete_ms)));
        settle();
    }
};

VESK_TEST_GUI_MAIN(TestProjectBin)
#include "test_project_bin.moc"
