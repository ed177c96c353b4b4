// Placement of the clips of one track in its rendered sequence: every clip at its own
// timeline time, the sequence as long as the track.

#include "media/graph/track_layout.h"
#include "tests/support/test_env.h"

#include <cmath>

using namespace vesk::editor;

namespace {

// The source range starts at 1.0 rather than 0, so a trim measured from the source start would
// stand out; clip_at(3, 2) covers timeline 3 to 5 and source 1 to 3. The transition fields
// describe the fade into this clip from the one before.
ProjectClip clip_at(double start, double length, int transition = TransitionNone,
                    double transition_dur = 0.5)
{
    ProjectClip c;
    c.t_in = 1.0;
    c.t_out = 1.0 + length;
    c.timeline_start = start;
    c.transition_in = transition;
    c.transition_dur = transition_dur;
    return c;
}

// Indices 0 to n-1, so the clips are laid out in vector order.
std::vector<int> all(const std::vector<ProjectClip>& clips)
{
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(clips.size()); ++i)
        order.push_back(i);
    return order;
}

} // namespace

class TestTrackLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void adjacent_cuts_need_nothing()
    {
        const std::vector<ProjectClip> clips{clip_at(0, 2), clip_at(2, 3), clip_at(5, 1)};
        // An end of 0.0 is below the track's end and adds nothing, as the extension test shows for
        // 1.0.
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        QCOMPARE(plan.clips.size(), std::size_t(3));
        for (const ClipPlacement& p : plan.clips) {
            QCOMPARE(p.lead_gap, 0.0);
            QCOMPARE(p.tail, 0.0);
            QCOMPARE(p.head_trim, 0.0);
            QVERIFY(!p.transition);
        }
        // The clips fill 0 to 2, 2 to 5 and 5 to 6, so the track ends at 6.
        QCOMPARE(plan.end, 6.0);
    }

    void empty_stretches_come_before_the_clip_after_them()
    {
        const std::vector<ProjectClip> clips{clip_at(1.5, 2), clip_at(6, 1)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        QCOMPARE(plan.clips[0].lead_gap, 1.5);
        // The first clip ends at 3.5 and the next starts at 6, which leaves a 2.5 s lead.
        QCOMPARE(plan.clips[1].lead_gap, 2.5);
        QCOMPARE(plan.clips[1].start, 6.0);
        QCOMPARE(plan.end, 7.0);
    }

    void transition_starts_at_the_clips_own_time_over_the_held_last_frame()
    {
        const std::vector<ProjectClip> clips{clip_at(0, 10), clip_at(10, 6, TransitionFade, 0.5)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        // The 0.5 s fade needs 0.5 s of the first clip past its end at 10, so its last frame is
        // held for that long.
        QCOMPARE(plan.clips[0].tail, 0.5);
        QCOMPARE(plan.clips[0].tail_fill, TailFill::Clone);
        QVERIFY(plan.clips[1].transition);
        QCOMPARE(plan.clips[1].start, 10.0);
        QCOMPARE(plan.clips[1].transition_dur, 0.5);
        QCOMPARE(plan.end, 16.0);
    }

    void transition_after_a_gap_fades_in_from_the_fill()
    {
        const std::vector<ProjectClip> clips{clip_at(0, 2), clip_at(3, 2, TransitionWipe, 1.0)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        QCOMPARE(plan.clips[0].tail, 2.0); // 1 s of gap plus the 1 s fade
        QCOMPARE(plan.clips[0].tail_fill, TailFill::Fill);
        // The 1 s empty stretch is part of the first clip's tail, so the second clip needs no lead
        // of its own.
        QCOMPARE(plan.clips[1].lead_gap, 0.0);
        QCOMPARE(plan.end, 5.0);
    }

    void transition_into_a_clip_starting_under_the_one_before_ends_that_one()
    {
        // Clips overlapping on the timeline: the clip before ends when the fade ends.
        const std::vector<ProjectClip> clips{clip_at(0, 4), clip_at(3, 2, TransitionFade, 0.5)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        QCOMPARE(plan.clips[0].tail, 0.0);
        // The first clip runs from 0 to 4, and the fade into the clip at 3 ends at 3.5, so 0.5 s
        // is cut from its end.
        QCOMPARE(plan.clips[0].tail_trim, 0.5);
        QCOMPARE(plan.clips[0].length, 3.5);
        QCOMPARE(plan.clips[1].start, 3.0);
        QCOMPARE(plan.end, 5.0);
        // A fade that would end before the clip before has faded in is a cut.
        const std::vector<ProjectClip> nested{clip_at(0, 4), clip_at(3, 2, TransitionFade, 0.5),
                                              clip_at(3.2, 2, TransitionFade, 0.2)};
        const TrackPlan cut = plan_track(nested, all(nested), 0.0);
        QVERIFY(!cut.clips[2].transition);
        // Its 0.2 s fade would end at 3.4, before the fade at 3.5; as a cut it stays hidden under
        // the clip before until that clip ends at 5, so 5 - 3.2 = 1.8 s of its head is dropped.
        QCOMPARE(cut.clips[2].head_trim, 1.8);
    }

    void transition_is_clamped_to_the_clip_and_a_zero_one_is_a_cut()
    {
        const std::vector<ProjectClip> long_fade{clip_at(0, 2), clip_at(2, 1, TransitionFade, 5.0)};
        // A 5 s fade into a 1 s clip is clamped to the clip's 1 s.
        QCOMPARE(plan_track(long_fade, all(long_fade), 0.0).clips[1].transition_dur, 1.0);
        const std::vector<ProjectClip> zero{clip_at(0, 2), clip_at(2, 1, TransitionFade, 0.0)};
        QVERIFY(!plan_track(zero, all(zero), 0.0).clips[1].transition);
        // The first clip's transition has nothing to fade from.
        const std::vector<ProjectClip> first{clip_at(0, 2, TransitionFade, 0.5)};
        QVERIFY(!plan_track(first, all(first), 0.0).clips[0].transition);
    }

    void a_clip_starting_under_the_one_before_loses_its_hidden_head()
    {
        // The second clip, 3 to 6, starts under the first, 0 to 4; the third, 4 to 5, lies wholly
        // under the second.
        const std::vector<ProjectClip> clips{clip_at(0, 4), clip_at(3, 3), clip_at(4, 1)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        QCOMPARE(plan.clips.size(), std::size_t(2)); // the third is entirely hidden
        QCOMPARE(plan.clips[1].head_trim, 1.0);
        QCOMPARE(plan.clips[1].length, 2.0);
        QCOMPARE(plan.clips[1].start, 4.0);
        QCOMPARE(plan.end, 6.0);
    }

    void a_negative_start_is_cut_at_timeline_zero()
    {
        const std::vector<ProjectClip> clips{clip_at(-1, 3)};
        const TrackPlan plan = plan_track(clips, all(clips), 0.0);
        // The part before zero, from -1 to 0, is dropped from the head, leaving 2 s.
        QCOMPARE(plan.clips[0].head_trim, 1.0);
        QCOMPARE(plan.end, 2.0);
    }

    void clips_without_length_are_left_out()
    {
        std::vector<ProjectClip> clips{clip_at(0, 2), clip_at(2, 0), clip_at(2, -1),
                                       clip_at(2, 0.0004)};
        // Zero and negative lengths are dropped, and so is the short positive 0.0004 s; only the
        // first clip stays.
        QCOMPARE(plan_track(clips, all(clips), 0.0).clips.size(), std::size_t(1));
    }

    void extension_runs_the_last_clip_out_to_the_end()
    {
        const std::vector<ProjectClip> clips{clip_at(0, 2)};
        const TrackPlan plan = plan_track(clips, all(clips), 5.0);
        // The track ends at 2, so reaching 5 takes a 3 s tail of fill.
        QCOMPARE(plan.clips[0].tail, 3.0);
        QCOMPARE(plan.clips[0].tail_fill, TailFill::Fill);
        QCOMPARE(plan.end, 5.0);
        // An end below the track's end never shortens it.
        QCOMPARE(plan_track(clips, all(clips), 1.0).end, 2.0);
    }

    void on_a_frame_grid_every_time_is_a_whole_frame_data()
    {
        QTest::addColumn<double>("fps");
        QTest::newRow("24") << 24.0;
        QTest::newRow("29.97") << 29.97;
        QTest::newRow("60") << 60.0;
    }
    void on_a_frame_grid_every_time_is_a_whole_frame()
    {
        // Cuts, a gap, an overlap and fades, all off the grid: every start, length, lead,
        // tail and fade of the plan is a whole number of frames, and each clip ends at
        // the frame nearest its own end, so rounding never adds up along the track.
        QFETCH(double, fps);
        std::vector<ProjectClip> clips;
        // Starting off the grid at 0.013 s puts every later time off the grid as well.
        double at = 0.013;
        for (int i = 0; i < 40; ++i) {
            // Lengths run from 0.517 to 0.681 s in steps of 0.041, all longer than the 0.121 s
            // overlap, so no clip is hidden and all 40 must be placed.
            const double length = 0.517 + 0.041 * (i % 5);
            const int transition = i % 7 == 3 ? TransitionFade : TransitionNone;
            // Clip 4 leaves a 0.237 s gap before it, clip 5 starts 0.121 s under the one before,
            // and clips 3, 10, 17 and so on fade in over 0.311 s.
            const double start = i % 9 == 4 ? at + 0.237 : (i % 11 == 5 ? at - 0.121 : at);
            clips.push_back(clip_at(start, length, transition, 0.311));
            at = start + length;
        }
        const TrackPlan plan = plan_track(clips, all(clips), at + 1.0, fps);
        const auto whole = [fps](double seconds) {
            // Within a millionth of a frame of a whole frame, to allow for floating point.
            return std::abs(seconds * fps - std::round(seconds * fps)) < 1e-6;
        };
        QCOMPARE(plan.clips.size(), clips.size());
        for (const ClipPlacement& p : plan.clips) {
            QVERIFY(whole(p.start) && whole(p.length) && whole(p.lead_gap) && whole(p.tail) &&
                    whole(p.head_trim) && whole(p.tail_trim) && whole(p.transition_dur));
            const ProjectClip& c = clips[static_cast<std::size_t>(p.clip)];
            const double end = c.timeline_start + (c.t_out - c.t_in);
            // A clip cut short by a following fade ends early by design, so only untrimmed clips
            // are held to their own end.
            if (p.tail_trim == 0.0)
                QVERIFY(std::abs(p.start + p.length - end) <= 0.5 / fps + 1e-9);
        }
        QVERIFY(whole(plan.end));
        // The extension end, at + 1.0, must still land within half a frame.
        QVERIFY(std::abs(plan.end - (at + 1.0)) <= 0.5 / fps + 1e-9);
    }
};

VESK_TEST_MAIN(TestTrackLayout)
#include "test_track_layout.moc"
