// One media clip's own video and audio chains for the single-clip preview.

#include "media/graph/clip_chains.h"
#include "tests/support/test_env.h"

using namespace vesk::editor;

namespace {

Track track(int kind, int volume = 100, bool muted = false, bool solo = false)
{
    Track t;
    t.kind = kind;
    t.volume_pct = volume;
    t.muted = muted;
    t.solo = solo;
    return t;
}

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
        const ClipChains c = build_clip_chains(p, 0);
        QCOMPARE(c.video, QString());
        QCOMPARE(c.audio, QString());
    }

    void moved_clip_is_placed_on_the_canvas()
    {
        Project p;
        p.tracks = {track(TrackKindVideo)};
        one_clip(p);
        p.clips[0].transform.pos_x = 100;
        QCOMPARE(build_clip_chains(p, 0).video,
                 QStringLiteral("scale=w='max(2,2*ceil((iw*sar)/2))':h='max(2,2*ceil((ih)/2))',"
                                "setsar=1,"
                                "pad=w='2*ceil(iw/2)+2*max(0,min(100+960-floor(iw/2),1920))':"
                                "h='2*ceil(ih/2)+2*max(0,min(0+540-floor(ih/2),1080))':"
                                "x='(ow-iw)/2':y='(oh-ih)/2':color=black,"
                                "crop=w=1920:h=1080:x='(iw-ow)/2-(100)':y='(ih-oh)/2-(0)'"));
        p.clips[0].transform.opacity = 0.5;
        QVERIFY(build_clip_chains(p, 0).video.contains(
            QStringLiteral(",setsar=1,format=rgba,colorchannelmixer=aa=0.500,pad=")));
    }

    void video_filters_in_order()
    {
        Project p;
        p.tracks = {track(TrackKindVideo)};
        one_clip(p);
        p.clips[0].effects.scale_h = 720;
        p.clips[0].effects.brightness = 0.1;
        p.clips[0].effects.temperature = 100;
        const QString v = build_clip_chains(p, 0).video;
        QVERIFY(v.contains(QStringLiteral(",setsar=1,scale=-2:720,eq=brightness=0.100")));
        QVERIFY(v.indexOf("eq=") < v.indexOf("colorbalance="));
        QVERIFY(!v.contains("setpts"));
    }

    void audio_levels_data()
    {
        QTest::addColumn<int>("clip_volume");
        QTest::addColumn<bool>("clip_muted");
        QTest::addColumn<QList<int>>("tracks"); // per audio track: volume, or -1 muted, -2 solo
        QTest::addColumn<QString>("chain");
        QTest::newRow("clip 150, track 80")
            << 150 << false << QList<int>{80} << "volume=1.500,volume=0.800";
        QTest::newRow("muted clip, track 80")
            << 100 << true << QList<int>{80} << "volume=0,volume=0.800";
        QTest::newRow("muted track") << 150 << false << QList<int>{80, -1} << "volume=0";
        QTest::newRow("track at 0") << 100 << false << QList<int>{0} << "volume=0.000";
        QTest::newRow("clip at 0") << 0 << false << QList<int>{100} << "";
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
