// Media tools against plain ffmpeg/ffprobe doing the same job, on one generated
// 10-minute 1080p30 H.264 clip. Every figure is a ratio (ours / plain) measured in the
// same run; the median of several runs is used. Prints figures only, no verdict.
//
// Usage: bench_media_tools [cache-folder] [--runs N]
// The clip is generated once (ultrafast, a few minutes) and kept in the cache folder
// (default: <temp>/vesk-bench-media) for later runs.

#include "bench/bench_stats.h"
#include "media/tools/faststart.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/keyframe_cache.h"
#include "media/tools/keyframe_scan.h"
#include "media/tools/source_probe.h"
#include "media/tools/trimmer.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using vesk::editor::to_path;
using vesk::editor::to_qstring;
using vesk::platform::fixed;

using vesk::bench::median;
using vesk::bench::out;

namespace {

// Serves twice: as the duration the clip is generated with, and as the length a cached clip must
// nearly reach (over 599 s) to be reused.
constexpr double kClipSeconds = 600.0;

// The outcome of one plain tool run; `ok` is set only by a normal exit with code 0, so a failed
// start leaves ok false and ms at 0.
struct Run
{
    bool ok = false;
    double ms = 0.0;
    QByteArray stdout_bytes;
};

// Runs a plain tool to completion, reading its standard output as the media tools do.
Run run_plain(const QString& program, const QStringList& args)
{
    Run r;
    QProcess p;
    // Only standard output is piped; stderr is discarded so a chatty tool cannot fill a pipe and
    // stall.
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // waitForFinished(-1) has no time limit, so a hung tool hangs the benchmark rather than
    // cutting a run short.
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1))
        return r;
    // The timer stops only after the output has been read, so reading it is part of the plain
    // figure, as it is for the media tools.
    r.stdout_bytes = p.readAllStandardOutput();
    r.ms = t.nsecsElapsed() / 1e6;
    // A crash counts as CrashExit even when its exit code reads 0, so both checks are needed.
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

// Builds the command line that is printed, not run: the program shrinks to its file name and any
// argument with a space is quoted, e.g. "/usr/bin/ffmpeg", {"-i", "my clip.mp4"} gives: ffmpeg -i
// "my clip.mp4".
QString command_line(const QString& program, const QStringList& args)
{
    QStringList shown{QFileInfo(program).fileName()};
    for (const QString& a : args)
        shown << (a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a);
    return shown.join(QLatin1Char(' '));
}

// Flushes dirty pages left by the previous run, so that no run pays for another's
// write-back (large outputs such as the faststart copy otherwise skew each other).
void settle()
{
#ifndef _WIN32
    ::sync();
#endif
}

// One benchmark line: runs ours and the baseline alternately `runs` times and prints
// both medians and their ratio.
void measure(const QString& label, int runs, const std::function<std::optional<double>()>& ours,
             const std::function<std::optional<double>()>& plain)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        // Plain goes first, then ours, each after a sync, so neither side pays for dirty pages the
        // other left behind.
        settle();
        const std::optional<double> p = plain();
        settle();
        const std::optional<double> o = ours();
        // One failure abandons the whole line. The name printed is the side that failed; when both
        // fail, o is empty and "ours" is named.
        if (!p || !o) {
            out() << label << ": FAILED (" << (o ? "baseline" : "ours") << " did not succeed)\n";
            out().flush();
            return;
        }
        b.push_back(*p);
        a.push_back(*o);
    }
    // Medians damp the odd slow run; the ratio is printed as 0 when the baseline median is 0,
    // avoiding a division by zero.
    const double ma = median(a), mb = median(b);
    out() << label.leftJustified(34) << " ours " << fixed(ma, 1).rightJustified(9) << " ms   plain "
          << fixed(mb, 1).rightJustified(9) << " ms   ratio " << fixed(mb > 0 ? ma / mb : 0.0, 3)
          << "\n";
    out().flush();
}

