// A second process for the queue's concurrency tests.
//   queue_writer add <queue file> <clip folder> <prefix> <count> [missing-every]
//     adds <count> clips named <prefix>-<n>.mp4 in <clip folder>; with missing-every N,
//     every N-th clip is a file that does not exist, the others are created first.
//   queue_writer prune <queue file> <milliseconds>
//     lists the queue over and over for that long, pruning what has gone.
//   queue_writer hold <queue file>
//     takes the queue's lock file, prints "locked" and sleeps until killed.
// Exit code: the number of operations that reported failure (at most 100). "add" also
// prints its slowest add on standard error.

#include "model/paths.h"
#include "sharing/pending_queue.h"
#include "sharing/queue_lock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

using vesk::editor::to_path;
using vesk::queue::PendingQueue;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 101;
    const QString mode = args.at(1);
    PendingQueue queue(to_path(args.at(2)));

    if (mode == QLatin1String("add") && args.size() >= 6) {
        const QString folder = args.at(3);
        const QString prefix = args.at(4);
        const int count = args.at(5).toInt();
        const int missing_every = args.size() > 6 ? args.at(6).toInt() : 0;
        int failures = 0;
        qint64 worst = 0;
        for (int i = 0; i < count; ++i) {
            const QString clip = QStringLiteral("%1/%2-%3.mp4").arg(folder, prefix).arg(i);
            const bool missing = missing_every > 0 && i % missing_every == 0;
            if (!missing) {
                QFile f(clip);
                if (!f.open(QIODevice::WriteOnly))
                    return 102;
            }
            QElapsedTimer t;
            t.start();
            if (!queue.add(to_path(clip)))
                ++failures;
            worst = std::max(worst, t.elapsed());
        }
        std::fprintf(stderr, "%s: slowest add %lld ms\n", qPrintable(prefix), worst);
        return std::min(failures, 100);
    }
    if (mode == QLatin1String("prune") && args.size() >= 4) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < args.at(3).toInt())
            queue.list();
        return 0;
    }
    if (mode == QLatin1String("hold")) {
        const vesk::queue::QueueFileLock lock(vesk::queue::lock_file_for(to_path(args.at(2))),
                                              vesk::queue::QueueFileLock::Wait::Block);
        if (!lock.locked())
            return 103;
        std::puts("locked");
        std::fflush(stdout);
        QThread::sleep(60);
        return 0;
    }
    return 101;
}
