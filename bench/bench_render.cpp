// Render benchmark: project renders against the plain ffmpeg commands that produce the
// same pictures with the same encoder settings, each output compared with the plain
// one (identical frames, else PSNR); the time and the exactness of the scaler flags; the
// cost of single filters; and the time to build the graph of a large project.
//
// Then the time and peak memory of the segmented render against one run, for 10, 100
// and 1,000 one-second cuts (the 1,000 on a 320x180 canvas from a 320x180 source, to
// keep it short) and the 30-clip project.
//
// Usage: bench_render [seconds] [--keep folder] [--commands] [--plans-only]
//          seconds: length of the one-clip rows, default 20; the 30-clip project is
//          always 3 minutes. --keep leaves the sources and outputs in `folder` (and
//          reuses sources found there); --commands prints each row's two command lines;
//          --plans-only runs only the segmented-against-one-run figures.
//        bench_render --graph-only   (only the graph build time)
// Prints figures only; nothing passes or fails.

#include "bench/render_plan_figures.h"
#include "media/graph/color_filters.h"
#include "media/graph/render_command.h"
#include "media/graph/render_graph.h"
#include "media/graph/text_filter.h"
#include "media/tools/audio_stream_probe.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/source_picture_probe.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vesk::editor;
using vesk::platform::fixed;

namespace {

const int kRuns = 2;

QString g_ffmpeg;

// Wall time of one run in seconds; -1 when it failed.
double run_timed(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60 * 60 * 1000))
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

QByteArray ffmpeg_output(const QStringList& args)
{
    QProcess p;
    p.start(g_ffmpeg, args);
    p.waitForFinished(60 * 60 * 1000);
    return p.readAllStandardOutput() + p.readAllStandardError();
}

bool make_source(const QString& path, const QString& video, double seconds)
{
    if (QFile::exists(path))
        return true;
    return run_timed(g_ffmpeg,
                     {"-y",
                      "-v",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      video + ":rate=30:duration=" + fixed(seconds, 3),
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
                      path}) >= 0;
}

// The render command as the editor's render makes it: sources probed first.
QStringList render_command(const Project& p, const QString& output)
{
    return build_render_command(p, to_path(output), vesk::media::sources_without_audio(p),
                                vesk::media::probe_source_pictures(p));
}

Project& one_clip_project(Project& p, const QString& source, double seconds, int w = 1920,
                          int h = 1080)
{
    Track v;
    Track a;
    a.kind = TrackKindAudio;
    p.tracks = {v, a};
    p.canvas_w = w;
    p.canvas_h = h;
    ProjectClip c;
    c.source = to_path(source);
    c.t_out = seconds;
    p.clips = {c};
    return p;
}

// The plain command for one clip: the same input range, filters given by hand, and the
// render command's own encoder settings and output options (`render`, from "-c:v" on).
QStringList plain_command(const QString& source, double seconds, const QStringList& render,
                          const QString& video_filters = QString())
{
    QStringList args{
        "-y", "-progress", "pipe:1", "-nostats", "-ss",  "0.000", "-to", fixed(seconds, 3),
        "-i", source,      "-map",   "0:v:0",    "-map", "0:a:0"};
    if (!video_filters.isEmpty())
        args << "-vf" << video_filters;
    return args << render.mid(render.indexOf(QLatin1String("-c:v")));
}

