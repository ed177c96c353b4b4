/*
 * Builds the finalize request's multipart body and runs ffprobe and ffmpeg for a clip's size and
 * thumbnail. Both tools go through run_probe, which hands run_tool_patiently a check that allows
 * another run while the count of timed-out runs is at most kMostTimeouts and the caller's stop
 * flag is unset. parse_dimensions and thumbnail_grab_time are the pure pieces the probes use.
 */
#include "sharing/upload_form.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"
#include "platform/number_format.h"

#include <QList>

#include <algorithm>

namespace vesk::upload {

namespace {

constexpr int kProbeLimitMs = 10000;
constexpr int kThumbnailLimitMs = 15000;
// Runs killed at their limit in a row before a probe gives up.
constexpr int kMostTimeouts = 3;

media::ToolRunResult run_probe(const QString& program, const QStringList& args, int limit_ms,
                               const std::atomic<bool>* stop)
{
    // The lambda gets the count of runs killed so far; a null stop only switches off the stop
    // test.
    return media::run_tool_patiently(
        program, args, limit_ms,
        [stop](int timeouts) { return timeouts <= kMostTimeouts && !(stop && stop->load()); }, true,
        stop);
}

} // namespace

QByteArray build_multipart_body(const QString& boundary, const FormFields& fields,
                                const QString& file_field, const QByteArray& file_bytes)
{
    // Each part opens with the boundary after two dashes, and the body closes with that line plus
    // two more dashes; CRLF ends every header line, the blank line and each part's content.
    const QByteArray dash_boundary = "--" + boundary.toUtf8();
    QByteArray body;
    for (const auto& field : fields) {
        body += dash_boundary + "\r\n";
        // Names and values go in as UTF-8 as given, with no quoting or escaping applied.
        body += "Content-Disposition: form-data; name=\"" + field.first.toUtf8() + "\"\r\n\r\n";
        body += field.second.toUtf8() + "\r\n";
    }
    // When either the field name or the bytes are empty, no file part is written and only the text
    // fields remain.
    if (!file_field.isEmpty() && !file_bytes.isEmpty()) {
        body += dash_boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + file_field.toUtf8() +
                "\"; filename=\"thumb.jpg\"\r\n";
        body += "Content-Type: image/jpeg\r\n\r\n";
        body += file_bytes;
        body += "\r\n";
    }
    body += dash_boundary + "--\r\n";
    return body;
}

Dimensions parse_dimensions(const QByteArray& ffprobe_output)
{
    const QString text = QString::fromUtf8(ffprobe_output).trimmed();
    // Lines after the first are ignored.
    const QString first_line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    QStringList fields = first_line.split(QLatin1Char('x'));
    // "640x360x" splits into "640", "360", "" and keeps two fields; "640" alone or "640x360x25"
    // gives 0x0.
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    if (fields.size() != 2)
        return {};
    // toInt gives 0 for a field that is not a number, so "abcx360" yields 0x360.
    return {fields[0].toInt(), fields[1].toInt()};
}

Dimensions probe_dimensions(const std::filesystem::path& clip, const std::atomic<bool>* stop)
{
    const QString ffprobe = media::find_ffprobe();
    if (ffprobe.isEmpty())
        return {};
    const QStringList args = {QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-select_streams"),
                              QStringLiteral("v:0"),
                              QStringLiteral("-show_entries"),
                              QStringLiteral("stream=width,height"),
                              QStringLiteral("-of"),
                              QStringLiteral("csv=p=0:s=x"),
                              media::tool_file_arg(clip)};
    const media::ToolRunResult run = run_probe(ffprobe, args, kProbeLimitMs, stop);
    // Only finished is tested here, where the thumbnail needs succeeded; whatever a finished run
    // printed is parsed.
    if (!run.finished)
        return {};
    return parse_dimensions(run.out);
}

double thumbnail_grab_time(double duration_s)
{
    // The negated test also sends NaN and negative durations to 1 s.
    if (!(duration_s > 0.5))
        return 1.0;
    // E.g. 8 s gives 2 s; 1 s gives max(0.25, 0.5) = 0.5, then min(0.5, 0.9) = 0.5; 0.55 s gives
    // min(0.5, 0.45) = 0.45, so the end limit can pull the time below 0.5 s.
    return std::min(std::max(duration_s * 0.25, 0.5), duration_s - 0.1);
}

QByteArray make_thumbnail_jpeg(const std::filesystem::path& clip, double duration_s,
                               const std::atomic<bool>* stop)
{
    const QString ffmpeg = media::find_ffmpeg();
    if (ffmpeg.isEmpty())
        return {};
    // -ss before -i seeks the input before decoding; the scale filter caps the width at 1280, with
    // its comma escaped for the filter parser, and -2 keeps the height even and in proportion; the
    // JPEG goes to standard output, which becomes run.out.
    const QStringList args = {QStringLiteral("-nostdin"),
                              QStringLiteral("-v"),
                              QStringLiteral("error"),
                              QStringLiteral("-ss"),
                              platform::fixed(thumbnail_grab_time(duration_s), 3),
                              QStringLiteral("-i"),
                              media::tool_file_arg(clip),
                              QStringLiteral("-frames:v"),
                              QStringLiteral("1"),
                              QStringLiteral("-vf"),
                              QStringLiteral("scale=min(1280\\,iw):-2"),
                              QStringLiteral("-q:v"),
                              QStringLiteral("4"),
                              QStringLiteral("-f"),
                              QStringLiteral("mjpeg"),
                              QStringLiteral("pipe:1")};
    const media::ToolRunResult run = run_probe(ffmpeg, args, kThumbnailLimitMs, stop);
    // Any failed run gives empty bytes rather than partial output.
    if (!run.succeeded)
        return {};
    return run.out;
}

} // namespace vesk::upload
