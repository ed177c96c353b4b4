// Real renders of projects built on the file shapes screen and game recordings have:
// odd and non-square frames, zooms and rotations, cuts next to cross-fades, many cuts
// over sources of mixed frame and sample rates, sound that starts late or ends early.
// Each render must succeed, last exactly the timeline, and keep picture and sound
// together: sources carry flashes and beeps at known times, found again in the output.

#include "media/graph/color_filters.h"
#include "media/graph/render_command.h"
#include "media/tools/source_probe.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <map>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

Track track(int kind)
{
    Track t;
    t.kind = kind;
    return t;
}

void canvas(Project& p, int w, int h, double fps)
{
    p.canvas_w = w;
    p.canvas_h = h;
    p.canvas_fps = fps;
    p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
}

ProjectClip clip(const QString& source, double t_in, double t_out, double start)
{
    ProjectClip c;
    c.source = to_path(source);
    c.t_in = t_in;
    c.t_out = t_out;
    c.timeline_start = start;
    return c;
}

QString list(const std::vector<double>& v)
{
    QStringList s;
    for (const double x : v)
        s << QString::number(x, 'f', 3);
    return s.join(QLatin1Char(' '));
}

// True when some value of `found` lies within `tolerance` of `t`.
bool has_near(const std::vector<double>& found, double t, double tolerance)
{
    for (const double x : found)
        if (std::abs(x - t) <= tolerance)
            return true;
    return false;
}

