#pragma once
// Preview frames for the tiles of the thumbnail strip, grabbed off the GUI thread.
//
// Grabs run on a pool owned by the loader: at most two at once, one per clip, at the
// lowest CPU priority (the threads and the ffmpeg they start), so that the host's own
// work, a stream's encoder above all, comes first. Finished previews come back to the
// GUI thread and are kept by clip path, so a rebuild of the strip shows them without
// touching the disk. A grab that failed is remembered with the clip's size and
// modification time and is not tried again until the file changes. A grab that only ran
// out of time (ffmpeg still starting or busy at the limit, as on a loaded machine) is not
// a failure of the file: it is tried again while the clip is wanted, after a pause and
// with a limit that both grow with each time-out in a row, so that a machine that stays
// busy still gets its previews. Closing the loader stops running grabs at once.

#include "media/tools/thumbnail.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>

class QImage;

namespace vesk::queue {

// Identity of a clip file's content as far as the loader cares.
struct ClipStamp
{
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    bool operator==(const ClipStamp& o) const
    {
        return exists == o.exists && size == o.size && modified == o.modified;
    }
    bool operator!=(const ClipStamp& o) const { return !(*this == o); }
};

ClipStamp stamp_of(const std::filesystem::path& clip);

class ThumbnailLoader : public QObject
{
    Q_OBJECT
public:
    // The frame grabbed (in seconds) and its width, and the box a preview fits into.
    static constexpr double kGrabSeconds = 1.0;
    static constexpr int kGrabWidth = 320;
    static QSize preview_box() { return {176, 96}; }

    // `grab_limit_ms` is how long one grab's ffmpeg may take before it is killed as hung
    // (the first try; see run_limit_ms).
    explicit ThumbnailLoader(QObject* parent = nullptr,
                             int grab_limit_ms = media::kThumbnailRunLimitMs);
    // Drops grabs not yet started, stops running ones and waits for them to end.
    ~ThumbnailLoader() override;

    // The preview already loaded for the clip; null when there is none yet.
    QPixmap cached(const QString& clip) const;
    // Starts a grab for the clip (and counts it as wanted) unless its preview is loaded,
    // a grab for it runs, or the last grab failed on the file as it is now.
    void request(const QString& clip);
    // Forgets previews and failures of every clip not in `clips`.
    void keep_only(const QSet<QString>& clips);
    // The clips whose previews are wanted now: asked-for grabs of other clips that have
    // not started yet are dropped (a running grab ends as it would).
    void want(const QSet<QString>& clips);

    static constexpr int kMaxGrabsAtOnce = 2;
    // The pause before the next grab of a clip whose last `timeouts` grabs in a row ran
    // out of time: 2 s, doubling, at most 30 s.
    static int retry_pause_ms(int timeouts);
    // The limit of the next grab of a clip whose last `timeouts` grabs in a row ran out
    // of time: `first_ms`, doubling, at most eight times that. A grab starved by a busy
    // machine still moves on, only slowly; killing it at the same limit every time
    // would throw that away for good.
    static int run_limit_ms(int first_ms, int timeouts);

Q_SIGNALS:
    // A preview for the clip, scaled to fit preview_box().
    void preview_ready(const QString& clip, const QPixmap& preview);

private:
    void start_waiting();
    void finish(const QString& clip, const QImage& image, bool timed_out,
                const ClipStamp& stamp);
    void retry_later(const QString& clip);
    void drop(const QString& clip);
    bool still_wanted(const QString& clip) const;

    QThreadPool pool;
    QHash<QString, QPixmap> previews;
    QHash<QString, ClipStamp> failures;
    QHash<QString, int> timeouts; // grabs in a row that ran out of time, by clip
    QSet<QString> pausing;        // timed out, waiting for the next try
    const int grab_limit_ms;
    QSet<QString> running; // asked for and not finished, including those waiting
    QStringList waiting;   // asked for in this pass of the event loop, not started yet

    // Set when the loader closes; running grabs stop at once.
    std::atomic<bool> closing{false};

    // Read by the pool's threads before each grab.
    mutable QMutex wanted_mutex;
    QSet<QString> wanted;
};

} // namespace vesk::queue
