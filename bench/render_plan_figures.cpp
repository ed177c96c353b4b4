/*
 * Compares rendering a project as several ffmpeg runs, each with a limited number of inputs,
 * against rendering it in one run. For each case, render_plan_figures builds the project, probes
 * its sources once and builds two plans that differ only in the input limit. It then runs the
 * whole plan when the case allows it, and the segmented plan twice: once with its per-input
 * decoder thread options removed, once as built. run_plan writes a plan's files into a job folder
 * and runs its steps in order, sampling each process's memory high-water mark from /proc, and
 * print_run reports time and memory as ratios against the single run.
 */
#include "bench/render_plan_figures.h"

#include "media/graph/render_plan.h"
#include "media/tools/audio_stream_probe.h"
#include "media/tools/source_picture_probe.h"
#include "model/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vesk::bench {

using namespace vesk::editor;

namespace {

// The result of run_plan: seconds is set only when every file was written and every step
// succeeded.
struct PlanRun
{
    double seconds = -1;  // wall time of all runs; -1 when one failed
    double peak_mb = 0;   // the largest resident memory of any one run
    std::size_t runs = 0; // ffmpeg runs
};

// The high-water mark of a running process's resident memory, in MB; 0 when unknown.
double resident_peak_mb(qint64 pid)
{
    // Reads Linux's /proc status for the process; once the process has gone the file will not open
    // and the reading is 0.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the plan's steps one after another, its files written into `job_folder`, and
// watches each run's memory until it ends (the high-water mark only grows, so the last
// reading before the end is the run's peak but for the last few milliseconds).
PlanRun run_plan(const RenderPlan& plan, const QString& job_folder)
{
    PlanRun r;
    // The folder is emptied first so files from an earlier plan do not sit beside this one's.
    QDir(job_folder).removeRecursively();
    QDir().mkpath(job_folder);
    for (const RenderFile& f : plan.files) {
        QFile file(job_folder + QLatin1Char('/') + f.name);
        // If any file fails to open or write, r is returned with seconds still -1.
        if (!file.open(QIODevice::WriteOnly) || file.write(f.text.toUtf8()) < 0)
            return r;
    }
    QElapsedTimer timer;
    timer.start();
    for (const RenderStep& step : plan.steps) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(plan.program, step.arguments);
        if (!p.waitForStarted(10000))
            return r;
        const qint64 pid = p.processId();
        QByteArray tail; // the end of what ffmpeg said, for a failure
        // Waits in 25 ms slices and reads the memory mark between them; tail keeps only the last
        // 1500 bytes of the merged output.
        while (!p.waitForFinished(25)) {
            r.peak_mb = std::max(r.peak_mb, resident_peak_mb(pid));
            tail = (tail + p.readAll()).right(1500);
        }
        // A crash or non-zero exit prints the tail and returns with seconds -1; runs counts only
        // the steps that completed.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed:\n%s\n",
                         (tail + p.readAll()).right(1500).constData());
            return r;
        }
        ++r.runs;
    }
    // The wall time covers the steps alone, from the first start, not the file writing.
    r.seconds = timer.nsecsElapsed() / 1e9;
    QDir(job_folder).removeRecursively();
    return r;
}

// The plan with its segment runs' decoders left to ffmpeg's own thread count.
RenderPlan with_default_decoder_threads(RenderPlan plan)
{
    if (plan.steps.size() < 2)
        return plan;
    // Every step but the last is edited.
    for (std::size_t k = 0; k + 1 < plan.steps.size(); ++k) {
        QStringList& args = plan.steps[k].arguments;
        // Scans backwards so an erase never shifts the positions still to be checked, and removes
        // a "-threads N" pair directly before "-i": "-threads 2 -i a.mp4" becomes "-i a.mp4".
        for (int i = args.size() - 1; i >= 2; --i) {
            if (args[i] == QLatin1String("-i") && args[i - 2] == QLatin1String("-threads"))
                args.erase(args.begin() + i - 2, args.begin() + i);
        }
    }
    return plan;
}

