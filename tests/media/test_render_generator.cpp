// Plausible projects made from a seed and rendered for real: one to three video tracks
// and an audio track, clips from sources of the shapes real recordings have, with cuts,
// gaps, overlaps, every transition, transforms, colour effects, Ken Burns, keyframes and
// text. Every render must succeed, last the timeline, carry sound, and show each flash
// of its sources together with its beep at the right timeline time.
//
// Sixteen seeds and seed 58 run by default. VESK_RENDER_SEEDS runs others: a count ("200"
// runs seeds 1 to 200) or a list ("7,31,1009"). A failing project is saved next to the
// test program as render-seed-<n>.veskproj, with its ffmpeg arguments one per line in
// render-seed-<n>.veskproj.args; VESK_RENDER_KEEP=1 keeps the sources and renders.

#include "media/graph/render_command.h"
#include "media/graph/track_layout.h"
#include "media/tools/audio_stream_probe.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

struct Shape
{
    QString name;
    MarkerSource source;
    // Where each marker really is in the file as ffmpeg decodes it, found by the same
    // detectors as in the renders: a container can place a stream a little off its
    // nominal time (an MPEG-TS muxer's delay, AAC priming that a TS does not trim).
    std::vector<double> flash_at;
    std::vector<double> beep_at;
};

// The sources a project draws from. Markers sit only where the source has sound.
std::vector<Shape> shapes()
{
    std::vector<Shape> all;
    auto add = [&all](const QString& name, const std::function<void(MarkerSource&)>& edit) {
        MarkerSource m;
        edit(m);
        all.push_back({name, m, {}, {}});
    };
    add("plain", [](MarkerSource&) {});
    add("ntsc", [](MarkerSource& m) {
        m.fps = 29.97;
        m.width = 426;
        m.height = 240;
        m.sample_rate = 44100;
    });
    add("film", [](MarkerSource& m) { m.fps = 24; });
    add("sixty", [](MarkerSource& m) {
        m.fps = 60;
        m.channels = 1;
    });
    add("anamorphic", [](MarkerSource& m) {
        m.width = 240;
        m.sar = QStringLiteral("4/3");
    });
    add("late-sound", [](MarkerSource& m) {
        m.audio_delay = 0.7;
        m.markers = {1.5, 2.5, 3.5};
    });
    add("sound-ends", [](MarkerSource& m) {
        m.seconds = 6.0;
        m.audio_seconds = 2.0;
        m.markers = {0.5, 1.5};
    });
    add("surround", [](MarkerSource& m) { m.channels = 6; });
    add("no-sound", [](MarkerSource& m) {
        m.sample_rate = 0;
        m.markers = {};
    });
    add("portrait", [](MarkerSource& m) {
        m.width = 180;
        m.height = 320;
    });
    add("phone", [](MarkerSource& m) { m.rotation = 90; });
    add("broadcast", [](MarkerSource& m) {
        m.fps = 25;
        m.container = QStringLiteral("ts");
    });
    add("variable-rate", [](MarkerSource& m) { m.vfr = true; });
    return all;
}

struct Canvas
{
    int w;
    int h;
    double fps;
};

const Canvas kCanvases[] = {
    {320, 180, 30.0}, {426, 240, 25.0}, {320, 180, 29.97}, {256, 144, 60.0}, {240, 320, 24.0}};

// Where a marker of a clip lands on the timeline, and whether its flash can be seen
// alone there.
struct Expected
{
    double flash_time = 0.0;
    double beep_time = 0.0;
    bool flash = false;
};

