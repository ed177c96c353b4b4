// The pending-clips dock's refresh on OBS's UI thread with 10,000 queued clips (a queue
// nobody clears for months), against PendingQueue::list of the same file in the same
// run: after one added clip (what each saved replay causes) and with the queue unchanged
// (every poll). Also the first fill, and the longest stall of the UI thread: the longest
// single event the application handled (a refresh called directly counts as one).
// Prints figures only, no verdict.
//
// Usage: bench_dock_refresh [--runs N] [--clips N]

#include "bench/bench_stats.h"
#include "model/paths.h"
#include "obs_plugin/vesk_dock.h"
#include "platform/number_format.h"
#include "sharing/json_file.h"
#include "sharing/pending_queue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <vector>

using vesk::bench::median;
using vesk::platform::fixed;

namespace {

double ms_since(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

QString clip_name(const QString& dir, int i)
{
    return QDir(dir).filePath(QStringLiteral("Game 07.03 14-05-%1.mp4").arg(i, 5, 10, QLatin1Char('0')));
}

bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Times every event the application hands out; the longest is the UI thread's longest
// stall.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth;
            return handled;
        }
        QElapsedTimer t;
        t.start();
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        longest_event = std::max(longest_event, ms_since(t));
        return handled;
    }
    double longest_event = 0;

private:
    int depth = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    qputenv("LOCALAPPDATA", sandbox.path().toUtf8()); // a queue of our own
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    int runs = 20;
    int count = 10000;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args.at(i + 1).toInt());
    if (const int i = args.indexOf(QStringLiteral("--clips")); i >= 0 && i + 1 < args.size())
        count = std::max(1, args.at(i + 1).toInt());

    const QString clips = sandbox.filePath(QStringLiteral("clips"));
    QDir().mkpath(clips);
    QJsonArray stored;
    for (int i = 0; i < count; ++i) {
        if (!touch(clip_name(clips, i)))
            return 1;
        stored.append(vesk::queue::QueueItem{vesk::editor::to_path(clip_name(clips, i)),
                                             1700000000000 + i, {}}
                          .to_json());
    }
    if (!vesk::queue::write_json_atomic(vesk::queue::queue_file_path(),
                                        QJsonDocument(QJsonObject{{QStringLiteral("clips"), stored}})))
        return 1;
    vesk::queue::PendingQueue queue;

    vesk::dock::VeskDock dock;
    dock.resize(900, 220);
    dock.show();
    QElapsedTimer t;
    t.start();
    dock.refresh(); // the first fill
    const double first_fill = ms_since(t);
    t.restart();
    app.processEvents();
    const double first_events = ms_since(t);

    std::vector<double> added, unchanged, plain;
    const double first_stall = std::max(first_fill, app.longest_event);
    app.longest_event = 0;
    double longest_refresh = 0;
    for (int r = 0; r < runs; ++r) {
        const QString clip = clip_name(clips, count + r);
        if (!touch(clip) || !queue.add(vesk::editor::to_path(clip)))
            return 1;
        t.restart();
        const auto items = queue.list();
        plain.push_back(ms_since(t));
        if (items.size() != size_t(count + r + 1))
            return 1;

        t.restart();
        dock.refresh();
        const double refresh = ms_since(t);
        added.push_back(refresh);
        t.restart();
        app.processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longest_refresh = std::max(longest_refresh, refresh);

        t.restart();
        dock.refresh(); // nothing changed since
        unchanged.push_back(ms_since(t));
    }
    const double longest_after_first = std::max(longest_refresh, app.longest_event);

    QTextStream out(stdout);
    const double p = median(plain), a = median(added), u = median(unchanged);
    out << count << " queued clips, " << runs << " runs (medians)\n";
    out << "PendingQueue::list                 " << fixed(p, 3).rightJustified(9) << " ms\n";
    out << "VeskDock::refresh, one clip added  " << fixed(a, 3).rightJustified(9)
        << " ms   ratio " << fixed(p > 0 ? a / p : 0.0, 2) << "\n";
    out << "VeskDock::refresh, unchanged queue " << fixed(u, 3).rightJustified(9)
        << " ms   ratio " << fixed(p > 0 ? u / p : 0.0, 2) << "\n";
    out << "first fill: refresh " << fixed(first_fill, 1) << " ms, then events "
        << fixed(first_events, 1) << " ms\n";
    out << "longest UI-thread stall: " << fixed(longest_after_first, 1)
        << " ms after the first fill (longest refresh " << fixed(longest_refresh, 1)
        << " ms, longest other event " << fixed(app.longest_event, 1)
        << " ms); the first fill " << fixed(first_stall, 1) << " ms\n";
    return 0;
}
