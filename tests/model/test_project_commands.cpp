#include "model/project.h"
#include "model/project_json.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <algorithm>

using namespace vesk::editor;

namespace {

ProjectClip video(const char* label, double t_in, double t_out, double start, int group = 0)
{
    ProjectClip c;
    c.label = label;
    c.source = "/clips/game.mp4";
    c.t_in = t_in;
    c.t_out = t_out;
    c.timeline_start = start;
    c.link_group = group;
    c.transition_in = TransitionFade;
    c.effects.brightness_keyframes = {{0.0, 0.1}, {2.0, 0.3}};
    c.waveform_peaks = {0.5f, 0.25f};
    c.keyframe_times = {0.0, 2.0};
    return c;
}

// Three clips on V1 (the second linked to the third) and the default tracks.
void fill(Project& p)
{
    p.clips = {video("A", 10, 20, 5, 0), video("B", 0, 4, 15, 3), video("C", 2, 8, 19, 3)};
    p.last_link_group = 3;
}

// Everything a command may change, run-time peaks and keyframe times included (the
// last link group number only ever grows and is checked on its own).
QString state(const Project& p)
{
    QString s = QString::fromUtf8(QJsonDocument(project_to_json(p)).toJson(QJsonDocument::Compact));
    for (const ProjectClip& c : p.clips)
        s += QStringLiteral(" peaks=%1 kf=%2")
                 .arg(c.waveform_peaks.size())
                 .arg(c.keyframe_times.size());
    return s;
}

QString labels(const Project& p)
{
    QStringList names;
    for (const ProjectClip& c : p.clips)
        names << QString::fromStdString(c.label);
    return names.join(QLatin1Char(','));
}

enum Op {
    OpAdd,
    OpRemove,
    OpReplace,
    OpSplit,
    OpMoveClip,
    OpReorder,
    OpRelink,
    OpDetach,
    OpAddTrack,
    OpRemoveTrack,
    OpReplaceTrack,
};

void push(Project& p, int op, int index)
{
    switch (op) {
    case OpAdd:
        p.add_clip(video("N", 0, 3, 30), QStringLiteral("Drop Clip"));
        break;
    case OpRemove:
        p.remove_clip(index, QStringLiteral("Delete Clip"));
        break;
    case OpReplace: {
        ProjectClip c = video("R", 1, 2, 3);
        c.effects.contrast = 1.5;
        p.replace_clip(index, c, QStringLiteral("Edit Contrast"));
        break;
    }
    case OpSplit:
        p.split_clip(index, 1.0);
        break;
    case OpMoveClip:
        p.move_clip(index, 1, 7.5, QStringLiteral("Move Clip"));
        break;
    case OpReorder:
        p.reorder_clip(index, 0, QStringLiteral("Reorder"));
        break;
    case OpRelink:
        p.relink_clips(0, index, QStringLiteral("Relink"));
        break;
    case OpDetach:
        p.detach_audio(index, QStringLiteral("Detach Audio"));
        break;
    case OpAddTrack:
        p.add_track(TrackKindAudio, QStringLiteral("A2"), QStringLiteral("Add Track"));
        break;
    case OpRemoveTrack:
        p.remove_track(index, QStringLiteral("Remove Track"));
        break;
    case OpReplaceTrack: {
        Track t;
        t.kind = TrackKindAudio;
        t.name = "Music";
        t.muted = true;
        t.volume_pct = 40;
        p.replace_track(index, t, QStringLiteral("Track Volume"));
        break;
    }
    }
}

// "V1 A1 ..." from a project's tracks.
QString track_names(const Project& p)
{
    QStringList names;
    for (const Track& t : p.tracks)
        names << QString::fromStdString(t.name);
    return names.join(QLatin1Char(' '));
}

// Tracks named as in "V1 A1 A2" (the kind from the first letter), with one clip on each
// track labelled with its track's name, and one clip labelled "none" whose track
// does not exist.
void tracks_with_a_clip_on_each(Project& p, const QString& names)
{
    p.tracks.clear();
    p.clips.clear();
    for (const QString& name : names.split(QLatin1Char(' '))) {
        Track t;
        t.kind = name.startsWith(QLatin1Char('A')) ? TrackKindAudio : TrackKindVideo;
        t.name = name.toStdString();
        t.volume_pct = 50 + p.track_count(); // tells the tracks apart in the state
        ProjectClip c = video(t.name.c_str(), 0, 2, 1.5 * p.track_count());
        c.track_idx = p.track_count();
        p.tracks.push_back(t);
        p.clips.push_back(c);
    }
    ProjectClip lost = video("none", 0, 1, 0);
    lost.track_idx = p.track_count() + 1;
    p.clips.push_back(lost);
}

// Each clip whose label names a track is on that track; "none" is on no track.
QString clips_off_their_tracks(const Project& p)
{
    QStringList wrong;
    for (const ProjectClip& c : p.clips) {
        const Track* t = p.track_of(c);
        const std::string on = t ? t->name : std::string("none");
        if (on != c.label)
            wrong << QStringLiteral("%1 on %2").arg(QString::fromStdString(c.label),
                                                    QString::fromStdString(on));
    }
    return wrong.join(QStringLiteral(", "));
}

// What the window's Add Track names a track of `kind`: V2 when one video track exists.
void add_named_track(Project& p, int kind)
{
    const auto n = 1 + std::count_if(p.tracks.begin(), p.tracks.end(),
                                     [kind](const Track& t) { return t.kind == kind; });
    const QString prefix = kind == TrackKindVideo ? QStringLiteral("V") : QStringLiteral("A");
    p.add_track(kind, prefix + QString::number(n), QStringLiteral("Add Track"));
}

} // namespace

class TestProjectCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // For every command: push changes the state, undo gives the first state back,
    // redo the second; each step emits once per list change plus once for the index.
    void push_undo_redo_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("emits"); // per push, undo and redo
        QTest::newRow("add") << int(OpAdd) << 0 << "Drop Clip" << 2;
        QTest::newRow("remove") << int(OpRemove) << 1 << "Delete Clip" << 2;
        QTest::newRow("replace") << int(OpReplace) << 1 << "Edit Contrast" << 2;
        QTest::newRow("split") << int(OpSplit) << 0 << "Split Clip" << 3;
        QTest::newRow("move clip") << int(OpMoveClip) << 2 << "Move Clip" << 2;
        QTest::newRow("reorder") << int(OpReorder) << 2 << "Reorder" << 2;
        QTest::newRow("relink") << int(OpRelink) << 2 << "Relink" << 3;
        QTest::newRow("detach audio") << int(OpDetach) << 1 << "Detach Audio" << 2;
        QTest::newRow("add track") << int(OpAddTrack) << 0 << "Add Track" << 2;
        QTest::newRow("remove track") << int(OpRemoveTrack) << 0 << "Remove Track" << 2;
        QTest::newRow("replace track") << int(OpReplaceTrack) << 1 << "Track Volume" << 2;
    }
    void push_undo_redo()
    {
        QFETCH(int, op);
        QFETCH(int, index);
        QFETCH(int, emits);
        Project p;
        fill(p);
        const QString before = state(p);
        QSignalSpy spy(&p, &Project::changed);

        push(p, op, index);
        const QString after = state(p);
        QVERIFY(after != before);
        QCOMPARE(p.undo_stack.count(), 1);
        QTEST(p.undo_stack.undoText(), "text");
        QCOMPARE(spy.count(), emits);

        p.undo_stack.undo();
        QCOMPARE(state(p), before);
        QCOMPARE(spy.count(), 2 * emits);

        p.undo_stack.redo();
        if (op != OpRelink) // a relink's redo takes a fresh group: see its own test
            QCOMPARE(state(p), after);
        QCOMPARE(spy.count(), 3 * emits);

        // A second round trip behaves the same (commands re-read the lists).
        p.undo_stack.undo();
        QCOMPARE(state(p), before);
    }

    void failed_preconditions_push_nothing_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("index");
        QTest::newRow("remove at count") << int(OpRemove) << 3;
        QTest::newRow("remove at -1") << int(OpRemove) << -1;
        QTest::newRow("replace at count") << int(OpReplace) << 3;
        QTest::newRow("move clip at count") << int(OpMoveClip) << 3;
        QTest::newRow("reorder to itself") << int(OpReorder) << 0;
        QTest::newRow("reorder from count") << int(OpReorder) << 3;
        QTest::newRow("relink with count") << int(OpRelink) << 3;
        QTest::newRow("detach at count") << int(OpDetach) << 3;
        QTest::newRow("remove track at count") << int(OpRemoveTrack) << 2;
        QTest::newRow("replace track at -1") << int(OpReplaceTrack) << -1;
    }
    void failed_preconditions_push_nothing()
    {
        QFETCH(int, op);
        QFETCH(int, index);
        Project p;
        fill(p);
        const QString before = state(p);
        QSignalSpy spy(&p, &Project::changed);
        push(p, op, index);
        QCOMPARE(p.undo_stack.count(), 0);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(state(p), before);
    }

    // New Project and opening a clip replace the clips behind the stack's back. Steps
    // whose index is now out of range must leave the new clips alone, in both
    // directions, and must not write stale copies later either.
    void steps_out_of_range_after_clips_replaced_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("index");
        QTest::newRow("add") << int(OpAdd) << 0;
        QTest::newRow("remove") << int(OpRemove) << 2;
        QTest::newRow("replace") << int(OpReplace) << 2;
        QTest::newRow("split") << int(OpSplit) << 2;
        QTest::newRow("move clip") << int(OpMoveClip) << 2;
        QTest::newRow("reorder") << int(OpReorder) << 2;
        QTest::newRow("relink") << int(OpRelink) << 2;
        QTest::newRow("detach audio") << int(OpDetach) << 2;
        QTest::newRow("add track") << int(OpAddTrack) << 0;
        QTest::newRow("remove track") << int(OpRemoveTrack) << 1;
        QTest::newRow("replace track") << int(OpReplaceTrack) << 1;
    }
    void steps_out_of_range_after_clips_replaced()
    {
        QFETCH(int, op);
        QFETCH(int, index);
        Project p;
        fill(p);
        push(p, op, index);
        QCOMPARE(p.undo_stack.count(), 1);

        // Opening a clip: all clips go, one new clip comes. Tracks are emptied too, so
        // that the track steps are out of range as well.
        p.clear_clips();
        p.append_clip(video("Opened", 0, 9, 0));
        p.tracks.clear();
        const QString replaced = state(p);

        p.undo_stack.undo();
        QCOMPARE(state(p), replaced);
        p.undo_stack.redo();
        QCOMPARE(state(p), replaced);
        p.undo_stack.undo();
        QCOMPARE(state(p), replaced);
    }

    // A redo that found nothing to do must not turn into a write of its old copy when
    // the index becomes valid again before the matching undo.
    void skipped_redo_makes_undo_skip()
    {
        Project p;
        fill(p);
        p.replace_clip(2, video("R", 1, 2, 3), QStringLiteral("Edit"));
        p.undo_stack.undo();
        p.clear_clips();
        p.undo_stack.redo(); // index 2 out of range: nothing
        fill(p);             // three clips again, written directly
        p.clips[2].label = "Fresh";
        const QString fresh = state(p);
        p.undo_stack.undo();
        QCOMPARE(state(p), fresh);
    }

    void undo_remove_after_new_project()
    {
        Project p;
        fill(p);
        p.remove_clip(0, QStringLiteral("Delete Clip"));
        p.remove_clip(1, QStringLiteral("Delete Clip")); // C
        p.clear_clips();
        p.undo_stack.undo(); // C was at 1 > count 0: nothing
        QVERIFY(p.clips.empty());
        p.undo_stack.undo(); // A was at 0: comes back into the new project
        QCOMPARE(labels(p), QStringLiteral("A"));
    }

    void add_redo_appends_at_the_end()
    {
        Project p;
        fill(p);
        p.add_clip(video("N", 0, 3, 30), QStringLiteral("Import Clip"));
        QCOMPARE(labels(p), QStringLiteral("A,B,C,N"));
        p.undo_stack.undo();
        p.append_clip(video("D", 0, 1, 0)); // written directly in between
        p.undo_stack.redo();
        QCOMPARE(labels(p), QStringLiteral("A,B,C,D,N"));
        p.undo_stack.undo();
        QCOMPARE(labels(p), QStringLiteral("A,B,C,D"));
    }

    // The window and the bin write probe results into a freshly added clip; undo and
    // redo of the add must bring back that clip, not the placeholder that was pushed.
    void add_undo_keeps_probe_results()
    {
        Project p;
        ProjectClip placeholder = video("Probing", 0, 0, 0);
        placeholder.waveform_peaks.clear();
        placeholder.keyframe_times.clear();
        p.add_clip(placeholder, QStringLiteral("Import Clip"));

        ProjectClip& added = p.clips.back();
        added.t_out = 12.5;
        added.src_w = 1280;
        added.src_h = 720;
        added.src_fps = 59.94;
        added.waveform_peaks = {0.1f, 0.9f};
        added.keyframe_times = {0.0, 2.0, 4.0};
        Q_EMIT p.changed();

        p.undo_stack.undo();
        QVERIFY(p.clips.empty());
        p.undo_stack.redo();
        QCOMPARE(p.clips.size(), size_t(1));
        const ProjectClip& back = p.clips.back();
        QCOMPARE(back.t_out, 12.5);
        QCOMPARE(back.src_w, 1280);
        QCOMPARE(back.src_h, 720);
        QCOMPARE(back.src_fps, 59.94);
        QCOMPARE(back.waveform_peaks.size(), size_t(2));
        QCOMPARE(back.keyframe_times.size(), size_t(3));
    }

    void split_halves()
    {
        Project p;
        fill(p);
        p.clips[0].label = "Intro";
        p.clips[0].effects.brightness_keyframes = {{0.0, 0.1}, {2.0, 0.3}, {6.5, 0.5}};
        p.clips[0].transform.rotation_keyframes = {{4.0, 90.0}, {5.0, 45.0}};
        p.clips[0].effects.opacity_keyframes = {{5.0, 0.5}};
        const ProjectClip original = p.clips[0];
        QCOMPARE(p.split_clip(0, 4.0), 1);
        QCOMPARE(p.clips.size(), size_t(4));

        const ProjectClip& a = p.clips[0];
        QCOMPARE(a.t_in, 10.0);
        QCOMPARE(a.t_out, 14.0);
        QCOMPARE(a.timeline_start, 5.0);
        QCOMPARE(a.label, std::string("Intro (A)"));
        QCOMPARE(a.transition_in, int(TransitionFade));

        const ProjectClip& b = p.clips[1];
        QCOMPARE(b.t_in, 14.0);
        QCOMPARE(b.t_out, 20.0);
        QCOMPARE(b.timeline_start, 9.0);
        QCOMPARE(b.label, std::string("Intro (B)"));
        QCOMPARE(b.transition_in, int(TransitionNone));
        // The first half keeps the keyframes; the second counts them from the cut,
        // starting with the value in effect there.
        QCOMPARE(a.effects.brightness_keyframes, original.effects.brightness_keyframes);
        QCOMPARE(b.effects.brightness_keyframes, (KeyframeMap{{0.0, 0.3}, {2.5, 0.5}}));
        QCOMPARE(b.transform.rotation_keyframes, (KeyframeMap{{0.0, 90.0}, {1.0, 45.0}}));
        QCOMPARE(b.effects.opacity_keyframes, (KeyframeMap{{1.0, 0.5}})); // static before
        QVERIFY(b.effects.contrast_keyframes.empty());
        // Everything else is copied into both halves.
        QCOMPARE(b.keyframe_times, original.keyframe_times);
        QCOMPARE(b.source, original.source);
        QCOMPARE(labels(p), QStringLiteral("Intro (A),Intro (B),B,C"));

        p.undo_stack.undo();
        QCOMPARE(labels(p), QStringLiteral("Intro,B,C"));
        QCOMPARE(p.clips[0].t_out, 20.0);
        QCOMPARE(p.clips[0].transition_in, int(TransitionFade));
        QCOMPARE(p.clips[0].effects.brightness_keyframes, original.effects.brightness_keyframes);
    }

    void split_refused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("result");
        QTest::newRow("0.05 from the start") << int(ClipKindVideo) << 0.05 << -1;
        QTest::newRow("0.02 from the start") << int(ClipKindVideo) << 0.02 << -1;
        QTest::newRow("0.03 before the end") << int(ClipKindVideo) << 9.97 << -1;
        QTest::newRow("0.05 before the end") << int(ClipKindVideo) << 9.95 << -1;
        QTest::newRow("negative") << int(ClipKindVideo) << -1.0 << -1;
        QTest::newRow("beyond the end") << int(ClipKindVideo) << 12.0 << -1;
        QTest::newRow("not a number") << int(ClipKindVideo) << qQNaN() << -1;
        QTest::newRow("text clip") << int(ClipKindText) << 5.0 << -1;
        QTest::newRow("0.06 from the start") << int(ClipKindVideo) << 0.06 << 1;
        QTest::newRow("0.06 before the end") << int(ClipKindVideo) << 9.94 << 1;
    }
    void split_refused()
    {
        QFETCH(int, kind);
        QFETCH(double, offset);
        Project p;
        ProjectClip c = video("T", 0, 10, 0);
        c.kind = kind;
        p.clips = {c};
        const QString before = state(p);
        QTEST(p.split_clip(0, offset), "result");
        // The step is on the stack either way; undoing a refused split changes nothing.
        QCOMPARE(p.undo_stack.undoText(), QStringLiteral("Split Clip"));
        p.undo_stack.undo();
        QCOMPARE(state(p), before);
    }

    void split_out_of_range_returns_minus_one()
    {
        Project p;
        fill(p);
        QCOMPARE(p.split_clip(3, 1.0), -1);
        QCOMPARE(p.undo_stack.count(), 1);
        QCOMPARE(p.clips.size(), size_t(3));
    }

    void consecutive_moves_of_one_clip_merge()
    {
        Project p;
        fill(p);
        p.move_clip(2, 1, 20.0, QStringLiteral("Move Clip"));
        QSignalSpy spy(&p, &Project::changed);
        p.move_clip(2, 1, 21.0, QStringLiteral("Move Clip"));
        QCOMPARE(spy.count(), 2); // the clip's change, then the stack's merge
        p.move_clip(2, 0, 22.0, QStringLiteral("Move Clip"));
        QCOMPARE(p.undo_stack.count(), 1);
        QCOMPARE(p.clips[2].track_idx, 0);
        QCOMPARE(p.clips[2].timeline_start, 22.0);

        p.undo_stack.undo();
        QCOMPARE(p.clips[2].track_idx, 0);
        QCOMPARE(p.clips[2].timeline_start, 19.0);
        p.undo_stack.redo();
        QCOMPARE(p.clips[2].timeline_start, 22.0);
    }

    void move_of_another_clip_prevents_merge()
    {
        Project p;
        fill(p);
        p.move_clip(2, 1, 20.0, QStringLiteral("Move Clip"));
        p.move_clip(1, 1, 3.0, QStringLiteral("Move Clip"));
        p.move_clip(2, 1, 21.0, QStringLiteral("Move Clip"));
        QCOMPARE(p.undo_stack.count(), 3);
        p.undo_stack.undo();
        QCOMPARE(p.clips[2].timeline_start, 20.0);
        QCOMPARE(p.clips[2].track_idx, 1);
    }

    void relink_takes_a_fresh_group_each_redo()
    {
        Project p;
        fill(p);
        p.relink_clips(0, 1, QStringLiteral("Relink"));
        QCOMPARE(p.clips[0].link_group, 4);
        QCOMPARE(p.clips[1].link_group, 4);
        p.undo_stack.undo();
        QCOMPARE(p.clips[0].link_group, 0);
        QCOMPARE(p.clips[1].link_group, 3);
        QCOMPARE(p.last_link_group, 4);
        p.undo_stack.redo();
        QCOMPARE(p.clips[0].link_group, 5);
        QCOMPARE(p.clips[1].link_group, 5);
        QCOMPARE(p.last_link_group, 5);

        // The same clip twice is allowed.
        p.relink_clips(2, 2, QStringLiteral("Relink"));
        QCOMPARE(p.clips[2].link_group, 6);
        p.undo_stack.undo();
        QCOMPARE(p.clips[2].link_group, 3);
    }

    void detach_audio_only_ends_the_link()
    {
        Project p;
        fill(p);
        p.clips[0].link_group = 4;
        p.detach_audio(0, QStringLiteral("Detach Audio"));
        QCOMPARE(p.clips.size(), size_t(3));
        QCOMPARE(p.clips[0].link_group, 0);
        p.undo_stack.undo();
        QCOMPARE(p.clips[0].link_group, 4);
    }

    void track_commands()
    {
        Project p;
        fill(p);
        p.add_track(TrackKindVideo, QStringLiteral("Überlagerung"), QStringLiteral("Add Track"));
        QCOMPARE(p.tracks.size(), size_t(3));
        const Track& added = p.tracks[1]; // after V1, before A1
        QCOMPARE(added.kind, int(TrackKindVideo));
        QCOMPARE(QString::fromStdString(added.name), QStringLiteral("Überlagerung"));
        QVERIFY(!added.muted && !added.solo && !added.locked);
        QCOMPARE(added.height_px, 36);
        QCOMPARE(added.volume_pct, 100);

        // Removing a track leaves the clips and their track indices alone.
        p.remove_track(0, QStringLiteral("Remove Track"));
        QCOMPARE(p.tracks[0].name, std::string("Überlagerung"));
        QCOMPARE(p.clips.size(), size_t(3));
        QCOMPARE(p.clips[0].track_idx, 0);
        p.undo_stack.undo();
        QCOMPARE(p.tracks[0].name, std::string("V1"));
    }

    // A new video track goes after the last video track, so video tracks stay together
    // above the audio tracks; an audio track goes last. Every clip stays on its track,
    // through undo and redo too.
    void added_tracks_keep_video_above_audio_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("adds"); // V or A per Add Track, in order
        QTest::addColumn<QString>("tracks");
        QTest::newRow("video once") << "V1 A1" << "V" << "V1 V2 A1";
        QTest::newRow("video twice") << "V1 A1" << "VV" << "V1 V2 V3 A1";
        QTest::newRow("video twice over two audio tracks") << "V1 A1 A2" << "VV" << "V1 V2 V3 A1 A2";
        QTest::newRow("audio, then video") << "V1 A1" << "AV" << "V1 V2 A1 A2";
        QTest::newRow("video, audio, video") << "V1 A1" << "VAV" << "V1 V2 V3 A1 A2";
        QTest::newRow("video without video tracks") << "A1 A2" << "V" << "V1 A1 A2";
        QTest::newRow("audio without audio tracks") << "V1 V2" << "A" << "V1 V2 A1";
    }
    void added_tracks_keep_video_above_audio()
    {
        QFETCH(QString, start);
        QFETCH(QString, adds);
        Project p;
        tracks_with_a_clip_on_each(p, start);
        const QString before = state(p);

        for (QChar kind : adds)
            add_named_track(p, kind == QLatin1Char('V') ? TrackKindVideo : TrackKindAudio);
        QTEST(track_names(p), "tracks");
        QCOMPARE(clips_off_their_tracks(p), QString());
        QCOMPARE(p.undo_stack.count(), adds.size());
        const QString after = state(p);

        for (int i = 0; i < adds.size(); ++i) {
            p.undo_stack.undo();
            QCOMPARE(clips_off_their_tracks(p), QString());
        }
        QCOMPARE(state(p), before);
        for (int i = 0; i < adds.size(); ++i)
            p.undo_stack.redo();
        QCOMPARE(state(p), after);
    }

    // Video and audio track adds, undos and redos in a seeded random order:
    // after every step each clip is on the track its label names, and undoing all of it
    // gives back the first state.
    void track_adds_mixed_with_undo_and_redo()
    {
        QRandomGenerator random(20241213);
        for (int round = 0; round < 20; ++round) {
            Project p;
            QStringList names;
            const int video_tracks = 1 + random.bounded(3);
            const int audio_tracks = random.bounded(3);
            for (int i = 1; i <= video_tracks; ++i)
                names << QStringLiteral("V%1").arg(i);
            for (int i = 1; i <= audio_tracks; ++i)
                names << QStringLiteral("A%1").arg(i);
            tracks_with_a_clip_on_each(p, names.join(QLatin1Char(' ')));
            const QString first = state(p);
            QStringList steps;
            for (int step = 0; step < 12; ++step) {
                const int choice = random.bounded(4);
                if (choice == 0) {
                    add_named_track(p, TrackKindVideo);
                    steps << QStringLiteral("add video");
                } else if (choice == 1) {
                    add_named_track(p, TrackKindAudio);
                    steps << QStringLiteral("add audio");
                } else if (choice == 2) {
                    p.undo_stack.undo();
                    steps << QStringLiteral("undo");
                } else {
                    p.undo_stack.redo();
                    steps << QStringLiteral("redo");
                }
                QVERIFY2(clips_off_their_tracks(p).isEmpty(),
                         qPrintable(QStringLiteral("round %1 after %2: %3")
                                        .arg(round)
                                        .arg(steps.join(QStringLiteral(", ")),
                                             clips_off_their_tracks(p))));
                bool audio_seen = false;
                for (const Track& t : p.tracks) {
                    QVERIFY2(!(audio_seen && t.kind == TrackKindVideo), qPrintable(track_names(p)));
                    audio_seen = audio_seen || t.kind == TrackKindAudio;
                }
            }
            while (p.undo_stack.canUndo())
                p.undo_stack.undo();
            QCOMPARE(state(p), first);
        }
    }

    // Moves grouped into a macro (the timeline's group move) undo as one step.
    void macro_groups_pushes()
    {
        Project p;
        fill(p);
        const QString before = state(p);
        p.undo_stack.beginMacro(QStringLiteral("Group Move"));
        p.move_clip(1, 0, 30.0, QStringLiteral("Move Clip"));
        p.move_clip(2, 0, 34.0, QStringLiteral("Move Clip"));
        p.undo_stack.endMacro();
        QCOMPARE(p.undo_stack.count(), 1);
        p.undo_stack.undo();
        QCOMPARE(state(p), before);
    }
};

VESK_TEST_MAIN(TestProjectCommands)
#include "test_project_commands.moc"
