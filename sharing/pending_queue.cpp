#include "sharing/pending_queue.h"

#include "model/paths.h"
#include "sharing/json_file.h"
#include "sharing/queue_changes.h"
#include "sharing/queue_lock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

// How long a change waits for its turn before its caller goes on. The callers sit on
// the host's GUI thread; a change not made by then is kept and made in the background
// (see run_queue_change), so the wait only bounds how long the caller stalls. One
// change of the queue takes milliseconds, so this is reached only when another
// process holds the lock without writing (stopped, or on a hung disk).
constexpr std::chrono::milliseconds kTurnWait{5000};

const QString kClipsKey = QStringLiteral("clips");
const QString kPathKey = QStringLiteral("path");
const QString kAddedAtKey = QStringLiteral("added_at");
const QString kThumbKey = QStringLiteral("thumb");

fs::path path_from_json(const QJsonValue& value)
{
    return value.isString() ? editor::to_path(value.toString()) : fs::path();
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

std::vector<QueueItem> load_items(const fs::path& file)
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

// The file's "clips" array as stored, keeping only the objects (as load_items does).
QJsonArray load_clip_objects(const fs::path& file)
{
    const QJsonDocument doc = read_json_file(file);
    if (!doc.isObject())
        return {};
    const QJsonValue clips = doc.object().value(kClipsKey);
    if (!clips.isArray())
        return {};
    const QJsonArray array = clips.toArray();
    if (std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return array;
    QJsonArray objects;
    for (const QJsonValue& v : array) {
        if (v.isObject())
            objects.append(v);
    }
    return objects;
}

bool save_items(const fs::path& file, const std::vector<QueueItem>& items)
{
    QJsonArray clips;
    for (const QueueItem& item : items)
        clips.append(item.to_json());
    QJsonObject top;
    top.insert(kClipsKey, clips);
    return write_json_atomic(file, QJsonDocument(top));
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
    return load_items(file);
}

bool PendingQueue::save(const std::vector<QueueItem>& items) const
{
    return save_items(file, items);
}

bool PendingQueue::change(std::function<bool(std::vector<QueueItem>&)> edit) const
{
    // The change may outlive this handle (the save hook makes one per clip): it owns
    // a copy of the file's path.
    const fs::path queue_file = file;
    const ChangeOutcome outcome =
        run_queue_change(lock_file_for(queue_file),
                         [queue_file, edit = std::move(edit)] {
                             std::vector<QueueItem> items = load_items(queue_file);
                             if (!edit(items))
                                 return true; // nothing to change: the file stays as it is
                             return save_items(queue_file, items);
                         },
                         kTurnWait);
    return outcome != ChangeOutcome::Failed;
}

bool PendingQueue::change_stored(std::function<bool(QJsonArray&)> edit) const
{
    const fs::path queue_file = file;
    const ChangeOutcome outcome =
        run_queue_change(lock_file_for(queue_file),
                         [queue_file, edit = std::move(edit)] {
                             QJsonArray clips = load_clip_objects(queue_file);
                             if (!edit(clips))
                                 return true;
                             return write_json_atomic(
                                 queue_file, QJsonDocument(QJsonObject{{kClipsKey, clips}}));
                         },
                         kTurnWait);
    return outcome != ChangeOutcome::Failed;
}

// Every saved replay adds to a queue that may hold thousands of clips: the stored items
// are left as they are and the new one is appended, rather than every item being
// converted and written anew.
bool PendingQueue::add(const fs::path& clip, const fs::path& thumb)
{
    // The time is the moment of the call, also when the change is made later.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return change_stored([clip, thumb, now](QJsonArray& clips) {
        for (const QJsonValue& stored : std::as_const(clips)) {
            if (same_clip_path(path_from_json(stored.toObject().value(kPathKey)), clip))
                return false;
        }
        clips.append(QueueItem{clip, now, thumb}.to_json());
        return true;
    });
}

bool PendingQueue::remove(const fs::path& clip)
{
    return change([clip](std::vector<QueueItem>& items) {
        const auto end = std::remove_if(items.begin(), items.end(), [&](const QueueItem& item) {
            return same_clip_path(item.path, clip);
        });
        if (end == items.end())
            return false;
        items.erase(end, items.end());
        return true;
    });
}

bool PendingQueue::clear()
{
    return change([](std::vector<QueueItem>& items) {
        items.clear();
        return true; // written even when empty: the file then exists and says so
    });
}

bool PendingQueue::set_thumb(const fs::path& clip, const fs::path& thumb)
{
    return change([clip, thumb](std::vector<QueueItem>& items) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const QueueItem& item) {
            return same_clip_path(item.path, clip);
        });
        if (it == items.end())
            return false;
        it->thumb = thumb;
        return true;
    });
}

// The listing runs at every poll of the dock and never waits for writers: the file is
// always whole (writes replace it), so it is read without the lock. Pruning needs the
// lock; when another writer holds it, the pruning is left to a later listing.
std::vector<QueueItem> PendingQueue::list() const
{
    std::vector<QueueItem> all = load();
    std::vector<QueueItem> kept = existing_items(all);
    if (kept.size() == all.size())
        return kept; // existing_items only drops, so nothing was dropped
    const QueueFileLock lock(lock_file_for(file), QueueFileLock::Wait::Try);
    if (!lock.locked())
        return kept;
    all = load();
    kept = existing_items(all);
    if (kept.size() != all.size())
        save(kept); // a failed write leaves the file as it was; the next listing tries again
    return kept;
}

} // namespace vesk::queue
