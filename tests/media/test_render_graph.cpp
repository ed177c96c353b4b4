// The project filter graph as text: inputs, per-clip chains, track sequences, layers,
// mix, text and audio-track gains.

#include "media/render_graph.h"
#include "tests/support/test_env.h"

using namespace vesk::editor;

namespace {

// A centred clip placed on the 1920x1080 canvas (it renders whatever the clip's size).
const QString kPad = QStringLiteral(
    "pad=w='iw+2*max(0,min(0+960-floor(iw/2),1920))':h='ih+2*max(0,min(0+540-floor(ih/2),1080))':"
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
    p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
}

QStringList statements(const RenderGraph& g)
{
    return g.filter_complex.split(QLatin1Char(';'));
}

// A plain clip's video chain on the bottom track.
QString plain_video(int input, int clip, const QString& tail = QString())
{
    return QStringLiteral("[%1:v:0]fps=30.000,").arg(input) + kPad +
           QStringLiteral(",setsar=1,setpts=PTS-STARTPTS") + tail +
           QStringLiteral("[pv%1]").arg(clip);
}

} // namespace

class TestRenderGraph : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void worked_example_two_clips_with_a_fade()
    {
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 10, 0), media("B", 2, 8, 10)};
        p.clips[1].transition_in = TransitionFade;
        p.clips[1].transition_dur = 0.5;
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args, (QStringList{"-ss", "0.000", "-to", "10.000", "-i", "/m/A", "-ss",
                                            "2.000", "-to", "8.000", "-i", "/m/B"}));
        const QStringList expected{
            plain_video(0, 0, QStringLiteral(",tpad=stop_mode=clone:stop_duration=0.500")),
            QStringLiteral("[0:a:0]asetpts=PTS-STARTPTS,apad=whole_dur=10.500[pa0]"),
            plain_video(1, 1),
            QStringLiteral("[1:a:0]asetpts=PTS-STARTPTS,apad=whole_dur=6.000[pa1]"),
            QStringLiteral("[pv0][pv1]xfade=transition=fade:duration=0.500:offset=10.000[tv0]"),
            QStringLiteral("[pa0][pa1]acrossfade=d=0.500[ta0]"),
            QStringLiteral("[tv0]null[vo]"),
            QStringLiteral("[ta0]anull[ao]"),
        };
        QCOMPARE(statements(g), expected);
        QCOMPARE(g.video_out, QStringLiteral("[vo]"));
        QCOMPARE(g.audio_out, QStringLiteral("[ao]"));
    }

    void nothing_to_render_gives_an_empty_graph_data()
    {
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
        QVERIFY(g.input_args.isEmpty());
        QVERIFY(g.filter_complex.isEmpty());
        QVERIFY(g.video_out.isEmpty());
        QVERIFY(g.audio_out.isEmpty());
    }

    void one_clip_is_copied_through()
    {
        Project p;
        two_tracks(p);
        p.clips = {media("A", 1, 3, 0)};
        const QStringList s = statements(build_project_graph(p));
        QCOMPARE(s, (QStringList{
                        plain_video(0, 0), "[0:a:0]asetpts=PTS-STARTPTS,apad=whole_dur=2.000[pa0]",
                        "[pv0]copy[tv0]", "[pa0]anull[ta0]", "[tv0]null[vo]", "[ta0]anull[ao]"}));
    }

    void cuts_are_joined_in_timeline_order_whatever_the_clip_order()
    {
        Project p;
        two_tracks(p);
        // Clip vector order C, A, B; timeline order A (1), B (2), C (0).
        p.clips = {media("C", 0, 1, 5), media("A", 0, 2, 0), media("B", 0, 3, 2)};
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(5), QStringLiteral("/m/A"));
        QCOMPARE(g.input_args.at(11), QStringLiteral("/m/B"));
        QCOMPARE(g.input_args.at(17), QStringLiteral("/m/C"));
        const QStringList s = statements(g);
        QVERIFY(s.contains("[pv1][pv2]concat=n=2:v=1:a=0[tcv0_1]"));
        QVERIFY(s.contains("[pa1][pa2]concat=n=2:v=0:a=1[tca0_1]"));
        QVERIFY(s.contains("[tcv0_1][pv0]concat=n=2:v=1:a=0[tv0]"));
        QVERIFY(s.contains("[tca0_1][pa0]concat=n=2:v=0:a=1[ta0]"));
        // Clip 0 is input 2.
        QVERIFY(s.contains(plain_video(2, 0)));
    }

    void empty_stretches_are_filled_so_clips_keep_their_times()
    {
        Project p;
        two_tracks(p);
        p.canvas_color = "navy";
        p.clips = {media("A", 0, 2, 1.5), media("B", 0, 1, 5)};
        const QStringList s = statements(build_project_graph(p));
        const QString pad = QString(kPad).replace("color=black", "color=navy");
        QCOMPARE(s.at(0),
                 "[0:v:0]fps=30.000," + pad +
                     ",setsar=1,setpts=PTS-STARTPTS,tpad=start_duration=1.500:color=navy[pv0]");
        QCOMPARE(s.at(1), QStringLiteral("[0:a:0]asetpts=PTS-STARTPTS,apad=whole_dur=2.000,"
                                         "adelay=delays=1500.000:all=1[pa0]"));
        QCOMPARE(s.at(2),
                 "[1:v:0]fps=30.000," + pad +
                     ",setsar=1,setpts=PTS-STARTPTS,tpad=start_duration=1.500:color=navy[pv1]");
    }

    void text_beyond_the_last_clip_runs_the_bottom_layer_out()
    {
        Project p;
        two_tracks(p);
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 3;
        text.timeline_start = 2;
        text.text_overlay.text = "end";
        p.clips = {media("A", 0, 2, 0), text};
        const QStringList s = statements(build_project_graph(p));
        QCOMPARE(s.at(0), plain_video(0, 0, ",tpad=stop_mode=add:stop_duration=3.000:color=black"));
        QCOMPARE(s.at(1), QStringLiteral("[0:a:0]asetpts=PTS-STARTPTS,apad=whole_dur=5.000[pa0]"));
        QVERIFY(s.at(4).startsWith("[tv0]drawtext="));
        QVERIFY(s.at(4).endsWith("[vtxt]"));
        QCOMPARE(s.at(5), QStringLiteral("[vtxt]null[vo]"));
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
        p.clips = {media("A", 0, 0.3, 0), media("B", 0, 4, 0.3)};
        p.clips[1].transition_in = kind;
        p.clips[1].transition_dur = 1.0;
        // The fade is longer than everything before it: it starts at the clip's start.
        QVERIFY(statements(build_project_graph(p))
                    .contains("[pv0][pv1]xfade=transition=" + name +
                              ":duration=1.000:offset=0.300[tv0]"));
    }

    void tracks_are_layered_bottom_up_and_their_audio_mixed()
    {
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio), track(TrackKindVideo)};
        p.clips = {media("TOP", 0, 2, 0, 2), media("BOTTOM", 0, 4, 0, 0)};
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(5), QStringLiteral("/m/BOTTOM"));
        const QStringList s = statements(g);
        QVERIFY(s.contains("[tv0][tv2]overlay=eof_action=pass[ov1]"));
        QVERIFY(s.contains("[ta0][ta2]amix=inputs=2:duration=longest:normalize=0[aoutmix]"));
        QVERIFY(s.contains("[ov1]null[vo]"));
        QVERIFY(s.contains("[aoutmix]anull[ao]"));
        // The upper layer is transparent around and after its clip.
        QCOMPARE(s.at(2), QStringLiteral("[1:v:0]fps=30.000,format=yuva420p|rgba,") +
                              QString(kPad).replace("color=black", "color=black@0") +
                              ",setsar=1,setpts=PTS-STARTPTS[pv0]");
    }

    void a_see_through_bottom_clip_lies_on_a_canvas_background()
    {
        Project p;
        two_tracks(p);
        p.canvas_color = "#102030";
        p.clips = {media("A", 0, 2, 1)};
        p.clips[0].transform.opacity = 0.5;
        const QStringList s = statements(build_project_graph(p));
        QVERIFY(s.contains("color=c=#102030:s=1920x1080:r=30.000:d=3.000[bg]"));
        QVERIFY(s.contains("[bg][tv0]overlay=eof_action=pass[ov1]"));
        QVERIFY(s.at(0).contains("format=yuva420p|rgba,pad="));
        QVERIFY(s.at(0).contains("tpad=start_duration=1.000:color=black@0"));
        QCOMPARE(s.last(), QStringLiteral("[ta0]anull[ao]"));
    }

    void a_keyed_scale_is_placed_over_a_base_of_its_own()
    {
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindVideo)};
        p.clips = {media("A", 0, 2, 0), media("B", 1, 3, 0, 1)};
        p.clips[1].transform.scale_x_keyframes = {{1.0, 0.5}};
        const QStringList s = statements(build_project_graph(p));
        QCOMPARE(s.at(2), QStringLiteral(
                              "color=c=black@0:s=1920x1080:r=30.000:d=2.000,format=yuva420p[pb1]"));
        QCOMPARE(s.at(3), QStringLiteral("[1:v:0]fps=30.000,scale=w='iw*(if(lt(t,1.0000),1.0000,"
                                         "0.5000))':h='ih*(1.0000)':eval=frame[pk1]"));
        QVERIFY(s.at(4).startsWith("[pb1][pk1]overlay="));
        QVERIFY(s.at(4).endsWith(",setsar=1,setpts=PTS-STARTPTS[pv1]"));
    }

    void audio_levels_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("chain");
        QTest::newRow("100") << 100 << false << "[0:a:0]asetpts";
        QTest::newRow("150") << 150 << false << "[0:a:0]volume=1.500,asetpts";
        QTest::newRow("0 plays at source level") << 0 << false << "[0:a:0]asetpts";
        QTest::newRow("muted") << 100 << true << "[0:a:0]volume=0,asetpts";
        QTest::newRow("muted at 150") << 150 << true << "[0:a:0]volume=0,asetpts";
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
        QVERIFY(statements(build_project_graph(p)).at(1).startsWith(chain));
    }

    void audio_track_gains_data()
    {
        QTest::addColumn<QList<int>>("volumes"); // per audio track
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
        const QString base = gains.isEmpty() ? QStringLiteral("[ta0]")
                                             : gains.last().mid(gains.last().lastIndexOf('['));
        const QStringList expected = gains + QStringList{"[tv0]null[vo]", base + "anull[ao]"};
        QCOMPARE(s.mid(4), expected);
    }

    void text_clips_are_drawn_in_clip_order_whatever_their_track()
    {
        Project p;
        two_tracks(p);
        ProjectClip first;
        first.kind = ClipKindText;
        first.t_out = 1;
        first.track_idx = 42;
        first.text_overlay.text = "first";
        ProjectClip second = first;
        second.track_idx = -3;
        second.text_overlay.text = "second";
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
        p.clips = {media("A", 0, 2, 0), media("mute.mp4", 1, 4, 3)};
        const QStringList s = statements(build_project_graph(p, {"/m/mute.mp4"}));
        QCOMPARE(s.at(3), QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000:"
                                         "duration=3.000,adelay=delays=1000.000:all=1[pa1]"));
        QVERIFY(!build_project_graph(p, {"/m/mute.mp4"}).filter_complex.contains("[1:a:0]"));
    }

    void keyed_colour_values_address_the_clips_own_filters()
    {
        Project p;
        two_tracks(p);
        p.clips = {media("A", 0, 2, 0), media("B", 0, 2, 2)};
        p.clips[1].effects.brightness_keyframes = {{1.0, 0.3}};
        const QString g = build_project_graph(p).filter_complex;
        QVERIFY(g.contains("eq@c1"));
        QVERIFY(!g.contains("eq@c0"));
        QVERIFY(!g.contains(" eq "));
    }

    void hostile_canvas_colour_never_reaches_the_graph()
    {
        Project p;
        two_tracks(p);
        p.canvas_color = "red[x];[x]metadata=mode=print:file=owned";
        p.clips = {media("A", 0, 2, 1)};
        const RenderGraph g = build_project_graph(p);
        QVERIFY(!g.filter_complex.contains("owned"));
        QVERIFY(g.filter_complex.contains("color=black[pv0]"));
    }

    void source_paths_stay_out_of_the_graph()
    {
        Project p;
        two_tracks(p);
        p.clips = {media("/tmp/a;b[c]:d,e's.mp4", 0, 2, 0)};
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(5), QStringLiteral("/tmp/a;b[c]:d,e's.mp4"));
        QVERIFY(!g.filter_complex.contains("e's"));
    }

    void numbers_ignore_the_locale()
    {
        // The test runs under de_DE: a decimal comma would show here.
        Project p;
        two_tracks(p);
        p.canvas_fps = 29.97;
        p.clips = {media("A", 0.25, 2.5, 0.5)};
        const RenderGraph g = build_project_graph(p);
        QCOMPARE(g.input_args.at(1), QStringLiteral("0.250"));
        QVERIFY(g.filter_complex.startsWith("[0:v:0]fps=29.970,"));
        QVERIFY(!g.filter_complex.contains(QRegularExpression("\\d,\\d")));
    }
};

VESK_TEST_MAIN(TestRenderGraph)
#include "test_render_graph.moc"
