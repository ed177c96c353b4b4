/*
 * Runs gdb in batch mode against a live process or a core file and keeps only frame and
 * thread-header lines, so a hung or crashed child can be explained from a test log. When gdb
 * cannot start, hangs or finds nothing, the caller gets a single line saying why.
 */
#include "tests/support/backtraces.h"

#include <QProcess>

namespace vesk::test {

namespace {

QStringList run_gdb(const QStringList& args)
{
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"),
              QStringList{QStringLiteral("-batch"), QStringLiteral("-nx")} + args);
    if (!gdb.waitForStarted(5000))
        return {QStringLiteral("(no backtrace: gdb is not installed)")};
    // gdb gets one minute to attach and unwind. After that it is killed and reaped so that no gdb
    // outlives the test.
    if (!gdb.waitForFinished(60000)) {
        gdb.kill();
        gdb.waitForFinished(5000);
        return {QStringLiteral("(no backtrace: gdb did not finish)")};
    }
    QStringList frames;
    for (const QString& line : QString::fromLocal8Bit(gdb.readAll()).split(QLatin1Char('\n'))) {
        // gdb prints frames as "#N ..." and thread banners as "Thread ...", so other output such
        // as symbol-loading messages is dropped. Each kept line is cut to 300 characters.
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QStringLiteral("Thread ")))
            frames << line.left(300);
    }
    if (frames.isEmpty())
        frames << QStringLiteral("(no backtrace: gdb found no frames)");
    return frames;
}

} // namespace

QStringList live_backtraces(qint64 pid, const QString& threads)
{
    return run_gdb({QStringLiteral("-ex"), QStringLiteral("thread apply %1 bt 30").arg(threads),
                    QStringLiteral("-p"), QString::number(pid)});
}

QStringList core_backtrace(const QString& program, const QString& core)
{
    return run_gdb({QStringLiteral("-ex"), QStringLiteral("bt 30"), program, core});
}

} // namespace vesk::test
