#include "sharing/thumbnail_loader.h"

#include "media/tools/thumbnail.h"
#include "model/paths.h"

#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

// Each grab mostly waits for ffmpeg; a few at once keep a long queue moving without
// crowding the host's own encoder threads.
int grab_threads()
{
    return std::clamp(QThread::idealThreadCount() / 2, 2, 4);
}

// Runs on a pool thread.
QImage grab_preview(const fs::path& clip)
{
    const std::optional<fs::path> thumb =
        media::extract_thumbnail(clip, ThumbnailLoader::kGrabSeconds, ThumbnailLoader::kGrabWidth);
    if (!thumb)
        return {};
    QImageReader reader(editor::to_qstring(*thumb));
    const QImage full = reader.read();
    if (full.isNull())
        return {};
    return full.scaled(ThumbnailLoader::preview_box(), Qt::KeepAspectRatio,
                       Qt::SmoothTransformation);
}

} // namespace

ClipStamp stamp_of(const fs::path& clip)
{
    ClipStamp stamp;
    std::error_code ec;
    const fs::file_status status = fs::status(clip, ec);
    if (ec || !fs::exists(status))
        return stamp;
    stamp.exists = true;
    if (fs::is_regular_file(status)) {
        stamp.size = fs::file_size(clip, ec);
        if (ec)
            stamp.size = 0;
    }
    stamp.modified = fs::last_write_time(clip, ec);
    if (ec)
        stamp.modified = {};
    return stamp;
}

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent)
{
    pool.setMaxThreadCount(grab_threads());
}

ThumbnailLoader::~ThumbnailLoader()
{
    pool.clear();
    pool.waitForDone();
    // Results posted by the last grabs are addressed to this object and are discarded
    // with it.
}

QPixmap ThumbnailLoader::cached(const QString& clip) const
{
    return previews.value(clip);
}

void ThumbnailLoader::request(const QString& clip)
{
    if (previews.contains(clip) || running.contains(clip))
        return;
    const auto failure = failures.constFind(clip);
    if (failure != failures.constEnd()) {
        if (*failure == stamp_of(editor::to_path(clip)))
            return;
        failures.erase(failure);
    }
    running.insert(clip);
    // Started once control is back in the event loop, so that the rebuild that asked
    // does not share its time with process starts.
    waiting.append(clip);
    if (waiting.size() == 1)
        QMetaObject::invokeMethod(this, &ThumbnailLoader::start_waiting, Qt::QueuedConnection);
}

void ThumbnailLoader::start_waiting()
{
    const QStringList clips = std::exchange(waiting, {});
    for (const QString& clip : clips) {
        pool.start([this, clip] {
            const fs::path path = editor::to_path(clip);
            // Taken before the grab, so that a file that changes during it is tried again.
            const ClipStamp stamp = stamp_of(path);
            const QImage image = grab_preview(path);
            QMetaObject::invokeMethod(
                this, [this, clip, image, stamp] { finish(clip, image, stamp); },
                Qt::QueuedConnection);
        });
    }
}

void ThumbnailLoader::finish(const QString& clip, const QImage& image, const ClipStamp& stamp)
{
    running.remove(clip);
    if (image.isNull()) {
        failures.insert(clip, stamp);
        return;
    }
    const QPixmap preview = QPixmap::fromImage(image);
    previews.insert(clip, preview);
    Q_EMIT preview_ready(clip, preview);
}

void ThumbnailLoader::keep_only(const QSet<QString>& clips)
{
    for (auto it = previews.begin(); it != previews.end();)
        it = clips.contains(it.key()) ? std::next(it) : previews.erase(it);
    for (auto it = failures.begin(); it != failures.end();)
        it = clips.contains(it.key()) ? std::next(it) : failures.erase(it);
}

} // namespace vesk::queue
