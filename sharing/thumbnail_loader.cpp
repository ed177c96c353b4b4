#include "sharing/thumbnail_loader.h"

#include "media/tools/thumbnail.h"
#include "media/tools/tool_process.h"
#include "model/paths.h"

#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vesk::queue {

namespace {

// The calling thread, and every program it starts from now on, runs at the lowest CPU
// priority. On Linux the nice value belongs to the thread and a child inherits its
// starter's; on Windows only the thread is lowered.
void run_at_lowest_priority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
#else
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

struct PreviewGrab
{
    QImage image;           // null when there is no preview
    bool timed_out = false; // ffmpeg ran out of time; the file itself may be fine
};

// Runs on a pool thread.
PreviewGrab grab_preview(const fs::path& clip, int limit_ms, const std::atomic<bool>* cancel)
{
    const media::ThumbnailGrab thumb = media::grab_thumbnail(
        clip, ThumbnailLoader::kGrabSeconds, ThumbnailLoader::kGrabWidth, limit_ms, cancel);
    if (!thumb.file)
        return {{}, thumb.timed_out};
    QImageReader reader(editor::to_qstring(*thumb.file));
    const QImage full = reader.read();
    if (full.isNull())
        return {};
    return {full.scaled(ThumbnailLoader::preview_box(), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation),
            false};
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

int ThumbnailLoader::retry_pause_ms(int timeouts)
{
    constexpr int kFirstMs = 2000;
    constexpr int kMostMs = 30000;
    int pause = kFirstMs;
    for (int i = 1; i < timeouts && pause < kMostMs; ++i)
        pause *= 2;
    return std::min(pause, kMostMs);
}

int ThumbnailLoader::run_limit_ms(int first_ms, int timeouts)
{
    return media::longer_limit_ms(first_ms, timeouts);
}

ThumbnailLoader::ThumbnailLoader(QObject* parent, int grab_limit_ms)
    : QObject(parent), grab_limit_ms(grab_limit_ms)
{
    pool.setMaxThreadCount(kMaxGrabsAtOnce);
}

ThumbnailLoader::~ThumbnailLoader()
{
    closing = true;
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
    if (previews.contains(clip) || running.contains(clip) || pausing.contains(clip))
        return;
    const auto failure = failures.constFind(clip);
    if (failure != failures.constEnd()) {
        if (*failure == stamp_of(editor::to_path(clip)))
            return;
        failures.erase(failure);
    }
    running.insert(clip);
    {
        const QMutexLocker lock(&wanted_mutex);
        wanted.insert(clip);
    }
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
        const int limit_ms = run_limit_ms(grab_limit_ms, timeouts.value(clip));
        pool.start([this, clip, limit_ms] {
            if (!still_wanted(clip)) {
                QMetaObject::invokeMethod(this, [this, clip] { drop(clip); }, Qt::QueuedConnection);
                return;
            }
            run_at_lowest_priority();
            const fs::path path = editor::to_path(clip);
            // Taken before the grab, so that a file that changes during it is tried again.
            const ClipStamp stamp = stamp_of(path);
            const PreviewGrab grab = grab_preview(path, limit_ms, &closing);
            QMetaObject::invokeMethod(
                this,
                [this, clip, grab, stamp] { finish(clip, grab.image, grab.timed_out, stamp); },
                Qt::QueuedConnection);
        });
    }
}

void ThumbnailLoader::finish(const QString& clip, const QImage& image, bool timed_out,
                             const ClipStamp& stamp)
{
    running.remove(clip);
    if (timed_out) {
        retry_later(clip);
        return;
    }
    timeouts.remove(clip);
    if (image.isNull()) {
        failures.insert(clip, stamp);
        return;
    }
    const QPixmap preview = QPixmap::fromImage(image);
    previews.insert(clip, preview);
    Q_EMIT preview_ready(clip, preview);
}

void ThumbnailLoader::retry_later(const QString& clip)
{
    const int in_a_row = ++timeouts[clip];
    pausing.insert(clip);
    QTimer::singleShot(retry_pause_ms(in_a_row), this, [this, clip] {
        pausing.remove(clip);
        // A clip out of view is grabbed when it is asked for again.
        if (still_wanted(clip))
            request(clip);
    });
}

bool ThumbnailLoader::still_wanted(const QString& clip) const
{
    const QMutexLocker lock(&wanted_mutex);
    return wanted.contains(clip);
}

void ThumbnailLoader::want(const QSet<QString>& clips)
{
    const QMutexLocker lock(&wanted_mutex);
    wanted = clips;
}

void ThumbnailLoader::drop(const QString& clip)
{
    running.remove(clip);
    if (still_wanted(clip)) // back in view before the drop came back
        request(clip);
}

void ThumbnailLoader::keep_only(const QSet<QString>& clips)
{
    for (auto it = previews.begin(); it != previews.end();)
        it = clips.contains(it.key()) ? std::next(it) : previews.erase(it);
    for (auto it = failures.begin(); it != failures.end();)
        it = clips.contains(it.key()) ? std::next(it) : failures.erase(it);
    for (auto it = timeouts.begin(); it != timeouts.end();)
        it = clips.contains(it.key()) ? std::next(it) : timeouts.erase(it);
}

} // namespace vesk::queue
