// The pending-clips queue and its thumbnail strip. Every figure is a ratio measured in
// the same run (medians of several repetitions). Prints figures only, no verdict.
//
// 1. PendingQueue::add to a queue of 1,000 clips and to one of 50,000 clips with long
//    paths, against writing the same bytes with a bare QSaveFile, the atomic write
//    alone (what reading, the JSON work and the lock add to the write), and against the
//    same read-modify-write without the lock (what the lock adds).
// 1b. The longest wait of one add while another process adds to the same queue in a
//    tight loop, against that process's own adds (how many of its writes one add
//    waits for).
// 2. GUI-thread time of ThumbStrip::set_clips with 20 clips whose grabs fail, against
//    20 clips whose previews are loaded; and, for scale, 20 grabs run on the calling
//    thread as a strip that grabs while it builds its tiles would.
//
// Usage: bench_queue [--runs N]
//        bench_queue --adder <queue file> <clip folder> <stop file>   (the other process)

#include "bench/bench_stats.h"
#include "media/tools/thumbnail.h"
#include "model/paths.h"
#include "platform/number_format.h"
#include "sharing/json_file.h"
#include "sharing/pending_queue.h"
#include "sharing/queue_lock.h"
#include "sharing/thumb_strip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QThread>
#include <QSaveFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk::queue;
using vesk::editor::thumbnail_path_for;
using vesk::editor::to_path;
using vesk::platform::fixed;

using vesk::bench::median;
using vesk::bench::out;

