#pragma once
// One still frame per clip, grabbed once with ffmpeg and kept beside the clip in
// ".veskthumbs" (see thumbnail_path_for), so later calls start no process.

#include <QStringList>

#include <atomic>
#include <filesystem>
#include <optional>

namespace vesk::media {

// ffmpeg's arguments for grabbing the frame at `seconds` of `clip`, scaled to `width`
// pixels wide, into the single JPEG `thumb`.
QStringList thumbnail_args(const std::filesystem::path& clip, const std::filesystem::path& thumb,
                           double seconds, int width);

// How long ffmpeg may take for one thumbnail, its start included, before it counts as
// hung and is killed.
inline constexpr int kThumbnailRunLimitMs = 15000;

// What one attempt at a thumbnail came to.
struct ThumbnailGrab
{
    std::optional<std::filesystem::path> file; // the thumbnail, when there is one
    // ffmpeg was still starting or running at the run limit and was killed. On a busy
    // machine a later attempt can succeed; every other failure (ffmpeg's error, no frame
    // written, no ffmpeg) would only fail again on the same file.
    bool timed_out = false;
};

// The thumbnail file of `clip`: the cached one whatever `seconds` and `width` are, else
// a newly grabbed one. Blocks for up to `run_limit_ms`, or until `cancel` becomes true
// (which counts as running out of time). A run that did not succeed leaves no file
// behind, so a half-written image never becomes the cached one.
ThumbnailGrab grab_thumbnail(const std::filesystem::path& clip, double seconds, int width,
                             int run_limit_ms = kThumbnailRunLimitMs,
                             const std::atomic<bool>* cancel = nullptr);

// The file of grab_thumbnail with the run limit above; nothing when none could be made.
std::optional<std::filesystem::path> extract_thumbnail(const std::filesystem::path& clip,
                                                       double seconds, int width);

} // namespace vesk::media
