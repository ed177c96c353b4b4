/*
 * Drives TimelineWidget with synthetic mouse, wheel, context menu and drag and drop events over a
 * fixed layout, and checks the signals it emits and the undo steps they become. The Editor fixture
 * turns each clip_moved and clip_trimmed into a Move Clip or Trim Clip command as soon as it is
 * emitted, so every drag_to during a move or trim already edits the project; the undo counts show
 * these merging into one step per drag. Positions follow from 30 px per second after a 90 px
 * header and 36 px rows from y = 22, with snapping off unless a test turns it on. Other cases
 * cover ruler and header presses, snapping, drops, zoom, cached painting, playhead repaint strips
 * and projects with extreme values.
 */
#include "widgets/timeline_widget.h"

#include "model/paths.h"
#include "tests/support/test_env.h"
#include "tests/widgets/widget_test_helpers.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>

#include <functional>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

Track make_track(int kind, const char* name, bool locked = false)
{
    Track t;
    t.kind = kind;
    t.name = name;
    t.locked = locked;
    return t;
}

// The source is /clips/<label>.mp4, so clips with different labels have different sources.
ProjectClip make_clip(const char* label, int track, double start, double t_in, double t_out)
{
    ProjectClip c;
    c.label = label;
    c.source = std::string("/clips/") + label + ".mp4";
    c.track_idx = track;
    c.timeline_start = start;
    c.t_in = t_in;
    c.t_out = t_out;
    return c;
}

// A timeline wired to its project the way the editor window wires it: moves and trims
// become "Move Clip" and "Trim Clip" commands at once.
struct Editor
{
    Project project;
    // Declared after project, so the timeline is destroyed first; a test may also reset it early
    // to destroy the widget mid-drag.
    std::unique_ptr<TimelineWidget> timeline = std::make_unique<TimelineWidget>();

    Editor()
    {
        // Rows of 36 px from y = 22: V1 22..57, A1 58..93, V2 94..129, V3 130..165.
        project.tracks = {make_track(TrackKindVideo, "V1"), make_track(TrackKindAudio, "A1"),
                          make_track(TrackKindVideo, "V2"), make_track(TrackKindVideo, "V3")};
        // At 30 px/s with the 90 px header: A 150..269, B 105..194, C 240..299, D 390..509.
        project.clips = {make_clip("A", 0, 2.0, 0.0, 4.0), make_clip("B", 1, 0.5, 0.0, 3.0),
                         make_clip("C", 2, 5.0, 1.0, 3.0), make_clip("D", 3, 10.0, 2.0, 6.0)};
        // 900x300 keeps all four rows and every clip box, D ending at x 509, inside the viewport.
        timeline->resize(900, 300);
        timeline->set_project(&project);
        // Snapping off by default so every drag lands exactly where the pixel arithmetic puts it.
        timeline->snap_enabled = [] { return false; };
        TimelineWidget* t = timeline.get();
        Project* p = &project;
        QObject::connect(t, &TimelineWidget::clip_moved, p, [p](int idx, int track, double start) {
            p->move_clip(idx, track, start, QStringLiteral("Move Clip"));
        });
        QObject::connect(t, &TimelineWidget::clip_trimmed, p,
                         [p](int idx, double t_in, double t_out) {
                             // A trim for an index the project no longer has is dropped.
                             if (!p->valid_clip(idx))
                                 return;
                             ProjectClip c = p->clips[static_cast<std::size_t>(idx)];
                             c.t_in = t_in;
                             c.t_out = t_out;
                             p->replace_clip(idx, c, QStringLiteral("Trim Clip"));
                         });
        timeline->show();
        QVERIFY(QTest::qWaitForWindowExposed(timeline.get()));
    }

    QWidget* vp() const { return timeline->viewport(); }
    const ProjectClip& clip(int i) const { return project.clips[static_cast<std::size_t>(i)]; }
    // Used as viewport coordinates for the synthetic presses.
    QRect box(int i) const { return timeline->clip_rect(clip(i)); }
    QPoint centre(int i) const { return box(i).center(); }
};

// A drag in `steps` equal moves from `from` to `to`, left button held.
void drag_path(QWidget* w, QPoint from, QPoint to, int steps)
{
    // Point i is from + (to - from) * i / steps with QPoint's rounding division; e.g. 60 px in 3
    // steps visits +20, +40, +60, so the last step always lands on to.
    for (int i = 1; i <= steps; ++i)
        drag_to(w, from + (to - from) * i / steps);
}

// One value per row of one_drag_is_one_undo_step.
enum DragCase {
    SingleMove,
    TwoDragsOfOneClip,
    GroupToTwoRowsLower,
    CtrlClickWithoutMoving,
    TrimInTenSteps,
    TrimOutBelowIn,
    GroupWithLockedClip,
    ContextMenuMidDrag,
    ContextMenuEditMidDrag,
    RightPressMidDrag,
    LostReleaseThenMove,
    LostReleaseThenHide,
    LostReleaseThenFocusLoss,
};

} // namespace

// Registered with the meta-type system so QTest can keep it in a data column and QFETCH it.
Q_DECLARE_METATYPE(DragCase)

