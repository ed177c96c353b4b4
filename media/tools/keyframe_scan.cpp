/*
 * Finds the keyframe times of a source by asking ffprobe for the key frames of its first video
 * stream, checking and refreshing the per-source cache around each run. In scan_keyframes_once, a
 * fresh cache answers without starting a process. Otherwise ffprobe runs under a time limit, and
 * its output is parsed, sorted and saved. The async forms run the same work on a thread of their
 * own. nearest_keyframe snaps a time to the ascending list a scan returns.
 */
#include "media/tools/keyframe_scan.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/keyframe_cache.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace vesk::media {

std::vector<double> parse_keyframe_times(const QByteArray& ffprobe_output)
{
    std::vector<double> times;
    // Each line is trimmed after the split, so "\r\n" endings parse as well.
    const QStringList lines = QString::fromUtf8(ffprobe_output).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const int comma = line.indexOf(QLatin1Char(','));
        // For example, "12.345000,side data" gives 12.345; a line without a comma is read whole.
        const QString field = (comma < 0 ? line : line.left(comma)).trimmed();
        bool ok = false;
        const double t = field.toDouble(&ok);
        // "nan" and "inf" read as numbers but are no times; they would also break sorting.
        if (ok && std::isfinite(t))
            times.push_back(t);
    }
    // Sorted because nearest_keyframe's binary search needs ascending times.
    std::sort(times.begin(), times.end());
    return times;
}

KeyframeScan scan_keyframes_once(const fs::path& source, int run_limit_ms)
{
    KeyframeScan scan;
    // A fresh cache returns with timed_out false and starts no process.
    if (load_keyframe_cache(source, scan.times))
        return scan;

    const QString ffprobe = find_ffprobe();
    if (ffprobe.isEmpty())
        return scan;

    // tool_file_arg: a relative "5:30.mp4" is the local file, "-" is not standard input.
    // The limit covers the start: on a busy machine the start alone can take seconds.
    const ToolRunResult r = run_tool_sync(
        ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-skip_frame"), QStringLiteral("nokey"),
         QStringLiteral("-show_frames"), QStringLiteral("-show_entries"),
         QStringLiteral("frame=pts_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
         tool_file_arg(source)},
        0, run_limit_ms);
    // Recorded before the success check, so a killed run can be told apart from a plain failure.
    // Neither kind of failure is cached, so the next call tries again.
    scan.timed_out = r.timed_out();
    if (!r.succeeded)
        return scan;

    scan.times = parse_keyframe_times(r.out);
    // An empty list from a successful run is saved too, so a source without keyframes is not
    // scanned again until its modification time changes.
    save_keyframe_cache(source, scan.times);
    return scan;
}

std::future<KeyframeScan> scan_keyframes_once_async(fs::path source, int run_limit_ms)
{
    // The path is moved into the lambda, so the thread owns its copy. std::launch::async starts
    // the thread at once instead of deferring the work.
    return std::async(std::launch::async, [source = std::move(source), run_limit_ms] {
        return scan_keyframes_once(source, run_limit_ms);
    });
}

std::vector<double> scan_keyframes(const fs::path& source)
{
    return scan_keyframes_once(source).times;
}

std::future<std::vector<double>> scan_keyframes_async(fs::path source)
{
    return std::async(std::launch::async,
                      [source = std::move(source)] { return scan_keyframes(source); });
}

double nearest_keyframe(const std::vector<double>& keyframes, double t, bool previous_only)
{
    if (keyframes.empty())
        return t;
    const auto after = std::lower_bound(keyframes.begin(), keyframes.end(), t);
    // A t at or before the first keyframe gives the first one.
    if (after == keyframes.begin())
        return keyframes.front();
    if (after == keyframes.end())
        return keyframes.back();
    const double before = *(after - 1);
    // With keyframes 2 and 4, t 3.5 gives 2, and t exactly 4 also gives 2.
    if (previous_only)
        return before;
    // A tie goes to the earlier keyframe: with keyframes 2 and 4, t 3 gives 2, while t 3.5 gives
    // 4.
    return (*after - t) < (t - before) ? *after : before;
}

} // namespace vesk::media