class Generator
{
public:
    explicit Generator(unsigned seed) : rng(seed) {}

    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    void fill(Project& p, const std::vector<Shape>& shapes, const std::vector<QString>& paths)
    {
        const Canvas& c = kCanvases[pick(5)];
        p.canvas_w = c.w;
        p.canvas_h = c.h;
        p.canvas_fps = c.fps;
        p.canvas_color = chance(0.5) ? "black" : "#101820";
        const int video_tracks = 1 + pick(3);
        p.tracks.clear();
        for (int t = 0; t < video_tracks; ++t) {
            Track track;
            track.kind = TrackKindVideo;
            p.tracks.push_back(track);
        }
        Track audio;
        audio.kind = TrackKindAudio;
        audio.volume_pct = 80 + pick(41);
        p.tracks.push_back(audio);

        for (int t = 0; t < video_tracks; ++t) {
            const int n = 1 + pick(5);
            double end = chance(0.3) ? uniform(0.0, 1.5) : 0.0;
            for (int k = 0; k < n; ++k) {
                const int s = pick(static_cast<int>(shapes.size()));
                const MarkerSource& src = shapes[static_cast<std::size_t>(s)].source;
                ProjectClip clip;
                clip.source = to_path(paths[static_cast<std::size_t>(s)]);
                clip.track_idx = t;
                const double length = uniform(0.8, 2.2);
                clip.t_in = std::round(uniform(0.0, src.seconds - length) * 1000.0) / 1000.0;
                clip.t_out = clip.t_in + std::round(length * 1000.0) / 1000.0;
                double start = end;
                const double roll = uniform(0.0, 1.0);
                if (roll < 0.25 && k > 0)
                    start = end + uniform(0.1, 1.0); // a gap
                else if (roll < 0.45 && k > 0)
                    start = std::max(0.0, end - uniform(0.1, 0.5)); // an overlap
                clip.timeline_start = std::round(start * 1000.0) / 1000.0;
                if (k > 0 && chance(0.35)) {
                    clip.transition_in = 1 + pick(3);
                    clip.transition_dur = uniform(0.2, 0.7);
                }
                decorate(clip, p);
                end = std::max(end, clip.timeline_start + (clip.t_out - clip.t_in));
                p.clips.push_back(clip);
            }
        }
        if (chance(0.5)) {
            ProjectClip text;
            text.kind = ClipKindText;
            text.track_idx = pick(video_tracks);
            text.t_out = uniform(0.5, 3.0);
            text.timeline_start = uniform(0.0, 4.0);
            text.text_overlay.text = "Round 3: it's 5:30";
            text.text_overlay.font_size = 12;
            text.text_overlay.color_hex = "#303030";
            p.clips.push_back(text);
        }
    }

private:
    void decorate(ProjectClip& clip, const Project& p)
    {
        ClipTransform& tr = clip.transform;
        ClipEffects& fx = clip.effects;
        if (chance(0.3))
            tr.scale_x = tr.scale_y = uniform(0.5, 1.3);
        if (chance(0.15))
            tr.scale_y = uniform(0.6, 1.2);
        if (chance(0.3)) {
            tr.pos_x = uniform(-p.canvas_w / 4.0, p.canvas_w / 4.0);
            tr.pos_y = uniform(-p.canvas_h / 4.0, p.canvas_h / 4.0);
        }
        if (chance(0.2))
            tr.rotation_deg = uniform(-45.0, 45.0);
        if (chance(0.2))
            tr.opacity = uniform(0.4, 1.0);
        if (chance(0.3)) {
            fx.brightness = uniform(-0.1, 0.1);
            fx.contrast = uniform(0.8, 1.2);
            fx.saturation = uniform(0.5, 1.5);
            fx.temperature = uniform(-50.0, 50.0);
        }
        if (chance(0.15)) {
            fx.ken_burns = true;
            fx.ken_burns_zoom_to = uniform(1.05, 1.4);
        }
        const double len = clip.t_out - clip.t_in;
        if (chance(0.1))
            fx.opacity_keyframes = {{0.0, 1.0}, {len / 2, uniform(0.3, 1.0)}};
        if (chance(0.1))
            tr.pos_x_keyframes = {{0.0, 0.0}, {len / 2, uniform(-40.0, 40.0)}};
        if (chance(0.1))
            tr.rotation_keyframes = {{0.0, 0.0}, {len / 3, uniform(-30.0, 30.0)}};
        if (chance(0.08))
            tr.scale_x_keyframes = {{0.0, 1.0}, {len / 2, uniform(0.6, 1.2)}};
        if (chance(0.1))
            fx.brightness_keyframes = {{0.0, 0.0}, {len / 2, uniform(-0.1, 0.1)}};
        if (chance(0.2))
            clip.volume_pct = 60 + pick(91);
    }

    std::mt19937 rng;
};

