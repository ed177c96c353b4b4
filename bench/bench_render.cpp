// Render benchmark: a project render against the plain ffmpeg command that produces
// the same output with the same encoder settings, the cost of the colour and opacity
// filters, and the time to build the graph of a large project.
//
// Usage: bench_render [seconds]   (length of the rendered clip, default 60)
//        bench_render --graph-only (only the graph build time)
// Prints figures only; nothing passes or fails.

#include "media/tools/ffmpeg_locator.h"
#include "media/graph/render_command.h"
#include "media/graph/render_graph.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vesk::editor;
using vesk::platform::fixed;

namespace {

// Wall time of one run in seconds; -1 when it failed.
double run_timed(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(30 * 60 * 1000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program),
                     p.readAll().right(1500).constData());
        return -1;
    }
    return seconds;
}

// Best of `runs`: the figure least disturbed by other work on the machine.
double best_of(int runs, const QString& program, const QStringList& args)
{
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double t = run_timed(program, args);
        if (t < 0)
            return -1;
        best = best < 0 ? t : std::min(best, t);
    }
    return best;
}

Project& one_clip_project(Project& p, const QString& source, double seconds)
{
    Track v;
    Track a;
    a.kind = TrackKindAudio;
    p.tracks = {v, a};
    ProjectClip c;
    c.source = to_path(source);
    c.t_out = seconds;
    p.clips = {c};
    return p;
}

// The plain command: the same input range, encoder settings and output options.
QStringList plain_command(const QString& source, double seconds, const QString& output,
                          const QString& video_filters = QString())
{
    QStringList args{
        "-y", "-progress", "pipe:1", "-nostats", "-ss",  "0.000", "-to", fixed(seconds, 3),
        "-i", source,      "-map",   "0:v:0",    "-map", "0:a:0"};
    if (!video_filters.isEmpty())
        args << "-vf" << video_filters;
    args << "-c:v"
         << "libx264"
         << "-crf"
         << "18"
         << "-preset"
         << "veryfast"
         << "-c:a"
         << "aac"
         << "-movflags"
         << "+faststart"
         << "-s"
         << "1920x1080"
         << "-r"
         << "30.000" << output;
    return args;
}

// The project's graph decoded and filtered only (no encoding), to weigh the filters.
QStringList filter_only(const Project& p)
{
    const QStringList full = build_render_command(p, to_path("/dev/null"));
    QStringList args = full.mid(1, full.indexOf("-c:v") - 1);
    args << "-f"
         << "null"
         << "-";
    return args;
}

ProjectClip busy_clip(int i)
{
    ProjectClip c;
    c.source = to_path(QStringLiteral("/clips/source %1.mp4").arg(i % 37));
    c.t_in = (i % 5) * 0.5;
    c.t_out = c.t_in + 2.0 + (i % 3);
    c.track_idx = i % 3 == 2 ? 2 : 0;
    c.timeline_start = i * 1.5;
    c.transition_in = i % 4 == 1 ? TransitionFade : TransitionNone;
    c.effects.brightness = (i % 7) * 0.01;
    c.effects.saturation = 1.0 + (i % 3) * 0.1;
    c.effects.temperature = (i % 11) * 3.0;
    if (i % 10 == 0)
        c.effects.brightness_keyframes = {{0.5, 0.1}, {1.5, -0.1}};
    c.transform.opacity = i % 6 == 0 ? 0.8 : 1.0;
    c.transform.scale_x = c.transform.scale_y = c.track_idx == 2 ? 0.4 : 1.0;
    c.transform.pos_x = c.track_idx == 2 ? 500 : 0;
    return c;
}

