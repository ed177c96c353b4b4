// The plug-in's replay pipeline on a generated 500 MB MP4 against plain
// `ffmpeg -c copy -movflags +faststart` of the same file in the same run: the time OBS's
// UI thread spends per replay (ms, and as a ratio of the plain re-mux) and the whole
// pipeline (UI part, re-mux, hand-over) as a ratio of the plain re-mux. Prints figures
// only, no verdict.
//
// Usage: bench_replay_pipeline [cache-folder] [--runs N]

#include "bench/bench_stats.h"
#include "media/tools/faststart.h"
#include "media/tools/ffmpeg_locator.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/replay_pipeline.h"
#include "platform/number_format.h"

#include <obs.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTextStream>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;
using vesk::platform::fixed;

using vesk::bench::median;
using vesk::bench::out;

namespace {

// Outside Windows, sync() pushes dirty pages to disk, so the copy or re-mux written by the
// previous step is flushed before the next timed step starts; on Windows it does nothing.
void settle()
{
#ifndef _WIN32
    ::sync();
#endif
}

// True only if the program started within 10 s, exited normally and returned 0. Its stderr goes to
// this process's stderr. Finishing has no time limit, so a child that never exits blocks the bench
// here.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForStarted(10000) && p.waitForFinished(-1) &&
           p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// About 500 MB of 720p video and stereo audio with the index at the end, as OBS writes.
QString ensure_clip(const QString& ffmpeg, const QDir& cache)
{
    // The generated clip is cached in the cache folder under a fixed name and reused across runs.
    const QString clip = cache.filePath(QStringLiteral("bench_replay_500mb.mp4"));
    // The threshold sits below the 500,000,000-byte -fs cap, so a clip that ffmpeg stopped at the
    // cap counts as done. A missing or smaller file is generated again.
    if (QFileInfo(clip).size() > 450'000'000)
        return clip;
    out() << "Generating the 500 MB replay (once; cached in " << cache.path() << ") ...\n";
    out().flush();
    // Generation writes to a separate name and renames only on success, so an interrupted run
    // never leaves a short file under the clip's name. The name keeps the .mp4 ending because no
    // output format is given and ffmpeg picks the muxer from the extension.
    const QString partial = clip + QStringLiteral(".part.mp4");
    // Noisy test video at quantiser 8 grows the file quickly. -fs stops the output at 500,000,000
    // bytes and -t caps it at 600 s.
    if (!run(ffmpeg, {"-hide_banner", "-loglevel",
                      "error",        "-y",
                      "-f",           "lavfi",
                      "-i",           "testsrc2=size=1280x720:rate=30,noise=alls=30:allf=t",
                      "-f",           "lavfi",
                      "-i",           "sine=frequency=440:sample_rate=48000",
                      "-map",         "0:v",
                      "-map",         "1:a",
                      "-c:v",         "libx264",
                      "-preset",      "ultrafast",
                      "-qp",          "8",
                      "-g",           "60",
                      "-pix_fmt",     "yuv420p",
                      "-c:a",         "aac",
                      "-ac",          "2",
                      "-t",           "600",
                      "-fs",          "500000000",
                      partial})) {
        // On failure the partial output is deleted and an empty string is returned, which main
        // reports as a generation failure.
        QFile::remove(partial);
        return {};
    }
    // QFile::rename does not overwrite an existing file, so any earlier undersized clip is removed
    // first.
    QFile::remove(clip);
    return QFile::rename(partial, clip) ? clip : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    // "--runs N" may appear anywhere among the arguments. A value that is not a number gives 0,
    // which is raised to 1. Both tokens are removed so that the first remaining argument is the
    // cache folder.
    if (const int i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size()) {
        runs = std::max(1, args.at(i + 1).toInt());
        args.erase(args.begin() + i, args.begin() + i + 2);
    }
    const QDir cache(args.value(0, QDir::temp().filePath(QStringLiteral("vesk-bench-media"))));
    QDir().mkpath(cache.path());
    const QString ffmpeg = vesk::media::find_ffmpeg();
    if (ffmpeg.isEmpty()) {
        out() << "ffmpeg not found\n";
        return 1;
    }
    const QString clip = ensure_clip(ffmpeg, cache);
    if (clip.isEmpty()) {
        out() << "could not generate the replay\n";
        return 1;
    }
    // The working folder lives inside the cache folder and is deleted with its contents when main
    // returns.
    QTemporaryDir work(cache.filePath(QStringLiteral("replay-XXXXXX")));

    // This obs_data starts with one reference. It stays installed in plugin_settings() until
    // set_data(nullptr) after the pipeline has shut down, and only then is it released.
    obs_data_t* settings = obs_data_create();
    set_plugin_setting_defaults(settings); // subfolder, faststart
    obs_data_set_int(settings, "clips_naming_mode", 2);
    plugin_settings().set_data(settings);

    // delivered counts hook calls across all runs. It is guarded by mutex, and cv wakes the main
    // loop when it changes.
    std::mutex mutex;
    std::condition_variable cv;
    int delivered = 0;
    // The first callback returns "Bench Game" whatever its argument. The second re-muxes the given
    // path in place with faststart_in_place.
    ReplayPipeline pipeline([](std::optional<int>) { return std::string("Bench Game"); },
                            [](const fs::path& p) { return vesk::media::faststart_in_place(p); });
    // Each hook call increments delivered under the lock and then wakes every waiter.
    pipeline.set_hook([&](const fs::path&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++delivered;
        cv.notify_all();
    });

    std::vector<double> ui_ms, queued_ms, whole_ms, plain_ms;
    for (int i = 0; i < runs; ++i) {
        // The pipeline rewrites the replay in place, so each run gets a fresh copy of the cached
        // clip.
        const QString replay = work.filePath(QStringLiteral("Replay %1.mp4").arg(i));
        const QString plain_out = work.filePath(QStringLiteral("plain %1.mp4").arg(i));
        if (!QFile::copy(clip, replay)) {
            out() << "copy failed\n";
            return 1;
        }
        settle();
        QElapsedTimer t;
        t.start();
        // The baseline re-muxes the cached clip, not the copy, into a separate file. Its timing
        // includes starting the ffmpeg process.
        if (!run(ffmpeg, {"-loglevel", "error", "-y", "-i", clip, "-map", "0", "-c", "copy",
                          "-movflags", "+faststart", plain_out})) {
            out() << "plain ffmpeg failed\n";
            return 1;
        }
        // nsecsElapsed() / 1e6 gives milliseconds, for example 2,340,000,000 ns becomes 2340.0 ms.
        plain_ms.push_back(t.nsecsElapsed() / 1e6);
        QFile::remove(plain_out);
        settle();

        t.restart();
        // This measures only how long handle_saved blocks the calling thread.
        pipeline.handle_saved(replay.toStdString());
        ui_ms.push_back(t.nsecsElapsed() / 1e6);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // delivered is cumulative, so run i waits until the total reaches i + 1, meaning one
            // hook call for this replay.
            cv.wait(lock, [&] { return delivered == i + 1; });
        }
        // queued_ms, like whole_ms, is measured from the same start as ui_ms.
        queued_ms.push_back(t.nsecsElapsed() / 1e6);
        // The clip is queued first; the re-mux then replaces it in place.
        while (pipeline.pending() > 0)
            QThread::msleep(1);
        // Polling pending() every millisecond gives the whole-pipeline figure a resolution of
        // about 1 ms.
        whole_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // The pipeline shuts down before its settings are detached and released.
    pipeline.shutdown();
    plugin_settings().set_data(nullptr);
    obs_data_release(settings);

    const double ui = median(ui_ms), queued = median(queued_ms), whole = median(whole_ms),
                 plain = median(plain_ms);
    // The size is given in decimal megabytes, for example 500,000,000 bytes prints as 500.
    out() << "replay " << fixed(QFileInfo(clip).size() / 1e6, 0) << " MB, " << runs
          << " runs (medians)\n";
    out() << "plain ffmpeg faststart          " << fixed(plain, 1).rightJustified(9) << " ms\n";
    // Each ratio is printed as 0 if the plain median is 0, to avoid dividing by zero.
    out() << "UI thread per replay            " << fixed(ui, 1).rightJustified(9)
          << " ms   ratio to plain " << fixed(plain > 0 ? ui / plain : 0.0, 4) << "\n";
    out() << "in the queue after              " << fixed(queued, 1).rightJustified(9)
          << " ms   ratio to plain " << fixed(plain > 0 ? queued / plain : 0.0, 4) << "\n";
    out() << "whole pipeline                  " << fixed(whole, 1).rightJustified(9)
          << " ms   ratio to plain " << fixed(plain > 0 ? whole / plain : 0.0, 3) << "\n";
    return 0;
}