double ffprobe_duration(const QString& ffprobe, const QString& file)
{
    // With csv=p=0, the output is just the duration number.
    const Run r = run_plain(
        ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    bool ok = false;
    const double d = QString::fromUtf8(r.stdout_bytes).trimmed().toDouble(&ok);
    // -1 when ffprobe fails or prints no number, so a missing or broken file fails the caller's
    // length test.
    return r.ok && ok ? d : -1.0;
}

// The 10-minute clip, generated once into the cache folder. It resembles an OBS
// recording: constant 8 Mb/s video with a keyframe every 2 s, stereo AAC.
QString ensure_clip(const QString& ffmpeg, const QString& ffprobe, const QDir& cache)
{
    const QString clip = cache.filePath(QStringLiteral("bench_600s_1080p30_gop60.mp4"));
    // A cached clip shorter than 599 s, for example a truncated one, is generated again.
    if (QFile::exists(clip) && ffprobe_duration(ffprobe, clip) > kClipSeconds - 1.0)
        return clip;
    out() << "Generating the 10-minute 1080p30 clip (once; cached in " << cache.path() << ") ...\n";
    out().flush();
    // ffmpeg writes to a side name that still ends in .mp4, so the muxer can be chosen from the
    // extension, and only a finished encode gets the cached name.
    const QString partial = clip + QStringLiteral(".part.mp4");
    const QString secs = fixed(kClipSeconds, 3);
    QProcess p;
    // Forwards stderr so the -stats progress shows while the minutes-long encode runs.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -g 60, -keyint_min 60 and -sc_threshold 0 fix a keyframe every 60 frames (2 s at 30 fps)
    // with no scene-cut extras; -maxrate 8M with a 16M buffer keeps the bitrate near 8 Mb/s.
    p.start(ffmpeg, {"-hide_banner",
                     "-loglevel",
                     "error",
                     "-stats",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc2=size=1920x1080:rate=30:duration=" + secs,
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=48000:duration=" + secs,
                     "-map",
                     "0:v",
                     "-map",
                     "1:a",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "ultrafast",
                     "-pix_fmt",
                     "yuv420p",
                     "-g",
                     "60",
                     "-keyint_min",
                     "60",
                     "-sc_threshold",
                     "0",
                     "-b:v",
                     "8M",
                     "-maxrate",
                     "8M",
                     "-bufsize",
                     "16M",
                     "-c:a",
                     "aac",
                     "-b:a",
                     "160k",
                     "-ac",
                     "2",
                     "-t",
                     secs,
                     partial});
    // On failure the partial file is removed and an empty name returned, which main reports and
    // exits on.
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) ||
        p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QFile::remove(partial);
        return {};
    }
    // QFile::rename does not overwrite, so any old clip is removed first.
    QFile::remove(clip);
    if (!QFile::rename(partial, clip))
        return {};
    return clip;
}

// Runs one export with the Trimmer to completion; the time in ms, or nothing on failure.
std::optional<double> run_trimmer(const fs::path& source, const fs::path& output, double t_in,
                                  double t_out, int mode)
{
    vesk::media::Trimmer trimmer;
    QEventLoop loop;
    std::optional<int> code;
    // The finished signal carries the exit code; storing it and quitting the loop ends the wait.
    QObject::connect(&trimmer, &vesk::media::Trimmer::finished, &loop, [&](int rc, QString) {
        code = rc;
        loop.quit();
    });
    QElapsedTimer t;
    t.start();
    trimmer.start(source, output, t_in, t_out, mode, 0, 0, false, 100);
    // If finished already fired inside start(), code is set and exec() is skipped; otherwise the
    // loop would wait for a signal that never comes.
    if (!code)
        loop.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    // Both a missing code and a non-zero one count as failure.
    if (!code || *code != 0)
        return std::nullopt;
    return ms;
}

std::optional<double> plain_ms(const QString& program, const QStringList& args)
{
    const Run r = run_plain(program, args);
    return r.ok ? std::optional<double>(r.ms) : std::nullopt;
}

