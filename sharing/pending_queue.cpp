#include "sharing/pending_queue.h"

#include "model/paths.h"
#include "sharing/json_file.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

// The callers sit on the host's GUI thread: a change waits this long for the lock at
// most, then gives up and leaves the queue as it was.
constexpr std::chrono::milliseconds kLockWait{2000};
// A lock file older than this counts as abandoned even when its owner cannot be checked
// (a lock left by a crashed process on this machine is taken over at once). One change
// of the queue takes milliseconds.
constexpr int kStaleLockMs = 10000;

// Threads of one process (the replay hook may run on a worker) take turns here before
// they compete for the lock file with other processes.
std::timed_mutex& queue_mutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

// Holds the in-process mutex and the lock file beside the queue for one
// read-modify-write of the file.
class QueueLock
{
public:
    explicit QueueLock(const fs::path& queue_file)
        : lock_file(editor::to_qstring(queue_file) + QStringLiteral(".lock"))
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        if (!queue_mutex().try_lock_until(deadline))
            return;
        has_mutex = true;
        lock_file.setStaleLockTime(kStaleLockMs);
        // Polled in short, slightly uneven steps rather than with QLockFile's own wait,
        // which sleeps 100 ms and more between tries and lets a busy writer starve others.
        for (;;) {
            if (lock_file.tryLock(0)) {
                is_locked = true;
                return;
            }
            if (lock_file.error() != QLockFile::LockFailedError)
                return; // no permission, or another failure that waiting does not cure
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(
                std::chrono::microseconds(500 + QRandomGenerator::global()->bounded(1500)));
        }
    }
    ~QueueLock()
    {
        if (is_locked)
            lock_file.unlock();
        if (has_mutex)
            queue_mutex().unlock();
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

    bool locked() const { return is_locked; }

private:
    QLockFile lock_file;
    bool has_mutex = false;
    bool is_locked = false;
};

const QString kClipsKey = QStringLiteral("clips");
const QString kPathKey = QStringLiteral("path");
const QString kAddedAtKey = QStringLiteral("added_at");
const QString kThumbKey = QStringLiteral("thumb");

fs::path path_from_json(const QJsonValue& value)
{
    return value.isString() ? editor::to_path(value.toString()) : fs::path();
}

bool holds_clip(const std::vector<QueueItem>& items, const fs::path& clip)
{
    return std::any_of(items.begin(), items.end(),
                       [&](const QueueItem& item) { return same_clip_path(item.path, clip); });
}

// A failure to query the status counts as missing.
bool clip_exists(const fs::path& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

std::vector<QueueItem> existing_items(const std::vector<QueueItem>& items)
{
    std::vector<QueueItem> kept;
    kept.reserve(items.size());
    for (const QueueItem& item : items) {
        if (clip_exists(item.path))
            kept.push_back(item);
    }
    return kept;
}

} // namespace

qint64 added_at_from_json(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    if (value.isDouble()) {
        // 2^63 is exact as a double; NaN fails both comparisons. Only inside the range
        // is the conversion (which truncates toward zero) defined.
        const double d = value.toDouble();
        constexpr double kLimit = 9223372036854775808.0;
        if (d >= -kLimit && d < kLimit)
            return static_cast<qint64>(d);
    }
    return 0;
}

QueueItem QueueItem::from_json(const QJsonObject& o)
{
    QueueItem item;
    item.path = path_from_json(o.value(kPathKey));
    item.added_at = added_at_from_json(o.value(kAddedAtKey));
    item.thumb = path_from_json(o.value(kThumbKey));
    return item;
}

QJsonObject QueueItem::to_json() const
{
    QJsonObject o;
    o.insert(kPathKey, editor::to_qstring(path));
    o.insert(kAddedAtKey, QString::number(added_at));
    o.insert(kThumbKey, editor::to_qstring(thumb));
    return o;
}

fs::path queue_file_path()
{
    return editor::app_data_dir() / "queue.json";
}

bool same_clip_path(const fs::path& a, const fs::path& b)
{
    return a.compare(b) == 0;
}

PendingQueue::PendingQueue() : file(queue_file_path()) {}

PendingQueue::PendingQueue(fs::path file) : file(std::move(file)) {}

std::vector<QueueItem> PendingQueue::load() const
{
    std::vector<QueueItem> items;
    const QJsonDocument doc = read_json_file(file);
    if (!doc.isObject())
        return items;
    const QJsonValue clips = doc.object().value(kClipsKey);
    if (!clips.isArray())
        return items;
    const QJsonArray array = clips.toArray();
    items.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array) {
        if (element.isObject())
            items.push_back(QueueItem::from_json(element.toObject()));
    }
    return items;
}

bool PendingQueue::save(const std::vector<QueueItem>& items) const
{
    QJsonArray clips;
    for (const QueueItem& item : items)
        clips.append(item.to_json());
    QJsonObject top;
    top.insert(kClipsKey, clips);
    return write_json_atomic(file, QJsonDocument(top));
}

bool PendingQueue::add(const fs::path& clip, const fs::path& thumb)
{
    const QueueLock lock(file);
    if (!lock.locked())
        return false;
    std::vector<QueueItem> items = load();
    if (holds_clip(items, clip))
        return true;
    items.push_back({clip, QDateTime::currentMSecsSinceEpoch(), thumb});
    return save(items);
}

bool PendingQueue::remove(const fs::path& clip)
{
    const QueueLock lock(file);
    if (!lock.locked())
        return false;
    std::vector<QueueItem> items = load();
    const auto end = std::remove_if(items.begin(), items.end(), [&](const QueueItem& item) {
        return same_clip_path(item.path, clip);
    });
    if (end == items.end())
        return true;
    items.erase(end, items.end());
    return save(items);
}

bool PendingQueue::clear()
{
    const QueueLock lock(file);
    return lock.locked() && save({});
}

bool PendingQueue::set_thumb(const fs::path& clip, const fs::path& thumb)
{
    const QueueLock lock(file);
    if (!lock.locked())
        return false;
    std::vector<QueueItem> items = load();
    const auto it = std::find_if(items.begin(), items.end(), [&](const QueueItem& item) {
        return same_clip_path(item.path, clip);
    });
    if (it == items.end())
        return true;
    it->thumb = thumb;
    return save(items);
}

// The listing runs at every poll of the dock. It looks without the lock first, and
// when nothing is to be pruned no lock file comes and goes, so a watcher of the folder
// sees no change and the file is not written.
std::vector<QueueItem> PendingQueue::list() const
{
    std::vector<QueueItem> all = load();
    std::vector<QueueItem> kept = existing_items(all);
    if (kept.size() == all.size())
        return kept; // existing_items only drops, so nothing was dropped
    const QueueLock lock(file);
    if (!lock.locked())
        return kept;
    all = load();
    kept = existing_items(all);
    if (kept.size() != all.size())
        save(kept); // a failed write leaves the file as it was; the next listing tries again
    return kept;
}

} // namespace vesk::queue