bool see_through_or_small(const ProjectClip& c)
{
    const ClipTransform& t = c.transform;
    return t.opacity < 0.7 || !c.effects.opacity_keyframes.empty() ||
           std::min(t.scale_x, t.scale_y) < 0.7 || !t.scale_x_keyframes.empty() ||
           std::abs(t.pos_x) > 60 || std::abs(t.pos_y) > 40 || !t.pos_x_keyframes.empty();
}

// The markers to look for: each at least 0.25 s from every other marker, every join on
// its track and the edges of what its clip shows; its flash is expected only where no
// higher track shows a clip and the clip is not see-through or small.
std::vector<Expected> expected_markers(const Project& p, const std::vector<Shape>& shapes,
                                       const std::vector<QString>& paths)
{
    struct Candidate
    {
        double time;
        int track;
        int clip;
        bool clean;
        double flash_time;
        double beep_time;
    };
    std::vector<Candidate> all;
    struct Window
    {
        int track;
        double from;
        double to;
    };
    std::vector<Window> shown;
    for (int t = 0; t < static_cast<int>(p.tracks.size()); ++t) {
        if (p.tracks[static_cast<std::size_t>(t)].kind != TrackKindVideo)
            continue;
        std::vector<int> order;
        for (int i = 0; i < static_cast<int>(p.clips.size()); ++i)
            if (p.clips[static_cast<std::size_t>(i)].kind == ClipKindVideo &&
                p.clips[static_cast<std::size_t>(i)].track_idx == t)
                order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&p](int a, int b) {
            return p.clips[static_cast<std::size_t>(a)].timeline_start <
                   p.clips[static_cast<std::size_t>(b)].timeline_start;
        });
        const TrackPlan plan = plan_track(p.clips, order, 0.0);
        std::vector<std::pair<double, double>> joins;
        for (const ClipPlacement& pl : plan.clips) {
            joins.push_back(
                {pl.start - 0.25, pl.start + (pl.transition ? pl.transition_dur : 0.0) + 0.25});
            shown.push_back({t, pl.start, pl.start + pl.length});
        }
        for (const ClipPlacement& pl : plan.clips) {
            const ProjectClip& c = p.clips[static_cast<std::size_t>(pl.clip)];
            const auto s =
                std::find(paths.begin(), paths.end(), to_qstring(c.source)) - paths.begin();
            const Shape& shape = shapes[static_cast<std::size_t>(s)];
            for (std::size_t k = 0; k < shape.source.markers.size(); ++k) {
                const double m = shape.source.markers[k];
                const double at = c.timeline_start + (m - c.t_in);
                // A marker cut by the in point still shows the rest of its flash and
                // beep at the clip's start: not looked for, but nothing near it can be.
                if (at + 0.1 < pl.start || at >= pl.start + pl.length)
                    continue; // not shown
                bool clean = at > pl.start + 0.25 && at < pl.start + pl.length - 0.25;
                for (const auto& [from, to] : joins)
                    clean = clean && !(at > from && at < to);
                all.push_back({at, t, pl.clip, clean,
                               c.timeline_start + (shape.flash_at[k] - c.t_in),
                               c.timeline_start + (shape.beep_at[k] - c.t_in)});
            }
        }
    }
    std::vector<Expected> out;
    for (const Candidate& c : all) {
        if (!c.clean)
            continue;
        bool alone = true;
        for (const Candidate& other : all)
            if (&other != &c && std::abs(other.time - c.time) < 0.3)
                alone = false;
        if (!alone)
            continue;
        Expected e;
        e.flash_time = c.flash_time;
        e.beep_time = c.beep_time;
        e.flash = !see_through_or_small(p.clips[static_cast<std::size_t>(c.clip)]);
        for (const Window& w : shown)
            if (w.track > c.track && w.from < c.time + 0.3 && w.to > c.time - 0.3)
                e.flash = false;
        out.push_back(e);
    }
    return out;
}

double timeline_length(const Project& p)
{
    double end = 0.0;
    for (const ProjectClip& c : p.clips)
        if (c.kind == ClipKindText ||
            p.tracks[static_cast<std::size_t>(c.track_idx)].kind == TrackKindVideo)
            end = std::max(end, c.timeline_start + (c.t_out - c.t_in));
    return end;
}

QString times(const std::vector<double>& v)
{
    QStringList s;
    for (const double x : v)
        s << QString::number(x, 'f', 3);
    return s.join(QLatin1Char(' '));
}