// How alike two renders' pictures are: "frames identical" when every decoded frame
// hashes alike, else the average PSNR over all frames.
QString compare_outputs(const QString& a, const QString& b)
{
    const auto hashes = [](const QString& file) {
        QStringList out;
        for (const QByteArray& line :
             ffmpeg_output({"-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"})
                 .split('\n'))
            if (!line.startsWith('#') && !line.trimmed().isEmpty())
                out << QString::fromLatin1(line.split(',').last().trimmed());
        return out;
    };
    const QStringList ha = hashes(a), hb = hashes(b);
    int same = 0;
    for (int i = 0; i < std::min(ha.size(), hb.size()); ++i)
        same += ha[i] == hb[i];
    if (same == ha.size() && ha.size() == hb.size() && same > 0)
        return QStringLiteral("all %1 frames identical").arg(same);
    const QByteArray log = ffmpeg_output(
        {"-v", "info", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("average:([0-9.inf]+)")).match(QString::fromLatin1(log));
    return QStringLiteral("%1 of %2/%3 frames identical, PSNR %4 dB")
        .arg(same)
        .arg(ha.size())
        .arg(hb.size())
        .arg(m.hasMatch() ? m.captured(1) : QStringLiteral("?"));
}

struct Row
{
    QString name;
    QStringList project; // ffmpeg arguments of the project's render
    QStringList plain;   // ffmpeg arguments of the plain command
    QString project_out;
    QString plain_out;
    QString note; // what the extra time buys, when there is some
    double project_s = -1;
    double plain_s = -1;
};

// Every row's two commands, interleaved run by run so both meet the same load.
bool run_rows(std::vector<Row>& rows)
{
    for (int run = 0; run < kRuns; ++run) {
        for (Row& row : rows) {
            std::printf("   run %d: %s...\n", run + 1, qPrintable(row.name));
            std::fflush(stdout);
            const double a = run_timed(g_ffmpeg, row.plain);
            const double b = run_timed(g_ffmpeg, row.project);
            if (a < 0 || b < 0)
                return false;
            row.plain_s = row.plain_s < 0 ? a : std::min(row.plain_s, a);
            row.project_s = row.project_s < 0 ? b : std::min(row.project_s, b);
        }
    }
    return true;
}

void print_rows(const std::vector<Row>& rows)
{
    std::printf("\n   %-44s %9s %9s %7s\n", "row", "plain", "project", "ratio");
    for (const Row& row : rows) {
        const double ratio = row.project_s / row.plain_s;
        std::printf("   %-44s %8.2fs %8.2fs %7.3f%s\n", qPrintable(row.name), row.plain_s,
                    row.project_s, ratio, ratio > 1.25 ? "  (above 1.25)" : "");
        std::printf("     output against plain: %s\n",
                    qPrintable(compare_outputs(row.project_out, row.plain_out)));
        if (!row.note.isEmpty())
            std::printf("     %s\n", qPrintable(row.note));
    }
    std::fflush(stdout);
}

// --- the 30-clip project --------------------------------------------------------------

// One clip of the realistic project, and how the plain graph draws it.
struct Placed
{
    int source;
    double t_in, t_out, start;
    int track; // 0 V1, 2 V2
    bool fade = false;
    double scale = 1.0;
    int x = 0, y = 0;
    bool keyed = false;
};

const double kFade = 0.5;
const double kFps = 30.0;

// 3 minutes on V1 of 25 clips from three 1080p sources and one 720p source (shown at
// 1.5 to fill the canvas), 8 of them faded in; 5 pictures-in-picture on V2 from the
// 720p source, one with a keyed scale; a text with a box over all.
std::vector<Placed> realistic_layout()
{
    std::vector<Placed> out;
    double at = 0.0;
    for (int i = 0; i < 25; ++i) {
        Placed c;
        c.source = i % 4;
        c.scale = c.source == 3 ? 1.5 : 1.0;
        c.t_in = 2.0 + (i * 7) % 40;
        // Whole frames, so the plain command's input range cuts where the graph does.
        const double length = 7.2 + (i % 3 == 1 ? kFade : 0.0);
        c.t_out = c.t_in + length;
        c.fade = i % 3 == 1;
        c.start = c.fade ? at - kFade : at;
        c.track = 0;
        out.push_back(c);
        at = c.start + length;
    }
    for (int k = 0; k < 5; ++k) {
        Placed c;
        c.source = 3;
        c.t_in = 5.0 * k;
        c.t_out = c.t_in + 8.0;
        c.start = 10.0 + 34.0 * k;
        c.track = 2;
        c.scale = 0.4;
        c.x = k % 2 ? 560 : -560;
        c.y = -300;
        c.keyed = k == 2;
        out.push_back(c);
    }
    return out;
}

ProjectClip text_clip()
{
    ProjectClip t;
    t.kind = ClipKindText;
    t.t_out = 20.0;
    t.timeline_start = 30.0;
    t.text_overlay.text = "Round 2: the comeback";
    t.text_overlay.font_family = "DejaVu Sans";
    t.text_overlay.font_size = 64;
    t.text_overlay.box_color = "#000000";
    t.text_overlay.box_alpha = 160;
    t.transform.pos_y = 380;
    return t;
}

void realistic_project(Project& p, const QStringList& sources)
{
    Track v1, a1, v2;
    a1.kind = TrackKindAudio;
    p.tracks = {v1, a1, v2};
    p.canvas_w = 1920;
    p.canvas_h = 1080;
    p.canvas_fps = kFps;
    for (const Placed& c : realistic_layout()) {
        ProjectClip clip;
        clip.source = to_path(sources[c.source]);
        clip.t_in = c.t_in;
        clip.t_out = c.t_out;
        clip.timeline_start = c.start;
        clip.track_idx = c.track;
        clip.transition_in = c.fade ? TransitionFade : TransitionNone;
        clip.transition_dur = kFade;
        clip.transform.scale_x = clip.transform.scale_y = c.scale;
        clip.transform.pos_x = c.x;
        clip.transform.pos_y = c.y;
        if (c.keyed) {
            clip.transform.scale_x_keyframes = {{0.0, 0.4}, {4.0, 0.5}};
            clip.transform.scale_y_keyframes = {{0.0, 0.4}, {4.0, 0.5}};
        }
        p.clips.push_back(clip);
    }
    p.clips.push_back(text_clip());
}

// The plain command that draws the same pictures: each clip cut by its input range,
// the V1 clips joined by cuts and fades, the pictures-in-picture scaled and laid over
// at their places and times, the text drawn, and the sound joined and mixed alike.
QStringList realistic_plain(const QStringList& sources, const QStringList& render)
{
    const std::vector<Placed> layout = realistic_layout();
    QStringList args{"-y", "-progress", "pipe:1", "-nostats"};
    QStringList graph;
    QString video, audio, mix;
    int n = 0;
    for (const Placed& c : layout) {
        args << "-ss" << fixed(c.t_in, 3) << "-to" << fixed(c.t_out, 3) << "-i"
             << sources[c.source];
        const QString v = QStringLiteral("[%1:v:0]").arg(n), a = QStringLiteral("[%1:a:0]").arg(n);
        if (c.track == 0) {
            graph << v + (c.scale != 1.0 ? QStringLiteral("scale=1920:1080,") : QString()) +
                         QStringLiteral("setpts=PTS-STARTPTS,settb=AVTB[v%1]").arg(n);
            graph << a + QStringLiteral("asetpts=PTS-STARTPTS[a%1]").arg(n);
            if (video.isEmpty()) {
                video = QStringLiteral("[v%1]").arg(n);
                audio = QStringLiteral("[a%1]").arg(n);
            } else if (c.fade) {
                const double offset =
                    (std::llround(c.start * kFps) - 0.5) / kFps; // as the graph places it
                graph << video +
                             QStringLiteral("[v%1]xfade=transition=fade:duration=%2:offset=%3[j%1]")
                                 .arg(n)
                                 .arg(fixed(kFade, 3), fixed(offset, 3));
                graph
                    << audio +
                           QStringLiteral("[a%1]acrossfade=d=%2[k%1]").arg(n).arg(fixed(kFade, 3));
                video = QStringLiteral("[j%1]").arg(n);
                audio = QStringLiteral("[k%1]").arg(n);
            } else {
                graph << video + QStringLiteral("[v%1]concat=n=2:v=1:a=0[j%1]").arg(n);
                graph << audio + QStringLiteral("[a%1]concat=n=2:v=0:a=1[k%1]").arg(n);
                video = QStringLiteral("[j%1]").arg(n);
                audio = QStringLiteral("[k%1]").arg(n);
            }
        } else {
            const QString size =
                c.keyed ? QStringLiteral("scale=w='2*ceil(iw*if(lt(t,4),0.4,0.5)/2)':"
                                         "h='2*ceil(ih*if(lt(t,4),0.4,0.5)/2)':eval=frame")
                        : QStringLiteral("scale=w='2*ceil(iw*0.4/2)':h='2*ceil(ih*0.4/2)'");
            graph << v + size +
                         QStringLiteral(",setpts=PTS-STARTPTS+%1/TB[p%2]")
                             .arg(fixed(c.start, 3))
                             .arg(n);
            graph << QStringLiteral("%1[p%2]overlay=x='(W-w)/2+(%3)':y='(H-h)/2+(%4)':"
                                    "eof_action=pass%5[o%2]")
                         .arg(video)
                         .arg(n)
                         .arg(c.x)
                         .arg(c.y)
                         .arg(c.keyed ? QStringLiteral(":eval=frame") : QString());
            video = QStringLiteral("[o%1]").arg(n);
            graph << a + QStringLiteral("adelay=delays=%1S:all=1[d%2]")
                             .arg(std::llround(c.start * 48000))
                             .arg(n);
            mix += QStringLiteral("[d%1]").arg(n);
        }
        ++n;
    }
    graph << video + drawtext_filter(text_clip()) + QStringLiteral("[vo]");
    graph << audio + mix + QStringLiteral("amix=inputs=6:duration=first:normalize=0[ao]");
    args << "-filter_complex" << graph.join(QLatin1Char(';')) << "-map"
         << "[vo]"
         << "-map"
         << "[ao]";
    return args << render.mid(render.indexOf(QLatin1String("-c:v")));
}

// --- scaler flags -----------------------------------------------------------------------

// For each kind of conversion, the time of each flag set on 60 frames of a source and the largest
// difference of any output value to the most exact set.
void scaler_flag_figures(const QString& source_720, const QString& source_1080,
                         const QString& source_sd, const QString& dir)
{
    struct Kind
    {
        const char* name;
        const QString* source;
        QString filters; // %1: the flags
    };
    const Kind kinds[] = {
        {"720p size only, to 1080p", &source_720, QStringLiteral("scale=1920:1080:flags=%1")},
        {"SD matrix to BT.709 (swscale)", &source_sd,
         QStringLiteral("scale=in_color_matrix=bt601:in_range=tv:out_color_matrix=bt709:"
                        "out_range=tv:flags=%1")},
        {"RGB round trip (colour balance)", &source_1080,
         QStringLiteral("scale=in_color_matrix=bt709:in_range=tv:flags=%1,format=gbrp,"
                        "scale=out_color_matrix=bt709:out_range=tv:flags=%1,format=yuv420p")},
    };
    const char* const flag_sets[] = {"accurate_rnd+full_chroma_int", "bicubic+accurate_rnd",
                                     "bicubic"};
    std::printf("\n2. Scaler flags, 60 frames each, one filter thread (best of %d)\n", kRuns);
    for (const Kind& kind : kinds) {
        std::printf("   %s\n", kind.name);
        QByteArray reference;
        for (const char* flags : flag_sets) {
            const QString vf = kind.filters.arg(QLatin1String(flags));
            const QString raw = dir + QStringLiteral("/flags.yuv");
            const double t = best_of(kRuns, g_ffmpeg,
                                     {"-y", "-v", "error", "-i", *kind.source, "-frames:v", "60",
                                      "-filter_threads", "1", "-vf", vf + ",format=yuv420p", "-f",
                                      "rawvideo", raw});
            QFile f(raw);
            QByteArray data;
            if (f.open(QIODevice::ReadOnly))
                data = f.read(8 << 20); // the first frames are enough to compare
            if (reference.isEmpty())
                reference = data;
            int worst = 0;
            for (int i = 0; i < std::min(data.size(), reference.size()); ++i)
                worst = std::max(worst, std::abs(static_cast<unsigned char>(data[i]) -
                                                 static_cast<unsigned char>(reference[i])));
            std::printf("     %-30s %7.2f s  largest difference %d\n", flags, t, worst);
        }
        std::fflush(stdout);
    }
    // The same matrix change as the graph makes it for a probed SD source.
    const double t = best_of(
        kRuns, g_ffmpeg,
        {"-y", "-v", "error", "-i", source_sd, "-frames:v", "60", "-filter_threads", "1", "-vf",
         "colorspace=iall=bt709:ispace=smpte170m:irange=tv:all=bt709:range=tv:format=yuv420p:"
         "fast=1",
         "-f", "null", "-"});
    std::printf("   SD matrix to BT.709 (colorspace)   %7.2f s\n", t);
}

// --- single filters and graph build -----------------------------------------------------

// The project's graph decoded and filtered only (no encoding), to weigh the filters.
QStringList filter_only(const Project& p)
{
    const QStringList full = render_command(p, QStringLiteral("/dev/null"));
    QStringList args = full.mid(1, full.indexOf("-c:v") - 1);
    args << "-f"
         << "null"
         << "-";
    return args;
}

void single_filter_figures(const QString& source, double seconds)
{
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
    std::printf("\n3. Filter cost alone, decode + filter, no encoding (best of %d):\n", kRuns);
    double base_s = -1;
    for (const Single& single : singles) {
        Project p;
        one_clip_project(p, source, seconds);
        single.set(p.clips.front());
        const double t = best_of(kRuns, g_ffmpeg, filter_only(p));
        if (t < 0)
            return;
        if (base_s < 0) {
            base_s = t;
            std::printf("     %-32s %7.2f s\n", single.name, t);
            continue;
        }
        std::printf("     %-32s %7.2f s  (+%.2f s, %.0f fps)\n", single.name, t, t - base_s,
                    seconds * 30.0 / t);
    }
    std::fflush(stdout);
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

// Graph build time, 500 clips on two video tracks with effects and fades.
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
    std::printf("\n4. Graph build, 500 clips (2 video tracks, effects, fades), %d builds\n",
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
    const QStringList args = app.arguments();
    if (args.contains(QLatin1String("--graph-only"))) {
        graph_build_figures();
        return 0;
    }
    const int keep_at = args.indexOf(QLatin1String("--keep"));
    bool given = false;
    const double asked = args.value(1).toDouble(&given);
    const double seconds = given ? std::max(2.0, asked) : 20.0;
    g_ffmpeg = vesk::media::find_ffmpeg();
    if (g_ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString dir =
        keep_at > 0 && keep_at + 1 < args.size() ? args.at(keep_at + 1) : tmp.path();
    QDir().mkpath(dir);
    const auto file = [&dir](const QString& name) { return dir + QLatin1Char('/') + name; };

    std::printf("Making the sources (%.0f s clips, four 60 s sources for the project)...\n",
                seconds);
    std::fflush(stdout);
    const QString length = QString::number(seconds) + QStringLiteral(" s");
    const QString hd = file("source 1080p30 " + length + ".mp4");
    const QString hd720 = file("source 720p30 " + length + ".mp4");
    const QString sd = file("source 720x480 untagged " + length + ".mp4");
    const QStringList project_sources{file("game a 1080p.mp4"), file("game b 1080p.mp4"),
                                      file("game c 1080p.mp4"), file("camera 720p.mp4")};
    if (!make_source(hd, "testsrc2=size=1920x1080", seconds) ||
        !make_source(hd720, "testsrc2=size=1280x720", seconds) ||
        !make_source(sd, "testsrc2=size=720x480", seconds) ||
        !make_source(project_sources[0], "testsrc2=size=1920x1080", 60) ||
        !make_source(project_sources[1], "gradients=size=1920x1080:speed=0.02", 60) ||
        !make_source(project_sources[2], "testsrc=size=1920x1080", 60) ||
        !make_source(project_sources[3], "testsrc2=size=1280x720", 60))
        return 1;

    const QString small = file("source 320x180 60 s.mp4");
    if (!make_source(small, "testsrc2=size=320x180", 60))
        return 1;
    const auto cuts = [](const QStringList& sources, int n, int w, int h) {
        return [=](Project& p) { vesk::bench::one_second_cuts(p, sources, n, w, h); };
    };
    const QStringList hd_sources = project_sources.mid(0, 3);
    const std::vector<vesk::bench::PlanCase> plan_cases{
        {QStringLiteral("10 one-second cuts, 1080p"), cuts(hd_sources, 10, 1920, 1080)},
        {QStringLiteral("100 one-second cuts, 1080p"), cuts(hd_sources, 100, 1920, 1080)},
        {QStringLiteral("1,000 one-second cuts, 320x180"), cuts({small}, 1000, 320, 180), false},
        {QStringLiteral("30-clip project, 3 min, 1080p"),
         [&project_sources](Project& p) { realistic_project(p, project_sources); }}};
    if (args.contains(QLatin1String("--plans-only"))) {
        vesk::bench::render_plan_figures(g_ffmpeg, plan_cases, dir);
        return 0;
    }

    std::vector<Row> rows;
    // `plain` makes the plain command from the render command, whose encoder settings
    // and output options it takes.
    const auto add_row = [&](const QString& name, const Project& p,
                             const std::function<QStringList(const QStringList&)>& plain,
                             const QString& tag, const QString& note = QString()) {
        Row row;
        row.name = name;
        row.project_out = dir + QStringLiteral("/project-%1.mp4").arg(tag);
        row.plain_out = dir + QStringLiteral("/plain-%1.mp4").arg(tag);
        row.project = render_command(p, row.project_out).mid(1);
        row.plain = plain(row.project);
        row.plain.last() = row.plain_out;
        row.note = note;
        rows.push_back(row);
    };
    const auto one_clip = [seconds](const QString& source, const QString& filters = QString()) {
        return [=](const QStringList& render) {
            return plain_command(source, seconds, render, filters);
        };
    };

    {
        Project p;
        one_clip_project(p, hd, seconds);
        add_row(QStringLiteral("canvas-sized 1080p clip"), p, one_clip(hd), "canvas");
    }
    {
        Project p;
        one_clip_project(p, hd720, seconds);
        p.clips[0].transform.scale_x = p.clips[0].transform.scale_y = 1.5;
        add_row(QStringLiteral("720p clip scaled to 1080p"), p, one_clip(hd720, "scale=1920:1080"),
                "720p");
    }
    {
        Project p;
        one_clip_project(p, sd, seconds, 720, 480);
        add_row(QStringLiteral("untagged SD clip to BT.709"), p,
                one_clip(sd, "colorspace=iall=bt709:ispace=smpte170m:irange=tv:all=bt709:"
                             "range=tv:format=yuv420p:fast=1"),
                "sd");
    }
    {
        Project p;
        one_clip_project(p, hd, seconds);
        ClipEffects& fx = p.clips[0].effects;
        fx.gain_r = 1.2;
        fx.lift_b = 10;
        fx.temperature = 40;
        add_row(QStringLiteral("colour balance"), p,
                one_clip(hd, through_bt709_rgb(color_filter_chain(fx), QStringLiteral("gbrp"))),
                "balance",
                QStringLiteral("plain: the same BT.709 conversions around colorbalance as the "
                               "graph"));
    }
    {
        Project p;
        realistic_project(p, project_sources);
        add_row(
            QStringLiteral("30-clip project, 3 min"), p,
            [&project_sources](const QStringList& render) {
                return realistic_plain(project_sources, render);
            },
            "project");
    }

    if (args.contains(QLatin1String("--commands"))) {
        for (const Row& row : rows)
            std::printf("\n%s\n  plain:   ffmpeg %s\n  project: ffmpeg %s\n", qPrintable(row.name),
                        qPrintable(row.plain.join(QLatin1Char(' '))),
                        qPrintable(row.project.join(QLatin1Char(' '))));
    }
    std::printf("\n1. Renders, libx264 crf 18 veryfast + aac, against plain commands drawing the "
                "same pictures (best of %d, interleaved)\n",
                kRuns);
    if (!run_rows(rows))
        return 1;
    print_rows(rows);

    scaler_flag_figures(hd720, hd, sd, dir);
    single_filter_figures(hd, seconds);
    graph_build_figures();
    vesk::bench::render_plan_figures(g_ffmpeg, plan_cases, dir);
    return 0;
}
