#include "sharing/pending_queue.h"

#include "model/paths.h"
#include "platform/state_files.h"
#include "sharing/json_file.h"
#include "sharing/queue_changes.h"
#include "sharing/queue_lock.h"
#include "sharing/queue_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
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

// What the queue file holds, as a change sees it.
struct StoredClips
{
    QJsonArray clips; // the objects of the "clips" array, in order
    // Why the file must not be written over (too large, unreadable, not a regular
    // file); empty when it may. A missing file, or one that is not a queue at all
    // (not JSON, no "clips" array), holds no clips and is replaced by the change.
    QString refusal;
};

// The queue file's bytes as the reader takes them, with the refusal when it refuses
// the file.
struct QueueBytes
{
    platform::StateFileBytes read;
    QString refusal;
};

QueueBytes read_queue_bytes(const fs::path& file)
{
    QueueBytes q;
    // Each thread that changes the queue keeps one buffer for its text: a queue of tens
    // of thousands of clips is read for every change, and fresh memory of its size costs
    // more than reading it.
    thread_local QByteArray buffer;
    if (buffer.capacity() == 0)
        buffer.reserve(64 * 1024);
    q.read.status = platform::read_state_file_into(file, kMaxQueueFileBytes, buffer, &q.read.error);
    q.read.bytes = buffer;
    if (q.read.status == platform::StateRead::TooLarge)
        q.refusal = QStringLiteral("%1 is larger than %2 MB")
                        .arg(editor::to_qstring(file))
                        .arg(kMaxQueueFileBytes / (1024 * 1024));
    else if (q.read.status != platform::StateRead::Ok &&
             q.read.status != platform::StateRead::Missing)
        q.refusal = q.read.error;
    return q;
}

StoredClips stored_clips_of(const QueueBytes& bytes)
{
    StoredClips stored;
    stored.refusal = bytes.refusal;
    if (bytes.read.status != platform::StateRead::Ok)
        return stored;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.read.bytes);
    if (!doc.isObject())
        return stored;
    const QJsonValue clips = doc.object().value(kClipsKey);
    if (!clips.isArray())
        return stored;
    const QJsonArray array = clips.toArray();
    if (std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) {
        stored.clips = array;
        return stored;
    }
    for (const QJsonValue& v : array) {
        if (v.isObject())
            stored.clips.append(v);
    }
    return stored;
}

StoredClips load_stored(const fs::path& file)
{
    return stored_clips_of(read_queue_bytes(file));
}

std::vector<QueueItem> items_of(const QJsonArray& clips)
{
    std::vector<QueueItem> items;
    items.reserve(static_cast<size_t>(clips.size()));
    for (const QJsonValue& element : clips)
        items.push_back(QueueItem::from_json(element.toObject()));
    return items;
}

std::vector<QueueItem> load_items(const fs::path& file)
{
    return items_of(load_stored(file).clips);
}

