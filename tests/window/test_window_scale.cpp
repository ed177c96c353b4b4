// A project of the size a montage or a long highlight reel has, in the real window on a
// real X server: 2,000 clips from three tiny sources on 200 tracks, opened and recovered
// from its newer autosave, then selected, moved, trimmed, undone, deleted and autosaved
// as a person does, with the tool runs the window starts for them (probes, waveforms,
// thumbnails) a few at a time, not one per clip.
#include "model/paths.h"
#include "model/project.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/inspector_dock.h"
#include "widgets/timeline_widget.h"
#include "window/clip_editor_window.h"
#include "window/project_files.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <random>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

constexpr int kClips = 2000;
constexpr int kTracks = 200; // the last tenth audio tracks

Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

// Clips laid out as a long reel: each starts a quarter second after the one before, on
// the video tracks in turn, so a handful overlap at any time; every 25th is a text clip.
// Trims and lengths come from a seeded generator and stay inside the two-second sources.
void fill_reel(Project& p, const std::vector<fs::path>& sources)
{
    std::mt19937 random(4711);
    std::uniform_real_distribution<double> in_point(0.0, 0.7);
    std::uniform_real_distribution<double> length(0.4, 1.2);
    const int audio_tracks = kTracks / 10;
    p.tracks.clear();
    for (int t = 0; t < kTracks; ++t) {
        Track track;
        track.kind = t < kTracks - audio_tracks ? TrackKindVideo : TrackKindAudio;
        track.name = (track.kind == TrackKindVideo ? "V" : "A") + std::to_string(t + 1);
        p.tracks.push_back(track);
    }
    for (int i = 0; i < kClips; ++i) {
        ProjectClip c;
        c.track_idx = i % (kTracks - audio_tracks);
        c.timeline_start = i * 0.25;
        if (i % 25 == 24) {
            c.kind = ClipKindText;
            c.t_out = 1.5;
            c.label = "Text: round " + std::to_string(i / 25);
            c.text_overlay.text = "Round " + std::to_string(i / 25);
        } else {
            c.source = sources[static_cast<size_t>(i) % sources.size()];
            c.t_in = in_point(random);
            c.t_out = c.t_in + length(random);
            c.label = "Kill " + std::to_string(i);
            c.link_group = i + 1;
        }
        p.clips.push_back(std::move(c));
    }
    p.last_link_group = kClips;
}

// The process's child processes now: each thread's children are listed in its own task
// folder.
int children_now()
{
    int children = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        const QByteArray pids = list.readAll().simplified();
        if (!pids.isEmpty())
            children += static_cast<int>(pids.split(' ').size());
    }
    return children;
}

// The most child processes the process had while it ran, sampled every 50 ms and at the
// end.
class ChildWatch
{
public:
    ChildWatch() : most(children_now())
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { sample(); });
        timer.start(50);
    }
    int peak()
    {
        sample();
        return most;
    }

private:
    void sample() { most = std::max(most, children_now()); }
    QTimer timer;
    int most = 0;
};

} // namespace

class TestWindowScale : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::vector<fs::path> sources;

    // The reel's file and a newer autosave whose first clip is named "recovered".
    fs::path write_reel()
    {
        const fs::path file = to_path(tmp->filePath(QStringLiteral("reel.veskproj")));
        Project p;
        fill_reel(p, sources);
        if (!p.save(file))
            return {};
        p.clips[0].label = "recovered";
        if (!p.save(autosave_path_for(file)))
            return {};
        fs::last_write_time(autosave_path_for(file),
                            fs::last_write_time(file) + std::chrono::seconds(5));
        return file;
    }

    static bool shown(ClipEditorWindow& w)
    {
        w.resize(1280, 800);
        w.show();
        return QTest::qWaitForWindowExposed(&w);
    }

