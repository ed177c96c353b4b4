/*
 * Asks ffprobe for the first video stream's size, sample aspect, pixel format, colour tags and
 * rotation as JSON, and turns the answer into a SourcePicture. probe_source_picture runs ffprobe
 * through run_tool_patiently, which retries runs that time out, then hands the output to
 * parse_source_picture. probe_source_pictures walks a project's clips, skips text clips and
 * sources it has already seen, and collects one picture per distinct source.
 */
#include "media/tools/source_picture_probe.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "media/tools/tool_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <set>

namespace vesk::media {

using vesk::editor::SourcePicture;

namespace {

// Runs killed at their limit in a row before the picture counts as unknown.
constexpr int kMostTimeouts = 3;

// "16:9" as its two positive terms; nothing for "0:1", "N/A" and the like.
bool read_ratio(const QString& text, int& num, int& den)
{
    // "N/A" splits into one part and fails here, and so does an empty string, so num and den keep
    // the caller's values.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool ok_num = false, ok_den = false;
    const int n = parts[0].toInt(&ok_num);
    const int d = parts[1].toInt(&ok_den);
    if (!ok_num || !ok_den || n <= 0 || d <= 0)
        return false;
    num = n;
    den = d;
    return true;
}

// A name as ffprobe prints it: short, of letters, digits and '-'; anything else is
// taken as unknown.
QString name_field(const QJsonObject& stream, const char* key)
{
    // A missing key or a value that is not a string comes back empty from toString, passes the
    // checks below and is returned as an empty name.
    const QString value = stream.value(QLatin1String(key)).toString();
    if (value.size() > 32)
        return QString();
    // Only ASCII letters and digits pass; isLetterOrNumber alone would also accept letters with
    // accents or letters from other scripts.
    for (const QChar c : value)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            return QString();
    return value;
}

} // namespace

std::optional<SourcePicture> parse_source_picture(const QByteArray& ffprobe_json)
{
    const QJsonArray streams =
        QJsonDocument::fromJson(ffprobe_json).object().value(QLatin1String("streams")).toArray();
    // JSON that does not parse, a missing "streams" key and an empty list all end up here as an
    // empty array.
    if (streams.isEmpty())
        return std::nullopt;
    const QJsonObject stream = streams.first().toObject();
    SourcePicture p;
    p.width = stream.value(QLatin1String("width")).toInt();
    p.height = stream.value(QLatin1String("height")).toInt();
    if (p.width <= 0 || p.height <= 0)
        return std::nullopt;
    // The result is ignored: when the ratio is not two positive terms, sar_num and sar_den keep
    // SourcePicture's own values.
    read_ratio(stream.value(QLatin1String("sample_aspect_ratio")).toString(), p.sar_num, p.sar_den);
    p.pix_fmt = name_field(stream, "pix_fmt");
    p.color_space = name_field(stream, "color_space");
    p.color_range = name_field(stream, "color_range");
    // Only the first side-data entry that holds a numeric rotation counts; entries without one are
    // skipped.
    for (const QJsonValue& entry : stream.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonValue rotation = entry.toObject().value(QLatin1String("rotation"));
        if (!rotation.isDouble())
            continue;
        // A turn within a degree of an odd number of quarters, as ffmpeg turns it.
        const double degrees = rotation.toDouble();
        // Example: -90 gives quarters -1, is 0 off, and fmod(1, 2) is 1, so it is a quarter turn.
        // 180 gives quarters 2, which is even, so it is not. 45 rounds to 1 quarter but is 45 off,
        // so it is not either.
        const double quarters = std::round(degrees / 90.0);
        p.quarter_turn = std::fabs(degrees - 90.0 * quarters) < 1.0 &&
                         std::fmod(std::fabs(quarters), 2.0) == 1.0;
        break;
    }
    return p;
}

std::optional<SourcePicture> probe_source_picture(const QString& ffprobe,
                                                  const std::filesystem::path& source,
                                                  int timeout_ms, const std::atomic<bool>* stop)
{
    if (ffprobe.isEmpty())
        return std::nullopt;
    // Without its picture a source takes the graph's general conversion path, which a
    // starved run must not decide for it.
    const ToolRunResult r = run_tool_patiently(
        ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=width,height,sample_aspect_ratio,pix_fmt,color_range,color_space:"
                        "stream_side_data=rotation"),
         QStringLiteral("-of"), QStringLiteral("json"), tool_file_arg(source)},
        timeout_ms,
        [stop](int timeouts) { return timeouts <= kMostTimeouts && !(stop && stop->load()); }, true,
        stop);
    // With the default 10000 ms, up to four runs of 10, 20, 40 and 80 s are made, because the
    // lambda allows another run after each of the first three timeouts. A run that never started,
    // exited non-zero, or still timed out after that yields nothing.
    if (!r.succeeded)
        return std::nullopt;
    return parse_source_picture(r.out);
}

vesk::editor::SourcePictures probe_source_pictures(const vesk::editor::Project& project,
                                                   int timeout_ms)
{
    vesk::editor::SourcePictures pictures;
    // Paths are compared as stored, so two spellings of one file are probed twice.
    std::set<std::filesystem::path> probed;
    // Looked up once for all clips; when it is empty, every probe returns nothing at once and the
    // map stays empty.
    const QString ffprobe = find_ffprobe();
    for (const vesk::editor::ProjectClip& clip : project.clips) {
        if (clip.kind == vesk::editor::ClipKindText || clip.source.empty())
            continue;
        if (!probed.insert(clip.source).second)
            continue;
        // No stop flag is passed, so only the timeout count ends the retries.
        if (const auto picture = probe_source_picture(ffprobe, clip.source, timeout_ms))
            pictures[clip.source] = *picture;
    }
    return pictures;
}

} // namespace vesk::media
