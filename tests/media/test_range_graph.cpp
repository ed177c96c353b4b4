// The graph of a range of the timeline: which clips it opens and where, and, rendered
// for real from seeded projects, the same frames and sound as the whole graph there.
//
// VESK_RANGE_SEEDS runs other seeds: a count ("40" runs seeds 1 to 40) or a list
// ("7,31"). A failing project's graphs are kept next to the test program as
// range-seed-<n>-*.txt; VESK_RENDER_KEEP=1 keeps the sources and renders.

#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
#include "media/tools/source_picture_probe.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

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

// One input of a graph: the arguments before its "-i", and the file.
struct Input
{
    QStringList options;
    QString file;
    QString option(const char* name) const
    {
        const int at = static_cast<int>(options.indexOf(QLatin1String(name)));
        return at >= 0 && at + 1 < options.size() ? options.at(at + 1) : QString();
    }
};

std::vector<Input> inputs_of(const RenderGraph& g)
{
    std::vector<Input> out;
    Input next;
    for (int i = 0; i < g.input_args.size(); ++i) {
        if (g.input_args.at(i) == QLatin1String("-i") && i + 1 < g.input_args.size()) {
            next.file = g.input_args.at(++i);
            out.push_back(next);
            next = Input();
        } else {
            next.options << g.input_args.at(i);
        }
    }
    return out;
}

// V1: A [0, 4) from 1 s of its source, B [4, 7) from 2 s, C [6.5, 9.5) from 20 s of a
// transport stream, fading in over B for 0.5 s; V2: a Ken Burns clip D [2, 6) from
// 0.5 s. 30 fps.
void opening_project(Project& p)
{
    p.canvas_w = 320;
    p.canvas_h = 180;
    p.canvas_fps = 30;
    p.tracks = {track(TrackKindVideo), track(TrackKindVideo), track(TrackKindAudio)};
    p.clips = {media("A", 1, 5, 0), media("B", 2, 5, 4), media("C.ts", 20, 23, 6.5),
               media("D", 0.5, 4.5, 2, 1)};
    p.clips[2].transition_in = TransitionFade;
    p.clips[2].transition_dur = 0.5;
    p.clips[3].effects.ken_burns = true;
}

// A seeded project of moving sources: one to three video tracks of cuts, gaps,
// overlaps and fades, clips scaled, moved, rotated, see-through, with keyed values and
// Ken Burns, and sometimes a text.
class RangeProject
{
public:
    explicit RangeProject(unsigned seed) : rng(seed) {}

    void fill(Project& p, const std::vector<QString>& sources, const std::vector<double>& lengths)
    {
        const double rates[] = {30.0, 25.0, 29.97, 60.0};
        p.canvas_w = 128 + 2 * pick(8);
        p.canvas_h = 72 + 2 * pick(8);
        p.canvas_fps = rates[pick(4)];
        p.canvas_color = chance(0.5) ? "black" : "#203040";
        const int video = 1 + pick(3);
        for (int t = 0; t < video; ++t)
            p.tracks.push_back(track(TrackKindVideo));
        p.tracks.push_back(track(TrackKindAudio));
        for (int t = 0; t < video; ++t) {
            double end = t == 0 ? 0.0 : between(0.0, 2.0);
            const int n = 2 + pick(4);
            for (int k = 0; k < n; ++k) {
                const int s = pick(static_cast<int>(sources.size()));
                ProjectClip c;
                c.source = to_path(sources[static_cast<std::size_t>(s)]);
                c.track_idx = t;
                const double length = between(0.7, 2.4);
                c.t_in = std::round(between(0.0, lengths[static_cast<std::size_t>(s)] - length) *
                                    1000.0) /
                         1000.0;
                c.t_out = c.t_in + std::round(length * 1000.0) / 1000.0;
                const double roll = between(0.0, 1.0);
                double start = end;
                if (k > 0 && roll < 0.2)
                    start = end + between(0.1, 0.8);
                else if (k > 0 && roll < 0.4)
                    start = std::max(0.0, end - between(0.1, 0.5));
                c.timeline_start = std::round(start * 1000.0) / 1000.0;
                if (k > 0 && chance(0.4)) {
                    c.transition_in = 1 + pick(3);
                    c.transition_dur = between(0.2, 0.6);
                }
                decorate(c);
                end = std::max(end, c.timeline_start + (c.t_out - c.t_in));
                p.clips.push_back(c);
            }
        }
        if (chance(0.5)) {
            ProjectClip text;
            text.kind = ClipKindText;
            text.t_out = between(0.5, 2.0);
            text.timeline_start = between(0.0, 5.0);
            text.text_overlay.text = "Round 3: it's 5:30";
            text.text_overlay.font_size = 10;
            text.text_overlay.color_hex = chance(0.5) ? "#E0E0E0" : "#FFD040";
            p.clips.push_back(text);
        }
    }

