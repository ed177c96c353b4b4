/*
 * Tests the Project model: its defaults, how set_canvas clamps its arguments, the clip and track
 * mutators, and the `changed` signal, counted with QSignalSpy. Clips are labelled with single
 * letters, so labels() turns the clip order into a string such as "ABCD" that one QCOMPARE can
 * check. The tests also check that undo-stack moves emit `changed`, that deleting a project emits
 * nothing, and that copied clips share no containers.
 */
#include "model/project.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>

using namespace vesk::editor;

namespace {

ProjectClip named(const char* label)
{
    ProjectClip c;
    c.label = label;
    return c;
}

// Joins the labels in list order.
QString labels(const Project& p)
{
    QString s;
    for (const ProjectClip& c : p.clips)
        s += QString::fromStdString(c.label);
    return s;
}

// One clip per character, so "ABCD" gives four clips labelled A, B, C and D.
void fill(Project& p, const char* names)
{
    for (const char* n = names; *n; ++n)
        p.clips.push_back(named(std::string(1, *n).c_str()));
}

// A command that only moves the stack's index.
class NoopCmd : public QUndoCommand
{
public:
    void redo() override {}
    void undo() override {}
};

} // namespace

class TestProject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void new_project_defaults()
    {
        Project p;
        QCOMPARE(p.clips.size(), size_t(0));
        // A new project has two tracks, V1 (video) and A1 (audio).
        QCOMPARE(p.tracks.size(), size_t(2));
        QCOMPARE(p.tracks[0].kind, int(TrackKindVideo));
        QCOMPARE(p.tracks[0].name, std::string("V1"));
        QCOMPARE(p.tracks[1].kind, int(TrackKindAudio));
        QCOMPARE(p.tracks[1].name, std::string("A1"));
        for (const Track& t : p.tracks) {
            QVERIFY(!t.muted && !t.solo && !t.locked);
            QCOMPARE(t.height_px, 36);
            QCOMPARE(t.volume_pct, 100);
        }
        QCOMPARE(p.canvas_width(), 1920);
        QCOMPARE(p.canvas_height(), 1080);
        QCOMPARE(p.canvas_fps, 30.0);
        QCOMPARE(p.canvas_color, std::string("black"));
        QCOMPARE(p.last_link_group, 0);
        QCOMPARE(p.undo_stack.count(), 0);
        // In QUndoStack an undo limit of 0 means no limit.
        QCOMPARE(p.undo_stack.undoLimit(), 0);
    }

    void set_canvas_clamps_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("ew");
        QTest::addColumn<int>("eh");
        QTest::addColumn<double>("efps");
        // A width of 15 is raised to 16 and a height of 5000 lowered to 4320. Odd sizes are raised
        // to even, so 1081 becomes 1082 and 7679 becomes 7680. A rate of 0 or below keeps 30, 500
        // is capped at 240, 0.5 is raised to 1, and 29.97 is kept as given.
        QTest::newRow("below min, above max, rate kept") << 15 << 5000 << 0.0 << 16 << 4320 << 30.0;
        QTest::newRow("odd raised, rate capped") << 1081 << 721 << 500.0 << 1082 << 722 << 240.0;
        QTest::newRow("odd at max, rate floored") << 7679 << 1080 << 0.5 << 7680 << 1080 << 1.0;
        QTest::newRow("negative") << -3 << -3 << -1.0 << 16 << 16 << 30.0;
        QTest::newRow("fractional rate") << 1280 << 720 << 29.97 << 1280 << 720 << 29.97;
        QTest::newRow("unchanged") << 1920 << 1080 << 30.0 << 1920 << 1080 << 30.0;
    }
    void set_canvas_clamps()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, fps);
        Project p;
        QSignalSpy spy(&p, &Project::changed);
        p.set_canvas(w, h, fps);
        QTEST(p.canvas_w, "ew");
        QTEST(p.canvas_h, "eh");
        QTEST(p.canvas_fps, "efps");
        // Exactly one `changed` per call, even in the "unchanged" row.
        QCOMPARE(spy.count(), 1);
    }

    void set_canvas_color()
    {
        Project p;
        QSignalSpy spy(&p, &Project::changed);
        // An empty color while the color is already "black" emits nothing, and setting the same
        // color again emits nothing. An empty color after a real one resets to "black" and emits.
        p.set_canvas_color("");
        QCOMPARE(spy.count(), 0);
        p.set_canvas_color("#102030");
        QCOMPARE(p.canvas_color, std::string("#102030"));
        QCOMPARE(spy.count(), 1);
        p.set_canvas_color("#102030");
        QCOMPARE(spy.count(), 1);
        p.set_canvas_color("");
        QCOMPARE(p.canvas_color, std::string("black"));
        QCOMPARE(spy.count(), 2);
    }

    // Every mutator with a bad index leaves the lists alone and stays silent.
    void out_of_range_is_silent_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("erase -1") << 0;
        QTest::newRow("erase count") << 1;
        QTest::newRow("set -1") << 2;
        QTest::newRow("set count") << 3;
        QTest::newRow("move to itself") << 4;
        QTest::newRow("move from count") << 5;
        QTest::newRow("move to -1") << 6;
        QTest::newRow("insert count+1") << 7;
        QTest::newRow("insert -1") << 8;
        QTest::newRow("erase track count") << 9;
        QTest::newRow("set track -1") << 10;
        QTest::newRow("insert track count+1") << 11;
    }
    void out_of_range_is_silent()
    {
        QFETCH(int, op);
        Project p;
        fill(p, "ABCD");
        QSignalSpy spy(&p, &Project::changed);
        switch (op) {
        case 0:
            p.erase_clip(-1);
            break;
        case 1:
            p.erase_clip(4);
            break;
        case 2:
            p.set_clip(-1, named("X"));
            break;
        case 3:
            p.set_clip(4, named("X"));
            break;
        case 4:
            p.move_clip_index(2, 2);
            break;
        case 5:
            p.move_clip_index(4, 0);
            break;
        case 6:
            p.move_clip_index(0, -1);
            break;
        case 7:
            // Inserting at the count appends, so only count+1 and above are out of range.
            p.insert_clip(5, named("X"));
            break;
        case 8:
            p.insert_clip(-1, named("X"));
            break;
        case 9:
            p.erase_track(2);
            break;
        case 10:
            p.set_track(-1, Track{});
            break;
        case 11:
            p.insert_track(3, Track{});
            break;
        }
        // Nothing changed and nothing was emitted.
        QCOMPARE(labels(p), QStringLiteral("ABCD"));
        QCOMPARE(p.tracks.size(), size_t(2));
        QCOMPARE(spy.count(), 0);
    }

    void mutators_change_and_emit_once()
    {
        Project p;
        fill(p, "ABCD");
        QSignalSpy spy(&p, &Project::changed);

        p.insert_clip(4, named("E")); // the count appends
        QCOMPARE(labels(p), QStringLiteral("ABCDE"));
        p.insert_clip(0, named("Z"));
        QCOMPARE(labels(p), QStringLiteral("ZABCDE"));
        p.erase_clip(0);
        p.erase_clip(4);
        QCOMPARE(labels(p), QStringLiteral("ABCD"));
        p.set_clip(1, named("b"));
        QCOMPARE(labels(p), QStringLiteral("AbCD"));
        p.append_clip(named("E"));
        QCOMPARE(labels(p), QStringLiteral("AbCDE"));
        // Six clip calls, six emissions.
        QCOMPARE(spy.count(), 6);

        Track t;
        t.name = "V2";
        p.insert_track(1, t);
        QCOMPARE(p.tracks[1].name, std::string("V2"));
        t.name = "A2";
        p.append_track(t);
        p.set_track(0, t);
        QCOMPARE(p.tracks[0].name, std::string("A2"));
        // The tracks go V1,A1, then V1,V2,A1 after the insert, V1,V2,A1,A2 after the append,
        // A2,V2,A1,A2 after the set, and V2,A1,A2 after the erase.
        p.erase_track(0);
        QCOMPARE(p.tracks.size(), size_t(3));
        QCOMPARE(p.tracks[0].name, std::string("V2"));
        p.clear_clips();
        QVERIFY(p.clips.empty());
        QCOMPARE(p.tracks.size(), size_t(3));
        // Five more calls (four on tracks plus clear_clips), giving 11. clear_clips leaves the
        // tracks alone.
        QCOMPARE(spy.count(), 11);
    }

    void move_clip_index_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("expected");
        // The clip is taken out at `from` and put back so that it ends at index `to`. For example,
        // A at 0 moved to 2 gives BCAD.
        QTest::newRow("0 to 2") << 0 << 2 << "BCAD";
        QTest::newRow("3 to 1") << 3 << 1 << "ADBC";
        QTest::newRow("0 to 3") << 0 << 3 << "BCDA";
        QTest::newRow("3 to 0") << 3 << 0 << "DABC";
    }
    void move_clip_index()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        Project p;
        fill(p, "ABCD");
        QSignalSpy spy(&p, &Project::changed);
        p.move_clip_index(from, to);
        QTEST(labels(p), "expected");
        QCOMPARE(spy.count(), 1);
    }

    void undo_index_change_emits()
    {
        Project p;
        QSignalSpy spy(&p, &Project::changed);
        // Pushing runs redo and moves the stack's index, which emits once. The undo moves it back
        // and emits again.
        p.undo_stack.push(new NoopCmd);
        QCOMPARE(spy.count(), 1);
        p.undo_stack.undo();
        QCOMPARE(spy.count(), 2);
    }

    void destroying_a_project_with_history_is_silent()
    {
        int heard = 0;
        auto* p = new Project;
        // The connection counts every emission of `changed`, including any that happen during
        // delete.
        QObject::connect(p, &Project::changed, [&heard] { ++heard; });
        p->undo_stack.push(new NoopCmd);
        p->undo_stack.push(new NoopCmd);
        heard = 0;
        delete p; // the stack's own clear() must not reach `changed`
        QCOMPARE(heard, 0);
    }

    void track_of_is_checked()
    {
        Project p;
        ProjectClip c;
        c.track_idx = 1;
        // A valid index gives a pointer into `tracks`. Negative or too-large indices give nullptr.
        QCOMPARE(p.track_of(c), &p.tracks[1]);
        for (int bad : {-1, 2, 99}) {
            c.track_idx = bad;
            QVERIFY(p.track_of(c) == nullptr);
        }
    }

    void copies_share_nothing()
    {
        ProjectClip a;
        a.effects.brightness_keyframes[1.0] = 0.5;
        a.transform.pos_x_keyframes[2.0] = 10.0;
        a.waveform_peaks = {0.1f, 0.2f};
        a.keyframe_times = {0.0, 2.0};
        // Changing b's maps and vectors below must leave a's untouched.
        ProjectClip b = a;
        b.effects.brightness_keyframes[1.0] = -0.5;
        b.transform.pos_x_keyframes.clear();
        b.waveform_peaks.push_back(1.0f);
        b.keyframe_times.clear();
        QCOMPARE(a.effects.brightness_keyframes.at(1.0), 0.5);
        QCOMPARE(a.transform.pos_x_keyframes.size(), size_t(1));
        QCOMPARE(a.waveform_peaks.size(), size_t(2));
        QCOMPARE(a.keyframe_times.size(), size_t(2));
    }
};

VESK_TEST_MAIN(TestProject)
#include "test_project.moc"
