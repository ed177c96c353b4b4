// One media clip's own video and audio chains for the single-clip preview.

#include "media/graph/clip_chains.h"
#include "media/graph/color_filters.h"
#include "media/graph/geometry_filters.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>

#include <algorithm>

using namespace vesk::editor;

namespace {

// Builds a track with the given kind, percent volume and mute and solo flags; a volume of 100 with
// both flags off is the neutral track that the chains leave out.
Track track(int kind, int volume = 100, bool muted = false, bool solo = false)
{
    Track t;
    t.kind = kind;
    t.volume_pct = volume;
    t.muted = muted;
    t.solo = solo;
    return t;
}

// Replaces the project's clips with a single clip on source "A" whose out point is 5; the tests
// then reach it at index 0 and leave every effect and transform at its default.
void one_clip(Project& p)
{
    ProjectClip c;
    c.source = "A";
    c.t_out = 5;
    p.clips = {c};
}

} // namespace

class TestClipChains : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row names an index that has no media clip: -1 is below the list, 2 is one past the last
    // clip, and 1 is the text clip that the test appends.
    void no_media_clip_gives_empty_chains_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        QTest::newRow("clip count") << 2;
        QTest::newRow("text clip") << 1;
    }
    void no_media_clip_gives_empty_chains()
    {
        QFETCH(int, index);
        Project p;
        // The audio track at 50 is not neutral, so building a chain for the media clip would give
        // a non-empty audio chain; an empty result shows that none was built.
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio, 50)};
        one_clip(p);
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 2;
        p.clips.push_back(text);
        const ClipChains c = build_clip_chains(p, index);
        QVERIFY(c.video.isEmpty());
        QVERIFY(c.audio.isEmpty());
    }

    void neutral_clip_adds_nothing()
    {
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
        one_clip(p);
        // With no effects, no moved transform and full levels, both chains stay null; there is no
        // probed picture, yet nothing is added.
        const ClipChains c = build_clip_chains(p, 0);
        QCOMPARE(c.video, QString());
        QCOMPARE(c.audio, QString());
    }

    // A chain makes the project graph's colour decisions: a probed source that already
    // is BT.709 with square pixels is not converted, an SD one is, RGB filters convert
    // with BT.709 both ways, and the result is tagged BT.709 for the player.
    void moved_clip_is_placed_on_the_canvas()
    {
        Project p;
        p.tracks = {track(TrackKindVideo)};
        one_clip(p);
        // A 100 px shift to the right on the 1920x1080 canvas. For a 1920-wide picture the pad
        // width is 1920+2*max(0,min(100+960-960,1920)) = 2120, so the picture sits at x=100, and
        // the crop starts at (2120-1920)/2-100 = 0, leaving 100 px of black on the left.
        p.clips[0].transform.pos_x = 100;
        SourcePicture hd;
        hd.width = 1920;
        hd.height = 1080;
        hd.pix_fmt = QStringLiteral("yuv420p");
        const QString placed =
            QStringLiteral("pad=w='2*ceil(iw/2)+2*max(0,min(100+960-floor(iw/2),1920))':"
                           "h='2*ceil(ih/2)+2*max(0,min(0+540-floor(ih/2),1080))':"
                           "x='(ow-iw)/2':y='(oh-ih)/2':color=black,"
                           "crop=w=1920:h=1080:x='(iw-ow)/2-(100)':y='(ih-oh)/2-(0)'");
        // A probed 1920x1080 yuv420p source needs no canvas conversion, so the chain starts at
        // clearing the colour tags.
        QCOMPARE(build_clip_chains(p, 0, &hd).video, clear_color_tags_filter() + QLatin1Char(',') +
                                                         placed + QLatin1Char(',') +
                                                         bt709_tags_filter());
        SourcePicture sd = hd;
        sd.width = 720;
        sd.height = 576;
        // The same picture at 720x576 gets the canvas picture conversion in front, and the rest of
        // the chain is unchanged.
        QCOMPARE(build_clip_chains(p, 0, &sd).video,
                 canvas_picture_filter(&sd) + QLatin1Char(',') + clear_color_tags_filter() +
                     QLatin1Char(',') + placed + QLatin1Char(',') + bt709_tags_filter());
        // Without a probed picture the chain still opens with the conversion built for an unknown
        // source.
        QVERIFY(build_clip_chains(p, 0).video.startsWith(canvas_picture_filter(nullptr) + ','));
        // Half opacity goes through an RGBA alpha mixer wrapped in the BT.709 round trip, and it
        // comes before the pad that places the clip.
        p.clips[0].transform.opacity = 0.5;
        QVERIFY(build_clip_chains(p, 0, &hd).video.contains(
            through_bt709_rgb("format=rgba,colorchannelmixer=aa=0.500") + ",pad="));
    }

    void video_filters_in_order()
    {
        Project p;
        p.tracks = {track(TrackKindVideo)};
        one_clip(p);
        // Scale, eq and colour balance are set together, so the test can see where each one lands
        // relative to the others in the chain.
        p.clips[0].effects.scale_h = 720;
        p.clips[0].effects.brightness = 0.1;
        p.clips[0].effects.temperature = 100;
        const QString v = build_clip_chains(p, 0).video;
        QVERIFY(v.contains(clear_color_tags_filter() + ",scale=-2:720,eq=brightness=0.100"));
        // The eq filter must come before the colour balance filter in the chain.
        QVERIFY(v.indexOf("eq=") < v.indexOf("colorbalance="));
        QVERIFY(!v.contains("setpts"));
    }

    // rotate keeps the size of the first frame it sees: a picture whose size changes
    // from key to key is laid on a fixed square first, one that holds the largest
    // picture and keeps the render's rounding (its side differs from the render's by a
    // multiple of 4), then turned in place and placed on the canvas.
    void keyed_scale_is_laid_on_a_square_before_it_turns_data()
    {
        QTest::addColumn<double>("largest_key");
        QTest::addColumn<bool>("keyed_angle");
        // The first row's keys shrink the picture, so the square must still hold a 1920 px
        // picture; the second row peaks at 1.7, so the side must be at least 1920*1.7 = 3264 and
        // the angle is keyed too.
        QTest::newRow("shrinking, fixed angle") << 0.5 << false;
        QTest::newRow("growing past the canvas, keyed angle") << 1.7 << true;
    }
    void keyed_scale_is_laid_on_a_square_before_it_turns()
    {
        QFETCH(double, largest_key);
        QFETCH(bool, keyed_angle);
        Project p;
        p.tracks = {track(TrackKindVideo)};
        one_clip(p);
        ProjectClip& c = p.clips[0];
        c.src_w = 1920;
        c.src_h = 1080;
        // Only x is keyed up to the largest value, and y keeps a single key at 0.3, so the two
        // axes scale differently over time.
        c.transform.scale_x_keyframes = {{0.0, 0.3}, {1.0, largest_key}};
        c.transform.scale_y_keyframes = {{0.0, 0.3}};
        if (keyed_angle)
            c.transform.rotation_keyframes = {{0.0, 10.0}, {2.0, 80.0}};
        else
            c.transform.rotation_deg = 15.0;
        c.transform.pos_x = 40;
        const QString v = build_clip_chains(p, 0).video;
        // The square pad is the one that has literal numeric sides and evaluates per frame; the
        // two captures are its width and height.
        const QRegularExpression pad(QStringLiteral("pad=w=(\\d+):h=(\\d+):[^,]*eval=frame"));
        const QRegularExpressionMatch m = pad.match(v);
        QVERIFY2(m.hasMatch(), qPrintable(v));
        const int side = m.captured(1).toInt();
        QCOMPARE(m.captured(2).toInt(), side);
        QVERIFY(side >= static_cast<int>(1920 * std::max(largest_key, 1.0)));
        // The square's side differs from rotation_frame_side for the same transform by a multiple
        // of 4.
        QCOMPARE((side - rotation_frame_side(c.transform, 1920, 1080)) % 4, 0);
        // Order checked: the per-frame keyed scale comes before the square pad, and rotate comes
        // after it.
        const int scale = v.indexOf(QStringLiteral(":eval=frame"));
        QVERIFY(scale >= 0 && scale < m.capturedStart());
        QVERIFY(v.indexOf(QStringLiteral("rotate=")) > m.capturedEnd());
        // After the turn the chain ends with the placement crop for the 40 px shift and the BT.709
        // tags.
        QVERIFY2(
            v.endsWith(QStringLiteral("crop=w=1920:h=1080:x='(iw-ow)/2-(40)':y='(ih-oh)/2-(0)',") +
                       bt709_tags_filter()),
            qPrintable(v));
    }

    void audio_levels_data()
    {
        QTest::addColumn<int>("clip_volume");
        QTest::addColumn<bool>("clip_muted");
        // Track codes: a positive number or 0 is that track's volume, -1 is a muted track at 100,
        // -2 is a soloed track at 100.
        QTest::addColumn<QList<int>>("tracks"); // per audio track: volume, or -1 muted, -2 solo
        QTest::addColumn<QString>("chain");
        // Clip and track levels each become their own volume filter, clip first: 150 gives 1.500
        // and 80 gives 0.800.
        QTest::newRow("clip 150, track 80")
            << 150 << false << QList<int>{80} << "volume=1.500,volume=0.800";
        QTest::newRow("muted clip, track 80")
            << 100 << true << QList<int>{80} << "volume=0,volume=0.800";
        // A muted second audio track replaces the whole chain with a single volume=0, and the
        // clip's 150 is dropped too.
        QTest::newRow("muted track") << 150 << false << QList<int>{80, -1} << "volume=0";
        // A track at 0 is written as a level of 0.000, unlike the bare volume=0 that mute and solo
        // produce.
        QTest::newRow("track at 0") << 100 << false << QList<int>{0} << "volume=0.000";
        // A clip at 0 on a full track gives an empty audio chain.
        QTest::newRow("clip at 0") << 0 << false << QList<int>{100} << "";
        // A solo on either audio track, first or second, reduces the clip's chain to volume=0.
        QTest::newRow("solo second") << 100 << false << QList<int>{100, -2} << "volume=0";
        QTest::newRow("solo first") << 100 << false << QList<int>{-2, 100} << "volume=0";
    }
    void audio_levels()
    {
        QFETCH(int, clip_volume);
        QFETCH(bool, clip_muted);
        QFETCH(QList<int>, tracks);
        QFETCH(QString, chain);
        Project p;
        // A muted, soloed video track takes no part.
        p.tracks = {track(TrackKindVideo, 10, true, true)};
        // Negative codes become volume 100 with the matching flag, so only mute or solo tells
        // those tracks apart.
        for (const int t : tracks)
            p.tracks.push_back(track(TrackKindAudio, t < 0 ? 100 : t, t == -1, t == -2));
        one_clip(p);
        p.clips[0].volume_pct = clip_volume;
        p.clips[0].mute_audio = clip_muted;
        QCOMPARE(build_clip_chains(p, 0).audio, chain);
    }
};

VESK_TEST_MAIN(TestClipChains)
#include "test_clip_chains.moc"
