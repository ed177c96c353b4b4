#include "media/tools/thumbnail.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::media {

QStringList thumbnail_args(const fs::path& clip, const fs::path& thumb, double seconds, int width)
{
    // "-update 1" writes one image to exactly this name; without it the image muxer
    // reads a "%" in the name as a sequence pattern and writes some other file. Relative
    // names get "file:" so that "5:30.mp4" or "-" is the local file, not a URL or a pipe.
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-ss"),
            platform::fixed(seconds, 3),
            QStringLiteral("-i"),
            tool_file_arg(clip),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=%1:-2").arg(width),
            QStringLiteral("-q:v"),
            QStringLiteral("5"),
            QStringLiteral("-update"),
            QStringLiteral("1"),
            QStringLiteral("-y"),
            tool_file_arg(thumb)};
}

ThumbnailGrab grab_thumbnail(const fs::path& clip, double seconds, int width, int run_limit_ms,
                             const std::atomic<bool>* cancel)
{
    ThumbnailGrab grab;
    const fs::path thumb = editor::thumbnail_path_for(clip);
    std::error_code ec;
    if (fs::exists(thumb, ec)) {
        grab.file = thumb; // any file there is the cached thumbnail; an unreadable status is a miss
        return grab;
    }
    const QString ffmpeg = find_ffmpeg();
    if (ffmpeg.isEmpty())
        return grab;
    fs::create_directories(thumb.parent_path(), ec);

    // The limit covers the start too. Started at the lowest priority on a busy machine,
    // ffmpeg can wait seconds before it even runs; that is no fault of the file, and a
    // start limit of its own would take it for one.
    const ToolRunResult r = run_tool_sync(ffmpeg, thumbnail_args(clip, thumb, seconds, width),
                                          0, run_limit_ms, false, cancel);
    if (!r.succeeded) {
        // A killed or failed ffmpeg may have left part of an image; as the cached file
        // it would stand for this clip's thumbnail from then on.
        fs::remove(thumb, ec);
        grab.timed_out = r.started && !r.finished;
        return grab;
    }
    if (fs::exists(thumb, ec))
        grab.file = thumb;
    return grab;
}

std::optional<fs::path> extract_thumbnail(const fs::path& clip, double seconds, int width)
{
    return grab_thumbnail(clip, seconds, width).file;
}

} // namespace vesk::media
