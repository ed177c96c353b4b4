#include "media/tools/source_probe.h"

#include "media/graph/source_picture.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <QStringList>

#include <cmath>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::media {

namespace {

// A base rate this many times the average rate marks a variable-rate stream.
constexpr double kMaxRateOverAverage = 1.5;

struct ProbeRun
{
    QString out;            // standard output as UTF-8, trimmed
    bool ok = false;        // started and ended in time
    bool timed_out = false; // killed at the limit
};

// One ffprobe run. The limit covers the start: started at a low priority on a busy
// machine, ffprobe can wait seconds before it even runs, which is no fault of the file.
// A run that does not end in time is killed and whatever it printed is kept.
ProbeRun run_ffprobe(const QString& ffprobe, const QStringList& args, int limit_ms)
{
    const ToolRunResult r = run_tool_sync(ffprobe, args, 0, limit_ms);
    ProbeRun run;
    run.ok = r.finished;
    run.timed_out = r.timed_out();
    run.out = QString::fromUtf8(r.out).trimmed();
    return run;
}

QStringList duration_args(const QString& source)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"),
            QStringLiteral("-of"),
            QStringLiteral("csv=p=0"),
            source};
}

QStringList stream_args(const QString& source)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=width,height,sample_aspect_ratio,r_frame_rate,avg_frame_rate:"
                           "stream_side_data=rotation"),
            QStringLiteral("-of"),
            QStringLiteral("csv=p=0"),
            source};
}

int to_int_or_zero(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

double to_double_or_zero(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace

double parse_frame_rate(const QString& field)
{
    const QStringList parts = field.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return to_double_or_zero(field);
    const double num = to_double_or_zero(parts[0]);
    const double den = to_double_or_zero(parts[1]);
    return den > 0 ? num / den : 0.0;
}

StreamFields parse_stream_fields(const QString& text)
{
    StreamFields f;
    // Some containers (MPEG-TS) make ffprobe print the record more than once: the first
    // line that holds one is the stream's.
    QString record;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            record = line.trimmed();
            break;
        }
    }
    const QStringList fields = record.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (fields.size() < 3)
        return f;
    f.width = to_int_or_zero(fields[0]);
    f.height = to_int_or_zero(fields[1]);
    // The sample aspect ratio ("4:3", or "N/A" when the file sets none) stands before the
    // rates; a frame rate never holds a colon.
    int sar_num = 1, sar_den = 1;
    int next = 2;
    const QString aspect = fields[2].trimmed();
    if (aspect.contains(QLatin1Char(':')) || aspect == QLatin1String("N/A")) {
        const QStringList terms = aspect.split(QLatin1Char(':'));
        if (terms.size() == 2 && to_int_or_zero(terms[0]) > 0 && to_int_or_zero(terms[1]) > 0) {
            sar_num = to_int_or_zero(terms[0]);
            sar_den = to_int_or_zero(terms[1]);
        }
        ++next;
    }
    f.fps = parse_frame_rate(fields.value(next).trimmed());
    // A variable-rate source reports its time base's rate as its base rate (1000 fps and
    // the like); its average rate is the one that describes it.
    const double average = parse_frame_rate(fields.value(next + 1).trimmed());
    if (average > 0.0 && f.fps > average * kMaxRateOverAverage)
        f.fps = average;
    // A display rotation of a quarter turn (phones) shows the frame on its side: report
    // the size as it is decoded and shown. The pixels turn with it.
    for (int i = next + 2; i < fields.size(); ++i) {
        bool ok = false;
        const double rotation = fields[i].trimmed().toDouble(&ok);
        if (!ok)
            continue;
        const long long quarter = std::llround(rotation / 90.0);
        if (std::abs(rotation - 90.0 * static_cast<double>(quarter)) < 1.0 && quarter % 2 != 0) {
            std::swap(f.width, f.height);
            std::swap(sar_num, sar_den);
        }
        break;
    }
    // Pixels that are not square show wider or narrower than stored: the size is the one
    // the picture shows at, as the render squares it.
    if (sar_num != sar_den && f.width > 0)
        f.width = vesk::editor::square_pixel_width(f.width, sar_num, sar_den);
    return f;
}

double parse_clip_duration(const QString& text)
{
    return to_double_or_zero(text);
}

double parse_format_duration(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && v > 0 ? v : -1.0;
}

ClipProbe probe_clip_once(const fs::path& source, int run_limit_ms)
{
    ClipProbe probe;
    const QString ffprobe = find_ffprobe();
    if (ffprobe.isEmpty())
        return probe;
    // A relative name such as "5:30.mp4" or "-" must reach ffprobe as the local file.
    const QString src = tool_file_arg(source);
    const ProbeRun dur = run_ffprobe(ffprobe, duration_args(src), run_limit_ms);
    probe.info.duration = parse_clip_duration(dur.out);
    if ((probe.timed_out = dur.timed_out))
        return probe;
    const ProbeRun stream = run_ffprobe(ffprobe, stream_args(src), run_limit_ms);
    const StreamFields f = parse_stream_fields(stream.out);
    probe.info.width = f.width;
    probe.info.height = f.height;
    probe.info.fps = f.fps;
    probe.timed_out = stream.timed_out;
    return probe;
}

FormatProbe probe_format_once(const fs::path& source, int run_limit_ms)
{
    FormatProbe probe;
    const QString ffprobe = find_ffprobe();
    if (ffprobe.isEmpty())
        return probe;
    const QString src = tool_file_arg(source);
    const ProbeRun dur = run_ffprobe(ffprobe, duration_args(src), run_limit_ms);
    if (dur.ok)
        probe.info.duration = parse_format_duration(dur.out);
    if ((probe.timed_out = dur.timed_out))
        return probe;
    const ProbeRun stream = run_ffprobe(ffprobe, stream_args(src), run_limit_ms);
    if (stream.ok) {
        const StreamFields f = parse_stream_fields(stream.out);
        probe.info.width = f.width;
        probe.info.height = f.height;
        probe.info.fps = f.fps;
    }
    probe.timed_out = stream.timed_out;
    return probe;
}

std::future<FormatProbe> probe_format_once_async(fs::path source, int run_limit_ms)
{
    return std::async(std::launch::async, [source = std::move(source), run_limit_ms]() {
        return probe_format_once(source, run_limit_ms);
    });
}

ProbedInfo probe_clip(const fs::path& source)
{
    return probe_clip_once(source).info;
}

FormatInfo probe_format(const fs::path& source)
{
    return probe_format_once(source).info;
}

std::future<FormatInfo> probe_format_async(fs::path source)
{
    return std::async(std::launch::async,
                      [source = std::move(source)]() { return probe_format(source); });
}

} // namespace vesk::media
