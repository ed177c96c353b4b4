/*
 * Polls a done predicate every 20 ms while QTest::qWait runs the event loop, and keeps two clocks:
 * one since the start and one since the progress reading last changed. done is checked before
 * either limit, so work that finishes on the last poll still succeeds. A null Progress reads as an
 * empty string every time, so the wait then fails after still_ms. The factories below build
 * readings for common kinds of work.
 */
#include "tests/support/progress_wait.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace vesk::test {

ProgressWait wait_for_progress(const std::function<bool()>& done, const Progress& progress,
                               int still_ms, int guard_ms)
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer still;
    still.start();
    QString last = progress ? progress() : QString();
    for (;;) {
        if (done())
            return {true, {}};
        const QString now = progress ? progress() : QString();
        if (now != last) {
            last = now;
            still.restart();
        }
        // The still limit is checked first, so a hang is reported as stillness even when both
        // limits have passed; seconds are truncated, e.g. 60500 ms shows as 60 s.
        if (still.elapsed() >= still_ms)
            return {false, QStringLiteral("nothing moved for %1 s; the progress read \"%2\"")
                               .arg(still.elapsed() / 1000)
                               .arg(last)};
        if (total.elapsed() >= guard_ms)
            return {false, QStringLiteral("not done after %1 s; the progress read \"%2\"")
                               .arg(total.elapsed() / 1000)
                               .arg(last)};
        QTest::qWait(20);
    }
}

Progress file_size_of(const QString& path)
{
    return [path] {
        const QFileInfo info(path);
        return QString::number(info.exists() ? info.size() : -1);
    };
}

Progress moving_while(std::function<bool()> running)
{
    // The counter is shared, so copies of the returned function count together; each reading while
    // running increments it, so two readings in a row always differ.
    auto readings = std::make_shared<qint64>(0);
    return [running = std::move(running), readings] {
        return running() ? QStringLiteral("running, reading %1").arg(++*readings)
                         : QStringLiteral("not running");
    };
}

Progress under_its_own_limits()
{
    // running always holds, so the reading never stands still and only guard_ms ends a failing
    // wait.
    return moving_while([] { return true; });
}

Progress any_of(std::initializer_list<Progress> parts)
{
    std::vector<Progress> all(parts);
    // Any part changing changes the joined string, e.g. "1024 | running, reading 3".
    return [all] {
        QStringList readings;
        for (const Progress& p : all)
            readings << p();
        return readings.join(QStringLiteral(" | "));
    };
}

} // namespace vesk::test
