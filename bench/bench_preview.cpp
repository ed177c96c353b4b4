// Preview benchmark. First a 1,000-clip project of small sources on four tracks, while
// the process is fresh: its first picture against a one-clip project's, and the
// process's memory and threads while it plays across windows and seeks. Then the
// editor's player and preview builder against a bare libmpv handle (null video and
// audio outputs, no options) measured in the same run, on two generated 60-second
// 1080p30 H.264/AAC clips, medians of several runs; and a three-track project of 1080p60
// sources with 4 s between keyframes, whose exact seeks are set against a bare exact
// seek in one of its files.
//
// Usage: bench_preview [runs] [folder]   (default 5 runs; the clips are made in a
//        temporary folder, or kept in `folder` and reused from there)
// Prints figures only; nothing passes or fails. "Open to first picture" counts from the
// project's first change with one clip (as the window makes when it opens a clip), and
// a bare handle's "first frame" from its load, until the video output holds a frame
// ("screenshot-raw" succeeds, polled the same way for both); a seek ends when libmpv
// reports the target position (and, for the editor's player,
// when it has no load, seek or step left under way).

#include "bench/bench_stats.h"
#include "media/graph/clip_chains.h"
#include "media/preview/mpv_player.h"
#include "media/preview/preview_builder.h"
#include "media/tools/ffmpeg_locator.h"
#include "model/paths.h"
#include "model/project.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <mpv/client.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace vesk::editor;
using vesk::platform::fixed;

using vesk::bench::median;

