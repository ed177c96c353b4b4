#include "media/render_graph.h"

#include "media/color_filters.h"
#include "media/filter_text.h"
#include "media/geometry_filters.h"
#include "media/text_filter.h"
#include "media/tool_path.h"
#include "media/track_layout.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::editor {
namespace {

using vesk::platform::fixed;

QString t3(double seconds)
{
    return fixed(seconds, 3);
}

// Where a layer has no picture it is either filled with the canvas colour (the bottom
// layer, when nothing lies under it) or left transparent so the layers below show.
const QString kTransparent = QStringLiteral("black@0");

// Silence put in for a source without an audio stream.
const QString kSilence = QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000");

struct Canvas
{
    int w = 1920;
    int h = 1080;
    double fps = 30.0;
    QString color; // validated: safe to write into the graph
};

struct TrackOutput
{
    QString video;
    QString audio;
    double end = 0.0;
};

void append_filter(QStringList& filters, const QString& filter)
{
    if (!filter.isEmpty())
        filters << filter;
}

// A canvas-sized frame source of one (validated) colour at the canvas rate.
QString color_source(const QString& color, const Canvas& canvas, double seconds)
{
    return QStringLiteral("color=c=") + color + QStringLiteral(":s=") + QString::number(canvas.w) +
           QLatin1Char('x') + QString::number(canvas.h) + QStringLiteral(":r=") +
           fixed(canvas.fps, 3) + QStringLiteral(":d=") + t3(seconds);
}

// True when the clip's own filters leave parts of the frame transparent (rotated
// corners, a see-through clip), so something must lie under it.
bool leaves_transparency(const ProjectClip& clip)
{
    const ClipTransform& t = clip.transform;
    return !clip.effects.opacity_keyframes.empty() || t.opacity < 0.999 ||
           !t.rotation_keyframes.empty() || std::fabs(t.rotation_deg) > 0.001;
}

// trim or atrim for the clip's hidden head and cut-off end; empty when it shows whole.
QString trim_filter(const QString& name, const ClipPlacement& p)
{
    QStringList options;
    if (p.head_trim > kTimeEpsilon)
        options << QStringLiteral("start=") + t3(p.head_trim);
    if (p.tail_trim > kTimeEpsilon)
        options << QStringLiteral("duration=") + t3(p.length);
    if (options.isEmpty())
        return QString();
    return name + QLatin1Char('=') + options.join(QLatin1Char(':'));
}

// tpad for the empty stretch before the clip and the extension after it.
QString pad_filter(const ClipPlacement& p, const QString& fill)
{
    QStringList options;
    if (p.lead_gap > kTimeEpsilon)
        options << QStringLiteral("start_duration=") + t3(p.lead_gap);
    if (p.tail_fill != TailFill::None && p.tail > kTimeEpsilon) {
        options << (p.tail_fill == TailFill::Clone ? QStringLiteral("stop_mode=clone")
                                                   : QStringLiteral("stop_mode=add"))
                << QStringLiteral("stop_duration=") + t3(p.tail);
    }
    if (options.isEmpty())
        return QString();
    if (p.lead_gap > kTimeEpsilon || p.tail_fill == TailFill::Fill)
        options << QStringLiteral("color=") + fill;
    return QStringLiteral("tpad=") + options.join(QLatin1Char(':'));
}

// The clip's video: its own filters, placed on a canvas-sized frame, timed for its
// track. One statement, or three when a keyed scale changes the clip's size from frame
// to frame: pad and crop keep the size of the first frame, so such a clip is laid over
// a canvas-sized base of its own, which overlay follows frame by frame.
QStringList video_statements(int input, int clip_index, const ProjectClip& clip,
                             const ClipPlacement& p, const Canvas& canvas, bool transparent_fill)
{
    const QString instance = clip_instance_name(clip_index);
    const QString fill = transparent_fill ? kTransparent : canvas.color;
    const QString rate = fixed(canvas.fps, 3);
    const bool keyed_size =
        !clip.transform.scale_x_keyframes.empty() || !clip.transform.scale_y_keyframes.empty();
    QStringList statements;
    QStringList f;
    // Every clip enters at the canvas rate, so that cuts, cross-fades and layers join
    // streams of one rate and time base whatever the sources are.
    f << QStringLiteral("fps=") + rate;
    if (clip.effects.scale_h > 0)
        f << QStringLiteral("scale=-2:%1").arg(clip.effects.scale_h);
    append_filter(
        f, ken_burns_filter(clip.effects, clip_length(clip), canvas.fps, canvas.w, canvas.h));
    append_filter(f, eq_filter(clip.effects, instance));
    append_filter(f, color_filter_chain(clip.effects, instance));
    append_filter(f, lut3d_filter(clip.effects));
    append_filter(f, transform_filter(clip.transform));
    QString head = QStringLiteral("[%1:v:0]").arg(input);
    if (keyed_size) {
        const QString base = QStringLiteral("[pb%1]").arg(clip_index);
        const QString sized = QStringLiteral("[pk%1]").arg(clip_index);
        QString base_source = color_source(fill, canvas, clip_length(clip));
        if (transparent_fill)
            base_source += QStringLiteral(",format=yuva420p");
        statements << base_source + base;
        statements << head + f.join(QLatin1Char(',')) + sized;
        head = base + sized;
        f = QStringList{position_overlay_filter(clip.transform)};
    } else {
        append_filter(f, position_filter(clip.transform, canvas.w, canvas.h, true, fill));
    }
    append_filter(f, opacity_filter(clip.effects, clip.transform.opacity, instance));
    // Trimmed after the filters so that keyed values keep their clip-relative times.
    append_filter(f, trim_filter(QStringLiteral("trim"), p));
    f << QStringLiteral("setsar=1") << QStringLiteral("setpts=PTS-STARTPTS");
    append_filter(f, pad_filter(p, fill));
    statements << head + f.join(QLatin1Char(',')) + QStringLiteral("[pv%1]").arg(clip_index);
    return statements;
}

QString audio_statement(int input, int clip_index, const ProjectClip& clip, const ClipPlacement& p,
                        bool silent)
{
    const double length = p.length + (p.tail_fill != TailFill::None ? p.tail : 0.0);
    QStringList f;
    QString source;
    if (silent) {
        source = kSilence + QStringLiteral(":duration=") + t3(length);
    } else {
        source = QStringLiteral("[%1:a:0]").arg(input);
        if (clip.mute_audio)
            f << QStringLiteral("volume=0");
        else if (clip.volume_pct > 0 && clip.volume_pct != 100)
            f << QStringLiteral("volume=") + fixed(clip.volume_pct / 100.0, 3);
        append_filter(f, trim_filter(QStringLiteral("atrim"), p));
        f << QStringLiteral("asetpts=PTS-STARTPTS");
        // Exactly the clip's span, even when the source's audio ends early, so that
        // the clips after it keep their places.
        f << QStringLiteral("apad=whole_dur=") + t3(length);
    }
    if (p.lead_gap > kTimeEpsilon)
        f << QStringLiteral("adelay=delays=") + fixed(p.lead_gap * 1000.0, 3) +
                 QStringLiteral(":all=1");
    QString statement = source;
    if (!f.isEmpty())
        statement += (silent ? QStringLiteral(",") : QString()) + f.join(QLatin1Char(','));
    return statement + QStringLiteral("[pa%1]").arg(clip_index);
}

QString transition_name(int transition)
{
    switch (transition) {
    case TransitionDissolve:
        return QStringLiteral("fadeblack");
    case TransitionWipe:
        return QStringLiteral("wipeleft");
    default:
        return QStringLiteral("fade");
    }
}

// The join statements of one track; returns the labels of its finished sequence.
TrackOutput join_track(int track, const std::vector<ProjectClip>& clips, const TrackPlan& plan,
                       QStringList& statements)
{
    TrackOutput out;
    out.end = plan.end;
    const int n = static_cast<int>(plan.clips.size());
    const QString final_video = QStringLiteral("[tv%1]").arg(track);
    const QString final_audio = QStringLiteral("[ta%1]").arg(track);
    QString prev_video = QStringLiteral("[pv%1]").arg(plan.clips[0].clip);
    QString prev_audio = QStringLiteral("[pa%1]").arg(plan.clips[0].clip);
    if (n == 1) {
        statements << prev_video + QStringLiteral("copy") + final_video;
        statements << prev_audio + QStringLiteral("anull") + final_audio;
    }
    for (int k = 1; k < n; ++k) {
        const ClipPlacement& p = plan.clips[static_cast<std::size_t>(k)];
        const bool last = k == n - 1;
        const QString video_label =
            last ? final_video : QStringLiteral("[tcv%1_%2]").arg(track).arg(k);
        const QString audio_label =
            last ? final_audio : QStringLiteral("[tca%1_%2]").arg(track).arg(k);
        const QString video_in = QStringLiteral("[pv%1]").arg(p.clip);
        const QString audio_in = QStringLiteral("[pa%1]").arg(p.clip);
        if (!p.transition) {
            statements << prev_video + video_in + QStringLiteral("concat=n=2:v=1:a=0") +
                              video_label;
            statements << prev_audio + audio_in + QStringLiteral("concat=n=2:v=0:a=1") +
                              audio_label;
        } else {
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            // The sequence starts at timeline time 0, so the fade starts at the clip's
            // own timeline start.
            statements << prev_video + video_in + QStringLiteral("xfade=transition=") +
                              transition_name(clip.transition_in) + QStringLiteral(":duration=") +
                              t3(p.transition_dur) + QStringLiteral(":offset=") + t3(p.start) +
                              video_label;
            statements << prev_audio + audio_in + QStringLiteral("acrossfade=d=") +
                              t3(p.transition_dur) + audio_label;
        }
        prev_video = video_label;
        prev_audio = audio_label;
    }
    out.video = final_video;
    out.audio = final_audio;
    return out;
}

} // namespace

