#include "media/graph/render_graph.h"

#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/text_filter.h"
#include "media/graph/timeline_length.h"
#include "media/graph/track_layout.h"
#include "media/tools/tool_path.h"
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

// Every clip's sound is brought to one rate, so that sample counts can be worked out
// before ffmpeg runs. The channel layout is left to the joins and mixes to agree on: a
// mono source turned into stereo here would lose 3 dB.
constexpr int kSampleRate = 48000;
const QString kAudioFormat = QStringLiteral("aformat=sample_fmts=fltp:sample_rates=48000");
// Silence: for a source without an audio stream, and under a clip's empty stretch.
const QString kSilence = QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000");
// After every join the sound is stamped again by its sample count, in a time base of one
// sample. concat stamps in microseconds, and acrossfade adds up its frames' durations
// rounded to its input's time base: a third of a microsecond lost on every frame of 1024
// samples, which over an hour puts the sound tens of milliseconds behind the picture.
const QString kSampleStamps = QStringLiteral("asettb=1/48000,asetpts=round(N/SR/TB)");
// Frames stamped by their count at the frame rate, rounded to the time base's tick.
const QString kFrameStamps = QStringLiteral("setpts=round(N/FRAME_RATE/TB)");

struct Canvas
{
    int w = 1920;
    int h = 1080;
    double fps = 30.0;  // exactly the rate written into the graph
    QString rate;       // fps as graph text
    QString color;      // validated: safe to write into the graph
    bool bt709 = false; // every clip brought to BT.709 (see GraphColors)
    // Colours given as RGB (the canvas, texts, boxes) are drawn in RGB and converted with
    // BT.709: the render's matrix, and the one a player reads an untagged frame of an HD
    // canvas with. Below HD a player reads such frames as BT.601, which ffmpeg's own
    // drawing uses.
    bool draw_bt709 = false;

