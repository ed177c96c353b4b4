#pragma once
// One still frame per clip, grabbed once with ffmpeg and kept beside the clip in
// ".veskthumbs" (see thumbnail_path_for), so later calls start no process.

#include <QStringList>

#include <filesystem>
#include <optional>

namespace vesk::media {

// ffmpeg's arguments for grabbing the frame at `seconds` of `clip`, scaled to `width`
// pixels wide, into the single JPEG `thumb`.
QStringList thumbnail_args(const std::filesystem::path& clip, const std::filesystem::path& thumb,
                           double seconds, int width);

// The thumbnail file of `clip`: the cached one whatever `seconds` and `width` are, else
// a newly grabbed one; nothing when none could be made. Blocks for up to 18 s.
std::optional<std::filesystem::path> extract_thumbnail(const std::filesystem::path& clip,
                                                       double seconds, int width);

} // namespace vesk::media
