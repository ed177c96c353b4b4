// The render plan: where a long project is cut into segments, that no argument grows
// with the project, and, rendered for real, a project of a few hundred cuts coming out
// whole: every frame, its sound as long, 4:2:0.

#include "media/graph/render_command.h"
#include "media/graph/render_plan.h"
#include "media/graph/timeline_length.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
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

// A reel of `cuts` short cuts on V1 (2 to 6 frames each, now and then a fade or a gap)
// from `sources`, with a picture-in-picture clip on V2 every forty cuts, one of them a
// Ken Burns zoom. Seeded.
void reel(Project& p, const std::vector<QString>& sources, double source_seconds, int cuts,
          unsigned seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    p.canvas_w = 160;
    p.canvas_h = 90;
    p.canvas_fps = 30;
    p.tracks = {track(TrackKindVideo), track(TrackKindVideo), track(TrackKindAudio)};
    const double frame = 1.0 / 30.0;
    double at = 0.0;
    for (int k = 0; k < cuts; ++k) {
        ProjectClip c;
        c.source = to_path(sources[static_cast<std::size_t>(pick(static_cast<int>(sources.size())))]);
        const double length = (2 + pick(5)) * frame;
        c.t_in = std::round((source_seconds - 0.5) * pick(1000) / 1000.0 * 1000.0) / 1000.0;
        c.t_out = c.t_in + length;
        if (k > 0 && pick(12) == 0) {
            // A fade over the last frames of the cut before.
            c.transition_in = TransitionFade;
            c.transition_dur = std::min(2 * frame, length);
            at -= c.transition_dur;
        } else if (k > 0 && pick(15) == 0) {
            at += 3 * frame;
        }
        c.timeline_start = at;
        at += length;
        p.clips.push_back(c);
        if (k % 40 == 20) {
            ProjectClip pip = c;
            pip.track_idx = 1;
            pip.transition_in = 0;
            pip.t_out = pip.t_in + 12 * frame;
            pip.transform.scale_x = pip.transform.scale_y = 0.4;
            pip.effects.ken_burns = k == 60;
            p.clips.push_back(pip);
        }
    }
}

// The frames of the timeline at the canvas rate.
long long timeline_frames(const Project& p)
{
    return std::llround(timeline_length(p) * p.canvas_fps);
}

// Writes the plan's files into `folder` and runs its steps in order: the first
// failure's error output, or an empty text.
QString run_plan(const RenderPlan& plan, const QString& folder)
{
    for (const RenderFile& f : plan.files) {
        QFile file(QDir(folder).filePath(f.name));
        if (!file.open(QIODevice::WriteOnly) || file.write(f.text.toUtf8()) < 0)
            return QStringLiteral("cannot write ") + f.name;
    }
    for (const RenderStep& step : plan.steps) {
        const ToolRun r = run_tool(plan.program, step.arguments, 600000);
        if (r.exit_code != 0)
            return QString::fromUtf8(r.err.right(2000));
    }
    return QString();
}

int inputs_of(const QStringList& args)
{
    return static_cast<int>(std::count(args.begin(), args.end(), QStringLiteral("-i")));
}

} // namespace

