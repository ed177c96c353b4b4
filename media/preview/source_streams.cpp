#include "media/preview/source_streams.h"

#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <QList>
#include <QStringList>

#include <cmath>

#include <system_error>

namespace vesk::media {

namespace {

// The clockwise turn for a display matrix rotation of `degrees` counter-clockwise,
// rounded to whole degrees and brought into 0..359.
int clockwise_turn(double degrees)
{
    const long long turn = -std::llround(degrees);
    return static_cast<int>(((turn % 360) + 360) % 360);
}

} // namespace

StreamCounts parse_stream_kinds(const QByteArray& ffprobe_output)
{
    StreamCounts counts;
    for (const QByteArray& line : ffprobe_output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        const QByteArray kind = fields.value(0);
        bool number = false;
        const double seconds = kind.toDouble(&number);
        if (kind == "video") {
            // The graph reads each file's first video stream; its side data follows
            // the kind (empty fields stand for side data without a rotation).
            if (++counts.video == 1) {
                for (int i = 1; i < fields.size(); ++i) {
                    bool ok = false;
                    const double rotation = fields[i].trimmed().toDouble(&ok);
                    if (ok && std::isfinite(rotation)) {
                        counts.rotation = clockwise_turn(rotation);
                        break;
                    }
                }
            }
        } else if (kind == "audio") {
            ++counts.audio;
        } else if (number && seconds >= 0.0) {
            counts.duration = seconds;
        }
    }
    return counts;
}

std::optional<StreamCounts> probe_stream_counts(const QString& ffprobe,
                                                const std::filesystem::path& source, int timeout_ms)
{
    if (ffprobe.isEmpty())
        return std::nullopt;
    const ToolRunResult r = run_tool_sync(
        ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type:stream_side_data=rotation:format=duration"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), tool_file_arg(source)},
        timeout_ms, timeout_ms);
    if (!r.succeeded)
        return std::nullopt;
    return parse_stream_kinds(r.out);
}

std::optional<StreamCounts> StreamCountCache::counts(const QString& ffprobe,
                                                     const std::filesystem::path& source,
                                                     int timeout_ms)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    if (ec)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(source, ec);
    if (ec)
        return std::nullopt;
    const Key key{source, size, static_cast<long long>(mtime.time_since_epoch().count())};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
    }
    const std::optional<StreamCounts> probed = probe_stream_counts(ffprobe, source, timeout_ms);
    if (probed) {
        std::lock_guard<std::mutex> lock(mutex);
        cache[key] = *probed;
    }
    return probed;
}

} // namespace vesk::media
