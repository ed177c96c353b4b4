#include "media/preview/preview_graph.h"

#include "model/paths.h"
#include "platform/number_format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::editor {
namespace {

using vesk::platform::fixed;

// For every position of a filter graph text, whether it is read as graph syntax: not
// inside a quoted argument and not escaped by a backslash.
std::vector<bool> graph_syntax_mask(const QString& text)
{
    std::vector<bool> mask(static_cast<std::size_t>(text.size()), false);
    bool quoted = false;
    bool escaped = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (escaped) {
            escaped = false;
            continue;
        }
        if (quoted) {
            if (c == QLatin1Char('\''))
                quoted = false;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            escaped = true;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            quoted = true;
            continue;
        }
        mask[static_cast<std::size_t>(i)] = true;
    }
    return mask;
}

const QRegularExpression& video_label()
{
    static const QRegularExpression re(QStringLiteral("\\[(\\d+):v:0\\]"));
    return re;
}

const QRegularExpression& audio_label()
{
    static const QRegularExpression re(QStringLiteral("\\[(\\d+):a:0\\]"));
    return re;
}

// Calls `replace` for every match of `pattern` that stands in graph syntax; its
// result replaces the match.
template <typename Replace>
QString rewrite_labels(const QString& text, const QRegularExpression& pattern, Replace replace)
{
    const std::vector<bool> mask = graph_syntax_mask(text);
    QString out;
    out.reserve(text.size() + 64);
    int copied = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int start = static_cast<int>(m.capturedStart());
        if (!mask[static_cast<std::size_t>(start)])
            continue;
        out += text.mid(copied, start - copied);
        out += replace(m);
        copied = static_cast<int>(m.capturedEnd());
    }
    out += text.mid(copied);
    return out;
}

} // namespace

std::vector<PreviewInput> preview_inputs(const QStringList& input_args)
{
    std::vector<PreviewInput> inputs;
    PreviewInput next;
    for (int i = 0; i + 1 < input_args.size(); ++i) {
        const QString& a = input_args.at(i);
        if (a == QLatin1String("-ss")) {
            next.t_in = input_args.at(i + 1).toDouble();
            ++i;
        } else if (a == QLatin1String("-itsoffset")) {
            next.offset = input_args.at(i + 1).toDouble();
            ++i;
        } else if (a == QLatin1String("-to")) {
            next.t_out = input_args.at(i + 1).toDouble();
            ++i;
        } else if (a == QLatin1String("-i")) {
            next.arg = input_args.at(i + 1);
            inputs.push_back(next);
            next = PreviewInput();
            ++i;
        }
    }
    return inputs;
}

std::filesystem::path input_file(const QString& arg)
{
    static const QString protocol = QStringLiteral("file:");
    if (arg.startsWith(protocol)) {
        const std::filesystem::path rest = to_path(arg.mid(protocol.size()));
        if (rest.is_relative())
            return rest;
    }
    return to_path(arg);
}

QString with_input_trims(const QString& graph, const std::vector<PreviewInput>& inputs)
{
    auto trims = [&inputs](const QString& trim, const QString& setpts) {
        return [&inputs, trim, setpts](const QRegularExpressionMatch& m) {
            bool ok = false;
            const int n = m.captured(1).toInt(&ok);
            if (!ok || n < 0 || n >= static_cast<int>(inputs.size()))
                return m.captured(0);
            const PreviewInput& in = inputs[static_cast<std::size_t>(n)];
            const QString open = fixed(in.t_in, 3);
            QString filter = trim + QStringLiteral("=start=") + open;
            if (in.t_out >= 0.0)
                filter += QStringLiteral(":end=") + fixed(in.t_out, 3);
            // libmpv ends a file's frames at the last frame's own time, where ffmpeg ends
            // them a frame later; the render's rate filter would then drop the last
            // frame. One copy of it after the end gives the rate filter that frame's
            // length; the clip's own cut removes the copy wherever the render has none.
            if (trim == QLatin1String("trim"))
                filter = QStringLiteral("tpad=stop_mode=clone:stop=1,") + filter;
            // Shifted by the opening point itself, not by the first frame's time: a
            // stream that starts later than the other keeps its place, as it does
            // after ffmpeg's seek.
            QString upright;
            if (trim == QLatin1String("trim") &&
                !(upright = upright_filter(in.rotation, in.mirrored)).isEmpty())
                upright += QLatin1Char(',');
            return m.captured(0) + filter + QLatin1Char(',') + setpts + QStringLiteral("=PTS-") +
                   fixed(in.t_in - in.offset, 3) + QStringLiteral("/TB,") + upright;
        };
    };
    const QString video = rewrite_labels(graph, video_label(),
                                         trims(QStringLiteral("trim"), QStringLiteral("setpts")));
    return rewrite_labels(video, audio_label(),
                          trims(QStringLiteral("atrim"), QStringLiteral("asetpts")));
}

QString edl_input(const std::filesystem::path& file, double start, double end)
{
    std::error_code ec;
    std::filesystem::path abs = file.is_absolute() ? file : std::filesystem::absolute(file, ec);
    if (ec)
        abs = file;
    const QByteArray path = to_qstring(abs.lexically_normal()).toUtf8();
    QString url = QStringLiteral("edl://%") + QString::number(path.size()) + QLatin1Char('%') +
                  QString::fromUtf8(path) + QStringLiteral(",start=") +
                  fixed(std::max(0.0, start), 6);
    if (end > start)
        url += QStringLiteral(",length=") + fixed(end - std::max(0.0, start), 6);
    return url;
}

