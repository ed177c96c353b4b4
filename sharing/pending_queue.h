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

#include "sharing/queue_text.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::queue {

// The largest queue file read: 50,000 clips with paths of a few hundred characters
// (about 20 MB) fit with room to spare. A larger file is refused unread, and never
// written over.
constexpr qint64 kMaxQueueFileBytes = 64 * 1024 * 1024;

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

    // The change operations return false, with the reason in *error when given, when
    // the file could not be written, when the queue file is there but the reader refused
    // it (larger than kMaxQueueFileBytes, unreadable, not a regular file: it is never
    // written over), or when the lock file is unusable; the queue is then as it was.
    // True when the change is made, when there was nothing to change, and when another
    // writer kept the queue busy past the caller's wait: the change is then held in
    // memory and made by a background thread as soon as the queue is free (see
    // run_queue_change).

    // Appends the clip unless an equal path is queued already (that item keeps its time
    // and thumbnail, and the file is not written). The clip need not exist.
    bool add(const std::filesystem::path& clip, const std::filesystem::path& thumb = {},
             QString* error = nullptr);
    // Removes every item of the clip.
    bool remove(const std::filesystem::path& clip, QString* error = nullptr);
    // Leaves the file holding an empty "clips" array; the file is not deleted.
    bool clear(QString* error = nullptr);
    // Sets the thumbnail of the first item of the clip; nothing when it is not queued.
    bool set_thumb(const std::filesystem::path& clip, const std::filesystem::path& thumb,
                   QString* error = nullptr);

    // The items whose files exist, in queue order. The others are pruned from the file;
    // when another writer holds the lock, the kept items are returned without pruning.
    std::vector<QueueItem> list() const;

private:
    // The items the file holds, nothing pruned; an unreadable file holds none.
    std::vector<QueueItem> load() const;
    bool save(const std::vector<QueueItem>& items) const;
    // Runs `edit` on the items under the lock; the file is written when it returns true.
    bool change(std::function<bool(std::vector<QueueItem>&)> edit, QString* error) const;
    // The same on the stored objects of the "clips" array, unconverted. `append`, when
    // given, first tries the change on the file's text (see queue_text.h).
    using TextAppend = std::function<QueueAppend(const QByteArray&)>;
    bool change_stored(std::function<bool(QJsonArray&)> edit, QString* error,
                       TextAppend append = {}) const;

    std::filesystem::path file; // the queue file
};

} // namespace vesk::queue
