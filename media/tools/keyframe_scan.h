#pragma once
// Keyframe times of a source's first video stream, asked of ffprobe and cached per
// source (media/keyframe_cache.h).

#include <QByteArray>

#include <filesystem>
#include <future>
#include <vector>

namespace vesk::media {

// ffprobe's "frame=pts_time" csv output to keyframe times, ascending. Each line's text
// before its first "," is the time (side-data columns such as "H.26[45] User Data
// Unregistered SEI message" follow it); blank lines and lines that are not a number
// are skipped.
std::vector<double> parse_keyframe_times(const QByteArray& ffprobe_output);

// How long one keyframe scan's ffprobe may take on a first try, its start included,
// before it is killed as hung.
inline constexpr int kKeyframeScanLimitMs = 120000;

// What one scan came to. `timed_out`: ffprobe was still starting or running at its limit
// and was killed; the times are then empty, not the source's, and nothing is cached. On a
// busy machine the same scan given more time can succeed (see longer_limit_ms).
struct KeyframeScan
{
    std::vector<double> times;
    bool timed_out = false;
};

// The keyframe times of `source`: the cached list when it is fresh, else a new ffprobe
// scan with `run_limit_ms` (then cached, also when empty). Empty on any failure.
KeyframeScan scan_keyframes_once(const std::filesystem::path& source,
                                 int run_limit_ms = kKeyframeScanLimitMs);
// scan_keyframes_once on a thread of its own; returns at once.
std::future<KeyframeScan> scan_keyframes_once_async(std::filesystem::path source, int run_limit_ms);

// The times of scan_keyframes_once with the first limit. Blocks for up to about two
// minutes.
std::vector<double> scan_keyframes(const std::filesystem::path& source);

// scan_keyframes on a thread of its own; returns at once.
std::future<std::vector<double>> scan_keyframes_async(std::filesystem::path source);

// The keyframe nearest to `t` in an ascending list (a tie goes to the earlier one), or
// with `previous_only` the keyframe before the one at or after `t`. Clamped to the first
// and last keyframes; `t` itself when the list is empty.
double nearest_keyframe(const std::vector<double>& keyframes, double t, bool previous_only);

} // namespace vesk::media