bool near_any(const std::vector<double>& v, double t, double tolerance)
{
    return std::any_of(v.begin(), v.end(), [&](double x) { return std::abs(x - t) <= tolerance; });
}

// A marker source at one frame rate, with where its markers really are.
Shape rate_shape(double fps)
{
    MarkerSource m;
    m.fps = fps;
    m.seconds = 8.0;
    m.markers = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5};
    return {QStringLiteral("rate-%1").arg(fps, 0, 'f', 2), m, {}, {}};
}

// Measures `shape`'s markers in its own file; false when one is not found.
bool locate_markers(Shape& shape, const QString& path)
{
    const std::vector<double> flashes = flash_onsets(path);
    const std::vector<double> beeps = beep_onsets(path);
    shape.flash_at.clear();
    shape.beep_at.clear();
    for (const double m : shape.source.markers) {
        const auto nearest = [m](const std::vector<double>& found) {
            double best = -1.0;
            for (const double x : found)
                if (std::abs(x - m) < 0.1 && (best < 0 || std::abs(x - m) < std::abs(best - m)))
                    best = x;
            return best;
        };
        shape.flash_at.push_back(nearest(flashes));
        shape.beep_at.push_back(nearest(beeps));
        if (shape.flash_at.back() < 0 || shape.beep_at.back() < 0)
            return false;
    }
    return true;
}

// One marker of a clip: where its flash and beep belong on the timeline.
struct Placed
{
    int clip = 0;
    double flash = 0.0;
    double beep = 0.0;
};

// Every marker of the clips that lies at least `margin` inside the part of its clip
// shown alone (after a fade into it, before a fade out of it), for clips placed on the
// frame grid of the canvas; `shape_of` holds each clip's source.
std::vector<Placed> placed_markers(const Project& p, const std::vector<const Shape*>& shape_of,
                                   double margin)
{
    std::vector<Placed> out;
    for (int i = 0; i < static_cast<int>(p.clips.size()); ++i) {
        const ProjectClip& c = p.clips[static_cast<std::size_t>(i)];
        const Shape& shape = *shape_of[static_cast<std::size_t>(i)];
        const double from = c.transition_in != TransitionNone ? c.transition_dur : 0.0;
        double to = c.t_out - c.t_in;
        if (i + 1 < static_cast<int>(p.clips.size()))
            to = std::min(to, p.clips[static_cast<std::size_t>(i) + 1].timeline_start -
                                  c.timeline_start);
        for (std::size_t k = 0; k < shape.source.markers.size(); ++k) {
            const double at = shape.source.markers[k] - c.t_in;
            if (at < from + margin || at + 0.1 > to - margin)
                continue;
            out.push_back({i, c.timeline_start + shape.flash_at[k] - c.t_in,
                           c.timeline_start + shape.beep_at[k] - c.t_in});
        }
    }
    return out;
}

// The same for clips that all come from one source.
std::vector<Placed> placed_markers(const Project& p, const Shape& shape, double margin)
{
    return placed_markers(p, std::vector<const Shape*>(p.clips.size(), &shape), margin);
}

// The found value nearest `t`; a huge distance when none lies within 0.5 s.
double nearest_error(const std::vector<double>& found, double t)
{
    double best = 1.0e9;
    for (const double x : found)
        if (std::abs(x - t) < std::abs(best))
            best = x - t;
    return std::abs(best) < 0.5 ? best : 1.0e9;
}

// How finely ffmpeg prints a time stamp near `t`: six significant digits, so past 100 s
// only to the millisecond.
double printed_precision(double t)
{
    return std::pow(10.0, std::floor(std::log10(std::max(std::abs(t), 1.0))) - 5.0);
}

// The largest distance between the picture and the sound of one marker seen over all
// checks of this program: reported at the end.
double g_largest_offset = 0.0;