    double between(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return between(0.0, 1.0) < p; }

private:
    void decorate(ProjectClip& c)
    {
        ClipTransform& tr = c.transform;
        ClipEffects& fx = c.effects;
        const double len = c.t_out - c.t_in;
        if (c.track_idx > 0 || chance(0.2))
            tr.scale_x = tr.scale_y = between(0.4, 0.9);
        if (chance(0.3)) {
            tr.pos_x = between(-30.0, 30.0);
            tr.pos_y = between(-20.0, 20.0);
        }
        if (chance(0.15))
            tr.rotation_deg = between(-30.0, 30.0);
        if (chance(0.15))
            tr.opacity = between(0.5, 0.95);
        if (chance(0.1))
            fx.ken_burns = true;
        // Keys fall where a range may start: before, at and after it.
        if (chance(0.2))
            fx.opacity_keyframes = {{0.0, 1.0}, {len * between(0.2, 0.8), between(0.3, 0.9)}};
        if (chance(0.2))
            tr.pos_x_keyframes = {{0.0, 0.0}, {len * between(0.2, 0.8), between(-20.0, 20.0)}};
        if (chance(0.15))
            tr.rotation_keyframes = {{0.0, 0.0}, {len * between(0.2, 0.8), between(-20.0, 20.0)}};
        if (chance(0.15))
            tr.scale_x_keyframes = {{0.0, 1.0}, {len * between(0.2, 0.8), between(0.5, 1.1)}};
        if (chance(0.2))
            fx.brightness_keyframes = {{0.0, 0.0}, {len * between(0.2, 0.8), between(-0.2, 0.2)}};
        if (chance(0.2))
            c.volume_pct = 50 + pick(100);
    }

    std::mt19937 rng;
};

std::vector<unsigned> seeds()
{
    const QByteArray env = qgetenv("VESK_RANGE_SEEDS");
    std::vector<unsigned> out;
    if (env.contains(',')) {
        for (const QByteArray& part : env.split(','))
            out.push_back(part.trimmed().toUInt());
        return out;
    }
    const unsigned count = env.isEmpty() ? 8u : env.toUInt();
    for (unsigned s = 1; s <= count; ++s)
        out.push_back(s);
    return out;
}

// The graph's output as raw frames (yuv420p) and sound (stereo 32-bit float), or an
// error text.
struct Rendered
{
    QByteArray video;
    QByteArray audio;
    QString error;
};

Rendered render_graph(const RenderGraph& g, const QString& folder, const QString& name)
{
    Rendered r;
    const QString script = folder + QLatin1Char('/') + name + QStringLiteral(".txt");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(g.filter_complex.toUtf8()) < 0) {
        r.error = QStringLiteral("cannot write ") + script;
        return r;
    }
    file.close();
    const QString video = folder + QLatin1Char('/') + name + QStringLiteral(".yuv");
    const QString audio = folder + QLatin1Char('/') + name + QStringLiteral(".f32");
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    args << g.input_args << QStringLiteral("-filter_complex_script") << script
         << QStringLiteral("-map") << g.video_out << QStringLiteral("-f")
         << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << video << QStringLiteral("-map") << g.audio_out << QStringLiteral("-f")
         << QStringLiteral("f32le") << QStringLiteral("-ac") << QStringLiteral("2") << audio;
    const ToolRun run = run_tool(QStringLiteral("ffmpeg"), args, 240000);
    if (run.exit_code != 0) {
        r.error = QString::fromUtf8(run.err.right(1500));
        return r;
    }
    QFile v(video);
    QFile a(audio);
    if (v.open(QIODevice::ReadOnly))
        r.video = v.readAll();
    if (a.open(QIODevice::ReadOnly))
        r.audio = a.readAll();
    return r;
}