QString refusal_text(const QString& why)
{
    return QStringLiteral("The clips queue was not changed: %1.").arg(why);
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

bool PendingQueue::change(std::function<bool(std::vector<QueueItem>&)> edit, QString* error) const
{
    return change_stored(
        [edit = std::move(edit)](QJsonArray& clips) {
            std::vector<QueueItem> items = items_of(clips);
            if (!edit(items))
                return false;
            QJsonArray changed;
            for (const QueueItem& item : items)
                changed.append(item.to_json());
            clips = changed;
            return true;
        },
        error);
}

bool PendingQueue::change_stored(std::function<bool(QJsonArray&)> edit, QString* error,
                                 TextAppend append) const
{
    // The change may outlive this handle (the save hook makes one per clip): it owns
    // a copy of the file's path. What it says goes to *error only when it ran before
    // the call returned.
    const fs::path queue_file = file;
    auto said = std::make_shared<QString>();
    auto change = [queue_file, said, edit = std::move(edit), append = std::move(append)]() -> bool {
        const QueueBytes bytes = read_queue_bytes(queue_file);
        // Never written over: a file the reader refused may hold every clip the user
        // has, which the change cannot see.
        if (!bytes.refusal.isEmpty()) {
            *said = refusal_text(bytes.refusal);
            return false;
        }
        QList<QByteArray> text;
        if (append && bytes.read.status == platform::StateRead::Ok) {
            const QByteArray& old = bytes.read.bytes;
            QueueAppend appended = append(old);
            if (appended.outcome == QueueAppend::AlreadyQueued)
                return true;
            // The old text around the new item, not copied.
            if (appended.outcome == QueueAppend::Appended)
                text = {QByteArray::fromRawData(old.constData(), int(appended.at)), appended.insert,
                        QByteArray::fromRawData(old.constData() + appended.at,
                                                int(old.size() - appended.at))};
        }
        if (text.isEmpty()) {
            StoredClips stored = stored_clips_of(bytes);
            if (!edit(stored.clips))
                return true; // nothing to change: the file stays as it is
            text = {QJsonDocument(QJsonObject{{kClipsKey, stored.clips}})
                        .toJson(QJsonDocument::Indented)};
        }
        QString why;
        if (platform::replace_state_file(queue_file, text, platform::StateAccess::Default, &why))
            return true;
        *said = refusal_text(why);
        return false;
    };
    // Memory for a huge queue's copies may run out: the change then fails, the file as
    // it was.
    auto guarded = [said, change = std::move(change)] {
        try {
            return change();
        } catch (...) {
            *said = refusal_text(QStringLiteral("out of memory"));
            return false;
        }
    };
    const ChangeOutcome outcome =
        run_queue_change(lock_file_for(queue_file), std::move(guarded), kTurnWait);
    if (outcome == ChangeOutcome::Failed && error)
        *error = said->isEmpty() ? refusal_text(QStringLiteral("the queue's lock file is unusable"))
                                 : *said;
    return outcome != ChangeOutcome::Failed;
}

// Every saved replay adds to a queue that may hold tens of thousands of clips: the new
// item is put into the file's text after the last one (append_to_queue_text), and the
// text is parsed as a whole only when it is not plain queue text.
bool PendingQueue::add(const fs::path& clip, const fs::path& thumb, QString* error)
{
    // The time is the moment of the call, also when the change is made later.
    const QJsonObject item = QueueItem{clip, QDateTime::currentMSecsSinceEpoch(), thumb}.to_json();
    return change_stored(
        [clip, item](QJsonArray& clips) {
            for (const QJsonValue& stored : std::as_const(clips)) {
                if (same_clip_path(path_from_json(stored.toObject().value(kPathKey)), clip))
                    return false;
            }
            clips.append(item);
            return true;
        },
        error,
        [clip, item](const QByteArray& text) { return append_to_queue_text(text, clip, item); });
}

bool PendingQueue::remove(const fs::path& clip, QString* error)
{
    return change(
        [clip](std::vector<QueueItem>& items) {
            const auto end = std::remove_if(items.begin(), items.end(), [&](const QueueItem& item) {
                return same_clip_path(item.path, clip);
            });
            if (end == items.end())
                return false;
            items.erase(end, items.end());
            return true;
        },
        error);
}

bool PendingQueue::clear(QString* error)
{
    return change(
        [](std::vector<QueueItem>& items) {
            items.clear();
            return true; // written even when empty: the file then exists and says so
        },
        error);
}

bool PendingQueue::set_thumb(const fs::path& clip, const fs::path& thumb, QString* error)
{
    return change(
        [clip, thumb](std::vector<QueueItem>& items) {
            const auto it = std::find_if(items.begin(), items.end(), [&](const QueueItem& item) {
                return same_clip_path(item.path, clip);
            });
            if (it == items.end())
                return false;
            it->thumb = thumb;
            return true;
        },
        error);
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
