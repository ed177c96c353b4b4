/*
 * Builds ffmpeg's argument list for exporting one time range of a clip, and reads the output
 * ffmpeg prints while it runs. build_export_command takes one of two paths by trim_mode: a stream
 * copy that seeks before the input, or a re-encode that seeks after it and can scale, change
 * framerate and set the volume. take_lines turns raw output chunks into whole lines.
 * progress_fraction and progress_frame_count can then each read those lines, while
 * append_tail_line keeps the last lines of error text.
 */
#include "media/tools/export_command.h"

#include "media/tools/tool_path.h"

#include "model/paths.h"
#include "platform/number_format.h"

#include <QRegularExpression>

#include <algorithm>

namespace vesk::media {

namespace {

QString seconds_text(double seconds)
{
    return platform::fixed(seconds, 3);
}

} // namespace

ExportCommand build_export_command(const ExportRequest& r)
{
    ExportCommand cmd;
    // Written as !(t_in < t_out) so a NaN in either bound is refused along with an empty or
    // reversed range; for example, t_in 5 and t_out 5 is refused.
    if (!(r.t_in < r.t_out)) {
        cmd.error = QStringLiteral("t_out must be greater than t_in");
        return cmd;
    }
    const QString source = tool_file_arg(r.source);
    const QString output = tool_file_arg(r.output);
    QStringList& a = cmd.args;
    // "-progress pipe:1" writes key=value progress lines to standard output, which are the lines
    // the progress readers below parse.
    a << QStringLiteral("-y") << QStringLiteral("-progress") << QStringLiteral("pipe:1")
      << QStringLiteral("-nostats");

    if (r.trim_mode == 1) {
        if (r.target_fps > 0 || r.target_height > 0) {
            // Cleared so a refused request carries only the error, not a half-built argument list.
            cmd.args.clear();
            cmd.error = QStringLiteral("target_fps/target_height require precise mode "
                                       "(stream-copy can't rescale or change framerate)");
            return cmd;
        }
        // Seeking before the input cuts at the keyframe at or before t_in.
        a << QStringLiteral("-ss") << seconds_text(r.t_in) << QStringLiteral("-i") << source
          << QStringLiteral("-t") << seconds_text(r.t_out - r.t_in);
        // Muting copies just the video stream; otherwise every selected stream is copied.
        // volume_pct is never applied on this path.
        if (r.mute)
            a << QStringLiteral("-an") << QStringLiteral("-c:v") << QStringLiteral("copy");
        else
            a << QStringLiteral("-c") << QStringLiteral("copy");
        // make_zero shifts timestamps so that a cut starting at a keyframe's time still starts at
        // 0 in the output.
        a << QStringLiteral("-avoid_negative_ts") << QStringLiteral("make_zero")
          << QStringLiteral("-movflags") << QStringLiteral("+faststart") << output;
        return cmd;
    }

    // Seeking after the input decodes up to t_in, so the cut is frame-accurate.
    QStringList filters;
    // "-2" keeps the aspect ratio with an even width. With both targets set the chain is scale
    // first, then fps, for example "scale=-2:720,fps=30".
    if (r.target_height > 0)
        filters << QStringLiteral("scale=-2:%1").arg(r.target_height);
    if (r.target_fps > 0)
        filters << QStringLiteral("fps=%1").arg(r.target_fps);
    // Unlike the copy path's "-t" length, "-to" is an end position, so t_out is passed as it is.
    a << QStringLiteral("-i") << source << QStringLiteral("-ss") << seconds_text(r.t_in)
      << QStringLiteral("-to") << seconds_text(r.t_out);
    if (!filters.isEmpty())
        a << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    a << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf")
      << QStringLiteral("18") << QStringLiteral("-preset") << QStringLiteral("veryfast");
    if (r.mute) {
        a << QStringLiteral("-an");
    } else {
        // A volume_pct of 0 or less, or of exactly 100, adds no filter; 150 gives a volume factor
        // of 1.5 written with three decimals.
        if (r.volume_pct > 0 && r.volume_pct != 100)
            a << QStringLiteral("-af")
              << QStringLiteral("volume=%1").arg(platform::fixed(r.volume_pct / 100.0, 3));
        a << QStringLiteral("-c:a") << QStringLiteral("aac");
    }
    a << QStringLiteral("-movflags") << QStringLiteral("+faststart") << output;
    return cmd;
}

// A run of newlines yields empty spans, which are skipped. Only the consumed prefix is removed, so
// a partial last line waits in pending. For example, pending "fr" plus the chunk "ame=5\nout"
// gives ["frame=5"] and leaves "out". A '\r' before a '\n' stays in the line.
QList<QByteArray> take_lines(QByteArray& pending, const QByteArray& chunk)
{
    QList<QByteArray> lines;
    pending.append(chunk);
    int start = 0;
    for (int nl = pending.indexOf('\n', start); nl >= 0; nl = pending.indexOf('\n', start)) {
        if (nl > start)
            lines.append(pending.mid(start, nl - start));
        start = nl + 1;
    }
    pending.remove(0, start);
    return lines;
}

std::optional<double> progress_fraction(const QString& line, double duration)
{
    // Static, so the pattern is compiled once. It is not anchored, so the key may sit anywhere in
    // the line.
    static const QRegularExpression re(QStringLiteral("out_time_ms=(\\d+)"));
    // This form of the test also refuses a NaN duration.
    if (!(duration > 0))
        return std::nullopt;
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    // For example, out_time_ms=7500000 over a 10 s range gives 0.75; output beyond the range is
    // clamped to 1. A digit run too long for qint64 fails the conversion and gives nothing.
    const qint64 us = m.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // ffmpeg names the key "_ms" but prints microseconds.
    return std::clamp(static_cast<double>(us) / 1000000.0 / duration, 0.0, 1.0);
}

std::optional<qint64> progress_frame_count(const QString& line)
{
    // Anchored with only whitespace around it, so a lone "frame=120" matches but a line carrying
    // other text does not.
    static const QRegularExpression re(QStringLiteral("^\\s*frame=(\\d+)\\s*$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

void append_tail_line(QStringList& tail, const QString& line, int max_lines)
{
    tail.append(line.trimmed());
    // A loop rather than one removal, so lowering max_lines trims several lines at once; with
    // max_lines 0 the tail stays empty.
    while (tail.size() > max_lines)
        tail.removeFirst();
}

} // namespace vesk::media