// Reads the whole file once so that every measurement starts with it in the page cache.
void warm_page_cache(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Reads in 8 MiB chunks (8 << 20 = 8,388,608 bytes) until read returns nothing; an unopenable
    // file is left cold without a message.
    while (!f.read(8 << 20).isEmpty()) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name. "--runs N" is removed below, so whatever argument is left first is
    // the cache folder, e.g. "--runs 5 /data" gives 5 runs in /data.
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    if (const int i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size()) {
        // A non-numeric N converts to 0 and is raised to 1.
        runs = std::max(1, args.at(i + 1).toInt());
        args.removeAt(i + 1);
        args.removeAt(i);
    }
    const QDir cache(args.isEmpty() ? QDir::temp().filePath(QStringLiteral("vesk-bench-media"))
                                    : args.first());
    QDir().mkpath(cache.path());
    QDir work(cache.filePath(QStringLiteral("work")));
    // The work folder starts empty on every run; the cache folder, which holds the clip, is kept.
    work.removeRecursively();
    QDir().mkpath(work.path());
    // The keyframe cache goes into the work folder, not the user's application data.
    qputenv("LOCALAPPDATA", QFile::encodeName(work.filePath(QStringLiteral("appdata"))));

    const QString ffmpeg = vesk::media::find_ffmpeg();
    const QString ffprobe = vesk::media::find_ffprobe();
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
        return 1;
    }
    const QString clip = ensure_clip(ffmpeg, ffprobe, cache);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not generate the benchmark clip\n");
        return 1;
    }
    const fs::path src = to_path(clip);
    // Warmed once here; later runs find it cached from their own reads.
    warm_page_cache(clip);
    out() << "Clip: " << clip << " (" << fixed(QFileInfo(clip).size() / 1048576.0, 1) << " MiB, "
          << fixed(ffprobe_duration(ffprobe, clip), 3) << " s)\n"
          << "Median of " << runs << " runs each; ratio = ours / plain (lower is better).\n\n";
    out().flush();

    const QString out_a = work.filePath(QStringLiteral("ours.mp4"));
    const QString out_b = work.filePath(QStringLiteral("plain.mp4"));

    // 1. Stream-copy export of 30 s.
    {
        // -ss and -to before -i seek on the input, and -c copy keeps the streams, matching a
        // stream-copy export of 120-150 s.
        const QStringList plain{"-y",      "-v", "error", "-ss", "120.000", "-to",
                                "150.000", "-i", clip,    "-c",  "copy",    out_b};
        out() << "Stream-copy export, 30 s from 2:00 (goal: ratio <= 1.1)\n  plain: "
              << command_line(ffmpeg, plain) << "\n";
        measure(
            QStringLiteral("  stream copy 30 s"), runs,
            [&] { return run_trimmer(src, to_path(out_a), 120.0, 150.0, 1); },
            [&] { return plain_ms(ffmpeg, plain); });
        // The actual lengths show whether both cuts cover the same span.
        out() << "  output durations: ours " << fixed(ffprobe_duration(ffprobe, out_a), 3)
              << " s, plain " << fixed(ffprobe_duration(ffprobe, out_b), 3) << " s\n\n";
    }

    // 2. Precise export of 10 s at 5:00. The fastest equivalent plain command seeks on
    // the input (still frame-accurate when re-encoding) with the same encoder settings.
    {
        const QStringList plain{"-y",      "-v",   "error",     "-ss",        "300.000",
                                "-i",      clip,   "-t",        "10.000",     "-c:v",
                                "libx264", "-crf", "18",        "-preset",    "veryfast",
                                "-c:a",    "aac",  "-movflags", "+faststart", out_b};
        out() << "Precise export, 10 s at 5:00\n  plain: " << command_line(ffmpeg, plain) << "\n";
        measure(
            QStringLiteral("  precise 10 s"), runs,
            [&] { return run_trimmer(src, to_path(out_a), 300.0, 310.0, 0); },
            [&] { return plain_ms(ffmpeg, plain); });
        out() << "  output durations: ours " << fixed(ffprobe_duration(ffprobe, out_a), 3)
              << " s, plain " << fixed(ffprobe_duration(ffprobe, out_b), 3) << " s\n\n";
    }

    // 3. Keyframe scan, cold (cache removed before each run) and from the cache.
    {
        const QStringList plain{"-v",  "error",         "-select_streams",
                                "v:0", "-show_entries", "packet=pts_time,flags",
                                "-of", "csv=p=0",       clip};
        out() << "Keyframe scan\n  plain: " << command_line(ffprobe, plain) << "\n";
        // Captured by reference, so the counts printed are those from the last run.
        size_t ours_count = 0;
        size_t plain_count = 0;
        measure(
            QStringLiteral("  scan, no cache"), runs,
            [&]() -> std::optional<double> {
                std::error_code ec;
                // Deleting the cache file makes each scan cold; the error code absorbs a file that
                // is not there.
                fs::remove(vesk::media::keyframe_cache_file(src), ec);
                QElapsedTimer t;
                t.start();
                const std::vector<double> kf = vesk::media::scan_keyframes(src);
                const double ms = t.nsecsElapsed() / 1e6;
                ours_count = kf.size();
                // An empty keyframe list counts as a failed run.
                return kf.empty() ? std::nullopt : std::optional<double>(ms);
            },
            [&]() -> std::optional<double> {
                // The plain side's timing includes counting the keyframes, since ours returns
                // parsed results too.
                QElapsedTimer t;
                t.start();
                const Run r = run_plain(ffprobe, plain);
                if (!r.ok)
                    return std::nullopt;
                plain_count = 0;
                // Each line is "pts_time,flags"; a 'K' in the flags marks a keyframe, e.g.
                // "12.000000,K__" counts and "12.033333,___" does not.
                for (const QByteArray& line : r.stdout_bytes.split('\n'))
                    if (line.split(',').value(1).contains('K'))
                        ++plain_count;
                return t.nsecsElapsed() / 1e6;
            });
        // Relies on the cache file left by the last cold run; at least 5 runs, as each one is
        // short.
        measure(
            QStringLiteral("  scan, cached"), std::max(runs, 5),
            [&]() -> std::optional<double> {
                QElapsedTimer t;
                t.start();
                const bool hit = !vesk::media::scan_keyframes(src).empty();
                return hit ? std::optional<double>(t.nsecsElapsed() / 1e6) : std::nullopt;
            },
            [&] { return plain_ms(ffprobe, plain); });
        out() << "  keyframes found: ours " << ours_count << ", plain " << plain_count << "\n\n";
    }

    // 4. Faststart re-mux against copying the same file.
    {
        const QString remux = work.filePath(QStringLiteral("remux.mp4"));
        const QString copy = work.filePath(QStringLiteral("copy.mp4"));
        QFile::remove(remux);
        // The copy is made once, so every faststart run after the first re-muxes the file the
        // previous run left.
        if (!QFile::copy(clip, remux)) {
            out() << "Faststart: FAILED (cannot copy the clip)\n\n";
        } else {
            out() << "Faststart re-mux in place vs copying the file ("
                  << "std::filesystem::copy_file)\n";
            measure(
                QStringLiteral("  faststart"), runs,
                [&]() -> std::optional<double> {
                    QElapsedTimer t;
                    t.start();
                    const bool ok = vesk::media::faststart_in_place(to_path(remux));
                    return ok ? std::optional<double>(t.nsecsElapsed() / 1e6) : std::nullopt;
                },
                [&]() -> std::optional<double> {
                    std::error_code ec;
                    // copy_file with default options fails when the target exists, so the copy
                    // from the previous run is removed first.
                    fs::remove(to_path(copy), ec);
                    QElapsedTimer t;
                    t.start();
                    const bool ok = fs::copy_file(src, to_path(copy), ec);
                    return ok ? std::optional<double>(t.nsecsElapsed() / 1e6) : std::nullopt;
                });
            QFile::remove(remux);
            QFile::remove(copy);
        }
        out() << "\n";
    }

    // 5. Probe latency: duration, size and frame rate. Plain ffprobe asks for all of it
    // in one run; the probes run ffprobe twice.
    {
        // One ffprobe run returns duration, size and frame rate together.
        const QStringList plain{
            "-v",  "error",         "-select_streams",
            "v:0", "-show_entries", "format=duration:stream=width,height,r_frame_rate",
            "-of", "csv=p=0",       clip};
        out() << "Probe latency\n  plain: " << command_line(ffprobe, plain) << "\n";
        measure(
            QStringLiteral("  probe_clip"), std::max(runs, 5),
            [&]() -> std::optional<double> {
                QElapsedTimer t;
                t.start();
                const vesk::editor::ProbedInfo info = vesk::media::probe_clip(src);
                const double ms = t.nsecsElapsed() / 1e6;
                // A duration of 0 or less counts as a failed probe.
                return info.duration > 0 ? std::optional<double>(ms) : std::nullopt;
            },
            [&] { return plain_ms(ffprobe, plain); });
        measure(
            QStringLiteral("  probe_format"), std::max(runs, 5),
            [&]() -> std::optional<double> {
                QElapsedTimer t;
                t.start();
                const vesk::media::FormatInfo info = vesk::media::probe_format(src);
                const double ms = t.nsecsElapsed() / 1e6;
                return info.duration > 0 ? std::optional<double>(ms) : std::nullopt;
            },
            [&] { return plain_ms(ffprobe, plain); });
    }

    // Also removes the appdata folder holding the keyframe cache; the generated clip stays in the
    // cache folder.
    work.removeRecursively();
    return 0;
}