// 3. Graph build time, 500 clips on two video tracks with effects and fades.
void graph_build_figures()
{
    Project big;
    Track v1, a1, v2;
    a1.kind = TrackKindAudio;
    big.tracks = {v1, a1, v2};
    for (int i = 0; i < 500; ++i)
        big.clips.push_back(busy_clip(i));
    const int builds = 50;
    QElapsedTimer timer;
    timer.start();
    qsizetype length = 0;
    for (int i = 0; i < builds; ++i)
        length += build_project_graph(big).filter_complex.size();
    const double per_build_ms = timer.nsecsElapsed() / 1e6 / builds;
    std::printf("\n3. Graph build, 500 clips (2 video tracks, effects, fades), %d builds\n",
                builds);
    std::printf("   per build                %8.3f ms  (%.1f%% of a 30 fps frame)\n", per_build_ms,
                per_build_ms / (1000.0 / 30.0) * 100.0);
    std::printf("   graph text               %8lld characters\n",
                static_cast<long long>(length / builds));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QString(argv[1]) == QLatin1String("--graph-only")) {
        graph_build_figures();
        return 0;
    }
    const double seconds = argc > 1 ? std::max(2.0, QString(argv[1]).toDouble()) : 60.0;
    const QString ffmpeg = vesk::media::find_ffmpeg();
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath("source 1080p30.mp4");
    std::printf("Making a %.0f s 1080p30 source...\n", seconds);
    std::fflush(stdout);
    if (run_timed(ffmpeg, {"-y",
                           "-v",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc2=size=1920x1080:rate=30:duration=" + fixed(seconds, 3),
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=frequency=440:sample_rate=48000:duration=" + fixed(seconds, 3),
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-g",
                           "60",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           source}) < 0)
        return 1;

    const QString out_plain = dir.filePath("plain.mp4");
    const QString out_project = dir.filePath("project.mp4");
    const QString out_effects = dir.filePath("effects.mp4");
    const int runs = 2;

    // 1. One clip, neutral: the project's render against the plain command.
    Project plain_project;
    one_clip_project(plain_project, source, seconds);
    const QStringList project_cmd = build_render_command(plain_project, to_path(out_project));
    const QStringList plain_args = plain_command(source, seconds, out_plain);
    double plain_s = -1, project_s = -1;
    for (int i = 0; i < runs; ++i) {
        const double a = run_timed(ffmpeg, plain_args);
        const double b = run_timed(project_cmd.first(), project_cmd.mid(1));
        if (a < 0 || b < 0)
            return 1;
        plain_s = plain_s < 0 ? a : std::min(plain_s, a);
        project_s = project_s < 0 ? b : std::min(project_s, b);
    }
    std::printf(
        "\n1. One-clip project, %.0f s 1080p30, libx264 crf 18 veryfast + aac (best of %d)\n",
        seconds, runs);
    std::printf("   plain ffmpeg command     %8.2f s\n", plain_s);
    std::printf("   project render           %8.2f s\n", project_s);
    std::printf("   ratio project / plain    %8.3f   (goal <= 1.10)\n", project_s / plain_s);
    std::fflush(stdout);

    // 2. Brightness, saturation, temperature and opacity set.
    Project effects_project;
    one_clip_project(effects_project, source, seconds);
    ProjectClip& fx = effects_project.clips.front();
    fx.effects.brightness = 0.1;
    fx.effects.saturation = 1.3;
    fx.effects.temperature = 40;
    fx.transform.opacity = 0.8;
    const QStringList effects_cmd = build_render_command(effects_project, to_path(out_effects));
    const double effects_s = best_of(runs, effects_cmd.first(), effects_cmd.mid(1));
    // The plain command with the same colour filters (the opacity has nothing to show
    // through in a plain command, so only the colour filters are comparable).
    const double plain_fx_s =
        best_of(runs, ffmpeg,
                plain_command(source, seconds, out_plain,
                              "eq=brightness=0.100:contrast=1.000:saturation=1.300,"
                              "colorbalance=rh=0.200:bh=-0.200"));
    std::printf("\n2. Brightness 0.1, saturation 1.3, temperature 40, opacity 0.8\n");
    std::printf("   project render           %8.2f s\n", effects_s);
    std::printf("   ratio to plain command   %8.3f   (plain, no filters)\n", effects_s / plain_s);
    std::printf("   plain cmd, eq+colorbal.  %8.2f s\n", plain_fx_s);
    std::printf("   ratio to that command    %8.3f\n", effects_s / plain_fx_s);
    std::fflush(stdout);

    // Each effect alone, decoded and filtered without encoding.
    struct Single
    {
        const char* name;
        void (*set)(ProjectClip&);
    };
    const Single singles[] = {
        {"none (decode, rate, placement)", [](ProjectClip&) {}},
        {"brightness + saturation (eq)",
         [](ProjectClip& c) {
             c.effects.brightness = 0.1;
             c.effects.saturation = 1.3;
         }},
        {"temperature (colorbalance)", [](ProjectClip& c) { c.effects.temperature = 40; }},
        {"opacity (rgba, mixer, overlay)", [](ProjectClip& c) { c.transform.opacity = 0.8; }},
    };
    std::printf("   filter cost alone, decode + filter, no encoding (best of %d):\n", runs);
    double base_s = -1, worst_s = -1;
    const char* worst = "";
    for (const Single& single : singles) {
        Project p;
        one_clip_project(p, source, seconds);
        single.set(p.clips.front());
        const double t = best_of(runs, ffmpeg, filter_only(p));
        if (t < 0)
            return 1;
        if (base_s < 0) {
            base_s = t;
            std::printf("     %-32s %7.2f s\n", single.name, t);
            continue;
        }
        std::printf("     %-32s %7.2f s  (+%.2f s, %.0f fps)\n", single.name, t, t - base_s,
                    seconds * 30.0 / t);
        if (t - base_s > worst_s) {
            worst_s = t - base_s;
            worst = single.name;
        }
    }
    std::printf("   costliest filter: %s (+%.2f s per %.0f s)\n", worst, worst_s, seconds);

    graph_build_figures();
    return 0;
}