namespace {

double time_ms(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

std::vector<QueueItem> clips_in(const QString& dir, const QString& prefix, int n)
{
    std::vector<QueueItem> items;
    for (int i = 0; i < n; ++i) {
        const QString path = QStringLiteral("%1/%2 %3.mp4").arg(dir, prefix).arg(i);
        items.push_back({to_path(path), 1700000000000 + i, {}});
    }
    return items;
}

// Clips whose paths are about 290 characters long, as deep recording folders give.
std::vector<QueueItem> long_clips_in(const QString& dir, int n)
{
    const QString folder =
        QStringLiteral("%1/%2").arg(dir, QString(290 - 30 - dir.size(), QLatin1Char('r')));
    return clips_in(folder, QStringLiteral("replay"), n);
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void bench_add(const QString& dir, int runs, const std::vector<QueueItem>& base)
{
    const QString file = dir + QStringLiteral("/queue.json");
    QJsonArray clips;
    for (const QueueItem& item : base)
        clips.append(item.to_json());

    std::vector<double> add_ms;
    std::vector<double> bare_ms;
    std::vector<double> lock_ms;
    std::vector<double> unlocked_ms;
    for (int r = 0; r < runs; ++r) {
        write_json_atomic(to_path(file),
                          QJsonDocument(QJsonObject{{QStringLiteral("clips"), clips}}));
        PendingQueue queue(to_path(file));
        const fs::path clip = to_path(QStringLiteral("%1/new %2.mp4").arg(dir).arg(r));
        add_ms.push_back(time_ms([&] { queue.add(clip); }));

        // The bytes that add wrote, written again by themselves.
        QFile in(file);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        in.close();
        bare_ms.push_back(time_ms([&] {
            QSaveFile save(file);
            save.open(QIODevice::WriteOnly);
            save.write(bytes);
            save.commit();
        }));
        // The same read-modify-write without the lock and mutex.
        write_json_atomic(to_path(file),
                          QJsonDocument(QJsonObject{{QStringLiteral("clips"), clips}}));
        const fs::path other = to_path(QStringLiteral("%1/other %2.mp4").arg(dir).arg(r));
        unlocked_ms.push_back(time_ms([&] {
            QFile whole(file);
            whole.open(QIODevice::ReadOnly);
            QJsonArray all = QJsonDocument::fromJson(whole.readAll())
                                 .object()
                                 .value(QStringLiteral("clips"))
                                 .toArray();
            for (const QJsonValue& v : std::as_const(all)) {
                if (same_clip_path(to_path(v.toObject().value(QStringLiteral("path")).toString()),
                                   other))
                    return;
            }
            all.append(QueueItem{other, 1, {}}.to_json());
            write_json_atomic(to_path(file),
                              QJsonDocument(QJsonObject{{QStringLiteral("clips"), all}}));
        }));
        // The lock alone: taken and given back.
        lock_ms.push_back(time_ms([&] {
            const QueueFileLock lock(lock_file_for(to_path(file)), QueueFileLock::Wait::Try);
        }));
    }
    const double add = median(add_ms);
    const double bare = median(bare_ms);
    out() << "add to " << base.size() << " clips: " << fixed(add, 3)
          << " ms; bare QSaveFile of the same bytes: " << fixed(bare, 3) << " ms; ratio "
          << fixed(add / bare, 2) << "\n";
    out() << "  the same read, append and write without the lock: " << fixed(median(unlocked_ms), 3)
          << " ms; add/unlocked ratio " << fixed(add / median(unlocked_ms), 2) << "\n";
    out() << "  the lock alone (taken and given back): " << fixed(median(lock_ms), 3)
          << " ms; ratio to the bare write " << fixed(median(lock_ms) / bare, 2) << "\n";
}

qint64 steady_ns()
{
    // The monotonic clock, which is the same in both processes.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The other process of 1b: adds new clips as fast as it can until the stop file
// appears, then prints the moment each add ended, one per line.
int run_adder(const QString& file, const QString& dir, const QString& stop)
{
    PendingQueue queue(to_path(file));
    std::vector<qint64> ends;
    for (int i = 0; !QFile::exists(stop); ++i) {
        queue.add(to_path(QStringLiteral("%1/other %2.mp4").arg(dir).arg(i)));
        ends.push_back(steady_ns());
    }
    QTextStream text(stdout);
    for (const qint64 end : ends)
        text << end << "\n";
    return ends.empty() ? 1 : 0;
}

int clips_in_file(const QString& file)
{
    return static_cast<int>(
        read_json_file(to_path(file)).object().value(QStringLiteral("clips")).toArray().size());
}

void bench_contended_add(const QString& dir, const QString& self)
{
    const QString file = dir + QStringLiteral("/contended.json");
    const QString stop = dir + QStringLiteral("/stop");
    PendingQueue queue(to_path(file));
    QProcess other;
    other.start(self, {QStringLiteral("--adder"), file, dir, stop});
    if (!other.waitForStarted(10000))
        return;
    // Under way once its first clip is in the file.
    QElapsedTimer wait;
    wait.start();
    while (clips_in_file(file) == 0 && wait.elapsed() < 30000)
        QThread::msleep(1);
    std::vector<std::pair<qint64, qint64>> mine; // start and end of each add
    for (int i = 0; i < 300; ++i) {
        const fs::path clip = to_path(QStringLiteral("%1/mine %2.mp4").arg(dir).arg(i));
        const qint64 start = steady_ns();
        queue.add(clip);
        mine.emplace_back(start, steady_ns());
    }
    write_file(stop, "");
    other.waitForFinished(60000);
    std::vector<qint64> ends;
    for (const QByteArray& line : other.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            ends.push_back(line.toLongLong());
    }
    if (ends.size() < 2)
        return;
    std::vector<double> my_ms, other_ms;
    int most_overtaken = 0;
    for (const auto& [start, end] : mine) {
        my_ms.push_back(double(end - start) / 1e6);
        // The other's adds that ended while this one waited.
        const auto first = std::lower_bound(ends.begin(), ends.end(), start);
        const auto last = std::upper_bound(ends.begin(), ends.end(), end);
        most_overtaken = std::max(most_overtaken, int(last - first));
    }
    for (size_t i = 1; i < ends.size(); ++i)
        other_ms.push_back(double(ends[i] - ends[i - 1]) / 1e6);
    const double longest = *std::max_element(my_ms.begin(), my_ms.end());
    out() << "add while another process adds in a tight loop (300 adds; the queue grew to "
          << clips_in_file(file) << " clips, " << ends.size() << " of them the other's):\n";
    out() << "  median " << fixed(median(my_ms), 3) << " ms, longest " << fixed(longest, 3)
          << " ms; the other's adds: median " << fixed(median(other_ms), 3) << " ms\n";
    out() << "  longest add in the other's median adds: " << fixed(longest / median(other_ms), 2)
          << "; most of the other's adds made during one add: " << most_overtaken << "\n";
}

int tiles_with_preview(ThumbStrip& strip)
{
    QLayout* row = strip.findChild<QScrollArea*>()->widget()->layout();
    int n = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* tile = row->itemAt(i)->widget();
        if (tile && qobject_cast<QLabel*>(tile->layout()->itemAt(0)->widget())->text().isEmpty())
            ++n;
    }
    return n;
}

void wait_for_previews(ThumbStrip& strip, int n)
{
    QElapsedTimer wait;
    wait.start();
    while (tiles_with_preview(strip) < n && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Times set_clips, then lets the event loop run and the old tiles go.
double timed_rebuild(ThumbStrip& strip, const std::vector<QueueItem>& items)
{
    const double ms = time_ms([&] { strip.set_clips(items); });
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

void bench_strip(const QString& dir, int runs)
{
    constexpr int kClips = 20;
    constexpr int kFreshSets = 5;
    // Clips whose grabs fail: ffmpeg cannot read them. A fresh set for each first
    // rebuild, so that no failure is remembered yet.
    std::vector<std::vector<QueueItem>> failing;
    for (int s = 0; s < kFreshSets; ++s) {
        failing.push_back(clips_in(dir, QStringLiteral("broken %1").arg(s), kClips));
        for (const QueueItem& item : failing.back())
            write_file(vesk::editor::to_qstring(item.path), QByteArray(4096, 'x'));
    }
    // Clips with a cached thumbnail file, loaded once before the timing.
    const std::vector<QueueItem> cached = clips_in(dir, QStringLiteral("cached"), kClips);
    QImage frame(320, 180, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    for (const QueueItem& item : cached) {
        write_file(vesk::editor::to_qstring(item.path), "x");
        const fs::path thumb = thumbnail_path_for(item.path);
        fs::create_directories(thumb.parent_path());
        frame.save(vesk::editor::to_qstring(thumb), "JPG");
    }

    ThumbStrip strip;
    strip.resize(800, 150);
    strip.show();
    strip.set_clips(cached);
    wait_for_previews(strip, kClips);
    std::vector<double> cached_ms;
    for (int r = 0; r < runs; ++r)
        cached_ms.push_back(timed_rebuild(strip, cached));

    // The first rebuild starts the grabs; later ones find the failures remembered.
    ThumbStrip failing_strip;
    failing_strip.resize(800, 150);
    failing_strip.show();
    std::vector<double> first_ms;
    for (const std::vector<QueueItem>& set : failing) {
        first_ms.push_back(timed_rebuild(failing_strip, set));
        QElapsedTimer settle; // let the grabs end, as between two polls of the dock
        settle.start();
        while (settle.elapsed() < 2500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::vector<double> again_ms;
    for (int r = 0; r < runs; ++r)
        again_ms.push_back(timed_rebuild(failing_strip, failing.back()));

    // For scale: the same grabs on the calling thread.
    const double inline_grabs = time_ms([&] {
        for (const QueueItem& item : failing.front())
            vesk::media::extract_thumbnail(item.path, 1.0, 320);
    });

    const double c = median(cached_ms);
    const double first = median(first_ms);
    const double again = median(again_ms);
    out() << "set_clips again with the same 20 clips, previews loaded (tiles kept): " << fixed(c, 3)
          << " ms\n";
    out() << "set_clips, 20 failing grabs, first rebuild: " << fixed(first, 3) << " ms; ratio "
          << fixed(first / c, 2) << "\n";
    out() << "set_clips, 20 failing grabs, failures remembered: " << fixed(again, 3)
          << " ms; ratio " << fixed(again / c, 2) << "\n";
    out() << "20 failing grabs on the calling thread: " << fixed(inline_grabs, 1) << " ms; ratio "
          << fixed(inline_grabs / c, 1) << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--adder") {
        QCoreApplication app(argc, argv);
        return run_adder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         QString::fromLocal8Bit(argv[4]));
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int runs = 30;
    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--runs")));
    if (at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    QDir().mkpath(tmp.filePath(QStringLiteral("queue")));
    QDir().mkpath(tmp.filePath(QStringLiteral("strip")));
    const QString queue_dir = tmp.filePath(QStringLiteral("queue"));
    bench_add(queue_dir, runs, clips_in(queue_dir, QStringLiteral("queued"), 1000));
    // The largest queue it must carry: 50,000 clips with long paths (about 20 MB).
    bench_add(queue_dir, std::max(5, runs / 3), long_clips_in(queue_dir, 50000));
    bench_contended_add(tmp.filePath(QStringLiteral("queue")), QCoreApplication::applicationFilePath());
    if (!args.contains(QStringLiteral("--queue-only")))
        bench_strip(tmp.filePath(QStringLiteral("strip")), runs);
    out().flush();
    return 0;
}