// Frames of `range` that differ from the frame of `whole` at the same time (range frame
// k is whole frame `first` + k): more than `share` of their luma samples off by more
// than a conversion's rounding. A frame read at another time differs all over a clip,
// as every source frame has a colour of its own; ffmpeg's choice of pixel formats,
// which depends on the clips a graph joins, only moves edges by a fraction of a pixel.
struct FrameCheck
{
    int differing = 0;
    double worst = 0.0;
    long long worst_frame = -1;
};

FrameCheck compare_frames(const QByteArray& whole, const QByteArray& range, long long first, int w,
                          int h, double share)
{
    FrameCheck c;
    const int frame_bytes = w * h + 2 * ((w / 2) * (h / 2));
    const long long frames = range.size() / frame_bytes;
    for (long long k = 0; k < frames; ++k) {
        const auto* a =
            reinterpret_cast<const unsigned char*>(whole.constData()) + (first + k) * frame_bytes;
        const auto* b = reinterpret_cast<const unsigned char*>(range.constData()) + k * frame_bytes;
        int off = 0;
        for (int i = 0; i < w * h; ++i)
            off += std::abs(a[i] - b[i]) > 12 ? 1 : 0;
        const double part = static_cast<double>(off) / (w * h);
        if (part > share)
            ++c.differing;
        if (part > c.worst) {
            c.worst = part;
            c.worst_frame = first + k;
        }
    }
    return c;
}

// Where the range's sound lies against the whole's at the same time: the lag in samples
// (within 8) at which they match best, and how well they match there (1: alike; also
// when both are silent).
struct SoundMatch
{
    int lag = 0;
    double match = 1.0;
};

SoundMatch match_sound(const QByteArray& whole, const QByteArray& range, long long first_sample)
{
    const auto* a = reinterpret_cast<const float*>(whole.constData());
    const auto* b = reinterpret_cast<const float*>(range.constData());
    const long long n = range.size() / 8;
    const long long total = whole.size() / 8;
    SoundMatch best;
    best.match = -2.0;
    // Nearest lags first: silence matches at every lag.
    for (const int lag : {0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 6, -7, 7, -8, 8}) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (long long i = 0; i < n; ++i) {
            const long long j = first_sample + i + lag;
            if (j < 0 || j >= total)
                continue;
            // Left channel: both are stereo.
            ab += static_cast<double>(a[j * 2]) * b[i * 2];
            aa += static_cast<double>(a[j * 2]) * a[j * 2];
            bb += static_cast<double>(b[i * 2]) * b[i * 2];
        }
        const double match = aa < 1e-9 && bb < 1e-9 ? 1.0 : ab / std::sqrt(aa * bb + 1e-12);
        if (match > best.match) {
            best.lag = lag;
            best.match = match;
        }
    }
    return best;
}

} // namespace

class TestRangeGraph : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<QString> sources;
    std::vector<double> lengths;