class TestRenderPlan : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<QString> sources;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Shapes real recordings have: a phone's odd rate and late sound, a 4:4:4 capture.
        MarkerSource a;
        a.width = 200;
        a.height = 112;
        a.fps = 29.97;
        a.audio_delay = 0.04;
        a.seconds = 5.0;
        MarkerSource b;
        b.width = 176;
        b.height = 99;
        b.fps = 60.0;
        b.odd_chroma = true;
        b.sample_rate = 44100;
        b.channels = 1;
        b.seconds = 5.0;
        for (const auto& [name, shape] : {std::pair{"a.mp4", a}, std::pair{"b.mp4", b}}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QVERIFY(make_marker_source(path, shape));
            sources.push_back(path);
        }
    }

    void segments_bound_the_inputs_and_keep_fades_and_zooms_whole_data()
    {
        QTest::addColumn<int>("cuts");
        QTest::addColumn<int>("max_inputs");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("60 cuts, 16 inputs") << 60 << 16 << 1u;
        QTest::newRow("200 cuts, 16 inputs") << 200 << 16 << 2u;
        QTest::newRow("200 cuts, 8 inputs") << 200 << 8 << 4u;
    }
    void segments_bound_the_inputs_and_keep_fades_and_zooms_whole()
    {
        QFETCH(int, cuts);
        QFETCH(int, max_inputs);
        QFETCH(unsigned, seed);
        Project p;
        reel(p, sources, 5.0, cuts, seed);
        const std::vector<long long> bounds = segment_bounds(p, max_inputs);
        QVERIFY(bounds.size() > 2);
        QCOMPARE(bounds.front(), 0LL);
        QCOMPARE(bounds.back(), timeline_frames(p));
        QVERIFY(std::is_sorted(bounds.begin(), bounds.end()));
        QVERIFY(std::adjacent_find(bounds.begin(), bounds.end()) == bounds.end());
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const RenderGraph g =
                build_range_graph(p, bounds[k] / 30.0, bounds[k + 1] / 30.0, {});
            QVERIFY2(inputs_of(g.input_args) <= max_inputs,
                     qPrintable(QStringLiteral("segment %1 opens %2 inputs")
                                    .arg(k)
                                    .arg(inputs_of(g.input_args))));
        }
        // No segment starts inside a fade nor after the first frame of a Ken Burns zoom.
        for (const ProjectClip& c : p.clips) {
            const long long first = std::llround(c.timeline_start * 30.0);
            const long long length = std::llround((c.t_out - c.t_in) * 30.0);
            long long blocked_to = first;
            if (c.transition_in)
                blocked_to = std::max(blocked_to, first + std::llround(c.transition_dur * 30.0));
            if (c.effects.ken_burns)
                blocked_to = std::max(blocked_to, first + length);
            for (const long long b : bounds)
                QVERIFY2(b <= first || b >= blocked_to,
                         qPrintable(QStringLiteral("a segment starts at frame %1, inside %2..%3")
                                        .arg(b)
                                        .arg(first)
                                        .arg(blocked_to)));
        }
    }

    void no_argument_grows_with_the_project()
    {
        // 1,000 cuts: the graph alone would be about a megabyte of one argument.
        Project p;
        reel(p, sources, 5.0, 1000, 5u);
        const RenderPlan plan = build_render_plan(QStringLiteral("ffmpeg"), p, to_path("/job"),
                                                  to_path("/out/render.mp4"));
        QVERIFY(plan.steps.size() > 2);
        for (const RenderStep& step : plan.steps) {
            // Windows' limit for a whole command line is 32,767 characters.
            QVERIFY(step.arguments.join(QLatin1Char(' ')).size() < 8000);
            QVERIFY(!step.arguments.contains(QStringLiteral("-filter_complex")));
        }
        QCOMPARE(plan.steps.back().arguments.last(), QStringLiteral("/out/render.mp4"));
        // Each graph is a file of the job, read from the job's folder, and each input of a
        // segment is decoded by a few threads, not by as many as the machine has cores.
        for (std::size_t k = 0; k + 1 < plan.steps.size(); ++k) {
            const QStringList& args = plan.steps[k].arguments;
            const int at = static_cast<int>(args.indexOf(QStringLiteral("-filter_complex_script")));
            QVERIFY(at > 0);
            QVERIFY(args.at(at + 1).startsWith(QStringLiteral("/job/")));
            for (int i = 0; i < at; ++i) {
                if (args.at(i) == QLatin1String("-i"))
                    QCOMPARE(args.mid(i - 2, 2),
                             (QStringList{"-threads", QString::number(kSegmentDecoderThreads)}));
            }
        }
    }

    void a_short_project_is_one_run_with_its_graph_in_a_file()
    {
        Project p;
        reel(p, sources, 5.0, 8, 6u);
        const RenderPlan plan = build_render_plan(QStringLiteral("ffmpeg"), p, to_path("/job"),
                                                  to_path("/out/render.mp4"));
        QCOMPARE(plan.steps.size(), std::size_t(1));
        QCOMPARE(plan.files.size(), std::size_t(1));
        const RenderGraph g = build_project_graph(p, {});
        QCOMPARE(plan.files.front().text, g.filter_complex);
        // The render command, word for word, but for where the graph comes from.
        QStringList expected = render_command_for(QStringLiteral("ffmpeg"), p,
                                                  to_path("/out/render.mp4"))
                                   .mid(1);
        const int at = static_cast<int>(expected.indexOf(QStringLiteral("-filter_complex")));
        expected[at] = QStringLiteral("-filter_complex_script");
        expected[at + 1] = QStringLiteral("/job/") + plan.files.front().name;
        QCOMPARE(plan.steps.front().arguments, expected);
    }

    void a_reel_of_hundreds_of_cuts_renders_every_frame()
    {
        Project p;
        reel(p, sources, 5.0, 240, 7u);
        const QString job = dir.filePath(QStringLiteral("job"));
        QVERIFY(QDir().mkpath(job));
        const QString output = dir.filePath(QStringLiteral("reel.mp4"));
        const RenderPlan plan = build_render_plan(QStringLiteral("ffmpeg"), p, to_path(job),
                                                  to_path(output));
        QVERIFY(plan.steps.size() > 10);
        const QString error = run_plan(plan, job);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const long long frames = timeline_frames(p);
        QCOMPARE(static_cast<long long>(count_frames(output)), frames);
        const double seconds = static_cast<double>(frames) / 30.0;
        QVERIFY2(std::abs(audio_duration(output) - seconds) < 0.025,
                 qPrintable(QStringLiteral("sound %1 s for %2 s")
                                .arg(audio_duration(output))
                                .arg(seconds)));
        QCOMPARE(probe_video_format(output), QStringLiteral("High/yuv420p"));
    }
};

QTEST_GUILESS_MAIN(TestRenderPlan)
#include "test_render_plan.moc"
