#pragma once
// Preview frames for the tiles of the thumbnail strip, grabbed off the GUI thread.
//
// Grabs run on a small pool owned by the loader, one per clip at a time. Finished
// previews come back to the GUI thread and are kept by clip path, so a rebuild of the
// strip shows them without touching the disk. A grab that failed is remembered with
// the clip's size and modification time and is not tried again until the file changes.

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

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

    explicit ThumbnailLoader(QObject* parent = nullptr);
    // Drops grabs not yet started and waits for running ones, which end within the
    // grab's own time-outs.
    ~ThumbnailLoader() override;

    // The preview already loaded for the clip; null when there is none yet.
    QPixmap cached(const QString& clip) const;
    // Starts a grab for the clip unless its preview is loaded, a grab for it runs, or
    // the last grab failed on the file as it is now.
    void request(const QString& clip);
    // Forgets previews and failures of every clip not in `clips`.
    void keep_only(const QSet<QString>& clips);

Q_SIGNALS:
    // A preview for the clip, scaled to fit preview_box().
    void preview_ready(const QString& clip, const QPixmap& preview);

private:
    void start_waiting();
    void finish(const QString& clip, const QImage& image, const ClipStamp& stamp);

    QThreadPool pool;
    QHash<QString, QPixmap> previews;
    QHash<QString, ClipStamp> failures;
    QSet<QString> running; // asked for and not finished, including those waiting
    QStringList waiting;   // asked for in this pass of the event loop, not started yet
};

} // namespace vesk::queue