void print_run(const char* how, const PlanRun& r, const PlanRun& one)
{
    if (r.seconds < 0) {
        std::printf("     %-26s failed\n", how);
        return;
    }
    // one.seconds is -1 both when the single run failed and when it was skipped, so the ratios are
    // left out; a zero memory peak gives a memory ratio of 0.
    if (one.seconds <= 0) {
        std::printf("     %-26s %8.2f s %9.0f MB %5zu runs\n", how, r.seconds, r.peak_mb, r.runs);
        return;
    }
    std::printf("     %-26s %8.2f s %9.0f MB %5zu runs   time %.3f  memory %.3f\n", how, r.seconds,
                r.peak_mb, r.runs, one.seconds > 0 ? r.seconds / one.seconds : 0.0,
                one.peak_mb > 0 ? r.peak_mb / one.peak_mb : 0.0);
}

} // namespace

// Builds a video track and an audio track, then `cuts` one-second clips laid end to end at i
// seconds, cycling through the sources; their in points are 1 + (i*7) % 50 s, so i = 8 starts at 7
// s.
void one_second_cuts(Project& p, const QStringList& sources, int cuts, int width, int height)
{
    Track v;
    Track a;
    a.kind = TrackKindAudio;
    p.tracks = {v, a};
    p.canvas_w = width;
    p.canvas_h = height;
    p.canvas_fps = 30.0;
    for (int i = 0; i < cuts; ++i) {
        ProjectClip c;
        c.source = to_path(sources[i % sources.size()]);
        c.t_in = 1.0 + (i * 7) % 50;
        c.t_out = c.t_in + 1.0;
        c.timeline_start = i;
        p.clips.push_back(c);
    }
}

void render_plan_figures(const QString& ffmpeg, const std::vector<PlanCase>& cases,
                         const QString& folder)
{
    std::printf("\n5. Segmented render (at most %d inputs a segment, as the editor renders) "
                "against one run: wall time and the largest resident memory of any ffmpeg "
                "run; ratios against one run\n",
                kSegmentInputs);
    std::fflush(stdout);
    for (const PlanCase& c : cases) {
        Project p;
        c.make(p);
        // The probes are made once and shared, so the two plans differ only in the input limit.
        const SourceSet silent = media::sources_without_audio(p);
        const SourcePictures pictures = media::probe_source_pictures(p);
        const QString job = folder + QStringLiteral("/plan-job");
        const std::filesystem::path job_path = to_path(job);
        const std::filesystem::path out = to_path(folder + QStringLiteral("/plan-output.mp4"));
        const RenderPlan segmented =
            build_render_plan(ffmpeg, p, job_path, out, silent, pictures, kSegmentInputs);
        // With int max as the limit, all the inputs may share one segment.
        const RenderPlan whole = build_render_plan(ffmpeg, p, job_path, out, silent, pictures,
                                                   std::numeric_limits<int>::max());
        std::printf("   %s\n", qPrintable(c.name));
        std::fflush(stdout);
        PlanRun one;
        if (c.one_run) {
            one = run_plan(whole, job);
            print_run("one run", one, one);
        } else {
            std::printf("     one run: not run (%zu inputs: one ffmpeg passed 10 GB and was killed "
                        "for memory)\n",
                        static_cast<std::size_t>(
                            whole.steps.empty()
                                ? 0
                                : whole.steps.front().arguments.count(QStringLiteral("-i"))));
        }
        std::fflush(stdout);
        // With fewer than two segments, there is no segmented render to compare.
        if (segmented.steps.size() < 2) {
            std::printf("     (one segment: the editor renders it as the one run above)\n");
            continue;
        }
        print_run("segments, default threads",
                  run_plan(with_default_decoder_threads(segmented), job), one);
        std::fflush(stdout);
        const QByteArray threaded =
            "segments, -threads " + QByteArray::number(kSegmentDecoderThreads) + " each";
        print_run(threaded.constData(), run_plan(segmented, job), one);
        std::fflush(stdout);
    }
}

} // namespace vesk::bench