// Renders `p`, then checks that it has exactly its timeline's frames, that its sound
// lasts the timeline, and that every marker's flash and beep lie within half a frame of
// where the timeline puts them. With `sound_tolerance` above 0 the sound's length and
// every beep must be that close instead.
void check_render_in_sync(const Project& p, const QString& out, const std::vector<Placed>& markers,
                          long long timeline_frames, double sound_tolerance = 0.0)
{
    const ToolRun r = render_project(p, out, {}, 240000);
    QVERIFY2(r.exit_code == 0, r.exit_code < 0 ? "ffmpeg did not finish in four minutes"
                                               : r.err.right(2000).constData());
    const double fps = p.canvas_fps;
    QCOMPARE(static_cast<long long>(count_frames(out)), timeline_frames);
    const double timeline = static_cast<double>(timeline_frames) / fps;
    const double half = 0.5 / fps;
    const double hearing = sound_tolerance > 0.0 ? sound_tolerance : half;
    const double sound = audio_duration(out);
    QVERIFY2(std::abs(sound - timeline) <= hearing,
             qPrintable(QStringLiteral("sound %1 s for %2 s").arg(sound).arg(timeline)));
    const std::vector<double> flashes = flash_onsets(out);
    const std::vector<double> beeps = beep_onsets(out);
    for (const Placed& m : markers) {
        const double picture = nearest_error(flashes, m.flash);
        const double sound_error = nearest_error(beeps, m.beep);
        QVERIFY2(std::abs(picture) <= half + printed_precision(m.flash),
                 qPrintable(QStringLiteral("clip %1: flash %2 s off at %3; flashes %4")
                                .arg(m.clip)
                                .arg(picture, 0, 'f', 4)
                                .arg(m.flash, 0, 'f', 3)
                                .arg(times(flashes))));
        QVERIFY2(std::abs(sound_error) <= hearing,
                 qPrintable(QStringLiteral("clip %1: beep %2 s off at %3; beeps %4")
                                .arg(m.clip)
                                .arg(sound_error, 0, 'f', 4)
                                .arg(m.beep, 0, 'f', 3)
                                .arg(times(beeps))));
        g_largest_offset = std::max(g_largest_offset, std::abs(picture - sound_error));
    }
}

enum class Join { Cut, Gap, GapBeforeLast, Fade, FadeAfterGap };

std::vector<unsigned> seeds()
{
    const QByteArray env = qgetenv("VESK_RENDER_SEEDS");
    std::vector<unsigned> out;
    if (env.contains(',')) {
        for (const QByteArray& part : env.split(','))
            out.push_back(part.trimmed().toUInt());
        return out;
    }
    const unsigned count = env.isEmpty() ? 16u : env.toUInt();
    for (unsigned s = 1; s <= count; ++s)
        out.push_back(s);
    // Seed 58 lays a see-through clip of exactly 30 frames at 25 fps before a gap: the
    // stamp of its last frame once came out as the one before it, and every later clip
    // of the track showed a frame early.
    if (env.isEmpty())
        out.push_back(58);
    return out;
}

} // namespace

