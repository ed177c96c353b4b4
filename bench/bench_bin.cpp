// Project bin: the cost of one `changed` for a project of 1,000 clips, each with its own
// source on a long path, against filling a plain QListWidget with the same names; also
// with the event loop's turn after the change, for the work the bin defers to it.
// Usage: bench_bin

#include "bench/bench_stats.h"
#include "model/project.h"
#include "widgets/project_bin_dock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vesk::editor;

using vesk::bench::median;

namespace {

constexpr int kClips = 1000;
constexpr int kRuns = 50;

std::string source_path(int i)
{
    return "/home/streamer/Videos/OBS Replays/2026-12-12 Evening session/Counter-Strike 2/"
           "Replay " +
           std::to_string(2026121200000 + i) + " clutch round " + std::to_string(i % 30) + ".mp4";
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Project project;
    for (int i = 0; i < kClips; ++i) {
        ProjectClip c;
        c.source = source_path(i);
        c.t_out = 10.0;
        c.timeline_start = i * 10.0;
        project.clips.push_back(c);
    }
    ProjectBinDock bin;
    bin.set_project(&project);
    Q_EMIT project.changed(); // the first fill

    QElapsedTimer timer;
    std::vector<double> unchanged;
    for (int r = 0; r < kRuns; ++r) {
        project.clips[static_cast<size_t>(r)].timeline_start += 0.5; // as a drag step does
        timer.start();
        Q_EMIT project.changed();
        unchanged.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> added;
    for (int r = 0; r < kRuns; ++r) {
        ProjectClip c;
        c.source = source_path(kClips + r);
        c.t_out = 10.0;
        project.clips.push_back(c);
        timer.start();
        Q_EMIT project.changed();
        added.push_back(timer.nsecsElapsed() / 1e6);
    }

    // A drag step again, timed until the event loop has also run the work the change left
    // for it (deferred updates), as the user waits for the next step.
    QCoreApplication::processEvents();
    std::vector<double> turn;
    for (int r = 0; r < kRuns; ++r) {
        project.clips[static_cast<size_t>(r)].timeline_start += 0.5;
        timer.start();
        Q_EMIT project.changed();
        QCoreApplication::processEvents();
        turn.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<QString> names;
    for (int i = 0; i < kClips; ++i)
        names.push_back(QString::fromStdString(source_path(i)).section(QLatin1Char('/'), -1));
    std::vector<double> baseline;
    for (int r = 0; r < kRuns; ++r) {
        QListWidget list;
        timer.start();
        for (const QString& n : names)
            list.addItem(n);
        baseline.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double u = median(unchanged), a = median(added), t = median(turn), b = median(baseline);
    std::printf("project bin, %d clips with distinct sources, median of %d runs\n", kClips, kRuns);
    std::printf("  changed, sources unchanged : %8.3f ms  (%.2fx the plain fill)\n", u, u / b);
    std::printf("  changed, one source added  : %8.3f ms  (%.2fx the plain fill)\n", a, a / b);
    std::printf("  changed + event-loop turn  : %8.3f ms  (%.2fx the plain fill)\n", t, t / b);
    std::printf("  plain QListWidget fill     : %8.3f ms  (baseline)\n", b);
    std::printf("  goal <= 5 ms per changed   : %s\n",
                (u <= 5.0 && a <= 5.0 && t <= 5.0) ? "met" : "NOT met");
    return EXIT_SUCCESS;
}
