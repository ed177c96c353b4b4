// Real renders of small projects through the render command line, checked with
// ffprobe and frame probes: the output shows what the timeline shows.

#include "media/graph/render_command.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// Canvas size of the project. It is also passed to the 60 fps and soundless fixtures so they match
// the canvas. Pixel probes at (160, 120) sample its centre.
constexpr int kW = 320;
constexpr int kH = 240;

// Builds a Track with only its kind set; every other field keeps its default.
Track track(int kind)
{
    Track t;
    t.kind = kind;
    return t;
}

// A canvas of the fixtures' size: tracks V1, A1, V2.
void small_project(Project& p)
{
    p.canvas_w = kW;
    p.canvas_h = kH;
    p.canvas_fps = 30;
    // Empty stretches of the timeline show this colour, so gap probes expect about (0, 0, 128).
    p.canvas_color = "navy";
    // Index 0 is the lower video track and index 2 the upper one; tests pass these indices as
    // track_idx to stack clips.
    p.tracks = {track(TrackKindVideo), track(TrackKindAudio), track(TrackKindVideo)};
}

// Takes the source from its very start for `length` seconds and lays it at `start`. For example,
// clip(blue, 1.5, 3.5) covers 3.5..5.0 on the timeline. The track defaults to index 0, the lower
// video track.
ProjectClip clip(const QString& source, double length, double start, int track_idx = 0)
{
    ProjectClip c;
    c.source = to_path(source);
    c.t_in = 0.0;
    c.t_out = length;
    c.timeline_start = start;
    c.track_idx = track_idx;
    return c;
}

} // namespace