class TestRenderGenerator : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<Shape> sources = shapes();
    std::vector<QString> paths;
    // Sources at the canvas rates of the join checks, apart from the generator's shapes
    // so that every seed keeps its project.
    std::vector<Shape> rate_sources{rate_shape(30.0), rate_shape(29.97), rate_shape(59.94)};
    std::vector<QString> rate_paths;
    // Long recordings for the fade chain, made when that check first runs.
    std::vector<Shape> recordings;
    std::vector<QString> recording_paths;

    const Shape& rate_source(double fps, QString& path) const
    {
        std::size_t best = 0;
        for (std::size_t i = 0; i < rate_sources.size(); ++i)
            if (std::abs(rate_sources[i].source.fps - fps) <
                std::abs(rate_sources[best].source.fps - fps))
                best = i;
        path = rate_paths[best];
        return rate_sources[best];
    }

    static void one_track_project(Project& p, double fps)
    {
        p.canvas_w = 256;
        p.canvas_h = 144;
        p.canvas_fps = fps;
        p.tracks.clear();
        Track video;
        video.kind = TrackKindVideo;
        Track audio;
        audio.kind = TrackKindAudio;
        p.tracks = {video, audio};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        dir.setAutoRemove(!qEnvironmentVariableIsSet("VESK_RENDER_KEEP"));
        for (Shape& s : sources) {
            const QString path = dir.filePath(s.name + QLatin1Char('.') + s.source.container);
            QVERIFY2(make_marker_source(path, s.source), qPrintable(s.name));
            paths.push_back(path);
            const std::vector<double> flashes = flash_onsets(path);
            const std::vector<double> beeps = beep_onsets(path);
            for (const double m : s.source.markers) {
                const auto nearest = [m](const std::vector<double>& found) {
                    double best = -1.0;
                    for (const double x : found)
                        if (std::abs(x - m) < 0.1 &&
                            (best < 0 || std::abs(x - m) < std::abs(best - m)))
                            best = x;
                    return best;
                };
                s.flash_at.push_back(nearest(flashes));
                s.beep_at.push_back(nearest(beeps));
                QVERIFY2(s.flash_at.back() >= 0 && s.beep_at.back() >= 0,
                         qPrintable(QStringLiteral("%1: marker %2").arg(s.name).arg(m)));
            }
        }
        for (Shape& s : rate_sources) {
            const QString path = dir.filePath(s.name + QStringLiteral(".mp4"));
            QVERIFY2(make_marker_source(path, s.source), qPrintable(s.name));
            QVERIFY2(locate_markers(s, path), qPrintable(s.name));
            rate_paths.push_back(path);
        }
    }

    void cleanupTestCase()
    {
        qInfo("largest picture-to-sound offset measured: %.1f ms", g_largest_offset * 1000.0);
    }

    // Ten clips joined all by one kind of join: every frame of the timeline is rendered,
    // and every clip's flash and beep land within half a frame of their timeline times.
    void every_join_keeps_each_frame_and_the_clips_in_sync_data()
    {
        QTest::addColumn<int>("join");
        QTest::addColumn<double>("fps");
        const std::pair<const char*, Join> joins[] = {
            {"cut", Join::Cut},
            {"gap", Join::Gap},
            {"gap before the last clip", Join::GapBeforeLast},
            {"fade", Join::Fade},
            {"fade after a gap", Join::FadeAfterGap}};
        for (const auto& [name, join] : joins)
            for (const double fps : {30.0, 29.97, 59.94})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 at %2").arg(QLatin1String(name)).arg(fps)))
                    << static_cast<int>(join) << fps;
    }

    void every_join_keeps_each_frame_and_the_clips_in_sync()
    {
        QFETCH(int, join);
        QFETCH(double, fps);
        const Join kind = static_cast<Join>(join);
        QString path;
        const Shape& shape = rate_source(fps, path);
        Project p;
        one_track_project(p, fps);
        const auto frames = [fps](double seconds) { return std::llround(seconds * fps); };
        const long long gap = frames(0.2);
        const long long fade = frames(0.3);
        const bool fades = kind == Join::Fade || kind == Join::FadeAfterGap;
        long long end = 0; // in frames
        for (int k = 0; k < 10; ++k) {
            const long long in = frames(1.0) - 2 * (k % 4);
            const long long length = frames(1.1) + 3 * (k % 3);
            long long start = end;
            if (k > 0 && (kind == Join::Gap || kind == Join::FadeAfterGap ||
                          (kind == Join::GapBeforeLast && k == 9)))
                start += gap;
            if (k > 0 && kind == Join::Fade)
                start -= fade;
            ProjectClip c;
            c.source = to_path(path);
            c.track_idx = 0;
            c.t_in = std::round(static_cast<double>(in) / fps * 1000.0) / 1000.0;
            c.t_out = c.t_in + static_cast<double>(length) / fps;
            c.timeline_start = static_cast<double>(start) / fps;
            if (k > 0 && fades) {
                c.transition_in = 1 + k % 3;
                c.transition_dur = static_cast<double>(fade) / fps;
            }
            p.clips.push_back(c);
            end = start + length;
        }
        check_render_in_sync(p, dir.filePath(QStringLiteral("joins-%1-%2.mp4").arg(join).arg(fps)),
                             placed_markers(p, shape, 0.1), end);
    }

    // Minutes of clips joined by cross-fades of every kind and length: the sound neither
    // wanders from the picture nor ends short of it.
    void a_long_fade_chain_keeps_every_marker_in_sync()
    {
        const double fps = 59.94;
        QString path;
        const Shape& shape = rate_source(fps, path);
        Project p;
        one_track_project(p, fps);
        const auto frames = [fps](double seconds) { return std::llround(seconds * fps); };
        std::mt19937 rng(2207);
        const auto between = [&rng](long long a, long long b) {
            return std::uniform_int_distribution<long long>(a, b)(rng);
        };
        long long end = 0;
        for (int k = 0; k < 26; ++k) {
            const long long in = between(0, frames(1.0));
            const long long length = between(frames(4.0), frames(6.4));
            const long long fade = between(frames(0.2), frames(0.8));
            // Most fades start under the clip before; some after its last frame, which
            // is then held, and some after an empty stretch.
            long long start = end - fade;
            if (k == 0)
                start = 0;
            else if (k % 5 == 0)
                start = end + between(frames(0.1), frames(0.6));
            else if (k % 7 == 0)
                start = end;
            ProjectClip c;
            c.source = to_path(path);
            c.track_idx = 0;
            c.t_in = std::round(static_cast<double>(in) / fps * 1000.0) / 1000.0;
            c.t_out = c.t_in + static_cast<double>(length) / fps;
            c.timeline_start = static_cast<double>(start) / fps;
            if (k > 0) {
                c.transition_in = 1 + static_cast<int>(between(0, 2));
                c.transition_dur = static_cast<double>(fade) / fps;
            }
            p.clips.push_back(c);
            end = start + length;
        }
        const std::vector<Placed> markers = placed_markers(p, shape, 0.1);
        QVERIFY(markers.size() > 80);
        check_render_in_sync(p, dir.filePath(QStringLiteral("fade-chain.mp4")), markers, end);
    }

    // Minutes of cross-fades between long recordings of the shapes cameras, phones and
    // screen recorders write: sound that starts late in the file, 44.1 kHz and 5.1 sound,
    // frames at irregular times, rates other than the canvas's, and in points far into
    // each source. At every fade both clips' picture and sound are cut at the same frame
    // boundaries, so every beep stays with its flash and the sound lasts the timeline.
    void a_long_fade_chain_of_recordings_keeps_every_marker_in_sync_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("59.94") << 59.94 << 62u;
        QTest::newRow("29.97") << 29.97 << 22u;
    }

    void a_long_fade_chain_of_recordings_keeps_every_marker_in_sync()
    {
        QFETCH(double, fps);
        QFETCH(unsigned, seed);
        if (recordings.empty()) {
            const auto add = [this](const QString& name,
                                    const std::function<void(MarkerSource&)>& edit) {
                MarkerSource m;
                m.seconds = 75.0;
                m.width = 192;
                m.height = 108;
                m.markers.clear();
                for (int k = 0; k + 1 < 75; ++k)
                    m.markers.push_back(k + 0.5);
                edit(m);
                recordings.push_back({name, m, {}, {}});
            };
            add("camera", [](MarkerSource& m) {
                m.fps = 29.97;
                m.sample_rate = 44100;
                m.audio_delay = 0.35;
            });
            add("surround", [](MarkerSource& m) {
                m.fps = 25.0;
                m.channels = 6;
                m.width = 170;
                m.height = 96;
            });
            add("phone", [](MarkerSource& m) {
                m.vfr = true;
                m.sample_rate = 44100;
                m.channels = 1;
            });
            add("screen", [](MarkerSource& m) {
                m.fps = 60.0;
                m.audio_delay = 0.12;
            });
            for (Shape& s : recordings) {
                const QString path = dir.filePath(s.name + QStringLiteral("-long.mp4"));
                QVERIFY2(make_marker_source(path, s.source), qPrintable(s.name));
                QVERIFY2(locate_markers(s, path), qPrintable(s.name));
                recording_paths.push_back(path);
            }
        }
        Project p;
        one_track_project(p, fps);
        p.canvas_w = 160;
        p.canvas_h = 90;
        const auto frames = [fps](double seconds) { return std::llround(seconds * fps); };
        std::mt19937 rng(seed);
        const auto between = [&rng](long long a, long long b) {
            return std::uniform_int_distribution<long long>(a, b)(rng);
        };
        std::vector<const Shape*> shape_of;
        long long end = 0; // in frames
        for (int k = 0; k < 30; ++k) {
            const std::size_t s = static_cast<std::size_t>(between(0, 3));
            const Shape& shape = recordings[s];
            const double length = static_cast<double>(between(frames(5.0), frames(9.0))) / fps;
            const long long fade = between(frames(0.2), frames(1.0));
            // Most clips fade in under the clip before; some right after its last frame,
            // which is then held, some after an empty stretch; every fourth is a cut,
            // straight or after a gap.
            long long start = end - fade;
            const bool cut = k % 4 == 1;
            if (k == 0 || (cut && k % 8 == 1))
                start = end;
            else if (cut || k % 5 == 0)
                start = end + between(frames(0.1), frames(0.6));
            else if (k % 7 == 0)
                start = end;
            ProjectClip c;
            c.source = to_path(recording_paths[s]);
            c.track_idx = 0;
            // In points anywhere in the source, at the millisecond a person's edit
            // leaves them, not on the source's or the canvas's frames.
            c.t_in = static_cast<double>(between(2000, 64000)) / 1000.0;
            c.t_out = c.t_in + length;
            c.timeline_start = static_cast<double>(start) / fps;
            if (k > 0 && !cut) {
                c.transition_in = 1 + static_cast<int>(between(0, 2));
                c.transition_dur = static_cast<double>(fade) / fps;
            }
            p.clips.push_back(c);
            shape_of.push_back(&shape);
            end = start + std::llround(length * fps);
        }
        const std::vector<Placed> markers = placed_markers(p, shape_of, 0.1);
        QVERIFY(markers.size() > 120);
        // The sound has no frames to round to: its length and every beep must lie where
        // the timeline puts them within a few of the encoder's samples, or a drift that
        // is small here grows to frames over an hour.
        check_render_in_sync(p, dir.filePath(QStringLiteral("recordings-chain-%1.mp4").arg(fps)),
                             markers, end, 0.0015);
    }

    void plausible_projects_render_whole_and_in_sync_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned s : seeds())
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(s))) << s;
    }

    void plausible_projects_render_whole_and_in_sync()
    {
        QFETCH(unsigned, seed);
        Project p;
        Generator(seed).fill(p, sources, paths);
        const QString keep =
            QDir::current().filePath(QStringLiteral("render-seed-%1.veskproj").arg(seed));
        QFile::remove(keep);
        bool done = false;
        const QString o = dir.filePath(QStringLiteral("seed-%1.mp4").arg(seed));
        const SourceSet silent = vesk::media::sources_without_audio(p);
        const auto save_on_failure = qScopeGuard([&] {
            if (done)
                return;
            p.save(to_path(keep));
            QFile args(keep + QStringLiteral(".args"));
            if (args.open(QIODevice::WriteOnly))
                args.write(build_render_command(p, to_path(o), silent).join('\n').toUtf8());
        });
        // A few seconds of media: a render still running after a minute is stuck.
        const ToolRun r = render_project(p, o, silent, 60000);
        QVERIFY2(r.exit_code == 0, r.exit_code < 0 ? "ffmpeg did not finish in a minute"
                                                   : r.err.right(2000).constData());

        const double fps = p.canvas_fps;
        const double timeline = timeline_length(p);
        // Every clip starts and ends on the frame nearest its timeline time, so the
        // render has exactly the frames up to the last clip's end.
        const int frames = count_frames(o);
        QVERIFY2(frames == std::llround(timeline * fps),
                 qPrintable(QStringLiteral("%1 frames for %2 s").arg(frames).arg(timeline)));
        QCOMPARE(stream_count(o, QStringLiteral("a")), 1);
        const double sound = audio_duration(o);
        QVERIFY2(std::abs(sound - timeline) <= 1.0 / fps + 0.025,
                 qPrintable(QStringLiteral("sound %1 s for %2 s").arg(sound).arg(timeline)));

        const std::vector<Expected> expected = expected_markers(p, sources, paths);
        const std::vector<double> flashes = flash_onsets(o);
        const std::vector<double> beeps = beep_onsets(o);
        const double tolerance = 1.0 / fps + 0.015;
        for (const Expected& e : expected) {
            QVERIFY2(near_any(beeps, e.beep_time, tolerance),
                     qPrintable(QStringLiteral("no beep at %1; beeps %2")
                                    .arg(e.beep_time, 0, 'f', 3)
                                    .arg(times(beeps))));
            if (e.flash)
                QVERIFY2(near_any(flashes, e.flash_time, tolerance),
                         qPrintable(QStringLiteral("no flash at %1; flashes %2")
                                        .arg(e.flash_time, 0, 'f', 3)
                                        .arg(times(flashes))));
        }
        done = true;
    }
};

VESK_TEST_MAIN(TestRenderGenerator)
#include "test_render_generator.moc"