class TestTimelineEditing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every drag is exactly one undo step with the right label, and one undo restores the
    // project exactly; a drag that never moves leaves nothing.
    void one_drag_is_one_undo_step_data()
    {
        // steps is the expected undo stack count, label the expected top undo text.
        QTest::addColumn<DragCase>("kind");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("label");
        QTest::newRow("single move") << SingleMove << 1 << "Move Clip";
        QTest::newRow("two drags of one clip") << TwoDragsOfOneClip << 2 << "Move Clip";
        QTest::newRow("group to a row two lower") << GroupToTwoRowsLower << 1 << "Group Move";
        QTest::newRow("ctrl+click without moving") << CtrlClickWithoutMoving << 0 << "";
        QTest::newRow("trim-in in ten 3 px steps") << TrimInTenSteps << 1 << "Trim Clip";
        QTest::newRow("trim-out below the in point") << TrimOutBelowIn << 1 << "Trim Clip";
        QTest::newRow("group with a clip on a locked track")
            << GroupWithLockedClip << 1 << "Group Move";
        QTest::newRow("context menu mid-drag removes the clip")
            << ContextMenuMidDrag << 2 << "Remove Clip";
        QTest::newRow("context menu mid-drag edits the clip")
            << ContextMenuEditMidDrag << 2 << "Rename Clip";
        QTest::newRow("right press mid-drag removes the clip")
            << RightPressMidDrag << 2 << "Remove Clip";
        QTest::newRow("lost release, then a move") << LostReleaseThenMove << 1 << "Move Clip";
        QTest::newRow("lost release, then hidden") << LostReleaseThenHide << 1 << "Move Clip";
        QTest::newRow("lost release, then focus lost")
            << LostReleaseThenFocusLoss << 1 << "Move Clip";
    }
    void one_drag_is_one_undo_step()
    {
        QFETCH(DragCase, kind);
        QFETCH(int, steps);
        QFETCH(QString, label);
        Editor e;
        QWidget* vp = e.vp();
        if (kind == GroupWithLockedClip)
            e.project.tracks[2].locked = true;
        const QByteArray before = snapshot(e.project);
        QByteArray after_first;
        QSignalSpy menus(e.timeline.get(), &TimelineWidget::clip_context_menu);
        // The menu handler removes the clip or, for ContextMenuEditMidDrag, renames it, each as a
        // command of its own.
        QObject::connect(e.timeline.get(), &TimelineWidget::clip_context_menu, &e.project,
                         [&e, kind](int idx, QPoint) {
                             if (kind != ContextMenuEditMidDrag) {
                                 e.project.remove_clip(idx, QStringLiteral("Remove Clip"));
                                 return;
                             }
                             ProjectClip renamed = e.clip(idx);
                             renamed.label = "renamed";
                             e.project.replace_clip(idx, renamed, QStringLiteral("Rename Clip"));
                         });

        switch (kind) {
        case SingleMove: {
            const QPoint a = e.centre(0);
            press(vp, a);
            drag_path(vp, a, a + QPoint(60, 0), 3);
            release(vp, a + QPoint(60, 0));
            // A starts at 2 s; 60 px at 30 px/s is 2 s later, so 4.0, on the same row.
            QCOMPARE(e.clip(0).timeline_start, 4.0);
            QCOMPARE(e.clip(0).track_idx, 0);
            break;
        }
        case TwoDragsOfOneClip: {
            QPoint a = e.centre(0);
            press(vp, a);
            // First drag: 30 px, A to 3 s. The second, from A's new centre, is 90 px = 3 s, to 6
            // s; undo then takes back only the second drag.
            drag_path(vp, a, a + QPoint(30, 0), 2);
            release(vp, a + QPoint(30, 0));
            after_first = snapshot(e.project);
            a = e.centre(0);
            press(vp, a);
            drag_path(vp, a, a + QPoint(90, 0), 3);
            release(vp, a + QPoint(90, 0));
            QCOMPARE(e.clip(0).timeline_start, 6.0);
            e.project.undo_stack.undo();
            QCOMPARE(snapshot(e.project), after_first);
            e.project.undo_stack.redo();
            break;
        }
        case GroupToTwoRowsLower: {
            click(vp, e.centre(1));
            click(vp, e.centre(2), Qt::ControlModifier);
            const QPoint a = e.centre(0);
            press(vp, a, Qt::ControlModifier); // adds A and grabs the group
            QCOMPARE(e.timeline->selection, (std::set<int>{0, 1, 2}));
            // 60 px left is -2 s; y is 10 px into row 2, two rows below A's V1.
            const QPoint to(a.x() - 60, e.timeline->track_y(2) + 10);
            drag_path(vp, a, to, 4);
            release(vp, to);
            // A: V1 -> V2. B on A1 would land on V3, a video row: it keeps its row. C:
            // V2 + 2 is clamped to the last row. Starts shift by -2 s, stopped at 0.
            QCOMPARE(e.clip(0).track_idx, 2);
            QCOMPARE(e.clip(1).track_idx, 1);
            QCOMPARE(e.clip(2).track_idx, 3);
            QCOMPARE(e.clip(0).timeline_start, 0.0);
            QCOMPARE(e.clip(1).timeline_start, 0.0);
            QCOMPARE(e.clip(2).timeline_start, 3.0);
            QCOMPARE(e.clip(3).timeline_start, 10.0);
            break;
        }
        case CtrlClickWithoutMoving: {
            click(vp, e.centre(0));
            click(vp, e.centre(3), Qt::ControlModifier);
            click(vp, e.centre(0), Qt::ControlModifier); // removes A again
            // Three clicks without movement change only the selection and leave no undo step.
            QCOMPARE(e.timeline->selection, (std::set<int>{3}));
            break;
        }
        case TrimInTenSteps: {
            // One pixel inside D's left edge starts a trim of the in point.
            const QPoint p(e.box(3).left() + 1, e.centre(3).y());
            press(vp, p);
            QCOMPARE(e.timeline->current_drag_mode(), TimelineDragMode::trim_in);
            for (int i = 1; i <= 10; ++i)
                drag_to(vp, p + QPoint(3 * i, 0));
            release(vp, p + QPoint(30, 0));
            QVERIFY(e.clip(3).t_in == 3.0); // 30 px at 30 px/s: exactly one second
            QCOMPARE(e.clip(3).t_out, 6.0);
            // Only t_in moves: the out point and D's place on the timeline stay.
            QCOMPARE(e.clip(3).timeline_start, 10.0);
            break;
        }
        case TrimOutBelowIn: {
            // One pixel inside D's right edge; the drag goes to x 200, far left of D's start at
            // 390.
            const QPoint p(e.box(3).right() - 1, e.centre(3).y());
            press(vp, p);
            QCOMPARE(e.timeline->current_drag_mode(), TimelineDragMode::trim_out);
            drag_path(vp, p, QPoint(200, p.y()), 5);
            release(vp, QPoint(200, p.y()));
            QCOMPARE(e.clip(3).t_in, 2.0);
            // The out point stops at t_in + 0.05 = 2.05, keeping the clip 0.05 s long.
            QCOMPARE(e.clip(3).t_out, 2.05);
            break;
        }
        case GroupWithLockedClip: {
            click(vp, e.centre(1));
            click(vp, e.centre(2), Qt::ControlModifier); // selectable though locked
            const QPoint a = e.centre(0);
            press(vp, a, Qt::ControlModifier);
            drag_path(vp, a, a + QPoint(30, 0), 2);
            release(vp, a + QPoint(30, 0));
            // A and B move 30 px = 1 s (2 to 3, 0.5 to 1.5); C on the locked track stays at 5 s on
            // track 2, and all of it is one Group Move step.
            QCOMPARE(e.clip(0).timeline_start, 3.0);
            QCOMPARE(e.clip(1).timeline_start, 1.5);
            QCOMPARE(e.clip(2).timeline_start, 5.0);
            QCOMPARE(e.clip(2).track_idx, 2);
            break;
        }
        case ContextMenuMidDrag:
        case ContextMenuEditMidDrag: {
            const QPoint a = e.centre(0);
            press(vp, a);
            drag_path(vp, a, a + QPoint(30, 0), 2);
            // The context menu event reaches the viewport while the left button is still held
            // after a 30 px drag.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, a + QPoint(30, 0),
                                   vp->mapToGlobal(a + QPoint(30, 0)));
            QApplication::sendEvent(vp, &menu);
            QCOMPARE(menus.count(), 1);
            // After the removal 3 clips remain; after the rename still 4.
            QCOMPARE(e.project.clip_count(), kind == ContextMenuMidDrag ? 3 : 4);
            release(vp, a + QPoint(30, 0)); // arrives late, if at all
            break;
        }
        case RightPressMidDrag: {
            const QPoint a = e.centre(0);
            press(vp, a);
            drag_path(vp, a, a + QPoint(30, 0), 2);
            // As on X11: the menu comes with the right press, through the window.
            QTest::mousePress(e.timeline->windowHandle(), Qt::RightButton, Qt::NoModifier,
                              vp->mapTo(e.timeline.get(), a + QPoint(30, 0)));
            QCOMPARE(menus.count(), 1);
            // The right press raises the menu, whose handler removes A.
            QCOMPARE(e.project.clip_count(), 3);
            break;
        }
        case LostReleaseThenMove:
        case LostReleaseThenHide:
        case LostReleaseThenFocusLoss: {
            const QPoint a = e.centre(0);
            press(vp, a);
            drag_path(vp, a, a + QPoint(30, 0), 2);
            // Three ways a release can be lost: a move reported with no button held, the widget
            // hidden, or focus lost to another window.
            if (kind == LostReleaseThenMove) {
                drag_to(vp, a + QPoint(60, 0), Qt::NoButton);
            } else if (kind == LostReleaseThenHide) {
                e.timeline->hide();
            } else {
                QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
                QApplication::sendEvent(e.timeline.get(), &out);
            }
            // Each of them must end the drag.
            QCOMPARE(e.timeline->current_drag_mode(), TimelineDragMode::none);
            // Later moves do nothing, and a later edit is a step of its own.
            drag_to(vp, a + QPoint(90, 0));
            // A stays at 3 s from the first 30 px; the later move with the button reported as held
            // moves nothing.
            QCOMPARE(e.clip(0).timeline_start, 3.0);
            QVERIFY(e.project.undo_stack.canUndo());
            break;
        }
        }

        // The undo stack holds exactly the expected count.
        QCOMPARE(e.project.undo_stack.count(), steps);
        if (steps == 0)
            return;
        QCOMPARE(e.project.undo_stack.undoText(), label);
        if (steps == 1) {
            e.project.undo_stack.undo();
            // One undo brings back the exact project from before the drag.
            QCOMPARE(snapshot(e.project), before);
        } else {
            // The removal undoes first, then the whole drag in one step.
            e.project.undo_stack.undo();
            if (kind == ContextMenuMidDrag || kind == ContextMenuEditMidDrag ||
                kind == RightPressMidDrag) {
                // With the menu's step undone the four clips are back, and A still sits at 3 s,
                // where the drag left it.
                QCOMPARE(e.project.clip_count(), 4);
                QCOMPARE(e.clip(0).label, std::string("A"));
                QCOMPARE(e.clip(0).timeline_start, 3.0);
            }
            e.project.undo_stack.undo();
            QCOMPARE(snapshot(e.project), before);
            // Nothing else is left to undo.
            QVERIFY(!e.project.undo_stack.canUndo());
        }
    }

    // A drag running when its project goes away, is replaced or the timeline is destroyed
    // leaves the undo stack usable.
    void drag_ends_with_the_project_or_the_widget()
    {
        {
            Editor e;
            const QPoint a = e.centre(0);
            press(e.vp(), a);
            drag_to(e.vp(), a + QPoint(30, 0));
            // The timeline is destroyed mid-drag; the Move Clip step already pushed stays
            // undoable.
            e.timeline.reset();
            QVERIFY(e.project.undo_stack.canUndo());
            QCOMPARE(e.project.undo_stack.undoText(), QStringLiteral("Move Clip"));
        }
        {
            Editor e;
            const QPoint a = e.centre(0);
            press(e.vp(), a);
            drag_to(e.vp(), a + QPoint(30, 0));
            Project other;
            // The timeline moves to another project mid-drag; the first project's stack still
            // works.
            e.timeline->set_project(&other);
            QVERIFY(e.project.undo_stack.canUndo());
            // Cleared before the block ends, because other, declared after e, is destroyed before
            // the timeline.
            e.timeline->set_project(nullptr);
        }
        {
            Editor e;
            auto doomed = std::make_unique<Project>();
            doomed->tracks = e.project.tracks;
            doomed->clips = e.project.clips;
            e.timeline->set_project(doomed.get());
            Project* p = doomed.get();
            // The connection has p as its context object, so Qt drops it when that project is
            // deleted.
            QObject::connect(e.timeline.get(), &TimelineWidget::clip_moved, p,
                             [p](int idx, int track, double start) {
                                 p->move_clip(idx, track, start, QStringLiteral("Move Clip"));
                             });
            const QPoint a = e.centre(0);
            press(e.vp(), a);
            drag_to(e.vp(), a + QPoint(30, 0));
            // The project the timeline shows is deleted mid-drag; the later moves, release and
            // paint must not use it.
            doomed.reset();
            drag_to(e.vp(), a + QPoint(60, 0));
            release(e.vp(), a + QPoint(60, 0));
            e.timeline->viewport()->grab();
        }
    }

    void snapping_moves_the_start_onto_an_edge()
    {
        Editor e;
        e.timeline->snap_enabled = [] { return true; };
        // The playhead goes to 100 s, far from every edge this test uses.
        e.timeline->set_playhead(100.0);
        // C (index 2) starts at 5 s; drag it so that it would start 6 px after A's end (6 s).
        const QPoint c = e.centre(2);
        press(e.vp(), c);
        // 36 px is 1.2 s, which would put C at 6.2 s, 6 px after A's end at 6 s; it snaps there.
        drag_to(e.vp(), c + QPoint(36, 0));
        QCOMPARE(e.clip(2).timeline_start, 6.0);
        // At 37 px, 7 px away, it no longer snaps: 5 + 37/30 s.
        drag_to(e.vp(), c + QPoint(37, 0));
        QCOMPARE(e.clip(2).timeline_start, 5.0 + 37.0 / 30);
        release(e.vp(), c + QPoint(37, 0));
    }

    void presses_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("selected"); // clip_selected argument, -2 for none
        QTest::addColumn<int>("track");    // track_selected argument, -2 for none
        QTest::addColumn<double>("seek");  // seek_requested argument, -1 for none
        // D spans x 390..509 on V3 (y 130..165); A on V1; V2 is locked in this test.
        QTest::newRow("ruler") << QPoint(240, 10) << int(TimelineDragMode::scrub) << -2 << -2
                               << 5.0;
        // x 40 is in the header and y 100 in row V2, index 2.
        QTest::newRow("header") << QPoint(40, 100) << 0 << -2 << 2 << -1.0;
        // Below the last row, which ends at 165, no track is reported, but the clip selection is
        // cleared with -1.
        QTest::newRow("header below the last row") << QPoint(40, 200) << 0 << -1 << -2 << -1.0;
        QTest::newRow("empty lane") << QPoint(700, 40) << 0 << -1 << -2 << -1.0;
        // (270,110) hits C on locked V2: C is selected, but no drag mode starts.
        QTest::newRow("clip on a locked track") << QPoint(270, 110) << 0 << 2 << -2 << -1.0;
        // 396 is 6 px inside D's left edge at 390, so it trims the in point; 397 moves.
        QTest::newRow("6 px from the left edge")
            << QPoint(396, 148) << int(TimelineDragMode::trim_in) << 3 << -2 << -1.0;
        QTest::newRow("7 px from the left edge")
            << QPoint(397, 148) << int(TimelineDragMode::move) << 3 << -2 << -1.0;
        // D's right edge is at 509: 503, 6 px in, trims the out point; 502 moves.
        QTest::newRow("6 px from the right edge")
            << QPoint(503, 148) << int(TimelineDragMode::trim_out) << 3 << -2 << -1.0;
        QTest::newRow("7 px from the right edge")
            << QPoint(502, 148) << int(TimelineDragMode::move) << 3 << -2 << -1.0;
    }
    void presses()
    {
        QFETCH(QPoint, pos);
        QFETCH(int, mode);
        QFETCH(int, selected);
        QFETCH(int, track);
        QFETCH(double, seek);
        Editor e;
        e.project.tracks[2].locked = true;
        // A starts selected, so a press that selects nothing can be told from one that keeps the
        // selection.
        e.timeline->selection = {0};
        QSignalSpy selections(e.timeline.get(), &TimelineWidget::clip_selected);
        QSignalSpy tracks(e.timeline.get(), &TimelineWidget::track_selected);
        QSignalSpy seeks(e.timeline.get(), &TimelineWidget::seek_requested);
        QSignalSpy moves(e.timeline.get(), &TimelineWidget::clip_moved);

        press(e.vp(), pos);
        QCOMPARE(int(e.timeline->current_drag_mode()), mode);
        QCOMPARE(selections.count(), selected == -2 ? 0 : 1);
        // -1 clears the selection and a clip index selects only that clip; -2 means no signal,
        // with A still selected.
        if (selected != -2) {
            QCOMPARE(selections.at(0).at(0).toInt(), selected);
            QCOMPARE(e.timeline->selection,
                     selected < 0 ? std::set<int>() : std::set<int>{selected});
        } else {
            QCOMPARE(e.timeline->selection, std::set<int>{0});
        }
        QCOMPARE(tracks.count(), track == -2 ? 0 : 1);
        if (track != -2)
            QCOMPARE(tracks.at(0).at(0).toInt(), track);
        QCOMPARE(seeks.count(), seek < 0 ? 0 : 1);
        if (seek >= 0) {
            QCOMPARE(seeks.at(0).at(0).toDouble(), seek);
            // A further 30 px of scrubbing seeks and moves the playhead 1 s on.
            drag_to(e.vp(), pos + QPoint(30, 0));
            QCOMPARE(seeks.count(), 2);
            QCOMPARE(seeks.at(1).at(0).toDouble(), seek + 1.0);
            QCOMPARE(e.timeline->playhead_time(), seek + 1.0);
        }
        // Only a drag mode turns moves into edits.
        drag_to(e.vp(), pos + QPoint(40, 3));
        const bool edits = mode == int(TimelineDragMode::move) ||
                           mode == int(TimelineDragMode::trim_in) ||
                           mode == int(TimelineDragMode::trim_out);
        QCOMPARE(e.project.undo_stack.count(), edits ? 1 : 0);
        // A move emits clip_moved once for its single drag_to.
        QVERIFY(mode != int(TimelineDragMode::move) || moves.count() == 1);
        release(e.vp(), pos + QPoint(40, 3));
        QCOMPARE(e.timeline->current_drag_mode(), TimelineDragMode::none);
    }

    void ctrl_click_toggles_and_still_reports_the_clip()
    {
        Editor e;
        QSignalSpy selections(e.timeline.get(), &TimelineWidget::clip_selected);
        click(e.vp(), e.centre(0));
        click(e.vp(), e.centre(3), Qt::ControlModifier);
        QCOMPARE(e.timeline->selection, (std::set<int>{0, 3}));
        // Ctrl+press on a selected clip removes it and drags it alone.
        const QPoint d = e.centre(3);
        press(e.vp(), d, Qt::ControlModifier);
        QCOMPARE(e.timeline->selection, std::set<int>{0});
        // Though taken out of the selection, D is still reported by clip_selected.
        QCOMPARE(selections.last().at(0).toInt(), 3);
        drag_to(e.vp(), d + QPoint(30, 0));
        release(e.vp(), d + QPoint(30, 0));
        // D alone moves 30 px = 1 s, from 10 to 11; A stays at 2.
        QCOMPARE(e.clip(3).timeline_start, 11.0);
        QCOMPARE(e.clip(0).timeline_start, 2.0);
    }

    void context_menu_reports_the_topmost_clip_only()
    {
        Editor e;
        // E on V1 from 3 to 4 s lies over A (2 to 6 s) and comes later in the list.
        e.project.clips.push_back(make_clip("E", 0, 3.0, 0.0, 1.0)); // over A
        QSignalSpy menus(e.timeline.get(), &TimelineWidget::clip_context_menu);
        const QPoint over = e.timeline->clip_rect(e.project.clips[4]).center();
        // The event's global position is passed through unchanged as the signal's second argument.
        QContextMenuEvent on_clip(QContextMenuEvent::Mouse, over, QPoint(1234, 567));
        QApplication::sendEvent(e.vp(), &on_clip);
        QContextMenuEvent on_nothing(QContextMenuEvent::Mouse, QPoint(800, 40), QPoint(1, 2));
        QApplication::sendEvent(e.vp(), &on_nothing);
        QCOMPARE(menus.count(), 1);
        // Only the topmost clip, index 4, is reported; the empty spot reports nothing and the
        // selection stays empty.
        QCOMPARE(menus.at(0).at(0).toInt(), 4);
        QCOMPARE(menus.at(0).at(1).toPoint(), QPoint(1234, 567));
        QCOMPARE(e.timeline->selection, std::set<int>());
    }

    void drops_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("probe");
        QTest::addColumn<int>("track");
        // y 112 is V2 (2), y 40 V1 (0), y 148 V3 (3); a drop below the rows lands on track 0, and
        // x 20, left of the 90 px header, still takes its row, y 76 in A1 (1).
        QTest::newRow("file url, non-ASCII name") << "url" << QPoint(240, 112) << true << true << 2;
        QTest::newRow("project bin item") << "item" << QPoint(150, 40) << true << true << 0;
        QTest::newRow("known source") << "known" << QPoint(300, 148) << true << false << 3;
        QTest::newRow("below the last row") << "url" << QPoint(240, 250) << true << true << 0;
        QTest::newRow("left of the header") << "url" << QPoint(20, 76) << true << true << 1;
        // A remote URL, or a list item without a path at Qt::UserRole, adds nothing.
        QTest::newRow("non-local url") << "remote" << QPoint(240, 40) << false << false << 0;
        QTest::newRow("item without a user role")
            << "no-role" << QPoint(240, 40) << false << false << 0;
    }
    void drops()
    {
        QFETCH(QString, kind);
        QFETCH(QPoint, pos);
        QFETCH(bool, added);
        QFETCH(bool, probe);
        QFETCH(int, track);
        Editor e;
        // B gets distinctive metadata so a copy of it can be recognised in the dropped clip.
        e.project.clips[1].src_w = 1278;
        e.project.clips[1].src_h = 718;
        e.project.clips[1].src_fps = 59.94;
        e.project.clips[1].waveform_peaks = {0.1f, 0.9f};
        e.project.clips[1].keyframe_times = {0.0, 2.0};
        QSignalSpy sources(e.timeline.get(), &TimelineWidget::external_source_dropped);
        // A name with accented, Cyrillic and emoji characters and an extra dot, all of which label
        // and path handling must keep.
        const QString name = sandbox_root() + QStringLiteral("/Zoë Видео \U0001F3AE clip.v2.mp4");

        QMimeData data;
        // The list's model serialises the item in Qt's item-view MIME format, the data a drag out
        // of a QListWidget carries.
        QListWidget list; // a real item view's drag data
        if (kind == QLatin1String("url")) {
            data.setUrls({QUrl::fromLocalFile(name)});
        } else if (kind == QLatin1String("remote")) {
            data.setUrls({QUrl(QStringLiteral("https://example.com/clip.mp4"))});
        } else {
            auto* item = new QListWidgetItem(QStringLiteral("shown name"), &list);
            if (kind == QLatin1String("item"))
                item->setData(Qt::UserRole, name);
            else if (kind == QLatin1String("known"))
                item->setData(Qt::UserRole, to_qstring(e.project.clips[1].source));
            std::unique_ptr<QMimeData> from_list(
                list.model()->mimeData({list.model()->index(0, 0)}));
            const QString mime = QStringLiteral("application/x-qabstractitemmodeldatalist");
            QVERIFY(from_list->hasFormat(mime));
            data.setData(mime, from_list->data(mime));
        }

        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e.vp(), &enter);
        // The enter is accepted even for drops that are later refused; only the drop looks at what
        // is dropped.
        QCOMPARE(enter.isAccepted(), true);

        QCOMPARE(drop(e.vp(), pos, data), added);
        QCOMPARE(e.project.clip_count(), added ? 5 : 4);
        QCOMPARE(e.project.undo_stack.count(), added ? 1 : 0);
        QCOMPARE(sources.count(), probe ? 1 : 0);
        if (!added)
            return;
        QCOMPARE(e.project.undo_stack.undoText(), QStringLiteral("Drop Clip"));
        const ProjectClip& c = e.clip(4);
        QCOMPARE(c.kind, int(ClipKindVideo));
        QCOMPARE(c.track_idx, track);
        // The clip starts at the time of the drop's x, e.g. x 240 at 5 s.
        QCOMPARE(c.timeline_start, e.timeline->x_to_time(pos.x()));
        if (probe) {
            QCOMPARE(to_qstring(c.source), name);
            // Only the final .mp4 is stripped from the label; .v2 stays.
            QCOMPARE(QString::fromStdString(c.label),
                     QStringLiteral("Zoë Видео \U0001F3AE clip.v2"));
            QCOMPARE(c.t_in, 0.0);
            // A new source gets the 60 s placeholder and is handed out for probing through
            // external_source_dropped.
            QCOMPARE(c.t_out, 60.0);
            QCOMPARE(sources.at(0).at(0).value<std::filesystem::path>(), c.source);
        } else {
            // A known source copies B's trims and probed data at once and asks for no probe.
            const ProjectClip& b = e.clip(1);
            QCOMPARE(c.source, b.source);
            QCOMPARE(c.t_in, b.t_in);
            QCOMPARE(c.t_out, b.t_out);
            QCOMPARE(c.src_w, 1278);
            QCOMPARE(c.src_h, 718);
            QCOMPARE(c.src_fps, 59.94);
            QCOMPARE(c.waveform_peaks, b.waveform_peaks);
            QCOMPARE(c.keyframe_times, b.keyframe_times);
        }
    }

    void drag_enter_wants_urls_or_items()
    {
        Editor e;
        QMimeData text;
        text.setText(QStringLiteral("/clips/a.mp4"));
        QDragEnterEvent enter(QPoint(200, 40), Qt::CopyAction, &text, Qt::LeftButton,
                              Qt::NoModifier);
        // Events start accepted, so the flag is cleared first to see whether the widget accepts
        // plain text; it must not.
        enter.setAccepted(false);
        QApplication::sendEvent(e.vp(), &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!drop(e.vp(), QPoint(200, 40), text));
        QCOMPARE(e.project.clip_count(), 4);
    }

    // Indices are not renumbered: a change of the clip count clears the selection once.
    void selection_cleared_when_the_clip_count_changes()
    {
        Editor e;
        click(e.vp(), e.centre(3));
        QSignalSpy selections(e.timeline.get(), &TimelineWidget::clip_selected);
        // D is selected; removing B changes the clip count, which clears the selection and reports
        // -1 once.
        e.project.remove_clip(1, QStringLiteral("Remove Clip"));
        QCOMPARE(e.timeline->selection, std::set<int>());
        QCOMPARE(selections.count(), 1);
        QCOMPARE(selections.at(0).at(0).toInt(), -1);
        // Nothing selected: nothing to report; same count: the selection stays.
        e.project.undo_stack.undo();
        QCOMPARE(selections.count(), 1);
        click(e.vp(), e.centre(0));
        // A move keeps the count, so A stays selected.
        e.project.move_clip(0, 0, 1.0, QStringLiteral("Move Clip"));
        QCOMPARE(e.timeline->selection, std::set<int>{0});
    }

    void ctrl_wheel_zooms_in_proportion()
    {
        Editor e;
        const QPoint p(300, 40);
        // One 120 notch with the wheel helper's default modifier zooms by 1.1: 30 to 33.
        wheel(e.vp(), p, 120);
        QCOMPARE(e.timeline->zoom(), 33.0);
        // Eight 15-unit steps add up to one notch: 33 * 1.1 = 36.3, so the zoom follows the total
        // wheel delta, not the number of events.
        for (int i = 0; i < 8; ++i)
            wheel(e.vp(), p, 15);
        QCOMPARE(e.timeline->zoom(), 36.3);
        // Two notches down divide by 1.1 twice: 36.3 / 1.21 = 30.
        wheel(e.vp(), p, -240);
        QCOMPARE(e.timeline->zoom(), 30.0);
        wheel(e.vp(), p, 0);
        QCOMPARE(e.timeline->zoom(), 30.0);
        wheel(e.vp(), p, 120, Qt::NoModifier); // scrolls, does not zoom
        QCOMPARE(e.timeline->zoom(), 30.0);
        // Sixty notches would pass 200 px/s, so the zoom stops there; set_zoom likewise raises 2.0
        // to the floor of 5.
        for (int i = 0; i < 60; ++i)
            wheel(e.vp(), p, 120);
        QCOMPARE(e.timeline->zoom(), 200.0);
        e.timeline->set_zoom(2.0);
        QCOMPARE(e.timeline->zoom(), 5.0);
    }

    // Boxes drawn once and reused must follow every change of what they show: each paint
    // matches that of a timeline that never painted before.
    void repaint_follows_every_change()
    {
        Editor e;
        e.project.clips[0].waveform_peaks = {0.2f, 0.9f, 0.4f, 0.7f};
        // A timeline that has never painted, given the same size, font, project, selection and
        // playhead; its grab is the reference each cached paint must match pixel for pixel.
        const auto fresh = [&e] {
            TimelineWidget other;
            other.resize(e.timeline->size());
            other.setFont(e.timeline->font());
            other.set_project(&e.project);
            other.selection = e.timeline->selection;
            other.set_playhead(e.timeline->playhead_time());
            other.show();
            if (!QTest::qWaitForWindowExposed(&other))
                return QImage();
            return other.viewport()->grab().toImage();
        };
        // The first change does nothing and checks the baseline.
        const std::vector<std::function<void()>> changes{
            [] {},
            [&e] { e.project.clips[0].waveform_peaks[1] = 0.1f; }, // in place, same size
            [&e] { e.project.clips[0].label = "renamed"; },
            [&e] { e.project.clips[0].kind = ClipKindText; },
            [&e] {
                e.timeline->selection = {0, 2};
            },
            [&e] { e.project.clips[2].t_out = 2.5; },
            [&e] { e.timeline->set_playhead(4.0); },
            [&e] { e.timeline->setFont(QFont(QStringLiteral("Sans"), 14)); },
        };
        for (std::size_t i = 0; i < changes.size(); ++i) {
            changes[i]();
            const QImage now = e.timeline->viewport()->grab().toImage();
            // The index of the change that broke is the failure message.
            QVERIFY2(now == fresh(), qPrintable(QStringLiteral("change %1").arg(i)));
        }
    }

    void without_a_project_only_the_background()
    {
        TimelineWidget timeline;
        timeline.resize(200, 150);
        timeline.show();
        QVERIFY(QTest::qWaitForWindowExposed(&timeline));
        QSignalSpy seeks(&timeline, &TimelineWidget::seek_requested);
        // Without a project a press on the ruler seeks nothing.
        press(timeline.viewport(), QPoint(120, 10));
        release(timeline.viewport(), QPoint(120, 10));
        QCOMPARE(seeks.count(), 0);
        const QImage shot = timeline.viewport()->grab().toImage();
        // Every seventh pixel in both directions must be the background colour 0x1e1e1e.
        for (int y = 0; y < shot.height(); y += 7) {
            for (int x = 0; x < shot.width(); x += 7)
                QCOMPARE(shot.pixelColor(x, y), QColor(0x1e, 0x1e, 0x1e));
        }
        QCOMPARE(timeline.horizontalScrollBar()->maximum(),
                 std::max(0, 290 - timeline.viewport()->width()));
    }

    // While playing the playhead moves on every poll: only the strips under its old and
    // new line are repainted, and what is on screen stays what a full paint shows.
    void playhead_moves_repaint_only_its_strips()
    {
        Editor e;
        // Records the union of the regions of every paint event that reaches the viewport.
        struct PaintLog : QObject
        {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* ev) override
            {
                if (ev->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(ev)->region();
                // Returns false so the viewport still paints.
                return false;
            }
        } log;
        e.vp()->installEventFilter(&log);
        // The first playhead is on screen before the moves are logged.
        e.timeline->set_playhead(1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!log.painted.isEmpty(), 30000);
        log.painted = QRegion();
        // The moves include a jump back to 0 and 3.0 twice, none of which may need a wide repaint.
        for (double t : {1.5, 2.0, 7.25, 0.0, 3.0, 3.0}) {
            e.timeline->set_playhead(t);
            QApplication::processEvents();
        }
        e.vp()->removeEventFilter(&log);
        QVERIFY(!log.painted.isEmpty());
        for (const QRect& r : log.painted)
            QVERIFY2(r.width() <= 10, qPrintable(QStringLiteral("%1 px wide").arg(r.width())));

        TimelineWidget fresh;
        fresh.resize(e.timeline->size());
        fresh.setFont(e.timeline->font());
        fresh.set_project(&e.project);
        fresh.set_playhead(3.0);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        const QRect area(e.vp()->mapTo(e.timeline.get(), QPoint(0, 0)), e.vp()->size());
        // grabWindow reads what is on screen without repainting, cropped to the viewport's place
        // in the window; both images are compared as RGB32 so that only pixels can differ.
        const QImage shown =
            e.timeline->screen()->grabWindow(e.timeline->winId()).toImage().copy(area);
        const QImage full = fresh.viewport()->grab().toImage();
        QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
                 full.convertToFormat(QImage::Format_RGB32));
    }

    void playhead_never_negative()
    {
        Editor e;
        // Negative and NaN times are stored as 0.
        e.timeline->set_playhead(-3.0);
        QCOMPARE(e.timeline->playhead_time(), 0.0);
        e.timeline->set_playhead(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(e.timeline->playhead_time(), 0.0);
        e.timeline->set_playhead(12.5);
        QCOMPARE(e.timeline->playhead_time(), 12.5);
    }

    // A project file with values no real project has: every interaction stays quick.
    void hostile_values_stay_quick_data()
    {
        QTest::addColumn<bool>("no_tracks");
        QTest::newRow("tracks of extreme heights") << false;
        QTest::newRow("no tracks") << true;
    }
    void hostile_values_stay_quick()
    {
        QFETCH(bool, no_tracks);
        const QString file = sandbox_root() + QStringLiteral("/hostile.veskproj");
        QVERIFY(write_hostile_project(file));

        Editor e;
        QVERIFY(e.project.load(to_path(file)));
        // The no tracks row removes every track after loading, so clips point at rows that do not
        // exist.
        if (no_tracks)
            e.project.tracks.clear();
        // 100000 peaks on one clip load the waveform drawing.
        e.project.clips[1].waveform_peaks.assign(100000, 0.5f);
        // Set again so the widget reads the loaded and edited project.
        e.timeline->set_project(&e.project);

        // Each interaction takes a few milliseconds, tens under a sanitizer on a busy
        // machine. What is caught is a blow-up with the values: a loop over 2^31 pixels
        // or over seconds up to 1e300 never ends, or freezes the editor for seconds.
        constexpr qint64 kFreezeMs = 5000;
        QElapsedTimer timer;
        // Logs the time of a slow step and returns whether it stayed under kFreezeMs.
        const auto within = [&timer](const char* what) {
            const qint64 ms = timer.elapsed();
            if (ms >= kFreezeMs)
                qWarning("%s took %lld ms", what, static_cast<long long>(ms));
            return ms < kFreezeMs;
        };

        timer.start();
        e.timeline->viewport()->grab();
        QVERIFY(within("paint"));

        timer.restart();
        // Twenty notches alternating in and out.
        for (int i = 0; i < 20; ++i)
            wheel(e.vp(), QPoint(300, 40), i % 2 ? -120 : 120);
        e.timeline->viewport()->grab();
        QVERIFY(within("zoom"));

        timer.restart();
        QScrollBar* h = e.timeline->horizontalScrollBar();
        QScrollBar* v = e.timeline->verticalScrollBar();
        // The horizontal range stays within kMaxTimelineScroll however far the clips reach.
        QVERIFY(h->maximum() <= kMaxTimelineScroll);
        // Paints at the far end, the middle and the start, each at the bottom of the vertical
        // range.
        for (int value : {h->maximum(), h->maximum() / 2, 0}) {
            h->setValue(value);
            v->setValue(v->maximum());
            e.timeline->viewport()->grab();
        }
        QVERIFY(within("scroll"));

        // Drag every clip that can be grabbed: the press hits whatever is under it. Each
        // drag, with its final repaint, is one interaction.
        for (int i = 0; i < e.project.clip_count(); ++i) {
            timer.restart();
            const QRect r = e.timeline->clip_rect(e.project.clips[static_cast<std::size_t>(i)]);
            // The press point is clamped into the visible area, since a clip's rectangle can lie
            // far outside it.
            const QPoint p(std::clamp(r.center().x(), 100, 800),
                           std::clamp(r.center().y(), 30, 250));
            press(e.vp(), p);
            // Five steps of 20 px right and 30 px down, ending at the release point.
            for (int step = 1; step <= 5; ++step)
                drag_to(e.vp(), p + QPoint(step * 20, step * 30));
            release(e.vp(), p + QPoint(100, 150));
            e.timeline->viewport()->grab();
            QVERIFY(within("drag"));
        }
    }
};

VESK_TEST_GUI_MAIN(TestTimelineEditing)
#include "test_timeline_editing.moc"
