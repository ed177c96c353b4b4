#pragma once
// Per-source cache of keyframe times: one small JSON file per source in "kf_cache"
// under the application data folder, valid while the source's modification time is
// unchanged. The standalone editor and the editor inside OBS share it.

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <vector>

namespace vesk::media {

// The largest cache file read or written: an hour of a 60 fps source whose every frame
// is a keyframe (216,000 times) needs about 3 MB.
constexpr qint64 kMaxKeyframeCacheBytes = 16 * 1024 * 1024;

// The text whose SHA-1 names a source's cache file: the absolute path in native form.
// Lower-cased on Windows only, where file names are case-insensitive; elsewhere two
// names that differ in case are two sources. Empty when no absolute path can be formed.
QByteArray keyframe_cache_key(const std::filesystem::path& source);

// "<stem>_<16 hex digits of SHA-1(key)>.kf.json" for a source and its cache key.
std::filesystem::path keyframe_cache_file_name(const std::filesystem::path& source,
                                               const QByteArray& key);

// <app data>/kf_cache, created with its parents on every call (errors ignored).
std::filesystem::path keyframe_cache_dir();

// The cache file of a source; empty when the source has no absolute path.
std::filesystem::path keyframe_cache_file(const std::filesystem::path& source);

// The source's last-modification time in seconds since the epoch, millisecond
// resolution; nothing when the file cannot be examined.
std::optional<double> source_mtime_seconds(const std::filesystem::path& source);

// Reads a fresh cache into `keyframes` (replacing its content) and returns true; false
// when there is no readable cache (only a regular file of at most kMaxKeyframeCacheBytes
// is read) or the source changed more than 0.5 s since the scan.
bool load_keyframe_cache(const std::filesystem::path& source, std::vector<double>& keyframes);

// Replaces the cache file whole and atomically for the source's current modification
// time; errors ignored.
void save_keyframe_cache(const std::filesystem::path& source, const std::vector<double>& keyframes);

} // namespace vesk::media
