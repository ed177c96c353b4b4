#include "media/preview/source_streams.h"

#include "media/tools/source_picture_probe.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <QList>
#include <QStringList>

#include <cmath>
#include <future>
#include <system_error>
#include <vector>

namespace vesk::media {

namespace {

// Runs killed at their limit in a row before a probe gives up. Each next run has a
// longer limit, so a busy machine gets there; a file that hangs every run must not hold a
// builder's probe thread for good.
constexpr int kMostTimeouts = 3;

// The clockwise turn for a display matrix rotation of `degrees` counter-clockwise,
// rounded to whole degrees and brought into 0..359.
int clockwise_turn(double degrees)
{
    const long long turn = -std::llround(degrees);
    return static_cast<int>(((turn % 360) + 360) % 360);
}

// The records of csv output, each a list of fields: a field in double quotes may hold
// commas and line breaks ("" stands for one quote).
QList<QList<QByteArray>> csv_records(const QByteArray& text)
{
    QList<QList<QByteArray>> records;
    QList<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field.trimmed();
            field.clear();
        } else if (c == '\n') {
            fields << field.trimmed();
            records << fields;
            fields.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field.trimmed();
    records << fields;
    return records;
}

// True when a display matrix as ffprobe prints it ("00000000: a b u" and
// "00000001: c d v", one row a line) mirrors the picture: a*d - b*c < 0.
bool mirrors(const QByteArray& matrix)
{
    std::vector<double> values;
    for (const QByteArray& line : matrix.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        for (const QByteArray& number : line.mid(colon + 1).simplified().split(' ')) {
            bool ok = false;
            const double v = number.toDouble(&ok);
            if (ok)
                values.push_back(v);
        }
    }
    return values.size() >= 5 && values[0] * values[4] - values[1] * values[3] < 0.0;
}

} // namespace

StreamCounts parse_stream_kinds(const QByteArray& ffprobe_output)
{
    StreamCounts counts;
    for (const QList<QByteArray>& fields : csv_records(ffprobe_output)) {
        const QByteArray kind = fields.value(0);
        bool number = false;
        const double seconds = kind.toDouble(&number);
        if (kind == "video") {
            // The graph reads each file's first video stream. Its side data follows the
            // kind: the matrix (a field of several lines) and its rotation; a side data
            // entry that is no display matrix leaves its fields empty.
            if (++counts.video == 1) {
                bool matrix_read = false, rotation_read = false;
                for (int i = 1; i < fields.size(); ++i) {
                    bool ok = false;
                    const double rotation = fields[i].toDouble(&ok);
                    if (!matrix_read && fields[i].contains(':')) {
                        counts.mirrored = mirrors(fields[i]);
                        matrix_read = true;
                    } else if (!rotation_read && ok && std::isfinite(rotation)) {
                        counts.rotation = clockwise_turn(rotation);
                        rotation_read = true;
                    }
                }
            }
        } else if (kind == "audio") {
            ++counts.audio;
        } else if (fields.size() >= 2) {
            // The format's record: its start time, then its length.
            bool length_ok = false;
            const double length = fields[1].toDouble(&length_ok);
            if (length_ok && length >= 0.0)
                counts.duration = length;
            if (number && std::isfinite(seconds))
                counts.start_time = seconds;
        } else if (number && seconds >= 0.0) {
            counts.duration = seconds;
        }
    }
    return counts;
}

std::optional<StreamCounts> probe_stream_counts(const QString& ffprobe,
                                                const std::filesystem::path& source, int timeout_ms,
                                                const std::atomic<bool>* stop)
{
    if (ffprobe.isEmpty())
        return std::nullopt;
    // The picture's run asks nothing of the counts' run: it goes alongside, so that the
    // probe (which a clip opened into an empty preview waits on for its turn) takes one
    // ffprobe run's time, not two. Left unused when the source turns out to hold no
    // video or its counts cannot be read.
    std::future<std::optional<vesk::editor::SourcePicture>> picture =
        std::async(std::launch::async, [ffprobe, source, timeout_ms, stop] {
            return probe_source_picture(ffprobe, source, timeout_ms, stop);
        });
    // Counts taken from a run that ran out of time would build a graph without the
    // source's rotation, shown as if it were whole.
    const ToolRunResult r = run_tool_patiently(
        ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral(
             "stream=codec_type:stream_side_data=displaymatrix,rotation:format=duration,"
             "start_time"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), tool_file_arg(source)},
        timeout_ms,
        [stop](int timeouts) { return stop && !stop->load() && timeouts <= kMostTimeouts; }, true,
        stop);
    if (!r.succeeded)
        return std::nullopt;
    StreamCounts counts = parse_stream_kinds(r.out);
    if (counts.video > 0)
        counts.picture = picture.get();
    return counts;
}

std::optional<StreamCountCache::Key> StreamCountCache::key_of(const std::filesystem::path& source)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    if (ec)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(source, ec);
    if (ec)
        return std::nullopt;
    return Key{source, size, static_cast<long long>(mtime.time_since_epoch().count())};
}

std::optional<StreamCounts> StreamCountCache::cached(const std::filesystem::path& source)
{
    const std::optional<Key> key = key_of(source);
    if (!key)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = cache.find(*key);
    if (it == cache.end())
        return std::nullopt;
    return it->second;
}

std::optional<StreamCounts> StreamCountCache::counts(const QString& ffprobe,
                                                     const std::filesystem::path& source,
                                                     int timeout_ms, const std::atomic<bool>* stop)
{
    const std::optional<Key> found = key_of(source);
    if (!found)
        return std::nullopt;
    const Key& key = *found;
    std::promise<std::optional<StreamCounts>> promise;
    Result other_run;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
        const auto run = running.find(key);
        if (run != running.end())
            other_run = run->second;
        else
            running.emplace(key, promise.get_future().share());
    }
    if (other_run.valid())
        return other_run.get();
    const std::optional<StreamCounts> probed =
        probe_stream_counts(ffprobe, source, timeout_ms, stop);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (probed)
            cache[key] = *probed;
        running.erase(key);
    }
    promise.set_value(probed);
    return probed;
}

} // namespace vesk::media