private Q_SLOTS:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // Odd shapes of real recordings: mixed sizes and rates, one without sound.
        const struct
        {
            const char* name;
            int w, h;
            double fps;
            int audio;
        } shapes[] = {{"clutch.mp4", 162, 90, 30.0, 1},
                      {"phone clip.mp4", 96, 160, 25.0, 1},
                      {"silent 60.mp4", 128, 72, 60.0, 0}};
        for (const auto& s : shapes) {
            const QString path = tmp->filePath(QString::fromUtf8(s.name));
            QVERIFY(make_test_clip(path, 2.0, s.w, s.h, s.fps, 30, s.audio));
            sources.push_back(to_path(path));
        }
    }

    void a_large_project_recovers_and_edits()
    {
        const fs::path file = write_reel();
        QVERIFY(!file.empty());
        ClipEditorWindow w(fs::path(), nullptr);
        QVERIFY(shown(w));
        Project* p = project_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        QVERIFY(p && timeline);
        ChildWatch children;

        // While the question waits, nothing has been replaced yet.
        int clips_while_asked = -1;
        when_modal([&](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            clips_while_asked = p->clip_count();
            box->button(QMessageBox::Yes)->click();
        });
        w.open_project_file(file);
        // The file is read away from the window, which says so.
        QCOMPARE(status_text(w), QStringLiteral("Loading reel.veskproj..."));
        QVERIFY2(wait_status(w, QStringLiteral("Recovered from autosave: reel.veskproj")),
                 qPrintable(status_text(w)));
        QCOMPARE(clips_while_asked, 0);
        QCOMPARE(p->clip_count(), kClips);
        QCOMPARE(p->track_count(), kTracks);
        QCOMPARE(p->clips[0].label, std::string("recovered"));
        QCOMPARE(p->undo_stack.count(), 0);

        // A clip in the middle long enough to hold by its body, scrolled into view:
        // selected, moved, trimmed.
        int idx = kClips / 2;
        while (p->clips[static_cast<size_t>(idx)].kind != ClipKindVideo ||
               p->clips[static_cast<size_t>(idx)].t_out - p->clips[static_cast<size_t>(idx)].t_in <
                   1.0)
            ++idx;
        const auto box_of = [&] { return timeline->clip_rect(p->clips[static_cast<size_t>(idx)]); };
        QScrollBar* across = timeline->horizontalScrollBar();
        QScrollBar* down = timeline->verticalScrollBar();
        down->setValue(down->value() + box_of().top() - 40);
        across->setValue(across->value() + box_of().left() - 200);
        QTRY_VERIFY(timeline->viewport()->rect().contains(box_of().center()));
        auto* inspector = w.findChild<InspectorDock*>();
        QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier, box_of().center());
        QCOMPARE(inspector->shown_clip(), idx);

        const ProjectClip before = p->clips[static_cast<size_t>(idx)];
        QWidget* vp = timeline->viewport();
        // The left button held through every step, as the drag's moves carry it.
        const auto drag = [vp](QPoint from, QPoint to) {
            QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
            for (int s = 1; s <= 10; ++s) {
                const QPoint at = from + (to - from) * s / 10;
                QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(vp->mapToGlobal(at)),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(vp, &move);
            }
            QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
        };
        drag(box_of().center(), box_of().center() + QPoint(45, 0));
        const ProjectClip& clip = p->clips[static_cast<size_t>(idx)];
        QVERIFY2(clip.timeline_start > before.timeline_start + 1.0,
                 qPrintable(QString::number(clip.timeline_start)));
        const double moved_to = clip.timeline_start;
        drag(QPoint(box_of().right() - 1, box_of().center().y()),
             QPoint(box_of().right() - 9, box_of().center().y()));
        QVERIFY(clip.t_out < before.t_out);
        QCOMPARE(clip.t_in, before.t_in);

        // Undo takes back the trim, then the move; redo brings the move again.
        QAction* undo = find_action(w, QStringLiteral("&Undo"));
        QAction* redo = find_action(w, QStringLiteral("&Redo"));
        undo->trigger();
        QCOMPARE(clip.t_out, before.t_out);
        undo->trigger();
        QCOMPARE(clip.timeline_start, before.timeline_start);
        redo->trigger();
        QCOMPARE(clip.timeline_start, moved_to);

        // The selected clip deleted; the autosave then holds the project as it is.
        QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier, box_of().center());
        find_action(w, QStringLiteral("&Delete Selected Clip"))->trigger();
        QCOMPARE(p->clip_count(), kClips - 1);
        w.on_autosave_tick();
        wait_for_autosaves(w);
        Project saved;
        QVERIFY(saved.load(autosave_path_for(file)));
        QCOMPARE(saved.clip_count(), kClips - 1);
        QCOMPARE(saved.clips[static_cast<size_t>(idx)].label,
                 p->clips[static_cast<size_t>(idx)].label);

        // The steps above ran without returning to the event loop: let the window paint
        // what they left before the screen is taken.
        QTest::qWait(300);
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        QVERIFY(w.screen()->grabWindow(w.winId()).save(
            QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/large_project.png")));
        const int most_children = children.peak();
        qInfo("most child processes %d", most_children);
        QVERIFY2(most_children <= 6, qPrintable(QString::number(most_children)));
    }
};

VESK_TEST_GUI_MAIN(TestWindowScale)
#include "test_window_scale.moc"