bool audio_track_silenced(const Project& project, const Track& track)
{
    if (track.muted)
        return true;
    if (track.solo)
        return false;
    for (const Track& other : project.tracks)
        if (other.kind == TrackKindAudio && other.solo)
            return true;
    return false;
}

RenderGraph build_project_graph(const Project& project, const SourceSet& silent_sources)
{
    RenderGraph graph;
    const std::vector<ProjectClip>& clips = project.clips;
    const int track_count = project.track_count();
    if (clips.empty() || track_count == 0)
        return graph;

    Canvas canvas;
    canvas.w = project.canvas_w;
    canvas.h = project.canvas_h;
    canvas.fps =
        project.canvas_fps > 0.1 && std::isfinite(project.canvas_fps) ? project.canvas_fps : 30.0;
    canvas.color = filter_color(project.canvas_color, QStringLiteral("black"));

    // Buckets: one per track, one for the text clips.
    std::vector<std::vector<int>> buckets(static_cast<std::size_t>(track_count));
    std::vector<int> texts;
    for (int i = 0; i < static_cast<int>(clips.size()); ++i) {
        const ProjectClip& clip = clips[static_cast<std::size_t>(i)];
        if (clip.kind == ClipKindText)
            texts.push_back(i);
        else if (project.track_at(clip.track_idx))
            buckets[static_cast<std::size_t>(clip.track_idx)].push_back(i);
    }

    // Plan every video track; the timeline ends where its last clip or text ends.
    std::vector<int> video_tracks;
    std::vector<TrackPlan> plans;
    double timeline_end = 0.0;
    for (int j = 0; j < track_count; ++j) {
        if (project.tracks[static_cast<std::size_t>(j)].kind != TrackKindVideo)
            continue;
        std::vector<int>& bucket = buckets[static_cast<std::size_t>(j)];
        std::stable_sort(bucket.begin(), bucket.end(), [&clips](int a, int b) {
            return clips[static_cast<std::size_t>(a)].timeline_start <
                   clips[static_cast<std::size_t>(b)].timeline_start;
        });
        TrackPlan plan = plan_track(clips, bucket, 0.0);
        if (plan.clips.empty())
            continue;
        timeline_end = std::max(timeline_end, plan.end);
        video_tracks.push_back(j);
        plans.push_back(std::move(plan));
    }
    if (plans.empty())
        return graph;
    for (const int i : texts) {
        const ProjectClip& clip = clips[static_cast<std::size_t>(i)];
        const double end = clip.timeline_start + clip_length(clip);
        if (std::isfinite(end))
            timeline_end = std::max(timeline_end, end);
    }

    // The bottom layer fills its empty stretches with the canvas colour and runs to the
    // timeline's end, unless one of its clips can be see-through: then a canvas-coloured
    // background lies under every layer and all layers are transparent where empty.
    bool background = false;
    for (const ClipPlacement& p : plans.front().clips)
        background = background || leaves_transparency(clips[static_cast<std::size_t>(p.clip)]);
    if (!background)
        plans.front() = plan_track(clips, buckets[static_cast<std::size_t>(video_tracks.front())],
                                   timeline_end);

    QStringList statements;
    int input = 0;
    for (std::size_t t = 0; t < plans.size(); ++t) {
        const bool transparent_fill = background || t > 0;
        for (const ClipPlacement& p : plans[t].clips) {
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            graph.input_args << QStringLiteral("-ss") << t3(clip.t_in) << QStringLiteral("-to")
                             << t3(clip.t_out) << QStringLiteral("-i")
                             << media::tool_file_arg(clip.source);
            statements << video_statements(input, p.clip, clip, p, canvas, transparent_fill);
            statements << audio_statement(input, p.clip, clip, p,
                                          silent_sources.count(clip.source) > 0);
            ++input;
        }
    }

    std::vector<TrackOutput> outputs;
    for (std::size_t t = 0; t < plans.size(); ++t)
        outputs.push_back(join_track(video_tracks[t], clips, plans[t], statements));

    // Layers: the lowest track index at the bottom, each later track drawn over it.
    QString base;
    int layer = 1;
    std::size_t first_over = 1;
    if (background) {
        base = QStringLiteral("[bg]");
        statements << color_source(canvas.color, canvas, timeline_end) + base;
        first_over = 0;
    } else {
        base = outputs.front().video;
    }
    for (std::size_t k = first_over; k < outputs.size(); ++k) {
        const QString label = QStringLiteral("[ov%1]").arg(layer++);
        statements << base + outputs[k].video + QStringLiteral("overlay=eof_action=pass") + label;
        base = label;
    }

    QString audio_base;
    double audio_end = 0.0;
    for (const TrackOutput& o : outputs)
        audio_end = std::max(audio_end, o.end);
    if (outputs.size() > 1) {
        QString ins;
        for (const TrackOutput& o : outputs)
            ins += o.audio;
        statements << ins + QStringLiteral("amix=inputs=%1:duration=longest:normalize=0[aoutmix]")
                                .arg(static_cast<int>(outputs.size()));
        audio_base = QStringLiteral("[aoutmix]");
    } else {
        audio_base = outputs.front().audio;
    }

    if (!texts.empty()) {
        QStringList drawn;
        for (const int i : texts)
            append_filter(drawn, drawtext_filter(clips[static_cast<std::size_t>(i)]));
        if (!drawn.isEmpty()) {
            statements << base + drawn.join(QLatin1Char(',')) + QStringLiteral("[vtxt]");
            base = QStringLiteral("[vtxt]");
        }
    }

    // Audio tracks act on the whole mix, one after the other.
    for (int j = 0; j < track_count; ++j) {
        const Track& track = project.tracks[static_cast<std::size_t>(j)];
        if (track.kind != TrackKindAudio)
            continue;
        double gain = track.volume_pct / 100.0;
        if (audio_track_silenced(project, track))
            gain = 0.0;
        else if (track.volume_pct == 100)
            continue;
        const QString label = QStringLiteral("[atg%1]").arg(j);
        statements << audio_base + QStringLiteral("volume=") + fixed(gain, 3) + label;
        audio_base = label;
    }

    statements << base + QStringLiteral("null[vo]");
    // The audio runs to the timeline's end even when the last picture is a text clip
    // or the background.
    if (timeline_end - audio_end > kTimeEpsilon)
        statements << audio_base + QStringLiteral("apad=whole_dur=") + t3(timeline_end) +
                          QStringLiteral("[ao]");
    else
        statements << audio_base + QStringLiteral("anull[ao]");

    graph.filter_complex = statements.join(QLatin1Char(';'));
    graph.video_out = QStringLiteral("[vo]");
    graph.audio_out = QStringLiteral("[ao]");
    return graph;
}

} // namespace vesk::editor