QString with_upright_inputs(const QString& graph, const std::vector<PreviewInput>& inputs)
{
    // An "-itsoffset" puts the input's time 0 that far before its opening point, as in
    // ffmpeg; the segment's own time 0 is the opening point.
    auto head = [&inputs](bool video) {
        return [&inputs, video](const QRegularExpressionMatch& m) {
            bool ok = false;
            const int n = m.captured(1).toInt(&ok);
            if (!ok || n < 0 || n >= static_cast<int>(inputs.size()))
                return m.captured(0);
            const PreviewInput& in = inputs[static_cast<std::size_t>(n)];
            // libmpv ends a segment's frames at the last frame's own time: one copy of
            // it gives the graph's rate filter that frame's length, as in the render
            // (see with_input_trims).
            QString filters = video ? QStringLiteral("tpad=stop_mode=clone:stop=1,") : QString();
            if (std::fabs(in.offset) > 1e-6)
                filters +=
                    (video ? QStringLiteral("setpts=PTS+") : QStringLiteral("asetpts=PTS+")) +
                    fixed(in.offset, 6) + QStringLiteral("/TB,");
            const QString upright = video ? upright_filter(in.rotation, in.mirrored) : QString();
            if (!upright.isEmpty())
                filters += upright + QLatin1Char(',');
            return m.captured(0) + filters;
        };
    };
    return rewrite_labels(rewrite_labels(graph, video_label(), head(true)), audio_label(),
                          head(false));
}

QString upright_filter(int rotation, bool mirrored)
{
    const int turn = ((rotation % 360) + 360) % 360;
    // ffmpeg leaves a turn of a degree or less alone.
    if (turn <= 1)
        return mirrored ? QStringLiteral("vflip") : QString();
    switch (turn) {
    case 90:
        return mirrored ? QStringLiteral("transpose=cclock_flip")
                        : QStringLiteral("transpose=clock");
    case 180:
        return mirrored ? QStringLiteral("hflip") : QStringLiteral("hflip,vflip");
    case 270:
        return mirrored ? QStringLiteral("transpose=clock_flip")
                        : QStringLiteral("transpose=cclock");
    default:
        return QStringLiteral("rotate=") + fixed(turn, 6) + QStringLiteral("*PI/180");
    }
}

QString replace_input_labels(const QString& text, const QRegularExpression& pattern,
                             const QString& prefix, const std::vector<int>& track_numbers)
{
    return rewrite_labels(text, pattern, [&](const QRegularExpressionMatch& m) {
        bool ok = false;
        const qlonglong n = m.captured(1).toLongLong(&ok);
        if (!ok)
            return m.captured(0);
        const qlonglong track = n < static_cast<qlonglong>(track_numbers.size())
                                    ? track_numbers[static_cast<std::size_t>(n)]
                                    : n + 1;
        return QStringLiteral("[%1%2]").arg(prefix).arg(track);
    });
}

QString relabel_for_mpv(const QString& text)
{
    const QString video = replace_input_labels(text, video_label(), QStringLiteral("vid"));
    return replace_input_labels(video, audio_label(), QStringLiteral("aid"));
}

QString relabel_for_mpv(const QString& text, const std::vector<media::StreamCounts>& streams)
{
    std::vector<int> first_video;
    std::vector<int> first_audio;
    int video = 1;
    int audio = 1;
    for (const media::StreamCounts& s : streams) {
        first_video.push_back(video);
        first_audio.push_back(audio);
        video += s.video;
        audio += s.audio;
    }
    const QString v = replace_input_labels(text, video_label(), QStringLiteral("vid"), first_video);
    return replace_input_labels(v, audio_label(), QStringLiteral("aid"), first_audio);
}

bool needs_graph_path(const QString& graph, int further_files)
{
    if (further_files > 0)
        return true;
    for (const char* marker : {"overlay", "xfade", "drawtext", "amix", "zoompan"})
        if (graph.contains(QLatin1String(marker)))
            return true;
    return false;
}

bool clip_plays_whole_file(const ProjectClip& clip, int canvas_w, int canvas_h, double canvas_fps,
                           double source_length)
{
    const double frame = canvas_fps > 0.0 ? 1.0 / canvas_fps : 0.04;
    if (std::fabs(clip.timeline_start) > 1e-3 || !(source_length > 0.0))
        return false;
    if (clip.t_out < source_length - frame)
        return false;
    // The chains place, scale, turn or fade a picture without the canvas under it.
    const ClipTransform& tr = clip.transform;
    if (tr.pos_x != 0.0 || tr.pos_y != 0.0 || tr.scale_x != 1.0 || tr.scale_y != 1.0 ||
        tr.rotation_deg != 0.0 || tr.opacity != 1.0 || !tr.pos_x_keyframes.empty() ||
        !tr.pos_y_keyframes.empty() || !tr.scale_x_keyframes.empty() ||
        !tr.scale_y_keyframes.empty() || !tr.rotation_keyframes.empty() ||
        clip.effects.scale_h > 0 || clip.effects.ken_burns ||
        !clip.effects.opacity_keyframes.empty())
        return false;
    // The file shows its own frames; the render writes the canvas rate's.
    if (clip.src_fps > 0.0 && std::fabs(clip.src_fps - canvas_fps) > 0.001 * canvas_fps)
        return false;
    const bool size_known = clip.src_w > 0 && clip.src_h > 0;
    return !size_known || (clip.src_w == canvas_w && clip.src_h == canvas_h);
}

QString clip_time_chain(const QString& chain, double t_in)
{
    if (chain.isEmpty() || !(t_in > 0.0))
        return chain;
    const QString in = fixed(t_in, 3);
    return QStringLiteral("setpts=PTS-") + in + QStringLiteral("/TB,") + chain +
           QStringLiteral(",setpts=PTS+") + in + QStringLiteral("/TB");
}

} // namespace vesk::editor