// "#RRGGBB" as 8-bit RGB.
Rgb rgb_of(const QString& hex)
{
    const int v = hex.mid(1).toInt(nullptr, 16);
    return Rgb{(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
}

// `top` laid at `opacity` over `under`, as straight alpha blends it.
Rgb blend(const Rgb& top, const Rgb& under, double opacity)
{
    const auto mix = [opacity](int a, int b) {
        return static_cast<int>(std::lround(opacity * a + (1.0 - opacity) * b));
    };
    return Rgb{mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
}

QString text_of(const Rgb& c)
{
    return QStringLiteral("%1,%2,%3").arg(c.r).arg(c.g).arg(c.b);
}

// An identity 3D LUT of 17 points a side in the .cube layout grading tools write
// (red changing fastest).
bool write_identity_cube(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&f);
    const int n = 17;
    out << "TITLE \"identity\"\nLUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                out << QString::number(r / double(n - 1), 'f', 6) << ' '
                    << QString::number(g / double(n - 1), 'f', 6) << ' '
                    << QString::number(b / double(n - 1), 'f', 6) << '\n';
    return true;
}

} // namespace

class TestRenderShapes : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::map<QString, QString> sources;

    QString out(const QString& name) const { return dir.filePath(name + QStringLiteral(".mp4")); }

    // A marker source made once per program run.
    QString source(const QString& name, const MarkerSource& shape)
    {
        auto it = sources.find(name);
        if (it != sources.end())
            return it->second;
        const QString path =
            dir.filePath(QStringLiteral("src-") + name + QLatin1Char('.') + shape.container);
        if (!make_marker_source(path, shape))
            return QString();
        sources[name] = path;
        return path;
    }

    // Renders, then checks the exit code and that picture and sound last the timeline.
    bool render_whole(const Project& p, const QString& output, double timeline,
                      const SourceSet& silent = {})
    {
        const ToolRun r = render_project(p, output, silent);
        if (r.exit_code != 0) {
            qWarning("%s", r.err.right(1500).constData());
            return false;
        }
        const double fps = p.canvas_fps;
        const int frames = count_frames(output);
        const int wanted = static_cast<int>(std::llround(timeline * fps));
        const double sound = audio_duration(output);
        if (std::abs(frames - wanted) > 1 || std::abs(sound - timeline) > 1.0 / fps + 0.025) {
            qWarning("%d frames for %d, sound %.3f s for %.3f s", frames, wanted, sound, timeline);
            return false;
        }
        // 4:2:0 in the High profile, what browsers and phones play, whatever the sources
        // and the filters (a cross-fade works in 4:4:4) gave.
        const QString format = probe_video_format(output);
        if (format != QStringLiteral("High/yuv420p")) {
            qWarning("the render is %s", qPrintable(format));
            return false;
        }
        return true;
    }

    // Every expected marker shows as a flash and a beep within one frame of its time.
    void check_markers(const QString& output, const std::vector<double>& expected, double fps)
    {
        const std::vector<double> flashes = flash_onsets(output);
        const std::vector<double> beeps = beep_onsets(output);
        const double tolerance = 1.0 / fps + 0.012;
        for (const double t : expected) {
            QVERIFY2(has_near(flashes, t, tolerance),
                     qPrintable(QStringLiteral("no flash at %1; flashes: %2")
                                    .arg(t, 0, 'f', 3)
                                    .arg(list(flashes))));
            QVERIFY2(
                has_near(beeps, t, tolerance),
                qPrintable(
                    QStringLiteral("no beep at %1; beeps: %2").arg(t, 0, 'f', 3).arg(list(beeps))));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        dir.setAutoRemove(!qEnvironmentVariableIsSet("VESK_RENDER_KEEP"));
    }

    void every_zoom_keeps_frame_sizes_even_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("odd");
        QTest::newRow("640x360") << 640 << 360 << false;
        QTest::newRow("odd 425x239") << 425 << 239 << true;
    }

    void every_zoom_keeps_frame_sizes_even()
    {
        // A sweep of factors, each on its own short clip: most give an odd product.
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, odd);
        MarkerSource shape;
        shape.width = w;
        shape.height = h;
        shape.odd_chroma = odd;
        shape.seconds = 1.0;
        const QString src = source(QStringLiteral("zoom%1x%2").arg(w).arg(h), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 640, 360, 30);
        double at = 0.0;
        for (int k = 1; k <= 14; ++k) {
            ProjectClip c = clip(src, 0.0, 0.2, at);
            c.transform.scale_x = c.transform.scale_y = 1.0 + 0.01 * k;
            if (k % 3 == 0)
                c.transform.scale_y = 0.93 + 0.01 * k; // unequal axes
            if (k % 4 == 0)
                c.transform.pos_x = 7.5 * k;
            p.clips.push_back(c);
            at += 0.2;
        }
        // A keyed zoom, and a scaled height of an odd number of lines.
        ProjectClip keyed = clip(src, 0.0, 0.4, at);
        keyed.transform.scale_x_keyframes = {{0.0, 1.03}, {0.2, 1.07}};
        keyed.transform.scale_y_keyframes = {{0.0, 1.05}, {0.2, 1.11}};
        p.clips.push_back(keyed);
        ProjectClip lines = clip(src, 0.0, 0.2, at + 0.4);
        lines.effects.scale_h = 301;
        p.clips.push_back(lines);
        QVERIFY(render_whole(p, out(QStringLiteral("zoom%1").arg(w)), at + 0.6));
    }

    void every_rotation_keeps_frame_sizes_even()
    {
        MarkerSource shape;
        shape.width = 640;
        shape.height = 360;
        shape.seconds = 1.0;
        const QString src = source(QStringLiteral("rot640"), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 640, 360, 30);
        const double angles[] = {5, 10, 13, 30, 45, 77, -20, 1};
        double at = 0.0;
        for (const double a : angles) {
            ProjectClip c = clip(src, 0.0, 0.2, at);
            c.transform.rotation_deg = a;
            c.transform.scale_x = c.transform.scale_y = 0.87;
            p.clips.push_back(c);
            at += 0.2;
        }
        ProjectClip keyed = clip(src, 0.0, 0.5, at);
        keyed.transform.rotation_keyframes = {{0.0, 0.0}, {0.2, 33.0}, {0.4, -71.0}};
        p.clips.push_back(keyed);
        QVERIFY(render_whole(p, out(QStringLiteral("rotations")), at + 0.5));
    }

    void cuts_and_fades_mix_on_one_track_data()
    {
        QTest::addColumn<QList<int>>("transitions");
        QTest::addColumn<double>("fps");
        QTest::newRow("cut then fade") << QList<int>{0, 0, TransitionFade} << 30.0;
        QTest::newRow("fade, cut, fade")
            << QList<int>{0, TransitionDissolve, 0, TransitionWipe} << 30.0;
        QTest::newRow("cut, fade, cut, cut, wipe at 29.97")
            << QList<int>{0, 0, TransitionFade, 0, 0, TransitionWipe} << 29.97;
    }

    void cuts_and_fades_mix_on_one_track()
    {
        QFETCH(QList<int>, transitions);
        QFETCH(double, fps);
        MarkerSource shape;
        shape.markers = {0.5};
        const QString src = source(QStringLiteral("plain"), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 320, 180, fps);
        std::vector<double> expected;
        double at = 0.0;
        for (int k = 0; k < transitions.size(); ++k) {
            ProjectClip c = clip(src, 0.077 * k, 1.0 + 0.077 * k, at);
            c.transition_in = transitions[k];
            c.transition_dur = 0.3;
            // A fade starts 0.3 s before the clip before ends.
            if (transitions[k] != 0) {
                c.timeline_start -= 0.3;
                at -= 0.3;
            }
            p.clips.push_back(c);
            expected.push_back(c.timeline_start + 0.5 - c.t_in);
            at += 1.0;
        }
        const QString o = out(QStringLiteral("joins%1").arg(transitions.size()));
        QVERIFY(render_whole(p, o, at));
        check_markers(o, expected, fps);
    }

    void many_cuts_over_mixed_rates_stay_in_sync()
    {
        // 24 cuts of lengths off the frame grid, from sources of five frame rates and
        // two sample rates, on a 30 fps canvas. A frame too many per cut drifts the
        // picture behind the sound by most of a second.
        const double rates[] = {24.0, 25.0, 29.97, 30.0, 60.0};
        std::vector<QString> srcs;
        for (int k = 0; k < 5; ++k) {
            MarkerSource shape;
            shape.fps = rates[k];
            shape.sample_rate = k % 2 ? 44100 : 48000;
            shape.width = k == 4 ? 426 : 320;
            shape.height = k == 4 ? 240 : 180;
            const QString src = source(QStringLiteral("rate%1").arg(k), shape);
            QVERIFY(!src.isEmpty());
            srcs.push_back(src);
        }
        Project p;
        canvas(p, 320, 180, 30);
        std::vector<double> expected;
        double at = 0.0;
        for (int i = 0; i < 24; ++i) {
            const double marker = 0.5 + (i % 4);
            const double lead = 0.21 + 0.013 * (i % 7);
            const double length = 0.517 + 0.041 * (i % 5);
            p.clips.push_back(clip(srcs[static_cast<std::size_t>(i % 5)], marker - lead,
                                   marker - lead + length, at));
            expected.push_back(at + lead);
            at += length;
        }
        const QString o = out(QStringLiteral("cuts24"));
        QVERIFY(render_whole(p, o, at));
        check_markers(o, expected, 30.0);
    }

    void sound_that_starts_late_keeps_its_place_data()
    {
        QTest::addColumn<double>("t_in");
        QTest::newRow("from the start") << 0.0;
        QTest::newRow("in the gap") << 0.4;
        QTest::newRow("after the sound starts") << 1.7;
    }

    void sound_that_starts_late_keeps_its_place()
    {
        // The audio encoder started 1 s after the picture: flash and beep at 2.5 s of
        // the source still come together.
        QFETCH(double, t_in);
        MarkerSource shape;
        shape.audio_delay = 1.0;
        shape.markers = {2.5, 3.5};
        const QString src = source(QStringLiteral("late"), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 320, 180, 30);
        p.clips = {clip(src, t_in, 4.0, 0.25)};
        const QString o = out(QStringLiteral("late%1").arg(qRound(t_in * 10)));
        QVERIFY(render_whole(p, o, 4.25 - t_in));
        check_markers(o, {2.75 - t_in, 3.75 - t_in}, 30.0);
    }

    void clips_without_sound_in_their_range_keep_the_render_whole()
    {
        // One clip taken after its source's sound ends, one before a late sound starts:
        // both get silence and the clips after them keep their places.
        MarkerSource ends;
        ends.seconds = 6.0;
        ends.audio_seconds = 2.0;
        ends.markers = {0.5, 4.5};
        MarkerSource late;
        late.audio_delay = 1.0;
        late.markers = {2.5};
        MarkerSource plain;
        plain.markers = {0.5};
        const QString a = source(QStringLiteral("ends"), ends);
        const QString b = source(QStringLiteral("late"), late);
        const QString c = source(QStringLiteral("plain"), plain);
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
        Project p;
        canvas(p, 320, 180, 30);
        p.clips = {clip(c, 0.0, 1.0, 0.0), clip(a, 4.0, 5.0, 1.0), clip(b, 0.0, 0.8, 2.0),
                   clip(c, 0.0, 1.2, 2.8)};
        const QString o = out(QStringLiteral("nosound"));
        QVERIFY(render_whole(p, o, 4.0));
        check_markers(o, {0.5, 3.3}, 30.0);
        // The flash of the clip without sound is there, silently.
        QVERIFY(has_near(flash_onsets(o), 1.5, 0.05));
    }

    void transport_streams_keep_every_frame_after_the_in_point()
    {
        // An MPEG-TS recording whose only keyframe is its first frame: opened at an in
        // point, ffmpeg would drop every frame up to the next keyframe, so the clip showed
        // nothing and a cross-fade into it waited for ever.
        MarkerSource shape;
        shape.fps = 25;
        shape.container = QStringLiteral("ts");
        const QString src = source(QStringLiteral("broadcast"), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 320, 180, 25);
        ProjectClip second = clip(src, 2.9, 3.98, 1.2);
        second.transition_in = TransitionFade;
        second.transition_dur = 0.3;
        p.clips = {clip(src, 1.3, 2.8, 0.0), second};
        const QString o = out(QStringLiteral("broadcast"));
        const ToolRun r = render_project(p, o, {}, 60000);
        QVERIFY2(r.exit_code == 0, r.exit_code < 0 ? "ffmpeg did not finish in a minute"
                                                   : r.err.right(1500).constData());
        QCOMPARE(count_frames(o), 57); // 2.28 s
        check_markers(o, {0.2, 1.2, 1.8}, 25.0);
    }

    void non_square_pixels_fill_a_wide_canvas()
    {
        // 240x180 at a sample aspect of 4:3 shows as 320x180: it fills the canvas
        // edge to edge instead of standing squeezed between black bars.
        MarkerSource shape;
        shape.width = 240;
        shape.height = 180;
        shape.sar = QStringLiteral("4/3");
        shape.markers = {0.5};
        const QString src = source(QStringLiteral("anamorphic"), shape);
        QVERIFY(!src.isEmpty());
        Project p;
        canvas(p, 320, 180, 30);
        p.clips = {clip(src, 0.0, 1.0, 0.0)};
        const QString o = out(QStringLiteral("anamorphic"));
        QVERIFY(render_whole(p, o, 1.0));
        for (const int x : {6, 160, 314})
            QVERIFY2(probe_pixel(o, 0.55, x, 90).near(255, 255, 255, 40),
                     qPrintable(QStringLiteral("x=%1").arg(x)));
    }

    // Pictures keep their shape. Pixels 4:3 wide (DV and HDV recorders), also on a phone
    // held upright: the canvas the import sets is the size the picture shows at, and
    // the render shows all of it. A Ken Burns zoom stays within the clip's own picture,
    // placed as the clip is without it: its first frame, barely zoomed, shows the source
    // as a player does, centred on the canvas.
    void pictures_keep_their_shape_data()
    {
        QTest::addColumn<QString>("sar");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("zoom");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("size"); // the canvas; empty: the size the import sets
        QTest::newRow("anamorphic, on the canvas its import sets")
            << "4/3" << 0 << false << QSize(240, 180) << QSize();
        QTest::newRow("anamorphic phone on its side, on the canvas its import sets")
            << "4/3" << 90 << false << QSize(240, 180) << QSize();
        QTest::newRow("Ken Burns on a phone clip on a wide canvas")
            << "1" << 90 << true << QSize(320, 180) << QSize(320, 180);
        QTest::newRow("Ken Burns on a clip of the canvas's shape")
            << "1" << 0 << true << QSize(320, 180) << QSize(320, 180);
    }

    void pictures_keep_their_shape()
    {
        QFETCH(QString, sar);
        QFETCH(int, rotation);
        QFETCH(bool, zoom);
        QFETCH(QSize, stored);
        QFETCH(QSize, size);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // Colour tells place: green grows to the right, blue downwards, over the stored
        // frame; a display rotation tag turns it. Tagged BT.709, so the render keeps the
        // values as they are and they compare with the source's.
        const QString stored_file = dir.filePath(tag + QStringLiteral("-stored.mp4"));
        const QString src = dir.filePath(tag + QStringLiteral("-src.mp4"));
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {"-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           QStringLiteral("color=c=black:s=%1x%2:r=30:d=1,format=gbrp,"
                                          "geq=r=60:g='30+190*X/W':b='30+190*Y/H',setsar=%3")
                               .arg(stored.width())
                               .arg(stored.height())
                               .arg(sar),
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-qp",
                           "0",
                           "-pix_fmt",
                           "yuv444p",
                           "-colorspace",
                           "bt709",
                           "-color_range",
                           "tv",
                           stored_file})
                     .exit_code,
                 0);
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-i", stored_file, "-c", "copy", "-metadata:s:v:0",
                           QStringLiteral("rotate=%1").arg(rotation), src})
                     .exit_code,
                 0);
        const ProbedInfo info = vesk::media::probe_clip(to_path(src));
        const bool imported = size.isEmpty();
        if (imported)
            size = QSize(info.width, info.height);
        Project p;
        canvas(p, size.width(), size.height(), 30);
        ProjectClip c = clip(src, 0.0, 1.0, 0.0);
        c.src_w = info.width;
        c.src_h = info.height;
        c.effects.ken_burns = zoom;
        p.clips = {c};
        const QString o = out(tag);
        QVERIFY(render_whole(p, o, 1.0, SourceSet{to_path(src)}));

        // The source as a player shows it (upright, square pixels): the whole of it on
        // the canvas the import sets, else centred on the canvas and cut to it.
        const QString shown = dir.filePath(tag + QStringLiteral("-shown.mp4"));
        QCOMPARE(run_tool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-i", src, "-vf",
                           QStringLiteral("scale='2*ceil(iw*sar/2)':ih,setsar=1") +
                               (imported ? QString()
                                         : QStringLiteral(",pad='max(iw,%1)':'max(ih,%2)':-1:-1,"
                                                          "crop=%1:%2")
                                               .arg(size.width())
                                               .arg(size.height())),
                           "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt",
                           "yuv444p", shown})
                     .exit_code,
                 0);
        const double first = frame_difference(o, 0.0, shown, 0.0);
        QVERIFY2(first >= 0.0 && first < 2.5,
                 qPrintable(QStringLiteral("first frame %1 from the source as shown").arg(first)));
        if (!zoom) {
            const double later = frame_difference(o, 0.7, shown, 0.7);
            QVERIFY2(later >= 0.0 && later < 2.5,
                     qPrintable(QStringLiteral("at 0.7 s %1 from the source").arg(later)));
        } else if (info.width < size.width()) {
            // Zoomed further in, the picture still covers only its own place.
            const Rgb beside =
                probe_pixel(o, 0.7, (size.width() - info.width) / 4, size.height() / 2);
            QVERIFY2(
                beside.near(0, 0, 0, 12),
                qPrintable(QStringLiteral("beside the clip at 0.7 s: %1").arg(text_of(beside))));
        }
    }

    // Colour bars from recorders that write no colour tags: the render shows the colours
    // a player shows for the source (BT.709 for HD sizes, BT.601 below), on any canvas,
    // and tags what it wrote so players show the render the same way.
    void untagged_sources_keep_their_colours_data()
    {
        QTest::addColumn<int>("source_w");
        QTest::addColumn<int>("source_h");
        QTest::addColumn<int>("canvas_w");
        QTest::addColumn<int>("canvas_h");
        QTest::addColumn<bool>("effects");
        QTest::newRow("HD source on an HD canvas") << 1280 << 720 << 1280 << 720 << false;
        QTest::newRow("HD source through a keyed colour filter")
            << 1280 << 720 << 1280 << 720 << true;
        QTest::newRow("SD source on an HD canvas") << 640 << 360 << 1280 << 720 << false;
        QTest::newRow("HD source on a small canvas") << 1280 << 720 << 640 << 360 << false;
        QTest::newRow("SD source on a small canvas") << 640 << 360 << 640 << 360 << true;
    }

    void untagged_sources_keep_their_colours()
    {
        QFETCH(int, source_w);
        QFETCH(int, source_h);
        QFETCH(int, canvas_w);
        QFETCH(int, canvas_h);
        QFETCH(bool, effects);
        const QString src =
            dir.filePath(QStringLiteral("bars-%1x%2.mp4").arg(source_w).arg(source_h));
        if (!QFile::exists(src))
            QVERIFY(make_bar_source(src, source_w, source_h));
        QCOMPARE(probe_color_tags(src), QStringLiteral("unknown/unknown/unknown/unknown"));
        Project p;
        canvas(p, canvas_w, canvas_h, 30);
        ProjectClip c = clip(src, 0.0, 1.0, 0.0);
        c.src_w = source_w;
        c.src_h = source_h;
        if (effects) // a neutral key that still runs the picture through eq
            c.effects.brightness_keyframes = {{0.0, 0.0}};
        p.clips = {c};
        const QString o =
            out(QStringLiteral("bars-%1-%2-%3").arg(source_w).arg(canvas_w).arg(effects));
        const ToolRun r = render_project(p, o, SourceSet{to_path(src)}, 120000);
        QVERIFY2(r.exit_code == 0, r.err.right(1500).constData());
        int seen = 0;
        for (int i = 0; i < 4; ++i) {
            // The clip is centred at its own size: only the bars inside the canvas show.
            const int x = canvas_w / 2 + source_w * (2 * i + 1) / 8 - source_w / 2;
            if (x < 4 || x > canvas_w - 4)
                continue;
            ++seen;
            const Rgb want = kBarColors[i];
            const Rgb got = probe_pixel_as_played(o, 0.5, x, canvas_h / 2);
            QVERIFY2(got.near(want.r, want.g, want.b, 4),
                     qPrintable(QStringLiteral("bar %1: %2,%3,%4 for %5,%6,%7")
                                    .arg(i)
                                    .arg(got.r)
                                    .arg(got.g)
                                    .arg(got.b)
                                    .arg(want.r)
                                    .arg(want.g)
                                    .arg(want.b)));
        }
        QVERIFY(seen >= 2);
        QCOMPARE(probe_color_tags(o), QStringLiteral("tv/bt709/bt709/bt709"));
    }

    // Colour balance, LUTs and opacity work on RGB frames, made from the graph's BT.709
    // frames and back. Each bar of an untagged HD source must come out as the filter
    // makes the bar's own RGB, laid over the canvas colour at the clip's opacity.
    void rgb_filters_keep_the_colours_data()
    {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("canvas_hex");
        QTest::newRow("colour balance")
            << QStringLiteral("balance") << 1.0 << QStringLiteral("#000000");
        QTest::newRow("keyed colour balance")
            << QStringLiteral("keyed balance") << 1.0 << QStringLiteral("#000000");
        QTest::newRow("identity LUT") << QStringLiteral("lut") << 1.0 << QStringLiteral("#000000");
        QTest::newRow("opacity 0.998") << QString() << 0.998 << QStringLiteral("#000000");
        QTest::newRow("opacity 0.5 over a coloured canvas")
            << QString() << 0.5 << QStringLiteral("#3050A0");
        QTest::newRow("balance and LUT at opacity 0.5 over a coloured canvas")
            << QStringLiteral("balance lut") << 0.5 << QStringLiteral("#B43C1E");
    }

    void rgb_filters_keep_the_colours()
    {
        QFETCH(QString, effect);
        QFETCH(double, opacity);
        QFETCH(QString, canvas_hex);
        const QString src = dir.filePath(QStringLiteral("bars-1280x720.mp4"));
        if (!QFile::exists(src))
            QVERIFY(make_bar_source(src, 1280, 720));
        Project p;
        canvas(p, 1280, 720, 30);
        p.canvas_color = canvas_hex.toStdString();
        ProjectClip c = clip(src, 0.0, 1.0, 0.0);
        c.src_w = 1280;
        c.src_h = 720;
        c.transform.opacity = opacity;
        if (effect.contains(QLatin1String("keyed"))) {
            c.effects.gain_r_keyframes = {{0.0, 1.3}, {0.9, 1.3}};
            c.effects.lift_b_keyframes = {{0.0, 0.15}, {0.9, 0.15}};
        } else if (effect.contains(QLatin1String("balance"))) {
            c.effects.gain_r = 1.3;
            c.effects.lift_b = 0.15;
            c.effects.gain_g = 0.85;
        }
        if (effect.contains(QLatin1String("lut"))) {
            const QString cube = dir.filePath(QStringLiteral("identity.cube"));
            QVERIFY(write_identity_cube(cube));
            c.effects.lut_path = to_path(cube);
        }
        p.clips = {c};
        // The filters alone, on RGB frames: what the bars must become.
        QStringList rgb_filters{QStringLiteral("null")};
        if (!color_filter_chain(c.effects).isEmpty())
            rgb_filters << color_filter_chain(c.effects);
        if (!lut3d_filter(c.effects).isEmpty())
            rgb_filters << lut3d_filter(c.effects);

        const QString o = out(QStringLiteral("rgb-%1")
                                  .arg(QTest::currentDataTag())
                                  .replace(QLatin1Char(' '), QLatin1Char('-')));
        const ToolRun r = render_project(p, o, SourceSet{to_path(src)}, 120000);
        QVERIFY2(r.exit_code == 0, r.err.right(1500).constData());
        for (int i = 0; i < 4; ++i) {
            const Rgb filtered = through_rgb_filters(kBarColors[i], rgb_filters.join(','));
            QVERIFY(filtered.valid());
            const Rgb want = blend(filtered, rgb_of(canvas_hex), opacity);
            const Rgb got = probe_pixel_as_played(o, 0.5, 160 + 320 * i, 360);
            QVERIFY2(
                got.near(want.r, want.g, want.b, 5),
                qPrintable(
                    QStringLiteral("bar %1: %2 for %3").arg(i).arg(text_of(got), text_of(want))));
        }
        QCOMPARE(probe_color_tags(o), QStringLiteral("tv/bt709/bt709/bt709"));
    }

    // Colours given as RGB (the canvas around and between clips, a text and its box)
    // come out as that RGB when the render is played as it is tagged.
    void canvas_and_text_colours_keep_their_values_data()
    {
        QTest::addColumn<QString>("canvas_hex");
        QTest::addColumn<QString>("text_hex");
        QTest::addColumn<QString>("box_hex");
        QTest::newRow("magenta canvas, green text, amber box")
            << QStringLiteral("#C82878") << QStringLiteral("#28C85A") << QStringLiteral("#E6B414");
        QTest::newRow("grey canvas, green text, amber box")
            << QStringLiteral("#808080") << QStringLiteral("#28C85A") << QStringLiteral("#E6B414");
        QTest::newRow("blue canvas, white text, grey box")
            << QStringLiteral("#1E3CB4") << QStringLiteral("#FFFFFF") << QStringLiteral("#404040");
    }

    void canvas_and_text_colours_keep_their_values()
    {
        QFETCH(QString, canvas_hex);
        QFETCH(QString, text_hex);
        QFETCH(QString, box_hex);
        const QString src = dir.filePath(QStringLiteral("bars-1280x720.mp4"));
        if (!QFile::exists(src))
            QVERIFY(make_bar_source(src, 1280, 720));
        const Rgb text_color = rgb_of(text_hex);
        const Rgb box_color = rgb_of(box_hex);
        Project p;
        canvas(p, 1280, 720, 30);
        p.canvas_color = canvas_hex.toStdString();
        // A small clip after a gap: the canvas shows before it and around it.
        ProjectClip c = clip(src, 0.0, 1.0, 0.5);
        c.src_w = 1280;
        c.src_h = 720;
        c.transform.scale_x = c.transform.scale_y = 0.25;
        p.clips = {c};
        // A full block in the text colour, and a left and a right half block over a box:
        // the box shows between the two halves.
        const auto text = [](const char* utf8, int x, const Rgb& color, const Rgb* box) {
            ProjectClip t;
            t.kind = ClipKindText;
            t.t_out = 1.5;
            t.text_overlay.text = utf8;
            t.text_overlay.font_family = "DejaVu Sans";
            t.text_overlay.font_size = 160;
            t.text_overlay.color_hex = hex_color(color).toStdString();
            if (box) {
                t.text_overlay.box_color = hex_color(*box).toStdString();
                t.text_overlay.box_alpha = 255;
            }
            t.transform.pos_x = x;
            t.transform.pos_y = -180;
            return t;
        };
        p.clips.push_back(text("\u2588", -400, text_color, nullptr));
        p.clips.push_back(text("\u258C\u2590", 400, text_color, &box_color));

        const QString o =
            out(QStringLiteral("canvas-text-%1-%2").arg(canvas_hex.mid(1), text_hex.mid(1)));
        QVERIFY(render_whole(p, o, 1.5, SourceSet{to_path(src)}));
        const Rgb canvas_color = rgb_of(canvas_hex);
        struct Probe
        {
            const char* what;
            double t;
            int x, y;
            Rgb want;
        };
        const Probe probes[] = {{"canvas before the clip", 0.25, 640, 360, canvas_color},
                                {"canvas around the clip", 1.0, 40, 680, canvas_color},
                                {"the clip's first bar", 1.0, 520, 360, kBarColors[0]},
                                {"text", 1.0, 240, 180, text_color},
                                {"text box", 1.0, 1040, 180, box_color}};
        for (const Probe& probe : probes) {
            const Rgb got = probe_pixel_as_played(o, probe.t, probe.x, probe.y);
            QVERIFY2(got.near(probe.want.r, probe.want.g, probe.want.b, 5),
                     qPrintable(QStringLiteral("%1: %2 for %3")
                                    .arg(QLatin1String(probe.what))
                                    .arg(text_of(got), text_of(probe.want))));
        }
        QCOMPARE(probe_color_tags(o), QStringLiteral("tv/bt709/bt709/bt709"));
    }
};

VESK_TEST_MAIN(TestRenderShapes)
#include "test_render_shapes.moc"