    // The frame boundary at (or nearest) timeline time `seconds`.
    long long frame(double seconds) const { return std::llround(seconds * fps); }
    // The sample at which the frame nearest `seconds` starts: picture and sound of
    // every clip begin and end at the same frame boundaries.
    long long sample(double seconds) const
    {
        return std::llround(static_cast<double>(frame(seconds)) * kSampleRate / fps);
    }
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

QString integer(long long v)
{
    return QString::number(v);
}

// A canvas-sized frame source of one (validated) colour at the canvas rate, exactly
// `frames` frames long.
QString color_source(const QString& color, const Canvas& canvas, long long frames, int w = 0,
                     int h = 0)
{
    QString source = QStringLiteral("color=c=") + color + QStringLiteral(":s=") +
                     QString::number(w > 0 ? w : canvas.w) + QLatin1Char('x') +
                     QString::number(h > 0 ? h : canvas.h) + QStringLiteral(":r=") + canvas.rate;
    // Drawn in RGB and converted with the graph's matrix: a grey is the same in both.
    if (canvas.draw_bt709 && !is_neutral_color(color))
        source += QLatin1Char(',') + bt709_from_rgb_filter();
    return source + QStringLiteral(",trim=end_frame=") + integer(frames);
}

// MPEG transport streams carry no index: ffmpeg seeks in them to a byte position and
// then drops every frame up to the next keyframe, so a clip from the middle of a group
// of pictures loses its first frames, and one from the last group loses all of them
// (and a cross-fade into it waits for them forever). They are opened this long before
// the in point, which holds a whole group of any usual recording, and cut to it inside
// the graph.
constexpr double kTransportStreamLeadIn = 10.0;

bool is_transport_stream(const std::filesystem::path& source)
{
    const QString ext = to_qstring(source.extension()).toLower();
    return ext == QLatin1String(".ts") || ext == QLatin1String(".m2ts") ||
           ext == QLatin1String(".mts") || ext == QLatin1String(".m2t");
}

// Where the input is opened: the in point, or earlier for a transport stream.
double input_seek(const ProjectClip& clip)
{
    if (!is_transport_stream(clip.source))
        return clip.t_in;
    return std::max(0.0, clip.t_in - kTransportStreamLeadIn);
}

// True when players take a picture of this size without colour tags as BT.709.
bool plays_as_hd(int w, int h)
{
    return w >= 1280 || h > 576;
}

// Decoder defaults for a source's colour properties, which the decoder keeps only when
// the file has no colour tags of its own: what a player takes an untagged source of the
// clip's size to be, BT.709 from HD sizes up (wider than 1279 or taller than 576
// pixels), BT.601 below, limited range. Nothing when the size is not known.
QStringList input_color_defaults(const ProjectClip& clip)
{
    if (clip.src_w <= 0 || clip.src_h <= 0)
        return {};
    const bool hd = plays_as_hd(clip.src_w, clip.src_h);
    const QString standard = hd ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
    return {QStringLiteral("-colorspace"),      standard,
            QStringLiteral("-color_primaries"), standard,
            QStringLiteral("-color_trc"),       standard,
            QStringLiteral("-color_range"),     QStringLiteral("tv")};
}

// True when the clip's own filters leave parts of the frame transparent (rotated
// corners, a see-through clip), so something must lie under it.
bool leaves_transparency(const ProjectClip& clip)
{
    const ClipTransform& t = clip.transform;
    return !clip.effects.opacity_keyframes.empty() || t.opacity < 0.999 ||
           !t.rotation_keyframes.empty() || std::fabs(t.rotation_deg) > 0.001;
}

// Timeline time at which the stretch of sequence that belongs to the clip begins (its
// empty lead) and ends (after its extension).
double segment_begin(const ClipPlacement& p)
{
    return p.start - p.lead_gap;
}

double segment_end(const ClipPlacement& p)
{
    return p.start + p.length + (p.tail_fill != TailFill::None ? p.tail : 0.0);
}

// tpad for the empty stretch before the clip and the extension after it, in frames.
QString pad_filter(const ClipPlacement& p, const Canvas& canvas, const QString& fill)
{
    const long long lead = canvas.frame(p.start) - canvas.frame(segment_begin(p));
    const long long tail = p.tail_fill != TailFill::None
                               ? canvas.frame(segment_end(p)) - canvas.frame(p.start + p.length)
                               : 0;
    QStringList options;
    if (lead > 0)
        options << QStringLiteral("start=") + integer(lead);
    if (tail > 0) {
        options << QStringLiteral("stop=") + integer(tail)
                << (p.tail_fill == TailFill::Clone ? QStringLiteral("stop_mode=clone")
                                                   : QStringLiteral("stop_mode=add"));
    }
    if (options.isEmpty())
        return QString();
    if (lead > 0 || (tail > 0 && p.tail_fill == TailFill::Fill))
        options << QStringLiteral("color=") + fill;
    return QStringLiteral("tpad=") + options.join(QLatin1Char(':'));
}

// The clip's video: its own filters, placed on a canvas-sized frame, timed for its
// track. One statement, or three when a keyed scale changes the clip's size from frame
// to frame: pad, crop and rotate keep the size of the first frame, so such a clip is
// laid over a base of its own, which overlay follows frame by frame. Unrotated, the base
// is the canvas and the overlay places the clip; rotated, the base is a transparent
// square around the clip's centre, large enough for every part of the clip that can
// show, which is rotated at one size and then placed like any clip.
QStringList video_statements(int input, int clip_index, const ProjectClip& clip,
                             const ClipPlacement& p, const Canvas& canvas, bool transparent_fill,
                             double lead_in)
{
    const QString instance = clip_instance_name(clip_index);
    const QString fill = transparent_fill ? kTransparent : canvas.color;
    const bool keyed_size =
        !clip.transform.scale_x_keyframes.empty() || !clip.transform.scale_y_keyframes.empty();
    QStringList statements;
    QStringList f;
    // Every clip enters at the canvas rate, so that cuts, cross-fades and layers join
    // streams of one rate and time base whatever the sources are. Time 0 is the clip's
    // in point for picture and sound alike (the input is opened there): a picture that
    // starts later is held back to it, not pulled forward.
    if (lead_in > kTimeEpsilon)
        f << QStringLiteral("setpts=PTS-") + t3(lead_in) + QStringLiteral("/TB");
    f << QStringLiteral("fps=") + canvas.rate + QStringLiteral(":start_time=0");
    // The picture is brought to BT.709 at limited range, which the render is tagged
    // with, from what the frames say they are (see input_color_defaults). The scale
    // must give YUV: asked for RGB by a filter after it, it would convert with BT.709
    // and the render's last conversion back with BT.601. The frames then carry no
    // colour tags; every filter that works in RGB (colour balance, LUT, opacity) gets
    // explicit BT.709 conversions both ways (through_bt709_rgb).
    if (canvas.bt709) {
        f << square_pixels_filter(QStringLiteral(
                 "in_color_matrix=auto:in_range=auto:out_color_matrix=bt709:out_range=tv:"
                 "flags=accurate_rnd+full_chroma_int"))
          << QStringLiteral("format=yuv420p|yuva420p|yuv422p|yuva422p|yuv444p|yuva444p")
          << QStringLiteral("setparams=colorspace=unknown:color_primaries=unknown:"
                            "color_trc=unknown:range=unknown");
    } else {
        f << square_pixels_filter();
    }
    if (clip.effects.scale_h > 0)
        f << QStringLiteral("scale=-2:%1").arg(even_up(clip.effects.scale_h));
    append_filter(
        f, ken_burns_filter(clip.effects, clip_length(clip), canvas.fps, canvas.w, canvas.h));
    append_filter(f, eq_filter(clip.effects, instance));
    if (canvas.bt709) {
        QStringList rgb;
        append_filter(rgb, color_filter_chain(clip.effects, instance));
        append_filter(rgb, lut3d_filter(clip.effects));
        append_filter(f,
                      through_bt709_rgb(rgb.join(QLatin1Char(',')), QStringLiteral("gbrp|gbrap")));
    } else {
        append_filter(f, color_filter_chain(clip.effects, instance));
        append_filter(f, lut3d_filter(clip.effects));
    }
    const bool rotated_size = keyed_size && has_rotation(clip.transform);
    append_filter(f,
                  rotated_size ? scale_filter(clip.transform) : transform_filter(clip.transform));
    QString head = QStringLiteral("[%1:v:0]").arg(input);
    if (rotated_size) {
        const QString base = QStringLiteral("[pb%1]").arg(clip_index);
        const QString sized = QStringLiteral("[pk%1]").arg(clip_index);
        const int side = rotation_frame_side(clip.transform, canvas.w, canvas.h);
        statements << color_source(kTransparent, canvas, canvas.frame(clip_length(clip)) + 1, side,
                                   side) +
                          QStringLiteral(",format=yuva420p") + base;
        statements << head + f.join(QLatin1Char(',')) + sized;
        head = base + sized;
        f = QStringList{QStringLiteral("overlay=x='(W-w)/2':y='(H-h)/2':eval=frame"),
                        rotation_filter(clip.transform, true),
                        position_filter(clip.transform, canvas.w, canvas.h, true, fill)};
    } else if (keyed_size) {
        const QString base = QStringLiteral("[pb%1]").arg(clip_index);
        const QString sized = QStringLiteral("[pk%1]").arg(clip_index);
        QString base_source = color_source(fill, canvas, canvas.frame(clip_length(clip)) + 1);
        if (transparent_fill)
            base_source += QStringLiteral(",format=yuva420p");
        statements << base_source + base;
        statements << head + f.join(QLatin1Char(',')) + sized;
        head = base + sized;
        f = QStringList{position_overlay_filter(clip.transform)};
    } else {
        append_filter(f, position_filter(clip.transform, canvas.w, canvas.h, true, fill));
    }
    const QString opacity = opacity_filter(clip.effects, clip.transform.opacity, instance);
    append_filter(f, canvas.bt709 ? through_bt709_rgb(opacity) : opacity);
    // Exactly the clip's frames, cut after the filters so that keyed values keep their
    // clip-relative times. A source that ends early holds its last frame.
    const long long first = std::llround(p.head_trim * canvas.fps);
    const long long shown = canvas.frame(p.start + p.length) - canvas.frame(p.start);
    f << QStringLiteral("tpad=stop_mode=clone:stop=-1");
    f << (first > 0
              ? QStringLiteral("trim=start_frame=%1:end_frame=%2").arg(first).arg(first + shown)
              : QStringLiteral("trim=end_frame=%1").arg(shown));
    f << QStringLiteral("setsar=1") << QStringLiteral("setpts=PTS-STARTPTS");
    append_filter(f, pad_filter(p, canvas, fill));
    // One time base for every clip and every join (concat gives this one), so that
    // cross-fades take any of them without a rate filter between: an fps filter after
    // a join ends its stream by the join's end time, which a padded clip reports
    // unpadded, and so drops that clip's last frame.
    f << QStringLiteral("settb=AVTB");
    // Frames stamped by count: tpad stamps the frames it adds after the clip one frame
    // late, and the cross-fades go by time stamps. setpts cuts its result to a whole
    // tick, so the count is rounded: 29/25 s in ticks of 1/25 s comes out a hair under
    // 29, and cut to 28 it gives two frames one time, and the join after the clip
    // moves every later frame of the track a frame early.
    f << kFrameStamps;
    statements << head + f.join(QLatin1Char(',')) + QStringLiteral("[pv%1]").arg(clip_index);
    return statements;
}

// The clip's sound for exactly the span of its video statement: silence before it
// (the empty lead), then the source from the clip's first shown frame on. Where the
// source has no sound (before a late start, after its end, no audio stream at all)
// there is silence, so the track always keeps its length.
QString audio_statement(int input, int clip_index, const ProjectClip& clip, const ClipPlacement& p,
                        const Canvas& canvas, bool silent, double lead_in)
{
    const long long lead = canvas.sample(p.start) - canvas.sample(segment_begin(p));
    const long long body = canvas.sample(segment_end(p)) - canvas.sample(p.start);
    QStringList f;
    if (silent) {
        f << kSilence << QStringLiteral("atrim=end_sample=") + integer(lead + body);
        return f.join(QLatin1Char(',')) + QStringLiteral("[pa%1]").arg(clip_index);
    }
    // Sample 0 is the in point: sound that starts later in the source is preceded by
    // silence rather than moved to the clip's start.
    if (lead_in > kTimeEpsilon)
        f << QStringLiteral("asetpts=PTS-") + t3(lead_in) + QStringLiteral("/TB");
    f << QStringLiteral("aresample=%1:async=1:first_pts=0").arg(kSampleRate) << kAudioFormat;
    if (clip.mute_audio)
        f << QStringLiteral("volume=0");
    else if (clip.volume_pct > 0 && clip.volume_pct != 100)
        f << QStringLiteral("volume=") + fixed(clip.volume_pct / 100.0, 3);
    const long long first = std::llround(p.head_trim * kSampleRate);
    f << QStringLiteral("apad")
      << (first > 0
              ? QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(first).arg(first + body)
              : QStringLiteral("atrim=end_sample=%1").arg(body))
      << QStringLiteral("asetpts=round(N/SR/TB)");
    if (lead > 0)
        f << QStringLiteral("adelay=delays=%1S:all=1").arg(lead);
    return QStringLiteral("[%1:a:0]").arg(input) + f.join(QLatin1Char(',')) +
           QStringLiteral("[pa%1]").arg(clip_index);
}

// The cross-fade starts with the first frame at or after its offset. Half a frame
// before the clip's first frame, the offset picks that frame whatever the rounding of
// the offset's text and of the frames' time stamps.
double fade_offset(double start, const Canvas& canvas)
{
    return std::max(0.0, (static_cast<double>(canvas.frame(start)) - 0.5) / canvas.fps);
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
                       const Canvas& canvas, QStringList& statements)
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
        // Each joined sequence is exactly as many frames as the clips it holds.
        const QString frames =
            QStringLiteral("trim=end_frame=") + integer(canvas.frame(segment_end(p)));
        if (!p.transition) {
            statements << prev_video + video_in + QStringLiteral("concat=n=2:v=1:a=0,") + frames +
                              video_label;
            statements << prev_audio + audio_in + QStringLiteral("concat=n=2:v=0:a=1,") +
                              kSampleStamps + audio_label;
        } else {
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            // The sequence starts at timeline time 0, so the fade starts at the clip's
            // own timeline start. When the sequence before ends while the fade still
            // waits for frames of this clip, xfade stamps the rest of the clip one frame
            // late, though every frame is there: the frames are stamped again by count.
            statements << prev_video + video_in + QStringLiteral("xfade=transition=") +
                              transition_name(clip.transition_in) + QStringLiteral(":duration=") +
                              t3(p.transition_dur) + QStringLiteral(":offset=") +
                              t3(fade_offset(p.start, canvas)) + QLatin1Char(',') + kFrameStamps +
                              QLatin1Char(',') + frames + video_label;
            // The sound fades over the same frames, counted in samples.
            statements << prev_audio + audio_in + QStringLiteral("acrossfade=ns=") +
                              integer(canvas.sample(p.start + p.transition_dur) -
                                      canvas.sample(p.start)) +
                              QLatin1Char(',') + kSampleStamps + audio_label;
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

RenderGraph build_project_graph(const Project& project, const SourceSet& silent_sources,
                                GraphColors colors)
{
    RenderGraph graph;
    const std::vector<ProjectClip>& clips = project.clips;
    const int track_count = project.track_count();
    if (clips.empty() || track_count == 0)
        return graph;

    Canvas canvas;
    // Even sizes: the encoder and 4:2:0 frames need them.
    canvas.w = even_up(std::max(project.canvas_w, 2));
    canvas.h = even_up(std::max(project.canvas_h, 2));
    canvas.fps = graph_frame_rate(project);
    canvas.rate = fixed(canvas.fps, 3);
    canvas.color = filter_color(project.canvas_color, QStringLiteral("black"));
    canvas.bt709 = colors == GraphColors::Bt709;
    canvas.draw_bt709 = canvas.bt709 || plays_as_hd(canvas.w, canvas.h);

    std::vector<int> texts;
    for (int i = 0; i < static_cast<int>(clips.size()); ++i)
        if (clips[static_cast<std::size_t>(i)].kind == ClipKindText)
            texts.push_back(i);

    // Plan every video track; the timeline ends where its last clip or text ends.
    std::vector<int> video_tracks;
    std::vector<TrackPlan> plans;
    for (int j = 0; j < track_count; ++j) {
        if (project.tracks[static_cast<std::size_t>(j)].kind != TrackKindVideo)
            continue;
        TrackPlan plan = plan_track(clips, track_clip_order(project, j), 0.0, canvas.fps);
        if (plan.clips.empty())
            continue;
        video_tracks.push_back(j);
        plans.push_back(std::move(plan));
    }
    if (plans.empty())
        return graph;
    const double timeline_end = timeline_length(project);

    // The bottom layer fills its empty stretches with the canvas colour and runs to the
    // timeline's end, unless one of its clips can be see-through: then a canvas-coloured
    // background lies under every layer and all layers are transparent where empty.
    bool background = false;
    for (const ClipPlacement& p : plans.front().clips)
        background = background || leaves_transparency(clips[static_cast<std::size_t>(p.clip)]);
    // pad and tpad draw their colour into YUV frames with the BT.601 matrix: a canvas
    // colour other than a grey comes from the background source, drawn in RGB and
    // converted with the graph's matrix.
    if (canvas.draw_bt709 && !is_neutral_color(canvas.color))
        background = true;
    if (!background)
        plans.front() = plan_track(clips, track_clip_order(project, video_tracks.front()),
                                   timeline_end, canvas.fps);

    QStringList statements;
    int input = 0;
    for (std::size_t t = 0; t < plans.size(); ++t) {
        const bool transparent_fill = background || t > 0;
        for (const ClipPlacement& p : plans[t].clips) {
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            const double seek = input_seek(clip);
            const double lead_in =
                std::llround(clip.t_in * 1000.0) / 1000.0 - std::llround(seek * 1000.0) / 1000.0;
            graph.input_args << QStringLiteral("-ss") << t3(seek) << QStringLiteral("-to")
                             << t3(clip.t_out)
                             << (canvas.bt709 ? input_color_defaults(clip) : QStringList())
                             << QStringLiteral("-i") << media::tool_file_arg(clip.source);
            statements << video_statements(input, p.clip, clip, p, canvas, transparent_fill,
                                           lead_in);
            statements << audio_statement(input, p.clip, clip, p, canvas,
                                          silent_sources.count(clip.source) > 0, lead_in);
            ++input;
        }
    }

    std::vector<TrackOutput> outputs;
    for (std::size_t t = 0; t < plans.size(); ++t)
        outputs.push_back(join_track(video_tracks[t], clips, plans[t], canvas, statements));

    // Layers: the lowest track index at the bottom, each later track drawn over it.
    QString base;
    int layer = 1;
    std::size_t first_over = 1;
    if (background) {
        base = QStringLiteral("[bg]");
        statements << color_source(canvas.color, canvas, canvas.frame(timeline_end)) + base;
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
        bool greys = true;
        for (const int i : texts) {
            append_filter(drawn, drawtext_filter(clips[static_cast<std::size_t>(i)]));
            greys = greys && draws_only_greys(clips[static_cast<std::size_t>(i)]);
        }
        if (!drawn.isEmpty()) {
            // drawtext draws its colours into YUV frames with the BT.601 matrix: texts
            // of other colours than greys are drawn in RGB, between conversions with the
            // graph's matrix (two conversions of every frame, so greys skip them).
            const QString text = drawn.join(QLatin1Char(','));
            statements << base +
                              (canvas.draw_bt709 && !greys
                                   ? through_bt709_rgb(text, QStringLiteral("gbrp"))
                                   : text) +
                              QStringLiteral("[vtxt]");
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
        statements << audio_base + QStringLiteral("apad=whole_len=") +
                          integer(canvas.sample(timeline_end)) + QStringLiteral("[ao]");
    else
        statements << audio_base + QStringLiteral("anull[ao]");

    graph.filter_complex = statements.join(QLatin1Char(';'));
    graph.video_out = QStringLiteral("[vo]");
    graph.audio_out = QStringLiteral("[ao]");
    return graph;
}

} // namespace vesk::editor
