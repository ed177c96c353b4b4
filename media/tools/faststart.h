#pragma once
// Re-muxing an MP4 so that its index ("moov") comes before the media data, letting
// players start before the whole file is read. The file is replaced in place.

#include <QStringList>

#include <filesystem>

namespace vesk::media {

// True for the extensions the re-mux accepts: exactly ".mp4" or ".MP4".
bool faststart_accepts(const std::filesystem::path& file);

// The temporary output beside the source: "clip.mp4" -> "clip.faststart.tmp.mp4".
std::filesystem::path faststart_temp_path(const std::filesystem::path& file);

// True when the file's top-level boxes hold the index ("moov") before the media data
// ("mdat"); false when the index comes after it, either is missing, or the file
// cannot be read.
bool faststart_done(const std::filesystem::path& file);

// ffmpeg's arguments for re-muxing `source` into `temp` (every stream kept).
QStringList faststart_args(const QString& source, const QString& temp);

// Re-muxes `file` with each of `candidates` in turn until one succeeds. True when the
// file was replaced by the complete re-muxed copy; on false the file is untouched and
// no temporary file is left behind.
bool faststart_with(const std::filesystem::path& file, const QStringList& candidates);

// faststart_with(file, ffmpeg_candidates()).
bool faststart_in_place(const std::filesystem::path& file);

} // namespace vesk::media
