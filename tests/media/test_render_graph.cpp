// The project filter graph as text: inputs, per-clip chains, track sequences, layers,
// mix, text and audio-track gains.

#include "media/graph/clip_chains.h"
#include "media/graph/color_filters.h"
#include "media/graph/render_command.h"
#include "media/graph/render_graph.h"
#include "media/preview/preview_graph.h"
#include "model/paths.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <random>
#include <vector>

using namespace vesk::editor;

namespace {

// A centred clip placed on the 1920x1080 canvas (it renders whatever the clip's size).
const QString kPad = QStringLiteral("pad=w='2*ceil(iw/2)+2*max(0,min(0+960-floor(iw/2),1920))':"
                                    "h='2*ceil(ih/2)+2*max(0,min(0+540-floor(ih/2),1080))':"
                                    "x='(ow-iw)/2':y='(oh-ih)/2':color=black,"
                                    "crop=w=1920:h=1080:x='(iw-ow)/2-(0)':y='(ih-oh)/2-(0)'");

Track track(int kind)
{
    Track t;
    t.kind = kind;
    return t;
}

ProjectClip media(const char* source, double t_in, double t_out, double start, int track_idx = 0)
{
    ProjectClip c;
    // Appending an absolute path to "/m" with std::filesystem's "/" replaces the whole path, so a
    // source given as "/tmp/…" keeps its own path, as source_paths_stay_out_of_the_graph expects.
    c.source = std::filesystem::path("/m") / source;
    c.t_in = t_in;
    c.t_out = t_out;
    c.timeline_start = start;
    c.track_idx = track_idx;
    return c;
}

// V1 (video) and A1 (audio) at their defaults.
void two_tracks(Project& p)
{
    // Index 0 is the video track and index 1 the audio track; media() defaults to track_idx 0, so
    // clips land on the video track unless a test says otherwise.
    p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
}

QStringList statements(const RenderGraph& g)
{
    // Statements are joined by ';', so splitting yields one filter chain per element in graph
    // order; tests compare these lists element by element, so a change in statement order shows up
    // as a failure.
    return g.filter_complex.split(QLatin1Char(';'));
}

// Every clip's frames are brought to square pixels of even size and to BT.709 first;
// of a source not probed nothing is known, so the conversion reads the frames.
const QString kSquare =
    QStringLiteral("scale=w='max(2,2*ceil((iw*sar)/2))':h='max(2,2*ceil((ih)/2))':"
                   "in_color_matrix=auto:in_range=auto:out_color_matrix=bt709:out_range=tv:"
                   "flags=accurate_rnd+full_chroma_int,setsar=1,"
                   "format=yuv420p|yuva420p|yuv422p|yuva422p|yuv444p|yuva444p,"
                   "setparams=colorspace=unknown:color_primaries=unknown:color_trc=unknown:"
                   "range=unknown");

// The video output, tagged as what the graph writes.
QString video_out(const QString& base)
{
    return base + QStringLiteral("setparams=colorspace=bt709:color_primaries=bt709:"
                                 "color_trc=bt709:range=tv[vo]");
}

// Every clip's frames leave its chain stamped by count, in the joins' time base.
const QString kStamp = QStringLiteral(",settb=AVTB,setpts=round(N/FRAME_RATE/TB)");

// A plain clip's video chain on the bottom track: exactly `frames` frames, then `tail`.
QString plain_video(int input, int clip, int frames, const QString& tail = QString())
{
    // fps makes the clip 30 fps from time 0; tpad with stop=-1 clones the last frame without end,
    // so trim=end_frame always cuts exactly `frames` frames even when the source runs short.
    // `tail` goes after setpts and before the stamp. Example: a 2 s clip gives 2 × 30 = 60 frames.
    return QStringLiteral("[%1:v:0]fps=30.000:start_time=0,").arg(input) + kSquare +
           QLatin1Char(',') + kPad +
           QStringLiteral(",tpad=stop_mode=clone:stop=-1,trim=end_frame=%1,setsar=1,"
                          "setpts=PTS-STARTPTS")
               .arg(frames) +
           tail + kStamp + QStringLiteral("[pv%1]").arg(clip);
}

// A plain clip's sound: from its in point, exactly `samples` long, then `tail`.
QString plain_audio(int input, int clip, int samples, const QString& tail = QString())
{
    // apad extends the sound with silence without end, so atrim=end_sample always yields exactly
    // `samples` samples at 48 kHz. Example: a 2 s clip gives 2 × 48000 = 96000; a clip placed
    // later gets an adelay in `tail`.
    return QStringLiteral("[%1:a:0]aresample=48000:async=1:first_pts=0,"
                          "aformat=sample_fmts=fltp:sample_rates=48000,apad,"
                          "atrim=end_sample=%2,asetpts=round(N/SR/TB)")
               .arg(input)
               .arg(samples) +
           tail + QStringLiteral("[pa%1]").arg(clip);
}

} // namespace