namespace {

// An H.264/AAC test clip of `size` at `rate` fps with a keyframe every `gop` frames.
bool make_clip(const QString& ffmpeg, const QString& path, int hue,
               const QString& size = "1920x1080", int rate = 30, int seconds = 60, int gop = 60)
{
    QProcess p;
    p.start(ffmpeg,
            {QStringLiteral("-hide_banner"),
             QStringLiteral("-loglevel"),
             QStringLiteral("error"),
             QStringLiteral("-y"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3,hue=h=%4")
                 .arg(size)
                 .arg(rate)
                 .arg(seconds)
                 .arg(hue),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
             QStringLiteral("-c:v"),
             QStringLiteral("libx264"),
             QStringLiteral("-preset"),
             QStringLiteral("veryfast"),
             QStringLiteral("-g"),
             QString::number(gop),
             QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p"),
             QStringLiteral("-c:a"),
             QStringLiteral("aac"),
             path});
    return p.waitForStarted(10000) && p.waitForFinished(10 * 60 * 1000) && p.exitCode() == 0;
}

// A figure of this process from /proc/self/status ("VmRSS", "VmHWM", "Threads"): kB
// for the sizes; -1 when unreadable.
long proc_status(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The largest thread count and resident size seen by `sample` calls.
struct Peaks
{
    long threads = 0;
    long rss_kb = 0;
    void sample()
    {
        threads = std::max(threads, proc_status("Threads"));
        rss_kb = std::max(rss_kb, proc_status("VmRSS"));
    }
};

// Waits in the Qt event loop until `done` holds; false after `timeout_ms`. `peaks`,
// when given, is sampled every 50 ms meanwhile.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000, Peaks* peaks = nullptr)
{
    QElapsedTimer t, sampled;
    t.start();
    sampled.start();
    // Polled as the bare handle is: on each event, or every 2 ms without one. A check
    // that calls into libmpv (a frame grab) made in a tight loop holds its core up.
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (peaks && sampled.elapsed() >= 50) {
            peaks->sample();
            sampled.restart();
        }
    }
    return true;
}

// Seeks the player exactly and waits until the frame at `target` is there; seconds
// taken, -1 after `timeout_ms`.
// A seek in a graph lands on the start of the frame that holds the target: up to one
// frame (`frame` seconds) before it.
double timed_seek(MpvPlayer& player, double target, int timeout_ms = 60000, Peaks* peaks = nullptr,
                  double frame = 0.0)
{
    QElapsedTimer s;
    s.start();
    player.seek(target, true);
    if (!wait_until(
            [&] {
                const double pos = player.time_pos();
                return !player.moving() && pos > target - frame - 0.02 && pos < target + 0.02 &&
                       !player.current_frame().isNull();
            },
            timeout_ms, peaks))
        return -1;
    return s.nsecsElapsed() / 1e9;
}

// A bare libmpv handle: null outputs, nothing else set.
class BareHandle
{
public:
    BareHandle()
    {
        std::setlocale(LC_NUMERIC, "C");
        h = mpv_create();
        mpv_set_option_string(h, "vo", "null");
        mpv_set_option_string(h, "ao", "null");
        mpv_initialize(h);
        mpv_observe_property(h, 0, "time-pos", MPV_FORMAT_DOUBLE);
    }
    ~BareHandle() { mpv_terminate_destroy(h); }

    void command(std::vector<const char*> args)
    {
        args.push_back(nullptr);
        mpv_command(h, args.data());
    }
    void set(const char* name, const char* value) { mpv_set_property_string(h, name, value); }

    // Waits for a time-pos observation satisfying `ok`; seconds taken, -1 on time-out.
    double wait_time(const std::function<bool(double)>& ok, const QElapsedTimer& since,
                     int timeout_ms = 30000)
    {
        while (since.elapsed() < timeout_ms) {
            mpv_event* e = mpv_wait_event(h, 0.05);
            if (e->event_id != MPV_EVENT_PROPERTY_CHANGE)
                continue;
            const auto* p = static_cast<mpv_event_property*>(e->data);
            if (!std::strcmp(p->name, "time-pos") && p->format == MPV_FORMAT_DOUBLE &&
                ok(*static_cast<double*>(p->data)))
                return since.nsecsElapsed() / 1e9;
        }
        return -1;
    }

    // Drops the events waiting.
    void drain()
    {
        while (mpv_wait_event(h, 0)->event_id != MPV_EVENT_NONE) {
        }
    }

    // Waits for the restart of playback after a seek (its frame is there); seconds
    // taken, -1 on time-out.
    double wait_restart(const QElapsedTimer& since, int timeout_ms = 30000)
    {
        while (since.elapsed() < timeout_ms) {
            mpv_event* e = mpv_wait_event(h, 0.05);
            if (e->event_id == MPV_EVENT_PLAYBACK_RESTART)
                return since.nsecsElapsed() / 1e9;
        }
        return -1;
    }

    // Waits until the video output holds a frame (a "screenshot-raw" succeeds); seconds
    // taken, -1 on time-out. The same test as the player's current_frame().
    double wait_frame(const QElapsedTimer& since, int timeout_ms = 30000)
    {
        while (since.elapsed() < timeout_ms) {
            const char* args[] = {"screenshot-raw", "video", nullptr};
            mpv_node result{};
            if (mpv_command_ret(h, args, &result) >= 0) {
                mpv_free_node_contents(&result);
                return since.nsecsElapsed() / 1e9;
            }
            mpv_wait_event(h, 0.002);
        }
        return -1;
    }

    // Longest synchronous read of "time-pos" while waiting for `ok`.
    double longest_sync_read(const std::function<bool(double)>& ok, int timeout_ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        double longest = 0;
        while (t.elapsed() < timeout_ms) {
            QElapsedTimer call;
            call.start();
            double pos = -1;
            const bool read = mpv_get_property(h, "time-pos", MPV_FORMAT_DOUBLE, &pos) >= 0;
            longest = std::max(longest, call.nsecsElapsed() / 1e6);
            if (read && ok(pos))
                break;
            // The window reads every 60 ms; read faster to catch the stalls.
            mpv_wait_event(h, 0.005);
        }
        return longest;
    }

    mpv_handle* h = nullptr;
};

PlayerOutputs null_outputs()
{
    PlayerOutputs o;
    o.null_video = true;
    o.null_audio = true;
    return o;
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

void print_ratio(const char* what, double ours, double bare, const char* goal = nullptr)
{
    std::printf("%-52s ours %8.1f ms  bare %8.1f ms  ratio %5.2f%s%s\n", what, ours * 1000,
                bare * 1000, bare > 0 ? ours / bare : -1.0, goal ? "  goal " : "",
                goal ? goal : "");
}

// Builder + player on a project opened into them (its first change); returns {seconds
// from the change to the first frame, seconds from the change to the apply}.
std::pair<double, double> builder_first_frame(Project& project)
{
    MpvPlayer player(null_outputs());
    PreviewBuilder builder(&project, &player);
    QElapsedTimer since_edit;
    double to_apply = -1, to_frame = -1;
    QObject::connect(&builder, &PreviewBuilder::rebuilt, &builder,
                     [&] { to_apply = since_edit.nsecsElapsed() / 1e9; });
    since_edit.start();
    Q_EMIT project.changed();
    if (!wait_until([&] {
            if (to_frame < 0 && !player.current_frame().isNull())
                to_frame = since_edit.nsecsElapsed() / 1e9;
            return to_apply >= 0 && to_frame >= 0;
        }))
        return {-1, -1};
    return {to_frame, to_apply};
}

// Seconds from `edit` to the picture of the preview it loads: the first frame after the
// next load that differs from the one shown before the edit.
double edit_to_picture(MpvPlayer& player, const std::function<void()>& edit)
{
    const QImage before = player.current_frame();
    bool loaded = false;
    const QMetaObject::Connection c =
        QObject::connect(&player, &MpvPlayer::duration_known, [&loaded] { loaded = true; });
    QElapsedTimer since_edit;
    since_edit.start();
    edit();
    const bool shown = wait_until([&] {
        if (!loaded)
            return false;
        const QImage now = player.current_frame();
        return !now.isNull() && now != before;
    });
    QObject::disconnect(c);
    return shown ? since_edit.nsecsElapsed() / 1e9 : -1;
}

void print_edit_row(const char* what, const std::vector<double>& seconds)
{
    const double ms = median(seconds) * 1000;
    std::printf("%-52s %8.1f ms  (debounce 250 ms + %.1f ms)\n", what, ms, ms - 250.0);
}

double bare_first_frame(const QString& file, const char* vf = nullptr)
{
    BareHandle bare;
    if (vf)
        bare.command({"vf", "set", vf});
    QElapsedTimer t;
    t.start();
    const QByteArray f = file.toUtf8();
    bare.command({"loadfile", f.constData()});
    return bare.wait_frame(t);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString ffmpeg = vesk::media::find_ffmpeg();
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path());
    const QString a = dir.filePath(QStringLiteral("a.mp4"));
    const QString b = dir.filePath(QStringLiteral("b.mp4"));
    std::printf("generating two 60 s 1080p30 H.264/AAC clips...\n");
    std::fflush(stdout);
    if ((!QFile::exists(a) && !make_clip(ffmpeg, a, 0)) ||
        (!QFile::exists(b) && !make_clip(ffmpeg, b, 90))) {
        std::fprintf(stderr, "could not make the clips\n");
        return 1;
    }
    std::printf("runs: %d (medians)\n\n", runs);

    // 1. A 1,000-clip project: first picture, then memory and threads while it plays
    //    across windows and seeks.
    {
        std::printf("\ngenerating ten 20 s 640x360 clips...\n");
        std::fflush(stdout);
        QStringList sources;
        for (int i = 0; i < 10; ++i) {
            const QString f = dir.filePath(QStringLiteral("small_%1.mp4").arg(i));
            if (!QFile::exists(f) &&
                !make_clip(ffmpeg, f, 36 * i, QStringLiteral("640x360"), 30, 20, 60)) {
                std::fprintf(stderr, "could not make the clips\n");
                return 1;
            }
            sources << f;
        }
        const Peaks before = [] {
            Peaks p;
            p.sample();
            return p;
        }();

        // The one-clip project's first picture, for comparison.
        std::vector<double> one;
        for (int i = 0; i < runs; ++i) {
            Project p;
            p.tracks = default_tracks();
            p.canvas_w = 1280;
            p.canvas_h = 720;
            p.clips = {clip(sources[0], 0, 20, 0)};
            const auto [first, to_apply] = builder_first_frame(p);
            one.push_back(first + to_apply);
        }

        Project p;
        p.canvas_w = 1280;
        p.canvas_h = 720;
        p.canvas_fps = 30;
        Track v;
        v.kind = TrackKindVideo;
        Track au;
        au.kind = TrackKindAudio;
        p.tracks = {v, v, v, v, au};
        for (int i = 0; i < 1000; ++i) {
            const int track = i % 4;
            const int n = i / 4;
            const double in = std::fmod(n * 1.3 + track * 0.7, 15.0);
            ProjectClip c = clip(sources[i % 10], in, in + 2.4, n * 2.4 + track * 0.6);
            c.track_idx = track;
            c.transform.scale_x = c.transform.scale_y = 1.0 / (track + 1);
            c.transform.pos_x = track * 120;
            p.clips.push_back(c);
        }
        Peaks peaks;
        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        QElapsedTimer since_edit;
        since_edit.start();
        double to_apply = -1;
        QObject::connect(&builder, &PreviewBuilder::rebuilt, &builder,
                         [&] { to_apply = since_edit.nsecsElapsed() / 1e9; });
        Q_EMIT p.changed();
        const bool shown = wait_until(
            [&] { return !player.moving() && !player.current_frame().isNull(); }, 120000, &peaks);
        const double first = shown ? since_edit.nsecsElapsed() / 1e9 : -1;
        std::printf("%-52s ours %8.1f ms  one clip %8.1f ms%s\n",
                    "1,000-clip project, edit to first frame", first * 1000, median(one) * 1000,
                    shown ? "" : "  (no picture after 120 s)");
        std::printf("%-52s %8.1f ms (debounce 250 ms and stream probes)\n", "  edit to apply",
                    to_apply * 1000);
        std::vector<double> seeks;
        double longest_stall = 0;
        if (shown) {
            // Playing 12 s crosses several windows: the longest time the position stood.
            player.play();
            QElapsedTimer playing, still;
            playing.start();
            still.start();
            double last = player.time_pos();
            while (playing.elapsed() < 12000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                const double now = player.time_pos();
                if (now != last) {
                    if (playing.elapsed() > 1000)
                        longest_stall = std::max(longest_stall, still.nsecsElapsed() / 1e9);
                    still.restart();
                    last = now;
                }
                peaks.sample();
            }
            player.pause();
            std::mt19937 rng(1000);
            std::uniform_real_distribution<double> anywhere(0.0, 590.0);
            for (int i = 0; i < 10; ++i)
                seeks.push_back(timed_seek(player, anywhere(rng), 60000, &peaks, 1.0 / p.canvas_fps));
        }
        peaks.sample();
        std::printf("%-52s %8.1f ms\n", "  longest stand of the position while playing",
                    longest_stall * 1000);
        std::printf("%-52s %8.1f ms  (slowest %.1f ms)\n", "  exact seek, median",
                    median(seeks) * 1000,
                    seeks.empty() ? -1.0 : *std::max_element(seeks.begin(), seeks.end()) * 1000);
        std::printf("%-52s %8ld threads (%ld before)  goal a few hundred\n",
                    "  peak threads of the process", peaks.threads, before.threads);
        std::printf("%-52s %8.1f MB (%.1f MB before)  goal < 1024 MB\n",
                    "  peak resident memory of the process", peaks.rss_kb / 1024.0,
                    before.rss_kb / 1024.0);
    }

    // 2. First frame of a one-clip project just opened, plain and with an eq and
    //    colorbalance chain.
    for (const bool graded : {false, true}) {
        std::vector<double> ours, bare, bare_graded, debounce;
        for (int i = 0; i < runs; ++i) {
            Project p;
            p.tracks = default_tracks();
            ProjectClip c = clip(a, 0, 60, 0);
            if (graded) {
                c.effects.brightness = 0.05;
                c.effects.contrast = 1.1;
                c.effects.temperature = 0.2;
            }
            p.clips = {c};
            const auto [first, to_apply] = builder_first_frame(p);
            ours.push_back(first);
            debounce.push_back(to_apply);
            bare.push_back(bare_first_frame(a));
            if (graded) {
                const QByteArray chain = build_clip_chains(p, 0).video.toUtf8();
                const QByteArray vf =
                    "lavfi=graph=%" + QByteArray::number(chain.size()) + "%" + chain;
                bare_graded.push_back(bare_first_frame(a, vf.constData()));
            }
        }
        print_ratio(graded ? "open to first picture, one clip with eq+colorbalance"
                           : "open to first picture, one clip",
                    median(ours), median(bare), "<= 1.2");
        if (graded)
            print_ratio("  the same against a bare handle with that chain", median(ours),
                        median(bare_graded));
        std::printf("%-52s %8.1f ms (debounce 250 ms and stream probe)\n", "  open to apply",
                    median(debounce) * 1000);
    }

    // 3. Exact seek on the single path.
    {
        std::vector<double> ours, bare;
        MpvPlayer player(null_outputs());
        player.pause();
        player.load_file(to_path(a));
        wait_until([&] { return player.time_pos() >= 0 && player.duration() > 0; });
        BareHandle handle;
        const QByteArray f = a.toUtf8();
        handle.set("pause", "yes");
        QElapsedTimer t;
        t.start();
        handle.command({"loadfile", f.constData()});
        handle.wait_time([](double v) { return v >= 0; }, t);
        for (int i = 0; i < runs; ++i) {
            // Back to the start, then the measured seek.
            timed_seek(player, 0.0);
            ours.push_back(timed_seek(player, 37.37));

            handle.drain();
            QElapsedTimer z;
            z.start();
            handle.command({"seek", "0", "absolute", "exact"});
            handle.wait_restart(z);
            handle.drain();
            QElapsedTimer s2;
            s2.start();
            handle.command({"seek", "37.370", "absolute", "exact"});
            // libmpv reports the target as its position at once; the frame is there when
            // playback restarts.
            bare.push_back(handle.wait_restart(s2));
        }
        print_ratio("exact seek to 37.37 s, single path", median(ours), median(bare), "<= 1.2");
    }

    // 4. Two-clip cut graph: A 0-30 s at 0, B 10-40 s at 30.
    {
        Project p;
        p.tracks = default_tracks();
        p.clips = {clip(a, 0, 30, 0), clip(b, 10, 40, 30)};
        const QString bare_graph =
            QStringLiteral("[vid1]trim=start=0:end=30,setpts=PTS-STARTPTS[v0];"
                           "[vid2]trim=start=10:end=40,setpts=PTS-STARTPTS[v1];"
                           "[v0][v1]concat=n=2:v=1:a=0[vo];"
                           "[aid1]atrim=start=0:end=30,asetpts=PTS-STARTPTS[a0];"
                           "[aid2]atrim=start=10:end=40,asetpts=PTS-STARTPTS[a1];"
                           "[a0][a1]concat=n=2:v=0:a=1[ao]");
        std::vector<double> ours_first, bare_first, ours_seek5, bare_seek5, ours_seek50,
            bare_seek50, longest_call, longest_sync, delete_to_picture, undo_to_picture;
        for (int i = 0; i < runs; ++i) {
            MpvPlayer player(null_outputs());
            PreviewBuilder builder(&p, &player);
            QElapsedTimer since_apply;
            bool applied = false;
            QObject::connect(&builder, &PreviewBuilder::rebuilt, &builder, [&] {
                applied = true;
                player.reset_longest_call();
                since_apply.start();
            });
            Q_EMIT p.changed();
            wait_until([&] { return applied && !player.current_frame().isNull(); });
            wait_until([&] { return player.duration() > 0 && player.time_pos() >= 0; });
            ours_first.push_back(since_apply.nsecsElapsed() / 1e9);
            for (const double target : {5.0, 50.0})
                (target < 10 ? ours_seek5 : ours_seek50).push_back(timed_seek(player, target));
            longest_call.push_back(player.longest_call_ms());
            // An edit and its undo, each loading a new graph at the position shown.
            const std::vector<ProjectClip> both = p.clips;
            delete_to_picture.push_back(edit_to_picture(player, [&] {
                p.clips.pop_back();
                Q_EMIT p.changed();
            }));
            undo_to_picture.push_back(edit_to_picture(player, [&] {
                p.clips = both;
                Q_EMIT p.changed();
            }));

            BareHandle handle;
            const QByteArray fa = a.toUtf8(), fb = b.toUtf8(), g = bare_graph.toUtf8();
            mpv_node item{};
            item.format = MPV_FORMAT_STRING;
            item.u.string = const_cast<char*>(fb.constData());
            mpv_node_list list{};
            list.num = 1;
            list.values = &item;
            mpv_node files{};
            files.format = MPV_FORMAT_NODE_ARRAY;
            files.u.list = &list;
            mpv_set_property(handle.h, "external-files", MPV_FORMAT_NODE, &files);
            handle.set("lavfi-complex", g.constData());
            handle.set("pause", "yes");
            QElapsedTimer t;
            t.start();
            handle.command({"loadfile", fa.constData()});
            bare_first.push_back(handle.wait_frame(t));
            handle.wait_time([](double v) { return v >= 0; }, t);
            double sync_longest = 0;
            for (const double target : {5.0, 50.0}) {
                // The same seek rule: inputs restart at the earliest in point (0).
                const QByteArray offset = fixed(target, 3).toUtf8();
                handle.set("hr-seek-demuxer-offset", offset.constData());
                const QByteArray to = fixed(target, 3).toUtf8();
                handle.drain();
                QElapsedTimer s;
                s.start();
                handle.command({"seek", to.constData(), "absolute", "exact"});
                (target < 10 ? bare_seek5 : bare_seek50).push_back(handle.wait_restart(s));
                // Again, reading synchronously as an unguarded window would.
                handle.command({"seek", "1.000", "absolute", "exact"});
                handle.wait_time([](double v) { return std::fabs(v - 1.0) < 0.02; }, s);
                handle.command({"seek", to.constData(), "absolute", "exact"});
                sync_longest = std::max(sync_longest, handle.longest_sync_read([target](double v) {
                    return std::fabs(v - target) < 0.02;
                }));
            }
            // And during a load of the graph.
            handle.command({"loadfile", fa.constData()});
            sync_longest = std::max(
                sync_longest, handle.longest_sync_read([](double v) { return v >= 0 && v < 0.5; }));
            longest_sync.push_back(sync_longest);
        }
        print_ratio("two-clip cut graph, first frame", median(ours_first), median(bare_first));
        print_edit_row("two-clip cut graph, delete a clip: edit to picture", delete_to_picture);
        print_edit_row("  then undo the delete: edit to picture", undo_to_picture);
        print_ratio("two-clip cut graph, seek to 5 s", median(ours_seek5), median(bare_seek5));
        print_ratio("two-clip cut graph, seek to 50 s", median(ours_seek50), median(bare_seek50));
        std::printf("%-52s %8.2f ms  goal < 16 ms\n",
                    "longest GUI-thread call into the player (load+seek)", median(longest_call));
        std::printf("%-52s %8.2f ms\n", "  a synchronous time-pos read, load+seek (bare)",
                    median(longest_sync));
    }

    // 5. Exact seeks in a three-track project against the same seeks in one of its files.
    {
        std::printf("\ngenerating three 16 s 1080p60 clips, a keyframe every 4 s...\n");
        std::fflush(stdout);
        QStringList sources;
        for (int i = 0; i < 3; ++i) {
            const QString f = dir.filePath(QStringLiteral("gop4_%1.mp4").arg(i));
            if (!QFile::exists(f) &&
                !make_clip(ffmpeg, f, 60 * i, QStringLiteral("1920x1080"), 60, 16, 240)) {
                std::fprintf(stderr, "could not make the clips\n");
                return 1;
            }
            sources << f;
        }
        Project p;
        p.canvas_w = 1920;
        p.canvas_h = 1080;
        p.canvas_fps = 60;
        Track v;
        v.kind = TrackKindVideo;
        Track au;
        au.kind = TrackKindAudio;
        p.tracks = {v, v, v, au};
        ProjectClip under = clip(sources[0], 0, 16, 0);
        ProjectClip middle = clip(sources[1], 0.5, 16, 0.5);
        middle.track_idx = 1;
        middle.transform.scale_x = middle.transform.scale_y = 0.5;
        middle.transform.pos_x = 400;
        ProjectClip top = clip(sources[2], 2.0, 16, 1.0);
        top.track_idx = 2;
        top.transform.scale_x = top.transform.scale_y = 0.3;
        top.transform.pos_y = -300;
        ProjectClip title;
        title.kind = ClipKindText;
        title.t_out = 15;
        title.track_idx = 1;
        title.text_overlay.text = "Round 3";
        p.clips = {under, middle, top, title};

        MpvPlayer player(null_outputs());
        PreviewBuilder builder(&p, &player);
        Q_EMIT p.changed();
        wait_until(
            [&] {
                return player.duration() > 0 && !player.moving() &&
                       !player.current_frame().isNull();
            },
            120000);
        BareHandle handle;
        const QByteArray f = sources[0].toUtf8();
        handle.set("pause", "yes");
        QElapsedTimer t;
        t.start();
        handle.command({"loadfile", f.constData()});
        handle.wait_time([](double v) { return v >= 0; }, t);
        std::vector<double> ours, bare;
        // Targets 1.4 s to 3.9 s after a keyframe, each reached from elsewhere.
        const double targets[] = {9.4, 6.9, 13.5, 3.75, 10.2, 7.95};
        for (int i = 0; i < runs; ++i) {
            for (const double target : targets) {
                ours.push_back(timed_seek(player, target, 120000));
                const QByteArray to = fixed(target, 3).toUtf8();
                handle.drain();
                QElapsedTimer s;
                s.start();
                handle.command({"seek", to.constData(), "absolute", "exact"});
                // libmpv reports the target as its position at once; the frame is there
                // when playback restarts.
                bare.push_back(handle.wait_restart(s, 120000));
            }
        }
        print_ratio("three-track 1080p60 project, exact seek", median(ours), median(bare),
                    "<= 1.5");
        std::printf("%-52s %8.1f ms\n", "  slowest seek in the project",
                    *std::max_element(ours.begin(), ours.end()) * 1000);
    }

    return 0;
}
