#pragma once
// The pending-clips queue: the clips the plug-in has filed and the user has not dealt
// with yet, kept in "queue.json" in the application data folder. The replay hook
// appends to it (possibly from a worker thread), the dock lists, removes and clears.
//
// Every operation reads the file, changes the list and writes the whole file back
// through a temporary file that replaces it; nothing is cached, so any number of
// handles may exist at once. Each change runs under the operating system's lock on
// "queue.json.lock" beside the queue (see QueueFileLock), taken in turn by the
// writers of every thread and process, so they keep each other's entries. Listing
// reads without waiting for writers.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::queue {

struct QueueItem
{
    std::filesystem::path path;  // the clip file
    qint64 added_at = 0;         // milliseconds since the Unix epoch (UTC)
    std::filesystem::path thumb; // a thumbnail image; empty when there is none

    // Lenient: a missing key or a value of another type reads as empty or 0.
    static QueueItem from_json(const QJsonObject& o);
    QJsonObject to_json() const;
};

// The application data folder (created by the lookup) joined with "queue.json".
std::filesystem::path queue_file_path();

// Whether two paths name the same clip for the queue: the file-system path comparison,
// in which runs of separators count as one and all other characters compare exactly.
// Nothing is made absolute or resolved.
bool same_clip_path(const std::filesystem::path& a, const std::filesystem::path& b);

// "added_at" as stored: a string of decimal digits or a JSON number, truncated toward
// zero; anything else, and any value outside the 64-bit range, is 0.
qint64 added_at_from_json(const QJsonValue& value);

class PendingQueue
{
public:
    // The queue in the application data folder.
    PendingQueue();
    // A queue kept in another file.
    explicit PendingQueue(std::filesystem::path file);

    // The change operations return false when the file could not be written (or the
    // lock file is unusable); the queue is then as it was. True when the change is made,
    // when there was nothing to change, and when another writer kept the queue busy
    // past the caller's wait: the change is then held in memory and made by a
    // background thread as soon as the queue is free (see run_queue_change).

    // Appends the clip unless an equal path is queued already (that item keeps its time
    // and thumbnail, and the file is not written). The clip need not exist.
    bool add(const std::filesystem::path& clip, const std::filesystem::path& thumb = {});
    // Removes every item of the clip.
    bool remove(const std::filesystem::path& clip);
    // Leaves the file holding an empty "clips" array; the file is not deleted.
    bool clear();
    // Sets the thumbnail of the first item of the clip; nothing when it is not queued.
    bool set_thumb(const std::filesystem::path& clip, const std::filesystem::path& thumb);

    // The items whose files exist, in queue order. The others are pruned from the file;
    // when another writer holds the lock, the kept items are returned without pruning.
    std::vector<QueueItem> list() const;

private:
    // The items the file holds, nothing pruned; an unreadable file holds none.
    std::vector<QueueItem> load() const;
    bool save(const std::vector<QueueItem>& items) const;
    // Runs `edit` on the items under the lock; the file is written when it returns true.
    bool change(std::function<bool(std::vector<QueueItem>&)> edit) const;
    // The same on the stored objects of the "clips" array, unconverted.
    bool change_stored(std::function<bool(QJsonArray&)> edit) const;

    std::filesystem::path file; // the queue file
};

} // namespace vesk::queue