private Q_SLOTS:
    // The range of the whole timeline is the whole graph, word for word.
    void the_whole_timeline_is_the_whole_graph()
    {
        std::vector<QString> names{"/m/a.mp4", "/m/b.mp4", "/m/c.ts"};
        for (unsigned seed = 1; seed <= 40; ++seed) {
            RangeProject gen(seed);
            Project p;
            gen.fill(p, names, {6.0, 6.0, 6.0});
            // Unprobed sources, and probed ones: one that passes as it is, one converted.
            SourcePictures probed;
            probed["/m/a.mp4"] = {p.canvas_w, p.canvas_h, 1, 1, false, "yuv420p", "bt709", "tv"};
            probed["/m/c.ts"] = {720, 576, 16, 15, false, "yuv420p", "", ""};
            for (const SourcePictures& pictures : {SourcePictures{}, probed}) {
                const RenderGraph whole = build_project_graph(p, {"/m/b.mp4"}, pictures);
                const RenderGraph range =
                    build_range_graph(p, 0.0, timeline_length(p) + 5.0, {"/m/b.mp4"}, pictures);
                QVERIFY2(range.input_args == whole.input_args, qPrintable(QString::number(seed)));
                QCOMPARE(range.filter_complex, whole.filter_complex);
            }
        }
    }

    // Which clips a range opens, and where: at the in point as the whole graph does, or
    // by a seek near the range start that -itsoffset takes back out of the time stamps.
    void clips_are_opened_where_the_range_needs_them_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("exact");
        // Per input in order: file, then "-ss" and "-itsoffset" ("" when absent).
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("at a cut") << 4.0 << 5.0 << true
                                  << QStringList{"/m/B", "2.000", "", "/m/D", "0.500", ""};
        QTest::newRow("inside a clip")
            << 5.0 << 6.5 << true << QStringList{"/m/B", "2.733", "0.733", "/m/D", "0.500", ""};
        QTest::newRow("a clip that ends in the range is read whole")
            << 5.0 << 7.2 << true
            << QStringList{"/m/B", "2.000", "", "/m/C.ts", "10.000", "", "/m/D", "0.500", ""};
        QTest::newRow("or cut at its out point")
            << 5.0 << 7.2 << false
            << QStringList{"/m/B", "2.733", "0.733", "/m/C.ts", "10.000", "", "/m/D", "0.500", ""};
        QTest::newRow("inside a fade the fade is rendered from its start")
            << 6.7 << 8.0 << true << QStringList{"/m/B", "2.000", "", "/m/C.ts", "10.000", ""};
        // A transport stream is opened 10 s before what is needed of it, as from its
        // in point.
        QTest::newRow("after the fade")
            << 7.0 << 9.0 << true << QStringList{"/m/C.ts", "10.233", "0.233"};
        QTest::newRow("later in the last clip")
            << 8.5 << 9.0 << true << QStringList{"/m/C.ts", "11.733", "1.733"};
    }
    void clips_are_opened_where_the_range_needs_them()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, exact);
        QFETCH(QStringList, expected);
        Project p;
        opening_project(p);
        const RenderGraph g =
            build_range_graph(p, from, to, {}, {},
                              exact ? RangeClipEnds::AsWholeGraph : RangeClipEnds::AtOutPoint);
        QStringList got;
        for (const Input& in : inputs_of(g))
            got << in.file << in.option("-ss") << in.option("-itsoffset");
        QCOMPARE(got, expected);
    }

    // A range of a long reel opens only the clips it meets, whatever the reel's length.
    void a_range_opens_only_the_clips_it_meets()
    {
        Project p;
        p.tracks = {track(TrackKindVideo), track(TrackKindAudio)};
        for (int i = 0; i < 1000; ++i)
            p.clips.push_back(media(i % 2 ? "A" : "B", 0.2, 1.2, i));
        const RenderGraph g = build_range_graph(p, 500.5, 503.5);
        QCOMPARE(static_cast<int>(inputs_of(g).size()), 4);
        QVERIFY(g.filter_complex.size() < 12000);
        QVERIFY(build_range_graph(p, 1000.0, 1003.0).filter_complex.isEmpty());
        QVERIFY(build_range_graph(p, 20.0, 20.01).filter_complex.isEmpty());
    }

    void initTestCase()
    {
        QVERIFY(dir.isValid());
        dir.setAutoRemove(!qEnvironmentVariableIsSet("VESK_RENDER_KEEP"));
        // Sources whose every frame has a colour of its own, at several rates and
        // keyframe spacings, sampling rates and channel counts, a transport stream, a
        // non-square and a silent source, a late sound.
        const auto add = [this](const QString& name,
                                const std::function<void(MarkerSource&)>& edit) {
            MarkerSource m;
            m.width = 160;
            m.height = 90;
            m.seconds = 6.0;
            m.coded = true;
            m.markers = {};
            edit(m);
            const QString path = dir.filePath(name);
            QVERIFY2(make_marker_source(path, m), qPrintable(name));
            sources.push_back(path);
            lengths.push_back(m.seconds);
        };
        add("thirty.mp4", [](MarkerSource& m) { m.gop = 15; });
        add("sixty.mp4", [](MarkerSource& m) {
            m.fps = 60;
            m.gop = 40;
            m.sample_rate = 44100;
            m.channels = 1;
        });
        add("pal.mp4", [](MarkerSource& m) {
            m.fps = 25;
            m.gop = 50;
        });
        add("broadcast.ts", [](MarkerSource& m) {
            m.fps = 25;
            m.container = QStringLiteral("ts");
        });
        add("anamorphic.mp4", [](MarkerSource& m) {
            m.width = 120;
            m.sar = QStringLiteral("4/3");
            m.fps = 24;
            m.audio_delay = 0.4;
        });
        add("silent.mp4", [](MarkerSource& m) {
            m.fps = 29.97;
            m.sample_rate = 0;
        });
    }

    // Rendered, every range of a seeded project has exactly its frames and samples, and
    // they are the whole graph's at the same times: clips opened late keep their keyed
    // values, scripts and times, fades cut by the range start fade as in the whole.
    void range_frames_equal_the_whole_graphs_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned s : seeds())
            QTest::addRow("seed %u", s) << s;
    }
    void range_frames_equal_the_whole_graphs()
    {
        QFETCH(unsigned, seed);
        RangeProject gen(seed);
        Project p;
        gen.fill(p, sources, lengths);
        const SourceSet silent{to_path(sources.back())};
        const QString folder = dir.filePath(QStringLiteral("seed%1").arg(seed));
        QVERIFY(QDir().mkpath(folder));
        // The sources' pictures probed as the render probes them.
        const SourcePictures pictures = vesk::media::probe_source_pictures(p);
        const RenderGraph whole_graph = build_project_graph(p, silent, pictures);
        const Rendered whole = render_graph(whole_graph, folder, QStringLiteral("whole"));
        QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
        const int w = p.canvas_w;
        const int h = p.canvas_h;
        const int frame_bytes = w * h + 2 * ((w / 2) * (h / 2));
        const double fps = graph_frame_rate(p);
        const long long frames = whole.video.size() / frame_bytes;
        QCOMPARE(frames, std::llround(timeline_length(p) * fps));

        // Ranges from random frames, and one from the middle of each fade.
        std::vector<std::pair<long long, long long>> ranges;
        for (int i = 0; i < 3; ++i) {
            const long long a = gen.pick(static_cast<int>(frames - 1));
            ranges.push_back({a, std::min(frames, a + 1 + gen.pick(static_cast<int>(fps * 2.5)))});
        }
        for (const ProjectClip& c : p.clips)
            if (c.transition_in != TransitionNone && c.kind == ClipKindVideo && c.track_idx == 0) {
                const long long a = std::llround((c.timeline_start + c.transition_dur / 2) * fps);
                if (a > 0 && a < frames)
                    ranges.push_back({a, std::min(frames, a + static_cast<long long>(fps))});
            }
        for (const auto& [a, b] : ranges) {
            const RenderGraph g =
                build_range_graph(p, a / fps, b / fps, silent, pictures);
            const QString name = QStringLiteral("range-%1-%2").arg(a).arg(b);
            const Rendered r = render_graph(g, folder, name);
            const auto keep = qScopeGuard([&] {
                if (!QTest::currentTestFailed())
                    return;
                for (const auto& [suffix, text] :
                     {std::pair<QString, QString>{"whole", whole_graph.filter_complex + "\n" +
                                                               whole_graph.input_args.join(' ')},
                      {name, g.filter_complex + "\n" + g.input_args.join(' ')}}) {
                    QFile f(QStringLiteral("range-seed-%1-%2.txt").arg(seed).arg(suffix));
                    if (f.open(QIODevice::WriteOnly))
                        f.write(text.toUtf8());
                }
            });
            QVERIFY2(r.error.isEmpty(), qPrintable(name + ": " + r.error));
            QCOMPARE(r.video.size() / frame_bytes, b - a);
            const long long s0 = std::llround(static_cast<double>(a) * 48000.0 / fps);
            const long long s1 = std::llround(static_cast<double>(b) * 48000.0 / fps);
            QCOMPARE(r.audio.size() / 8, s1 - s0);
            const FrameCheck check = compare_frames(whole.video, r.video, a, w, h, 0.08);
            QVERIFY2(check.differing == 0,
                     qPrintable(QStringLiteral("%1: %2 frames differ, frame %3 in %4% of it")
                                    .arg(name)
                                    .arg(check.differing)
                                    .arg(check.worst_frame)
                                    .arg(check.worst * 100.0, 0, 'f', 1)));
            // Within a sample: a source at another rate is resampled from another first
            // sample.
            const SoundMatch sound = match_sound(whole.audio, r.audio, s0);
            QVERIFY2(std::abs(sound.lag) <= 1 && sound.match > 0.9,
                     qPrintable(QStringLiteral("%1: sound %2 samples off, alike by %3")
                                    .arg(name)
                                    .arg(sound.lag)
                                    .arg(sound.match, 0, 'f', 3)));
        }
    }
};

VESK_TEST_MAIN(TestRangeGraph)
#include "test_range_graph.moc"