// A Qt Test case. Each private slot is a test. A slot ending in _data fills the rows that QFETCH
// reads in the test of the same name, which then runs once per row.
class TestRenderGraph : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void worked_example_two_clips_with_a_fade()
    {
        // A: 10 s of source at 0. B: source 2..8, so 6 s, at 10 s, fading in over 0.5 s. The
        // timeline ends at 16 s, which is 480 frames.
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 10, 0), media("B", 2, 8, 10)};
        p.clips[1].transition_in = TransitionFade;
        p.clips[1].transition_dur = 0.5;
        const RenderGraph g = build_project_graph(p);
        // Each input adds six arguments (-ss in, -to out, -i path) in three-decimal seconds, so
        // input n's path sits at index 6n + 5.
        QCOMPARE(g.input_args, (QStringList{"-ss", "0.000", "-to", "10.000", "-i", "/m/A", "-ss",
                                            "2.000", "-to", "8.000", "-i", "/m/B"}));
        // A's video is lengthened by 15 frames (0.5 s × 30) and its audio is 504000 samples (10.5
        // s × 48000), so the fade overlaps without shortening the timeline. B gives 180 frames (6
        // × 30) and 288000 samples. acrossfade's ns=24000 is 0.5 s × 48000.
        const QStringList expected{
            plain_video(0, 0, 300, QStringLiteral(",tpad=stop=15:stop_mode=clone")),
            plain_audio(0, 0, 504000),
            plain_video(1, 1, 180),
            plain_audio(1, 1, 288000),
            QStringLiteral("[pv0][pv1]xfade=transition=fade:duration=0.500:offset=9.983,"
                           "setpts=round(N/FRAME_RATE/TB),trim=end_frame=480[tv0]"),
            QStringLiteral(
                "[pa0][pa1]acrossfade=ns=24000,asettb=1/48000,asetpts=round(N/SR/TB)[ta0]"),
            video_out("[tv0]"),
            QStringLiteral("[ta0]anull[ao]"),
        };
        QCOMPARE(statements(g), expected);
        QCOMPARE(g.video_out, QStringLiteral("[vo]"));
        QCOMPARE(g.audio_out, QStringLiteral("[ao]"));
    }

    void nothing_to_render_gives_an_empty_graph_data()
    {
        // Each row is one project from which no video can be built; the variant numbers select the
        // switch cases below.
        QTest::addColumn<int>("variant");
        QTest::newRow("no clips") << 0;
        QTest::newRow("no tracks") << 1;
        QTest::newRow("only text clips") << 2;
        QTest::newRow("only clips on audio tracks") << 3;
        QTest::newRow("only clips on missing tracks") << 4;
        QTest::newRow("only clips without length") << 5;
    }
    void nothing_to_render_gives_an_empty_graph()
    {
        QFETCH(int, variant);
        Project p;
        two_tracks(p);
        ProjectClip c = media("A", 0, 4, 0);
        // Variant 0 keeps no clips. Variant 4 sets track_idx beyond the two tracks and adds a clip
        // at track −1, so both point at no track. Variant 5 gives the clip zero length.
        switch (variant) {
        case 1:
            p.tracks.clear();
            p.clips = {c};
            break;
        case 2:
            c.kind = ClipKindText;
            p.clips = {c};
            break;
        case 3:
            c.track_idx = 1;
            p.clips = {c};
            break;
        case 4:
            c.track_idx = 7;
            p.clips = {c, media("B", 0, 1, 0, -1)};
            break;
        case 5:
            c.t_out = c.t_in;
            p.clips = {c};
            break;
        default:
            break;
        }
        const RenderGraph g = build_project_graph(p);
        // An empty graph leaves every output field empty, including input_args, so no input is
        // opened at all.
        QVERIFY(g.input_args.isEmpty());
        QVERIFY(g.filter_complex.isEmpty());
        QVERIFY(g.video_out.isEmpty());
        QVERIFY(g.audio_out.isEmpty());
    }

    void one_clip_is_copied_through()
    {
        Project p;
        two_tracks(p);
        // Source 1..3 is 2 s: 60 frames and 96000 samples. A lone clip needs no join, so each
        // track stream just copies or passes through to its label.
        p.clips = {media("A", 1, 3, 0)};
        const QStringList s = statements(build_project_graph(p));
        QCOMPARE(s, (QStringList{plain_video(0, 0, 60), plain_audio(0, 0, 96000), "[pv0]copy[tv0]",
                                 "[pa0]anull[ta0]", video_out("[tv0]"), "[ta0]anull[ao]"}));
    }

    void cuts_are_joined_in_timeline_order_whatever_the_clip_order()
    {
        Project p;
        two_tracks(p);
        // Clip vector order C, A, B; timeline order A (1), B (2), C (0).
        p.clips = {media("C", 0, 1, 5), media("A", 0, 2, 0), media("B", 0, 3, 2)};
        // Inputs follow timeline order, not clip-vector order. With six arguments per input, the
        // paths sit at indices 5, 11 and 17.
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(5), QStringLiteral("/m/A"));
        QCOMPARE(g.input_args.at(11), QStringLiteral("/m/B"));
        QCOMPARE(g.input_args.at(17), QStringLiteral("/m/C"));
        const QStringList s = statements(g);
        // Each join has the canvas rate and time base and exactly the frames up to its
        // end.
        QVERIFY(s.contains("[pv1][pv2]concat=n=2:v=1:a=0,trim=end_frame=150[tcv0_1]"));
        QVERIFY(s.contains(
            "[pa1][pa2]concat=n=2:v=0:a=1,asettb=1/48000,asetpts=round(N/SR/TB)[tca0_1]"));
        QVERIFY(s.contains("[tcv0_1][pv0]concat=n=2:v=1:a=0,trim=end_frame=180[tv0]"));
        QVERIFY(s.contains(
            "[tca0_1][pa0]concat=n=2:v=0:a=1,asettb=1/48000,asetpts=round(N/SR/TB)[ta0]"));
        // Clip 0 is input 2.
        QVERIFY(s.contains(plain_video(2, 0, 30)));
    }

    void empty_stretches_are_filled_so_clips_keep_their_times()
    {
        Project p;
        two_tracks(p);
        // A grey: pad and tpad draw it alike in any matrix (other colours lie under the
        // layer, see a_see_through_bottom_clip_lies_on_a_canvas_background).
        p.canvas_color = "gray";
        // A starts at 1.5 s, so 45 frames (1.5 × 30) and 72000 samples (1.5 × 48000) of lead-in. B
        // starts at 5 s after A ends at 3.5 s, so it also gets 45 frames before it.
        p.clips = {media("A", 0, 2, 1.5), media("B", 0, 1, 5)};
        const QStringList s = statements(build_project_graph(p));
        // The canvas colour replaces black in the centring pad as well as in the tpad lead-in.
        const QString pad = QString(kPad).replace("color=black", "color=gray");
        QCOMPARE(s.at(0), plain_video(0, 0, 60, ",tpad=start=45:color=gray").replace(kPad, pad));
        QCOMPARE(s.at(1), plain_audio(0, 0, 96000, ",adelay=delays=72000S:all=1"));
        QCOMPARE(s.at(2), plain_video(1, 1, 30, ",tpad=start=45:color=gray").replace(kPad, pad));
    }

    void text_beyond_the_last_clip_runs_the_bottom_layer_out()
    {
        Project p;
        two_tracks(p);
        ProjectClip text;
        text.kind = ClipKindText;
        // On these numbers the text ends at 5 s. The bottom clip's 60 frames gain 90 added frames
        // (150 = 5 × 30), and its audio runs 240000 samples (5 × 48000). The text is drawn over
        // the track's output.
        text.t_out = 3;
        text.timeline_start = 2;
        text.text_overlay.text = "end";
        p.clips = {media("A", 0, 2, 0), text};
        const QStringList s = statements(build_project_graph(p));
        QCOMPARE(s.at(0), plain_video(0, 0, 60, ",tpad=stop=90:stop_mode=add:color=black"));
        QCOMPARE(s.at(1), plain_audio(0, 0, 240000));
        QVERIFY(s.at(4).startsWith("[tv0]drawtext="));
        QVERIFY(s.at(4).endsWith("[vtxt]"));
        QCOMPARE(s.at(5), video_out("[vtxt]"));
    }

    void transition_kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("fade") << 1 << "fade";
        QTest::newRow("dissolve") << 2 << "fadeblack";
        QTest::newRow("wipe") << 3 << "wipeleft";
        QTest::newRow("unknown") << 9 << "fade";
    }
    void transition_kinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        Project p;
        two_tracks(p);
        // A lasts only 0.3 s (9 frames), and B lasts 4 s from 0.3 s. The 1 s fade does not move
        // the offset before A's start: it stays at 0.283, just under 0.3. The total is 4.3 s = 129
        // frames.
        p.clips = {media("A", 0, 0.3, 0), media("B", 0, 4, 0.3)};
        p.clips[1].transition_in = kind;
        p.clips[1].transition_dur = 1.0;
        // The fade is longer than everything before it: it starts at the clip's start.
        QVERIFY(statements(build_project_graph(p))
                    .contains("[pv0][pv1]xfade=transition=" + name +
                              ":duration=1.000:offset=0.283,setpts=round(N/FRAME_RATE/"
                              "TB),trim=end_frame=129[tv0]"));
    }

    void tracks_are_layered_bottom_up_and_their_audio_mixed()
    {
        Project p;
        // Tracks 0 and 2 hold video and track 1 holds audio. TOP sits on track 2 and BOTTOM on
        // track 0.
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio), track(TrackKindVideo)};
        p.clips = {media("TOP", 0, 2, 0, 2), media("BOTTOM", 0, 4, 0, 0)};
        const RenderGraph g = build_project_graph(p);
        // BOTTOM is input 0 although it is second in the clip vector, so inputs run from the
        // bottom track up.
        QCOMPARE(g.input_args.at(5), QStringLiteral("/m/BOTTOM"));
        const QStringList s = statements(g);
        // Each layer above is overlaid onto what lies below, and its output label is numbered by
        // layer. Track audio is summed by amix without normalising, so levels are not halved.
        QVERIFY(s.contains("[tv0][tv2]overlay=eof_action=pass[ov1]"));
        QVERIFY(s.contains("[ta0][ta2]amix=inputs=2:duration=longest:normalize=0[aoutmix]"));
        QVERIFY(s.contains(video_out("[ov1]")));
        QVERIFY(s.contains("[aoutmix]anull[ao]"));
        // The upper layer is transparent around and after its clip.
        QCOMPARE(s.at(2), plain_video(1, 0, 60).replace(
                              kPad, "format=yuva420p|rgba," +
                                        QString(kPad).replace("color=black", "color=black@0")));
    }

    void a_see_through_bottom_clip_lies_on_a_canvas_background()
    {
        Project p;
        two_tracks(p);
        // Opacity 0.5 makes the bottom clip partly transparent, so a colour source is put under
        // it. The clip runs from 1 to 3 s, which makes the background 3 s = 90 frames long.
        p.canvas_color = "#102030";
        p.clips = {media("A", 0, 2, 1)};
        p.clips[0].transform.opacity = 0.5;
        const QStringList s = statements(build_project_graph(p));
        // Drawn in RGB and converted with BT.709, as a player reads an HD canvas.
        QVERIFY(s.contains("color=c=#102030:s=1920x1080:r=30.000," + bt709_from_rgb_filter() +
                           ",trim=end_frame=90[bg]"));
        QVERIFY(s.contains("[bg][tv0]overlay=eof_action=pass[ov1]"));
        // The clip itself keeps alpha. Its 1 s lead-in (30 frames) is transparent, so the canvas
        // colour shows before it.
        QVERIFY(s.at(0).contains("format=yuva420p|rgba,pad="));
        QVERIFY(s.at(0).contains("tpad=start=30:color=black@0"));
        QCOMPARE(s.last(), QStringLiteral("[ta0]anull[ao]"));
    }

    void a_keyed_scale_is_placed_over_a_base_of_its_own()
    {
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindVideo)};
        // B is on track 1 with 2 s of source (60 frames). Its horizontal scale steps from 1 to 0.5
        // at the keyframe time 1.0.
        p.clips = {media("A", 0, 2, 0), media("B", 1, 3, 0, 1)};
        p.clips[1].transform.scale_x_keyframes = {{1.0, 0.5}};
        const QStringList s = statements(build_project_graph(p));
        // The transparent base is built at canvas size and runs 61 frames, one more than the
        // clip's 60.
        QCOMPARE(
            s.at(2),
            QStringLiteral(
                "color=c=black@0:s=1920x1080:r=30.000,trim=end_frame=61,format=yuva420p[pb1]"));
        // The keyed scale is evaluated per frame (eval=frame): x follows the keyframe expression
        // and y stays 1.
        QCOMPARE(s.at(3), "[1:v:0]fps=30.000:start_time=0," + kSquare +
                              ",scale=w='max(2,2*ceil((iw*(if(lt(t,1.0000),1.0000,0.5000)))/2))':"
                              "h='max(2,2*ceil((ih*(1.0000))/2))':eval=frame[pk1]");
        // The scaled clip is overlaid on its base, and only then cut to 60 frames and stamped like
        // any clip.
        QVERIFY(s.at(4).startsWith("[pb1][pk1]overlay="));
        QVERIFY(
            s.at(4).endsWith(",trim=end_frame=60,setsar=1,setpts=PTS-STARTPTS" + kStamp + "[pv1]"));
    }

    // Sources without colour tags are read as players read them, by their size; the
    // decoder keeps these defaults only where the file has no tags.
    void untagged_sources_are_read_by_their_size_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QString>("standard");
        QTest::newRow("1080p") << 1920 << 1080 << "bt709";
        QTest::newRow("720p") << 1280 << 720 << "bt709";
        QTest::newRow("portrait HD") << 720 << 1280 << "bt709";
        // On these rows, sizes of 720p and above, including portrait HD, read as bt709, and the
        // smaller sizes read as smpte170m. An unknown size (0×0) adds no decoder options.
        QTest::newRow("PAL") << 720 << 576 << "smpte170m";
        QTest::newRow("small") << 640 << 360 << "smpte170m";
        QTest::newRow("size unknown") << 0 << 0 << "";
    }

    void untagged_sources_are_read_by_their_size()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QString, standard);
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 2, 0)};
        p.clips[0].src_w = w;
        p.clips[0].src_h = h;
        QStringList expected{"-ss", "0.000", "-to", "2.000"};
        // The colour options must come before "-i" so that they apply to this input.
        if (!standard.isEmpty())
            expected << "-colorspace" << standard << "-color_primaries" << standard << "-color_trc"
                     << standard << "-color_range"
                     << "tv";
        expected << "-i"
                 << "/m/A";
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args, expected);
        QVERIFY(g.filter_complex.contains("[0:v:0]fps=30.000:start_time=0," + kSquare + ","));
        // A probed source is read by what the probe found, in the graph itself, so the
        // preview's player, which takes no decoder options, reads it alike.
        SourcePicture picture;
        // A probe of 0×0 would give nothing to read, so the probed picture takes 640×360 there.
        picture.width = w > 0 ? w : 640;
        picture.height = h > 0 ? h : 360;
        picture.pix_fmt = QStringLiteral("yuv420p");
        // The third argument maps source paths to probed pictures. With a probe, input_args
        // carries no colour options, and the graph no longer asks the converter to detect the
        // matrix.
        const RenderGraph probed = build_project_graph(p, {}, {{p.clips[0].source, picture}});
        QCOMPARE(probed.input_args, (QStringList{"-ss", "0.000", "-to", "2.000", "-i", "/m/A"}));
        QVERIFY(!probed.filter_complex.contains("in_color_matrix=auto"));
    }

    // A probed source whose picture already is what the canvas needs costs no
    // conversion, scale, pad or crop on the bottom track; on a track above it keeps the
    // pad, which gives its empty stretches an alpha plane. A Ken Burns zoom keeps the
    // clip's own shape, which is then placed as any clip.
    void a_canvas_ready_source_passes_untouched()
    {
        // The tracks are video, video, audio. Both A clips run 0–2 s, one on each video track. P
        // runs from 2 to 4 s on the bottom track.
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindVideo), track(TrackKindAudio)};
        p.clips = {media("A", 0, 2, 0), media("A", 0, 2, 0, 1), media("P", 0, 2, 2)};
        p.clips[2].effects.ken_burns = true;
        SourcePicture hd;
        hd.width = 1920;
        hd.height = 1080;
        hd.pix_fmt = QStringLiteral("yuv420p");
        hd.color_space = QStringLiteral("bt709");
        hd.color_range = QStringLiteral("tv");
        // A phone recording, stored on its side.
        SourcePicture phone = hd;
        // quarter_turn marks the picture as stored rotated, so the zoompan output below is
        // 1080×1920, the clip's own shape.
        phone.quarter_turn = true;
        const QStringList s =
            statements(build_project_graph(p, {}, {{"/m/A", hd}, {"/m/P", phone}}));
        // The bottom-track A keeps only the tag reset, frame cut and stamp; there is no scale,
        // format, pad or crop.
        const QString untouched =
            QStringLiteral("[0:v:0]fps=30.000:start_time=0,setparams=colorspace=unknown:"
                           "color_primaries=unknown:color_trc=unknown:range=unknown,"
                           "tpad=stop_mode=clone:stop=-1,trim=end_frame=60,setsar=1,"
                           "setpts=PTS-STARTPTS") +
            kStamp + QStringLiteral("[pv0]");
        QCOMPARE(s.at(0), untouched);
        // Input 1 is P, the second clip on the bottom track, because inputs follow track order.
        QVERIFY(s.at(2).startsWith("[1:v:0]fps=30.000:start_time=0,setparams="));
        QVERIFY(s.at(2).contains(",zoompan=z='min(1+0.00333*(on+1),1.200)':d=1:s=1080x1920:"
                                 "fps=30.000,pad="));
        // Input 2 is A on the upper track. It still gets alpha and a pad, so its empty stretches
        // are transparent.
        QVERIFY(s.at(4).startsWith("[2:v:0]fps=30.000:start_time=0,setparams="));
        QVERIFY(s.at(4).contains(",format=yuva420p|rgba,pad="));
    }

    void audio_levels_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("chain");
        // At 100 no volume filter is added. Zero is treated as untouched, not as silence. Muting
        // writes volume=0 whatever the level.
        QTest::newRow("100") << 100 << false << "sample_rates=48000,apad";
        QTest::newRow("150") << 150 << false << "sample_rates=48000,volume=1.500,apad";
        QTest::newRow("0 plays at source level") << 0 << false << "sample_rates=48000,apad";
        QTest::newRow("muted") << 100 << true << "sample_rates=48000,volume=0,apad";
        QTest::newRow("muted at 150") << 150 << true << "sample_rates=48000,volume=0,apad";
    }
    void audio_levels()
    {
        QFETCH(int, volume);
        QFETCH(bool, mute);
        QFETCH(QString, chain);
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 2, 0)};
        p.clips[0].volume_pct = volume;
        p.clips[0].mute_audio = mute;
        // Statement 1 is the clip's audio chain, since statement 0 is its video.
        QVERIFY(statements(build_project_graph(p)).at(1).contains(chain));
    }

    void audio_track_gains_data()
    {
        QTest::addColumn<QList<int>>("volumes"); // per audio track
        // Flag bit 1 sets muted and bit 2 sets solo.
        QTest::addColumn<QList<int>>("flags");   // 1 muted, 2 solo
        QTest::addColumn<QStringList>("gains");  // statements after the track audio
        QTest::newRow("defaults") << QList<int>{100, 100} << QList<int>{0, 0} << QStringList{};
        QTest::newRow("volume") << QList<int>{80, 100} << QList<int>{0, 0}
                                << QStringList{"[ta0]volume=0.800[atg1]"};
        QTest::newRow("muted at 100")
            << QList<int>{100, 100} << QList<int>{1, 0} << QStringList{"[ta0]volume=0.000[atg1]"};
        QTest::newRow("solo on the second")
            << QList<int>{100, 70} << QList<int>{0, 2}
            << QStringList{"[ta0]volume=0.000[atg1]", "[atg1]volume=0.700[atg2]"};
        QTest::newRow("solo at 100")
            << QList<int>{50, 100} << QList<int>{0, 2} << QStringList{"[ta0]volume=0.000[atg1]"};
    }
    void audio_track_gains()
    {
        QFETCH(QList<int>, volumes);
        QFETCH(QList<int>, flags);
        QFETCH(QStringList, gains);
        Project p;
        p.tracks = {track(TrackKindVideo)};
        for (int i = 0; i < volumes.size(); ++i) {
            Track a = track(TrackKindAudio);
            a.volume_pct = volumes[i];
            a.muted = flags[i] & 1;
            a.solo = flags[i] & 2;
            p.tracks.push_back(a);
        }
        // Mute, solo and volume of a video track take no part.
        p.tracks[0].muted = true;
        p.tracks[0].volume_pct = 10;
        p.clips = {media("A", 0, 2, 0)};
        const QStringList s = statements(build_project_graph(p));
        // The audio output reads from the last gain's label, for example "[atg2]", or from the
        // track audio when no gain applies.
        const QString base = gains.isEmpty() ? QStringLiteral("[ta0]")
                                             : gains.last().mid(gains.last().lastIndexOf('['));
        const QStringList expected = gains + QStringList{video_out("[tv0]"), base + "anull[ao]"};
        // The first four statements are the clip's video and audio chains and their pass-throughs
        // to tv0 and ta0.
        QCOMPARE(s.mid(4), expected);
    }

    void text_clips_are_drawn_in_clip_order_whatever_their_track()
    {
        Project p;
        two_tracks(p);
        ProjectClip first;
        first.kind = ClipKindText;
        first.t_out = 1;
        // Track indices 42 and −3 name no track, yet the text clips are still drawn.
        first.track_idx = 42;
        first.text_overlay.text = "first";
        ProjectClip second = first;
        second.track_idx = -3;
        second.text_overlay.text = "second";
        // Both drawtext filters sit in one statement over the track output, in clip-vector order:
        // first before second.
        p.clips = {first, media("A", 0, 2, 0), second};
        const QStringList s = statements(build_project_graph(p));
        const QString text = s.at(4);
        QVERIFY(text.startsWith("[tv0]drawtext="));
        QVERIFY(text.indexOf("first") < text.indexOf("second"));
        QCOMPARE(text.count("drawtext="), 2);
    }

    void a_source_without_audio_gets_silence_for_its_span()
    {
        Project p;
        two_tracks(p);
        // mute.mp4 runs from 3 to 6 s (source 1..4), after A ends at 2 s. Silence covers the 1 s
        // gap plus the clip's 3 s: 4 × 48000 = 192000 samples.
        p.clips = {media("A", 0, 2, 0), media("mute.mp4", 1, 4, 3)};
        // The second argument lists the sources that have no audio stream.
        const QStringList s = statements(build_project_graph(p, {"/m/mute.mp4"}));
        // Silence for the empty second before it and its three seconds.
        QCOMPARE(s.at(3), QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000,"
                                         "atrim=end_sample=192000[pa1]"));
        // No audio stream is ever read from that input.
        QVERIFY(!build_project_graph(p, {"/m/mute.mp4"}).filter_complex.contains("[1:a:0]"));
    }

    void keyed_colour_values_address_the_clips_own_filters()
    {
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 2, 0), media("B", 0, 2, 2)};
        // The brightness keyframe on clip 1 gives that clip's eq filter an instance name tied to
        // its clip index. The unkeyed clip 0 gets no named eq.
        p.clips[1].effects.brightness_keyframes = {{1.0, 0.3}};
        const QString g = build_project_graph(p).filter_complex;
        QVERIFY(g.contains("eq@c1"));
        QVERIFY(!g.contains("eq@c0"));
        // No bare, unnamed eq is left between filters either.
        QVERIFY(!g.contains(" eq "));
    }

    void hostile_canvas_colour_never_reaches_the_graph()
    {
        Project p;
        two_tracks(p);
        // The colour holds graph syntax (brackets and ';'), so it must not reach the graph.
        p.canvas_color = "red[x];[x]metadata=mode=print:file=owned";
        p.clips = {media("A", 0, 2, 1)};
        const RenderGraph g = build_project_graph(p);
        QVERIFY(!g.filter_complex.contains("owned"));
        // It is replaced by black: the 1 s lead-in ends in color=black just before the stamp.
        QVERIFY(g.filter_complex.contains("color=black" + kStamp + "[pv0]"));
    }

    // Project files whose numbers sit at and beyond the edges of what a project can
    // hold, made from a seed: a file is either refused with a message or loads into a
    // project whose graph, render command and preview graph are built without leaving
    // the range of any integer (the sanitizer builds stop at the first step outside).
    void edge_numbers_in_files_load_or_are_refused_data()
    {
        QTest::addColumn<int>("seed");
        // Seed 0 is one fixed file whose start time of 2^53 + 1 cannot be held exactly as a
        // double. It must always be refused.
        QTest::newRow("a start time of 2^53 + 1") << 0;
        for (int seed = 1; seed <= 8; ++seed)
            QTest::addRow("seed %d", seed) << seed;
    }
    void edge_numbers_in_files_load_or_are_refused()
    {
        QFETCH(int, seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path file = to_path(dir.filePath(QStringLiteral("edge.veskproj")));
        // Seeding by row makes each row's files repeat from run to run.
        std::mt19937 random(static_cast<unsigned>(seed));
        // Values at the edges of what each kind of number may hold, and, now and then,
        // one beyond every edge.
        using Pool = std::vector<double>;
        const Pool times{0, 0.5, -1, 4, 29.97, 1e-300, 999999.999, 1e6, -1e6};
        const Pool values{0, 0.5, -1, 1, 8, 400, 1e-300, 1e6, -1e6};
        const Pool sides{0, 1, 2, 15, -16384, 16384};
        const Pool heights{0, 1, 7, -8192, 8192};
        const Pool text_sizes{0, 1, -4096, 4096};
        const Pool rates{0, 1e-300, 0.001, 29.97, 1000};
        const Pool counts{0, 1, -1, 3, 7, 2147483647, -2147483648.0};
        const Pool beyond{1e6 + 1, 16385,  9007199254740993.0, 1e18,
                          1e300,   -1e300, 2147483647,         4294967296.0};
        // About one pick in 30 draws from `beyond` instead of the pool.
        auto pick = [&](const Pool& pool) {
            return random() % 30 == 0 ? beyond[random() % beyond.size()]
                                      : pool[random() % pool.size()];
        };
        // Each key list holds zero to two keyframes with random times and values.
        auto keys = [&](const Pool& pool) {
            QJsonArray a;
            for (int n = int(random() % 3); n > 0; --n)
                a.append(QJsonObject{{"t", pick(times)}, {"v", pick(pool)}});
            return a;
        };
        int loaded = 0;
        // Seed 0 writes one file with one clip. Every other seed writes 60 files of one to five
        // clips each.
        for (int round = 0; round < (seed == 0 ? 1 : 60); ++round) {
            QJsonArray clips;
            for (int c = 0; c < (seed == 0 ? 1 : 1 + int(random() % 5)); ++c) {
                QJsonObject clip{{"source", "/m/edge.mp4"}, {"t_out", 4}};
                if (seed == 0) {
                    clip["timeline_start"] = 9007199254740993.0;
                    clips.append(clip);
                    break;
                }
                for (const char* key : {"t_in", "t_out", "timeline_start", "transition_dur"})
                    if (random() % 2)
                        clip[key] = pick(times);
                clip["src_fps"] = pick(rates);
                clip["src_w"] = pick(sides);
                clip["src_h"] = pick(sides);
                for (const char* key : {"track_idx", "transition_in", "volume_pct", "trim_mode"})
                    if (random() % 2)
                        clip[key] = pick(counts);
                QJsonObject effects{
                    {"scale_h", pick(heights)},          {"ken_burns", bool(random() % 2)},
                    {"ken_burns_zoom_to", pick(values)}, {"brightness", pick(values)},
                    {"gamma_r", pick(values)},           {"temperature", pick(values)},
                    {"opacity_keyframes", keys(values)}, {"contrast_keyframes", keys(values)}};
                QJsonObject transform{{"pos_x", pick(values)},
                                      {"pos_y", pick(values)},
                                      {"scale_x", pick(values)},
                                      {"scale_y", pick(values)},
                                      {"rotation_deg", pick(values)},
                                      {"opacity", pick(values)},
                                      {"scale_x_keyframes", keys(values)},
                                      {"pos_y_keyframes", keys(values)},
                                      {"rotation_keyframes", keys(values)}};
                clip["effects"] = effects;
                clip["transform"] = transform;
                // About one clip in three is made a text clip with edge font, border and box
                // numbers.
                if (random() % 3 == 0) {
                    clip["kind"] = "text";
                    clip["text_overlay"] = QJsonObject{{"text", "x"},
                                                       {"font_size", pick(text_sizes)},
                                                       {"border_w", pick(text_sizes)},
                                                       {"box_alpha", pick(counts)},
                                                       {"box_color", "black"}};
                }
                clips.append(clip);
            }
            // Every file has a video track and an audio track at 150; only the clips and the
            // canvas rate vary.
            const QJsonObject top{
                {"version", 2},
                {"canvas_fps", seed == 0 ? 30.0 : pick(rates)},
                {"tracks", QJsonArray{QJsonObject{{"kind", "video"}},
                                      QJsonObject{{"kind", "audio"}, {"volume_pct", 150}}}},
                {"clips", clips}};
            QFile out(to_qstring(file));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QJsonDocument(top).toJson());
            out.close();
            Project p;
            QString error;
            // A refused file must fail with this message and nothing else, and it is not built.
            if (!p.load(file, &error)) {
                QVERIFY2(error.contains(QLatin1String("outside what a project can hold")),
                         qPrintable(error));
                continue;
            }
            ++loaded;
            // Sources unprobed, and probed as pictures that need every conversion.
            SourcePictures probed;
            for (const ProjectClip& c : p.clips)
                probed[c.source] = {1440, 1080, 4, 3, false, "yuv422p10le", "bt470bg", "pc"};
            // Each loaded project is built twice, first unprobed and then probed. The preview's
            // input trims and relabelling run on the graph each time.
            for (const SourcePictures& pictures : {SourcePictures{}, probed}) {
                const RenderGraph g = build_project_graph(p, {}, pictures);
                relabel_for_mpv(with_input_trims(g.filter_complex, preview_inputs(g.input_args)));
            }
            // The render command and every clip's chains are built too, so each builder meets the
            // edge numbers.
            render_command_for(QStringLiteral("ffmpeg"), p, "/tmp/out.mp4");
            for (int i = 0; i < int(p.clips.size()); ++i) {
                build_clip_chains(p, i);
                clip_plays_whole_file(p.clips[size_t(i)], p.canvas_width(), p.canvas_height(),
                                      p.canvas_fps, -1.0);
            }
        }
        // Seed 0 must never load. The other seeds must load at least one file.
        if (seed == 0)
            QCOMPARE(loaded, 0);
        else
            QVERIFY(loaded > 0); // the edges within range reach the graph
    }

    void source_paths_stay_out_of_the_graph()
    {
        Project p;
        two_tracks(p);
        // The path holds characters that carry meaning in filter syntax: ';', brackets, ':', ','
        // and a quote.
        p.clips = {media("/tmp/a;b[c]:d,e's.mp4", 0, 2, 0)};
        const RenderGraph g = build_project_graph(p);
        // The path passes untouched as an argument, and the graph refers to the input only by its
        // number.
        QCOMPARE(g.input_args.at(5), QStringLiteral("/tmp/a;b[c]:d,e's.mp4"));
        QVERIFY(!g.filter_complex.contains("e's"));
    }

    void numbers_ignore_the_locale()
    {
        // The test runs under de_DE: a decimal comma would show here.
        Project p;
        two_tracks(p);
        // 29.97 must print as 29.970, and 0.25 as 0.250, with a point.
        p.canvas_fps = 29.97;
        p.clips = {media("A", 0.25, 2.5, 0.5)};
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(1), QStringLiteral("0.250"));
        QVERIFY(g.filter_complex.startsWith("[0:v:0]fps=29.970:start_time=0,"));
        // Three decimals after a comma would be a localised number ("max(2,2*" is not).
        QVERIFY(!g.filter_complex.contains(QRegularExpression("\\d,\\d{3}")));
    }
};

VESK_TEST_MAIN(TestRenderGraph)
#include "test_render_graph.moc"
