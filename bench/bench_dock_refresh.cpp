// The pending-clips dock's refresh over 200 queued clips with an unchanged queue,
// against PendingQueue::list alone in the same run (the dock's refresh runs every
// 2.5 s on OBS's UI thread). Prints figures only, no verdict.
//
// Usage: bench_dock_refresh [--runs N]

#include "bench/bench_stats.h"
#include "obs_plugin/vesk_dock.h"
#include "platform/number_format.h"
#include "sharing/pending_queue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <vector>

using vesk::platform::fixed;

using vesk::bench::median;

namespace {

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    qputenv("LOCALAPPDATA", sandbox.path().toUtf8()); // a queue of our own
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 50;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args.at(i + 1).toInt());

    vesk::queue::PendingQueue queue;
    const QString clips = sandbox.filePath(QStringLiteral("clips"));
    QDir().mkpath(clips);
    for (int i = 0; i < 200; ++i) {
        const QString path = QDir(clips).filePath(
            QStringLiteral("Game 07.03 14-05-%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        queue.add(path.toStdString());
    }

    vesk::dock::VeskDock dock;
    dock.refresh(); // the first fill builds every tile
    app.processEvents();

    std::vector<double> ours, plain;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const auto items = queue.list();
        plain.push_back(t.nsecsElapsed() / 1e6);
        if (items.size() != 200)
            return 1;
        t.restart();
        dock.refresh();
        ours.push_back(t.nsecsElapsed() / 1e6);
    }
    QTextStream out(stdout);
    const double o = median(ours), p = median(plain);
    out << "200 clips, " << runs << " runs (medians)\n";
    out << "PendingQueue::list      " << fixed(p, 3).rightJustified(9) << " ms\n";
    out << "VeskDock::refresh       " << fixed(o, 3).rightJustified(9) << " ms   ratio "
        << fixed(p > 0 ? o / p : 0.0, 2) << "\n";
    return 0;
}