// Each slot builds a Project, renders it into the temporary folder and probes the result; the
// fixture clips it uses are made once in initTestCase.
class TestRenderOutput : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Fixture paths, filled by initTestCase, which Qt Test runs before any other slot.
    QString red, blue, white, grey, red60, blue60, silent_green;

    // An .mp4 path in the temporary folder; names must differ per test and data row, or a later
    // render overwrites an earlier one.
    QString out(const QString& name) const { return dir.filePath(name + QStringLiteral(".mp4")); }

    // Renders and checks that both streams last as long as the timeline.
    void render_checked(const Project& p, const QString& output, double timeline,
                        const SourceSet& silent = {})
    {
        // On failure, only the last 2000 bytes of the tool's error output are shown.
        const ToolRun r = render_project(p, output, silent);
        QVERIFY2(r.exit_code == 0, r.err.right(2000).constData());
        // The video stream must match the timeline within 0.05 s (1.5 frames at 30 fps); the audio
        // stream gets 0.1 s and prints its measured length when it fails.
        QVERIFY(qAbs(probe_duration(output, "v:0") - timeline) < 0.05);
        QVERIFY2(qAbs(probe_duration(output, "a:0") - timeline) < 0.1,
                 QByteArray::number(probe_duration(output, "a:0")).constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The folder must exist before any fixture is written into it.
        QVERIFY(dir.isValid());
        red = dir.filePath("red.mp4");
        blue = dir.filePath("blue.mp4");
        white = dir.filePath("white.mp4");
        grey = dir.filePath("grey.mp4");
        red60 = dir.filePath("red60.mp4");
        blue60 = dir.filePath("blue60.mp4");
        silent_green = dir.filePath("green_no_audio.mp4");
        QVERIFY(make_color_clip(red, 4, "red"));
        QVERIFY(make_color_clip(blue, 4, "blue"));
        QVERIFY(make_color_clip(white, 3, "white"));
        QVERIFY(make_color_clip(grey, 3, "gray"));
        QVERIFY(make_color_clip(red60, 3, "red", kW, kH, 60));
        QVERIFY(make_color_clip(blue60, 3, "blue", kW, kH, 60));
        // The final false marks this clip as the soundless one; tests pass it in the render's
        // silent SourceSet.
        QVERIFY(make_color_clip(silent_green, 3, "lime", kW, kH, 30, false));
    }

    void cuts_and_gaps_keep_every_clip_at_its_time()
    {
        Project p;
        small_project(p);
        // Empty 0..0.5, red 0.5..2.5, empty 2.5..3.5, blue 3.5..5.
        p.clips = {clip(blue, 1.5, 3.5), clip(red, 2, 0.5)};
        const QString o = out("cuts");
        render_checked(p, o, 5.0);
        // 0.25 s lies in the leading gap and 3.0 s in the middle gap; both must show the canvas
        // colour.
        QVERIFY(probe_pixel(o, 0.25, 160, 120).near(0, 0, 128));
        QVERIFY(probe_pixel(o, 1.5, 160, 120).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 3.0, 160, 120).near(0, 0, 128));
        QVERIFY(probe_pixel(o, 4.5, 160, 120).near(0, 0, 255));
    }

    void transitions_start_at_the_clips_time_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("kind");
        // Rows cover a fade at equal rates and a dissolve and a wipe across 30 and 60 fps sources.
        QTest::newRow("fade, same rate") << "red"
                                         << "blue" << int(TransitionFade);
        QTest::newRow("dissolve, 30 into 60 fps") << "red"
                                                  << "blue60" << int(TransitionDissolve);
        QTest::newRow("wipe, 60 into 30 fps") << "red60"
                                              << "blue" << int(TransitionWipe);
    }
    void transitions_start_at_the_clips_time()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, kind);
        const QMap<QString, QString> files{
            {"red", red}, {"blue", blue}, {"red60", red60}, {"blue60", blue60}};
        Project p;
        small_project(p);
        // First clip covers 0..2, second covers 2..4. With a 1.0 s transition, full red is
        // expected at 1.5, full blue at 3.5 and a blend only in between.
        p.clips = {clip(files[first], 2, 0), clip(files[second], 2, 2)};
        p.clips[1].transition_in = kind;
        p.clips[1].transition_dur = 1.0;
        const QString o = out(QStringLiteral("transition%1").arg(kind));
        render_checked(p, o, 4.0);
        // The output keeps the 30 fps canvas rate even when one source runs at 60.
        QVERIFY(qAbs(probe_frame_rate(o) - 30.0) < 0.01);
        QVERIFY(probe_pixel(o, 1.5, 160, 120).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 3.5, 160, 120).near(0, 0, 255));
        // Only the fade row is checked at 2.5 s, halfway through 2..3, where red and blue must
        // both lie between 60 and 200.
        if (kind == TransitionFade) {
            const Rgb mid = probe_pixel(o, 2.5, 160, 120);
            QVERIFY2(mid.r > 60 && mid.r < 200 && mid.b > 60 && mid.b < 200,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(mid.r).arg(mid.g).arg(mid.b)));
        }
    }

    void a_fade_into_a_clip_starting_under_the_one_before_keeps_sound_with_picture()
    {
        Project p;
        small_project(p);
        // Red 0..3 is overlapped by blue from 2 (fading in over 0.5 s), white cuts in at 4.
        p.clips = {clip(red, 3, 0), clip(blue, 2, 2), clip(white, 1, 4)};
        // No transition_dur is set, so the fade runs for the default length; blue must be fully
        // shown by 3.0 s, where red ends.
        p.clips[1].transition_in = TransitionFade;
        const QString o = out("fade_under");
        render_checked(p, o, 5.0);
        QVERIFY(probe_pixel(o, 1.5, 160, 120).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 3.0, 160, 120).near(0, 0, 255));
        QVERIFY(probe_pixel(o, 4.5, 160, 120).near(255, 255, 255));
    }

    void a_source_without_audio_renders_with_silence()
    {
        Project p;
        small_project(p);
        p.clips = {clip(red, 2, 0), clip(silent_green, 2, 2)};
        p.clips[1].transition_in = TransitionFade;
        const QString o = out("silent");
        // The soundless source is named in the silent set; the output must still carry exactly one
        // audio stream.
        render_checked(p, o, 4.0, {to_path(silent_green)});
        QVERIFY(probe_pixel(o, 3.0, 160, 120).near(0, 255, 0));
        QCOMPARE(stream_count(o, "a"), 1);
    }

    void tracks_are_mixed_at_full_level()
    {
        // Two tracks playing the same tone at 100 % add up (+6 dB); the mix does not
        // scale each track down by the number of tracks.
        Project p;
        small_project(p);
        // Both clips are at 0..2, on the lower and upper video tracks. Doubling a signal's
        // amplitude adds 20·log10(2) ≈ 6.02 dB, so the mix must come out about 6 dB above the
        // source, within 1 dB.
        p.clips = {clip(red, 2, 0, 0), clip(blue, 2, 0, 2)};
        const QString o = out("mix");
        render_checked(p, o, 2.0);
        const std::optional<double> source_db = mean_volume_db(red);
        const std::optional<double> mixed_db = mean_volume_db(o);
        QVERIFY(source_db && mixed_db);
        const double source = *source_db;
        const double mixed = *mixed_db;
        // A mean volume below 0 dB confirms the source has measurable sound, leaving headroom for
        // the +6 dB sum.
        QVERIFY(source < 0.0);
        QVERIFY2(qAbs(mixed - (source + 6.0)) < 1.0,
                 qPrintable(QStringLiteral("%1 dB vs %2 dB").arg(mixed).arg(source)));
    }

    void picture_in_picture_shows_the_lower_track_around_it()
    {
        Project p;
        small_project(p);
        // The upper clip runs 1..3 at half size (160x120). Moved 60 right of centre, it covers x
        // 140..300 and y 60..180. So (220, 120) falls inside it, while (60, 120) and (12, 12) fall
        // outside.
        ProjectClip top = clip(blue, 2, 1, 2);
        top.transform.scale_x = 0.5;
        top.transform.scale_y = 0.5;
        top.transform.pos_x = 60;
        p.clips = {top, clip(red, 4, 0, 0)};
        const QString o = out("pip");
        render_checked(p, o, 4.0);
        QVERIFY(probe_pixel(o, 0.5, 220, 120).near(255, 0, 0)); // before the upper clip
        QVERIFY(probe_pixel(o, 2.0, 220, 120).near(0, 0, 255)); // the upper clip, moved right
        QVERIFY(probe_pixel(o, 2.0, 12, 12).near(255, 0, 0));   // the corner shows the lower track
        QVERIFY(probe_pixel(o, 2.0, 60, 120).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 3.5, 220, 120).near(255, 0, 0)); // after it
    }

    void an_upper_track_fades_between_its_clips_over_the_lower_one()
    {
        Project p;
        small_project(p);
        // Both upper clips are half size at the centre, covering x 80..240 and y 60..180. They run
        // 0.5..2.0 and 2.5..4.0, leaving a gap at 2.0..2.5.
        ProjectClip first = clip(blue, 1.5, 0.5, 2);
        first.transform.scale_x = first.transform.scale_y = 0.5;
        ProjectClip second = clip(white, 1.5, 2.5, 2); // after a 0.5 s gap
        second.transform.scale_x = second.transform.scale_y = 0.5;
        // The 0.5 s fade starts at 2.5, so the second clip is fully white by 3.5.
        second.transition_in = TransitionFade;
        second.transition_dur = 0.5;
        p.clips = {first, second, clip(red, 4, 0, 0)};
        const QString o = out("upper_fade");
        render_checked(p, o, 4.0);
        QVERIFY(probe_pixel(o, 0.25, 160, 120).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 1.0, 160, 120).near(0, 0, 255));
        QVERIFY(probe_pixel(o, 1.0, 12, 12).near(255, 0, 0));
        QVERIFY(probe_pixel(o, 2.25, 160, 120).near(255, 0, 0)); // the gap shows the lower track
        QVERIFY(probe_pixel(o, 3.5, 160, 120).near(255, 255, 255));
        QVERIFY(probe_pixel(o, 3.5, 12, 12).near(255, 0, 0));
    }

    void keyed_scale_shrinks_the_clip_over_the_lower_track()
    {
        Project p;
        small_project(p);
        ProjectClip top = clip(blue, 3, 0, 2);
        // Each key is a {time, value} pair. One key each brings the clip to half size, 60 right of
        // centre, by 1.5 s. At 0.5 s it must still cover the corner, and at 2.5 s it must cover x
        // 140..300 only.
        top.transform.scale_x_keyframes = {{1.5, 0.5}};
        top.transform.scale_y_keyframes = {{1.5, 0.5}};
        top.transform.pos_x_keyframes = {{1.5, 60}};
        p.clips = {top, clip(red, 3, 0, 0)};
        const QString o = out("keyed_scale");
        render_checked(p, o, 3.0);
        QVERIFY(probe_pixel(o, 0.5, 12, 12).near(0, 0, 255)); // full size at first
        QVERIFY(probe_pixel(o, 2.5, 12, 12).near(255, 0, 0)); // then half, the corner free
        QVERIFY(probe_pixel(o, 2.5, 220, 120).near(0, 0, 255));
        QVERIFY(probe_pixel(o, 2.5, 100, 120).near(255, 0, 0));
    }

    // A keyed scale changes the clip's size from frame to frame; with a rotation (static
    // or keyed) the clip must still show as it is at each time: after its last key it
    // looks like the same clip with those values set without keys.
    void keyed_scale_with_rotation_matches_the_unkeyed_clip_data()
    {
        QTest::addColumn<bool>("keyed_rotation");
        QTest::addColumn<bool>("keyed_position");
        QTest::newRow("static rotation") << false << false;
        QTest::newRow("keyed rotation") << true << false;
        QTest::newRow("keyed rotation and position") << true << true;
    }

    void keyed_scale_with_rotation_matches_the_unkeyed_clip()
    {
        QFETCH(bool, keyed_rotation);
        QFETCH(bool, keyed_position);
        ProjectClip keyed = clip(blue, 3, 0, 2);
        // The last keys land at 1.0, 1.2, 0.6 and 0.8 s and end on the values `still` sets. So the
        // probes at 1.5 and 2.5 s fall after every key, where both renders must match.
        keyed.transform.scale_x_keyframes = {{0.0, 1.0}, {1.0, 0.55}};
        keyed.transform.scale_y_keyframes = {{0.0, 0.8}, {1.2, 0.7}};
        if (keyed_rotation)
            keyed.transform.rotation_keyframes = {{0.0, 0.0}, {0.6, 30.0}};
        else
            keyed.transform.rotation_deg = 30.0;
        if (keyed_position)
            keyed.transform.pos_x_keyframes = {{0.0, 0.0}, {0.8, 50.0}};
        else
            keyed.transform.pos_x = 50.0;
        keyed.transform.pos_y = -20.0;
        ProjectClip still = clip(blue, 3, 0, 2);
        still.transform.scale_x = 0.55;
        still.transform.scale_y = 0.7;
        still.transform.rotation_deg = 30.0;
        still.transform.pos_x = 50.0;
        still.transform.pos_y = -20.0;

        Project p;
        small_project(p);
        p.clips = {keyed, clip(red, 3, 0, 0)};
        // The name carries both row flags, so each data row writes its own file.
        const QString o = out(
            QStringLiteral("keyed_scale_rotation_%1_%2").arg(keyed_rotation).arg(keyed_position));
        render_checked(p, o, 3.0);
        // The reference is the same for every row: rendered once.
        const QString reference = out(QStringLiteral("keyed_scale_rotation_reference"));
        // Only the first row renders the reference; later rows reuse the file, since the temporary
        // folder lives as long as the test object.
        if (!QFile::exists(reference)) {
            Project r;
            small_project(r);
            r.clips = {still, clip(red, 3, 0, 0)};
            render_checked(r, reference, 3.0);
        }

        for (const double t : {1.5, 2.5}) {
            // A difference below 2.0 counts as the same frame.
            const double d = frame_difference(o, t, reference, t);
            QVERIFY2(d >= 0 && d < 2.0,
                     qPrintable(QStringLiteral("frames differ by %1 at %2 s").arg(d).arg(t)));
        }
        // The rotated corner of the clip lies where the reference has it, and the lower
        // track shows around it.
        QVERIFY(probe_pixel(o, 2.5, 12, 12).near(255, 0, 0));
        // The clip centre lies at (160 + 50, 120 - 20) = (210, 100).
        QVERIFY(probe_pixel(o, 2.5, kW / 2 + 50, kH / 2 - 20).near(0, 0, 255));
    }

    void rotation_and_opacity_show_what_lies_below()
    {
        Project p;
        small_project(p);
        ProjectClip rotated = clip(blue, 2, 0, 2);
        // A full-size clip turned 45° leaves the canvas corners uncovered, so the lower track
        // shows there.
        rotated.transform.rotation_deg = 45;
        ProjectClip faded = clip(white, 2, 0, 0);
        faded.transform.opacity = 0.5;
        p.clips = {rotated, faded};
        const QString o = out("rotation");
        render_checked(p, o, 2.0);
        // The bottom clip, half see-through white over the navy canvas.
        const Rgb corner = probe_pixel(o, 1.0, 6, 6);
        // Half-opaque white over navy gives (255·0.5, 255·0.5, 255·0.5 + 128·0.5) ≈ (128, 128,
        // 191); the tolerance is 30.
        QVERIFY2(corner.near(128, 128, 191, 30),
                 qPrintable(QStringLiteral("%1 %2 %3").arg(corner.r).arg(corner.g).arg(corner.b)));
        QVERIFY(probe_pixel(o, 1.0, 160, 120).near(0, 0, 255));
    }

    void keyed_brightness_changes_its_own_clip_at_its_time()
    {
        Project p;
        small_project(p);
        ProjectClip a = clip(grey, 2, 0);
        a.effects.brightness = -0.05; // an eq filter of its own, unkeyed
        ProjectClip b = clip(grey, 2, 2);
        b.effects.brightness_keyframes = {{1.0, 0.3}};
        p.clips = {a, b};
        const QString o = out("keyed");
        render_checked(p, o, 4.0);
        // Clip `a` must hold steady across its length. Clip `b`, probed 0.5 s and 1.5 s after it
        // starts, must start brighter than `a` and then rise by more than 40 in mean luma.
        const double a_before = probe_mean_luma(o, 0.5);
        const double a_late = probe_mean_luma(o, 1.5);
        const double b_before = probe_mean_luma(o, 2.5);
        const double b_after = probe_mean_luma(o, 3.5);
        QVERIFY(a_before > 0);
        QVERIFY2(qAbs(a_late - a_before) < 4, qPrintable(QString::number(a_late)));
        QVERIFY2(b_before > a_before + 5, qPrintable(QString::number(b_before)));
        QVERIFY2(b_after > b_before + 40, qPrintable(QString::number(b_after)));
    }

    void hostile_values_render_literally_and_create_no_file()
    {
        // Each hostile value below names its own file: trap plus "1", "2" or "3". If any value
        // were read as filter-graph syntax, the metadata filter would write that file. After the
        // render, no file starting "owned" may exist.
        const QString trap = dir.filePath("owned");
        Project p;
        small_project(p);
        // This is not a colour; at 0.25 s, before the first clip, the canvas must come out black.
        p.canvas_color = ("black[x];[x]metadata=mode=print:file=" + trap + "1").toStdString();
        // A source whose name is full of graph syntax.
        const QString odd = dir.filePath("a;b[c],d's %8 ü.mp4");
        QVERIFY(QFile::copy(red, odd));
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 2;
        text.text_overlay.text = "It's 5:30, [ok]; 100% \\ done %8 %{pts}";
        text.text_overlay.font_family = ("Sans':fontfile=" + trap + "2").toStdString();
        text.text_overlay.color_hex =
            ("white,metadata=mode=print:file=" + trap + "3").toStdString();
        text.text_overlay.box_color = "red@0.5:x=0";
        // The odd-named source covers 0.5..2.5, so the timeline is 2.5 s. The text clip keeps its
        // default start and lasts 2 s.
        p.clips = {clip(odd, 2, 0.5), text};
        const QString o = out("hostile");
        render_checked(p, o, 2.5);
        const QStringList owned = QDir(dir.path()).entryList({"owned*"});
        QVERIFY2(owned.isEmpty(), qPrintable(owned.join(' ')));
        QVERIFY(probe_pixel(o, 0.25, 10, 10).near(0, 0, 0)); // canvas colour fell back to black
    }

    void sources_of_other_pixel_shapes_join()
    {
        const QString wide = dir.filePath("wide_pixels.mp4");
        QVERIFY(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=blue:s=320x240:r=30:d=2,setsar=4/3", "-c:v", "libx264",
                                    "-preset", "ultrafast", wide})
                    .exit_code == 0);
        Project p;
        small_project(p);
        p.clips = {clip(red, 2, 0), clip(wide, 2, 2)};
        const QString o = out("sar");
        render_checked(p, o, 4.0, {to_path(wide)});
        QVERIFY(probe_pixel(o, 3.0, 160, 120).near(0, 0, 255));
    }

    void fractional_canvas_rate_renders_in_any_locale()
    {
        Project p;
        small_project(p);
        // A fractional canvas rate from a 60 fps source; the output rate must come out within 0.01
        // of 29.97.
        p.canvas_fps = 29.97;
        p.clips = {clip(red60, 1.5, 0)};
        const QString o = out("ntsc");
        render_checked(p, o, 1.5);
        QVERIFY(qAbs(probe_frame_rate(o) - 29.97) < 0.01);
    }
};

VESK_TEST_MAIN(TestRenderOutput)
#include "test_render_output.moc"
