#include "media/graph/render_graph.h"

#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/range_window.h"
#include "media/graph/source_picture.h"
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

// Every clip's sound is brought to one rate (kGraphSampleRate), so that sample counts
// can be worked out before ffmpeg runs. The channel layout is left to the joins and
// mixes to agree on: a mono source turned into stereo here would lose 3 dB.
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

struct Canvas : FrameGrid
{
    int w = 1920;
    int h = 1080;
    QString rate;  // fps as graph text
    QString color; // validated: safe to write into the graph
    // What the caller probed of the sources; a source missing from it is converted by
    // what its frames say they are.
    const SourcePictures* pictures = nullptr;

    const SourcePicture* picture(const std::filesystem::path& source) const
    {
        if (!pictures)
            return nullptr;
        const auto it = pictures->find(source);
        return it == pictures->end() ? nullptr : &it->second;
    }
};

struct TrackOutput
{
    QString video;
    QString audio;
    long long end = 0; // frame at which the track's sequence ends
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

// Frames stamped by their count, the first as frame `first` of the timeline.
QString frame_stamps(long long first)
{
    if (first == 0)
        return kFrameStamps;
    return QStringLiteral("setpts=round((N+") + integer(first) + QStringLiteral(")/FRAME_RATE/TB)");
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
    if (!is_neutral_color(color))
        source += QLatin1Char(',') + bt709_from_rgb_filter();
    return source + QStringLiteral(",trim=end_frame=") + integer(frames);
}

// A clip's own base starts with the clip: at clip frame `open` when the clip's input is
// opened there (the base's frames are counted in frames of the canvas rate).
QString base_shift(long long open)
{
    return open > 0 ? QStringLiteral(",setpts=PTS+") + integer(open) : QString();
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

// How long before the point it is needed from a source is opened.
double source_lead_in(const ProjectClip& clip)
{
    return is_transport_stream(clip.source) ? kTransportStreamLeadIn : 0.0;
}

// Where the input is opened: the in point, or earlier for a transport stream.
double input_seek(const ProjectClip& clip)
{
    return std::max(0.0, clip.t_in - source_lead_in(clip));
}

// True when the clip's filters are known to leave exactly a canvas-sized picture in its
// place: nothing to pad or cut.
bool fills_canvas(const ProjectClip& clip, const SourcePicture* picture, const Canvas& canvas)
{
    const ClipTransform& t = clip.transform;
    const QSize size = picture ? canvas_picture_size(*picture) : QSize();
    return size == QSize(canvas.w, canvas.h) && clip.effects.scale_h <= 0 && t.scale_x == 1.0 &&
           t.scale_y == 1.0 && t.pos_x == 0.0 && t.pos_y == 0.0 && !has_rotation(t) &&
           t.scale_x_keyframes.empty() && t.scale_y_keyframes.empty() &&
           t.pos_x_keyframes.empty() && t.pos_y_keyframes.empty();
}

// True when the clip's own filters leave parts of the frame transparent (rotated
// corners, a see-through clip), so something must lie under it.
bool leaves_transparency(const ProjectClip& clip)
{
    const ClipTransform& t = clip.transform;
    return !clip.effects.opacity_keyframes.empty() || t.opacity < 0.999 ||
           !t.rotation_keyframes.empty() || std::fabs(t.rotation_deg) > 0.001;
}

// tpad for the empty stretch before the clip and the extension after it, in frames.
QString pad_filter(long long lead, long long tail, TailFill tail_fill, const QString& fill)
{
    QStringList options;
    if (lead > 0)
        options << QStringLiteral("start=") + integer(lead);
    if (tail > 0) {
        options << QStringLiteral("stop=") + integer(tail)
                << (tail_fill == TailFill::Clone ? QStringLiteral("stop_mode=clone")
                                                 : QStringLiteral("stop_mode=add"));
    }
    if (options.isEmpty())
        return QString();
    if (lead > 0 || (tail > 0 && tail_fill == TailFill::Fill))
        options << QStringLiteral("color=") + fill;
    return QStringLiteral("tpad=") + options.join(QLatin1Char(':'));
}

// trim or atrim keeping `keep` frames or samples after the first `drop`; empty when
// that keeps everything.
QString window_trim(const QString& filter, const QString& unit, long long drop, long long keep)
{
    QStringList options;
    if (drop > 0)
        options << QStringLiteral("start_") + unit + QLatin1Char('=') + integer(drop);
    if (keep >= 0)
        options << QStringLiteral("end_") + unit + QLatin1Char('=') + integer(drop + keep);
    if (options.isEmpty())
        return QString();
    return filter + QLatin1Char('=') + options.join(QLatin1Char(':'));
}

// A clip whose input is opened past its in point (see choose_opening): its frames
// keep the time stamps the whole graph gives them (the seek is undone by -itsoffset),
// and it is cut at its out point (`end_cut` seconds after the opening point as the
// whole graph writes it) in the graph, since ffmpeg's own cut counts from the first
// frame read, which now lies before the range.
QString late_cut(const QString& filter, double end_cut)
{
    return filter + QStringLiteral("=end=") + t3(end_cut);
}

// The clip's video: its own filters, placed on a canvas-sized frame, timed for its
// track. One statement, or three when a keyed scale changes the clip's size from frame
// to frame: pad, crop and rotate keep the size of the first frame, so such a clip is
// laid over a base of its own, which overlay follows frame by frame. Unrotated, the base
// is the canvas and the overlay places the clip; rotated, the base is a transparent
// square around the clip's centre, large enough for every part of the clip that can
// show, which is rotated at one size and then placed like any clip. Of the clip's
// stretch only the window `w` is made, its first frame stamped as frame `stamp_from`.
QStringList video_statements(int input, int clip_index, const ProjectClip& clip,
                             const ClipPlacement& p, const ClipWindow& w, long long stamp_from,
                             const Canvas& canvas, bool transparent_fill, double lead_in,
                             double end_cut)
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
    if (w.open > 0)
        f << late_cut(QStringLiteral("trim"), end_cut);
    if (lead_in > kTimeEpsilon)
        f << QStringLiteral("setpts=PTS-") + t3(lead_in) + QStringLiteral("/TB");
    if (w.open > 0) {
        // Opened late: the frames go to the same frames of the grid as from the in
        // point, and the stream starts at the window's first, earlier ones dropped.
        f << QStringLiteral("fps=") + canvas.rate
          << QStringLiteral("fps=") + canvas.rate + QStringLiteral(":start_time=") +
                 fixed(static_cast<double>(w.open) / canvas.fps, 6);
    } else {
        f << QStringLiteral("fps=") + canvas.rate + QStringLiteral(":start_time=0");
    }
    // The picture is brought to square pixels and to BT.709 at limited range, which the
    // graph's output is tagged with, reading the source as players do; a source that
    // already is all that passes as it is. The conversion gives YUV: asked for RGB by a
    // filter after it, ffmpeg would convert with one matrix there and with another on
    // the way back. The frames then carry no colour tags; every filter that works in RGB
    // (colour balance, LUT, opacity, colours drawn) gets explicit BT.709 conversions both
    // ways (through_bt709_rgb).
    const SourcePicture* picture = canvas.picture(clip.source);
    append_filter(f, canvas_picture_filter(picture));
    f << clear_color_tags_filter();
    if (clip.effects.scale_h > 0)
        f << QStringLiteral("scale=-2:%1").arg(even_up(clip.effects.scale_h));
    // The zoom stays within the clip's own picture, which is then placed as any clip is.
    const QSize size = clip_picture_size(clip, picture ? canvas_picture_size(*picture) : QSize(),
                                         canvas.w, canvas.h);
    append_filter(f, ken_burns_filter(clip.effects, clip_length(clip), canvas.fps, size.width(),
                                      size.height()));
    append_filter(f, eq_filter(clip.effects, instance));
    QStringList rgb;
    append_filter(rgb, color_filter_chain(clip.effects, instance));
    append_filter(rgb, lut3d_filter(clip.effects));
    append_filter(f, through_bt709_rgb(rgb.join(QLatin1Char(',')), QStringLiteral("gbrp|gbrap")));
    const bool rotated_size = keyed_size && has_rotation(clip.transform);
    append_filter(f,
                  rotated_size ? scale_filter(clip.transform) : transform_filter(clip.transform));
    QString head = QStringLiteral("[%1:v:0]").arg(input);
    if (rotated_size) {
        const QString base = QStringLiteral("[pb%1]").arg(clip_index);
        const QString sized = QStringLiteral("[pk%1]").arg(clip_index);
        const int side = rotation_frame_side(clip.transform, canvas.w, canvas.h);
        statements << color_source(kTransparent, canvas,
                                   canvas.frame(clip_length(clip)) + 1 - w.open, side, side) +
                          base_shift(w.open) + QStringLiteral(",format=yuva420p") + base;
        statements << head + f.join(QLatin1Char(',')) + sized;
        head = base + sized;
        f = QStringList{QStringLiteral("overlay=x='(W-w)/2':y='(H-h)/2':eval=frame"),
                        rotation_filter(clip.transform, true),
                        position_filter(clip.transform, canvas.w, canvas.h, true, fill)};
    } else if (keyed_size) {
        const QString base = QStringLiteral("[pb%1]").arg(clip_index);
        const QString sized = QStringLiteral("[pk%1]").arg(clip_index);
        QString base_source =
            color_source(fill, canvas, canvas.frame(clip_length(clip)) + 1 - w.open) +
            base_shift(w.open);
        if (transparent_fill)
            base_source += QStringLiteral(",format=yuva420p");
        statements << base_source + base;
        statements << head + f.join(QLatin1Char(',')) + sized;
        head = base + sized;
        f = QStringList{position_overlay_filter(clip.transform)};
    } else if (transparent_fill || !fills_canvas(clip, picture, canvas)) {
        // A layer over others keeps the pad, which gives its empty stretches an alpha
        // plane.
        append_filter(f, position_filter(clip.transform, canvas.w, canvas.h, true, fill));
    }
    append_filter(
        f, through_bt709_rgb(opacity_filter(clip.effects, clip.transform.opacity, instance)));
    // Exactly the clip's frames, cut after the filters so that keyed values keep their
    // clip-relative times. A source that ends early holds its last frame.
    const long long first = w.first - w.open;
    const long long shown = w.frames;
    f << QStringLiteral("tpad=stop_mode=clone:stop=-1");
    f << (first > 0
              ? QStringLiteral("trim=start_frame=%1:end_frame=%2").arg(first).arg(first + shown)
              : QStringLiteral("trim=end_frame=%1").arg(shown));
    f << QStringLiteral("setsar=1") << QStringLiteral("setpts=PTS-STARTPTS");
    append_filter(f, pad_filter(w.lead, w.tail, p.tail_fill, fill));
    append_filter(f, window_trim(QStringLiteral("trim"), QStringLiteral("frame"), w.drop, w.keep));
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
    f << frame_stamps(stamp_from);
    statements << head + f.join(QLatin1Char(',')) + QStringLiteral("[pv%1]").arg(clip_index);
    return statements;
}

// The clip's sound for exactly the span of its video statement: silence before it
// (the empty lead), then the source from the clip's first shown frame on. Where the
// source has no sound (before a late start, after its end, no audio stream at all)
// there is silence, so the track always keeps its length. Only the window `w` is made.
QString audio_statement(int input, int clip_index, const ProjectClip& clip, const ClipWindow& w,
                        bool silent, double lead_in, double end_cut)
{
    QStringList f;
    if (silent) {
        const long long samples = w.sound_keep >= 0 ? w.sound_keep : w.sound_lead + w.sound_length;
        f << kSilence << QStringLiteral("atrim=end_sample=") + integer(samples);
        return f.join(QLatin1Char(',')) + QStringLiteral("[pa%1]").arg(clip_index);
    }
    if (w.open > 0)
        f << late_cut(QStringLiteral("atrim"), end_cut);
    // Sample 0 is the in point: sound that starts later in the source is preceded by
    // silence rather than moved to the clip's start. Opened late, the sound is cut at the
    // window's first sample, at the source's own rate, and that sample becomes sample 0
    // (dropping the earlier ones in the resampler would not keep their place).
    if (lead_in > kTimeEpsilon)
        f << QStringLiteral("asetpts=PTS-") + t3(lead_in) + QStringLiteral("/TB");
    if (w.sound_open > 0) {
        const QString open = fixed(static_cast<double>(w.sound_open) / kGraphSampleRate, 6);
        f << QStringLiteral("atrim=start=") + open
          << QStringLiteral("asetpts=PTS-") + open + QStringLiteral("/TB");
    }
    f << QStringLiteral("aresample=%1:async=1:first_pts=0").arg(kGraphSampleRate) << kAudioFormat;
    if (clip.mute_audio)
        f << QStringLiteral("volume=0");
    else if (clip.volume_pct > 0 && clip.volume_pct != 100)
        f << QStringLiteral("volume=") + fixed(clip.volume_pct / 100.0, 3);
    const long long first = w.sound_first - w.sound_open;
    const long long body = w.sound_length;
    f << QStringLiteral("apad")
      << (first > 0
              ? QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(first).arg(first + body)
              : QStringLiteral("atrim=end_sample=%1").arg(body))
      << QStringLiteral("asetpts=round(N/SR/TB)");
    if (w.sound_lead > 0)
        f << QStringLiteral("adelay=delays=%1S:all=1").arg(w.sound_lead);
    append_filter(f,
                  window_trim(QStringLiteral("atrim"), QStringLiteral("sample"), 0, w.sound_keep));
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

// What a graph renders of one video track: its clips (in sequence order) that the
// range needs, with their windows. The sequence is rendered from frame `start` (see
// sequence_start), the range shows it from frame `from` to frame `to`.
struct TrackRange
{
    int track = 0;
    std::vector<const ClipPlacement*> clips;
    std::vector<ClipWindow> windows;
    long long start = 0;
    long long from = 0;
    long long to = 0;
    long long stop = 0; // the sequence is rendered up to here (see sequence_stop)
    long long end = 0;  // frame at which the track's part of the range ends
};

// The join statements of one track; returns the labels of its finished sequence. A
// sequence that starts past the timeline's start is stamped in the timeline's frames
// (every join stamps again by count, as concat's stamps assume a start at 0), so that
// its fades take the whole graph's frames; it is cut to the range (which a fade may
// overrun at either end) and stamped from 0 at its end.
TrackOutput join_track(const TrackRange& t, const std::vector<ProjectClip>& clips,
                       const Canvas& canvas, QStringList& statements)
{
    TrackOutput out;
    out.end = t.end;
    const int n = static_cast<int>(t.clips.size());
    const QString final_video = QStringLiteral("[tv%1]").arg(t.track);
    const QString final_audio = QStringLiteral("[ta%1]").arg(t.track);
    QString prev_video = QStringLiteral("[pv%1]").arg(t.clips[0]->clip);
    QString prev_audio = QStringLiteral("[pa%1]").arg(t.clips[0]->clip);
    QString video_tail;
    QString audio_tail;
    if (t.from > t.start || t.stop > t.to) {
        video_tail = window_trim(QStringLiteral("trim"), QStringLiteral("frame"), t.from - t.start,
                                 t.stop > t.to ? t.to - t.from : -1) +
                     QLatin1Char(',');
        const long long first = canvas.sample_at_frame(t.start);
        const long long cut = canvas.sample_at_frame(t.from) - first;
        audio_tail = window_trim(QStringLiteral("atrim"), QStringLiteral("sample"), cut,
                                 t.stop > t.to ? canvas.sample_at_frame(t.to) - first - cut : -1) +
                     QLatin1Char(',') + kSampleStamps;
    }
    if (t.from > 0)
        video_tail += kFrameStamps;
    else if (!video_tail.isEmpty())
        video_tail.chop(1);
    const auto tail = [](const QString& text) {
        return text.isEmpty() ? QString() : QLatin1Char(',') + text;
    };
    if (n == 1) {
        statements << prev_video + (video_tail.isEmpty() ? QStringLiteral("copy") : video_tail) +
                          final_video;
        statements << prev_audio + (audio_tail.isEmpty() ? QStringLiteral("anull") : audio_tail) +
                          final_audio;
    }
    const QString restamp = t.start > 0 ? QLatin1Char(',') + frame_stamps(t.start) : QString();
    for (int k = 1; k < n; ++k) {
        const ClipPlacement& p = *t.clips[static_cast<std::size_t>(k)];
        const bool last = k == n - 1;
        const QString video_label =
            last ? final_video : QStringLiteral("[tcv%1_%2]").arg(t.track).arg(k);
        const QString audio_label =
            last ? final_audio : QStringLiteral("[tca%1_%2]").arg(t.track).arg(k);
        const QString video_in = QStringLiteral("[pv%1]").arg(p.clip);
        const QString audio_in = QStringLiteral("[pa%1]").arg(p.clip);
        const QString video_end = last ? tail(video_tail) : QString();
        const QString audio_end = last ? tail(audio_tail) : QString();
        // Each joined sequence is exactly as many frames as the clips it holds.
        const QString frames = QStringLiteral("trim=end_frame=") +
                               integer(std::min(t.stop, canvas.frame(segment_end(p))) - t.start);
        if (!p.transition) {
            statements << prev_video + video_in + QStringLiteral("concat=n=2:v=1:a=0,") + frames +
                              restamp + video_end + video_label;
            statements << prev_audio + audio_in + QStringLiteral("concat=n=2:v=0:a=1,") +
                              kSampleStamps + audio_end + audio_label;
        } else {
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            // The sequence starts at timeline time 0, so the fade starts at the clip's
            // own timeline start. When the sequence before ends while the fade still
            // waits for frames of this clip, xfade stamps the rest of the clip one frame
            // late, though every frame is there: the frames are stamped again by count.
            // A later sequence start moves the offset back by its first frame's stamp.
            const double offset = fade_offset(p.start, canvas);
            const QString offset_text =
                t.start == 0 ? t3(offset)
                             : fixed(static_cast<double>(std::llround(offset * 1000.0) * 1000 -
                                                         canvas.stamp_us(t.start)) /
                                         1e6,
                                     6);
            statements << prev_video + video_in + QStringLiteral("xfade=transition=") +
                              transition_name(clip.transition_in) + QStringLiteral(":duration=") +
                              t3(p.transition_dur) + QStringLiteral(":offset=") + offset_text +
                              QLatin1Char(',') + frame_stamps(t.start) + QLatin1Char(',') + frames +
                              video_end + video_label;
            // The sound fades over the same frames, counted in samples.
            statements << prev_audio + audio_in + QStringLiteral("acrossfade=ns=") +
                              integer(canvas.sample(p.start + p.transition_dur) -
                                      canvas.sample(p.start)) +
                              QLatin1Char(',') + kSampleStamps + audio_end + audio_label;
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

namespace {

// The frames a graph renders and how it opens clips the range starts inside of; none
// for the whole timeline.
struct RangeRequest
{
    double from = 0.0;
    double to = 0.0;
    RangeClipEnds ends = RangeClipEnds::AsWholeGraph;
};

// Text clips drawn over the frames [from, to): a text enabled on none of them draws
// nothing there.
bool text_meets(const ProjectClip& clip, const FrameGrid& grid, long long from, long long to)
{
    const double start = clip.timeline_start * grid.fps;
    const double end = (clip.timeline_start + clip_length(clip)) * grid.fps;
    return std::isfinite(start) && std::isfinite(end) && start <= static_cast<double>(to) &&
           end >= static_cast<double>(from - 1);
}

Canvas canvas_of(const Project& project, const SourcePictures* pictures)
{
    Canvas canvas;
    // Even sizes: the encoder and 4:2:0 frames need them.
    canvas.w = even_up(std::max(project.canvas_w, 2));
    canvas.h = even_up(std::max(project.canvas_h, 2));
    canvas.fps = graph_frame_rate(project);
    canvas.rate = fixed(canvas.fps, 3);
    canvas.color = filter_color(project.canvas_color, QStringLiteral("black"));
    canvas.pictures = pictures;
    return canvas;
}

// Every video track that holds a clip, planned (their indices in `video_tracks`).
// The bottom layer fills its empty stretches with the canvas colour and runs to the
// timeline's end, unless one of its clips can be see-through: then a canvas-coloured
// `background` lies under every layer and all layers are transparent where empty.
std::vector<TrackPlan> track_plans(const Project& project, const Canvas& canvas,
                                   std::vector<int>& video_tracks, bool& background)
{
    const std::vector<ProjectClip>& clips = project.clips;
    std::vector<TrackPlan> plans;
    video_tracks.clear();
    background = false;
    for (int j = 0; j < project.track_count(); ++j) {
        if (project.tracks[static_cast<std::size_t>(j)].kind != TrackKindVideo)
            continue;
        TrackPlan plan = plan_track(clips, track_clip_order(project, j), 0.0, canvas.fps);
        if (plan.clips.empty())
            continue;
        video_tracks.push_back(j);
        plans.push_back(std::move(plan));
    }
    if (plans.empty())
        return plans;
    for (const ClipPlacement& p : plans.front().clips)
        background = background || leaves_transparency(clips[static_cast<std::size_t>(p.clip)]);
    // pad and tpad draw their colour into YUV frames with the BT.601 matrix: a canvas
    // colour other than a grey comes from the background source, drawn in RGB and
    // converted with the graph's matrix.
    if (!is_neutral_color(canvas.color))
        background = true;
    if (!background)
        plans.front() = plan_track(clips, track_clip_order(project, video_tracks.front()),
                                   timeline_length(project), canvas.fps);
    return plans;
}

RenderGraph build_graph(const Project& project, const SourceSet& silent_sources,
                        const SourcePictures& pictures,
                        const RangeRequest* range)
{
    RenderGraph graph;
    const std::vector<ProjectClip>& clips = project.clips;
    const int track_count = project.track_count();
    if (clips.empty() || track_count == 0)
        return graph;
    const Canvas canvas = canvas_of(project, &pictures);

    std::vector<int> texts;
    for (int i = 0; i < static_cast<int>(clips.size()); ++i)
        if (clips[static_cast<std::size_t>(i)].kind == ClipKindText)
            texts.push_back(i);

    std::vector<int> video_tracks;
    bool background = false;
    std::vector<TrackPlan> plans = track_plans(project, canvas, video_tracks, background);
    if (plans.empty())
        return graph;
    const double timeline_end = timeline_length(project);

    // The frames rendered: the whole timeline, or the range within it.
    long long from = 0;
    long long to = canvas.frame(timeline_end);
    if (range) {
        from = std::max(0LL, canvas.frame(std::isfinite(range->from) ? range->from : 0.0));
        to = std::min(to, canvas.frame(std::isfinite(range->to) ? range->to : 0.0));
        if (to <= from)
            return graph;
    }
    const RangeClipEnds ends = range ? range->ends : RangeClipEnds::AsWholeGraph;

    // What each track renders: the clips whose stretch meets the range.
    std::vector<TrackRange> tracks;
    std::vector<bool> transparent;
    for (std::size_t t = 0; t < plans.size(); ++t) {
        TrackRange track;
        track.track = video_tracks[t];
        track.start = sequence_start(plans[t], canvas, from);
        track.stop = sequence_stop(plans[t], canvas, to);
        track.from = from;
        track.to = to;
        for (const ClipPlacement& p : plans[t].clips) {
            ClipWindow w = clip_window(p, canvas, track.start, track.stop);
            if (w.length <= 0)
                continue;
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            choose_opening(w, clip, canvas, ends, source_lead_in(clip));
            track.clips.push_back(&p);
            track.windows.push_back(w);
            track.end = std::min(to, w.begin + w.length);
        }
        if (track.clips.empty())
            continue;
        tracks.push_back(std::move(track));
        transparent.push_back(background || t > 0);
    }

    QStringList statements;
    int input = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const TrackRange& track = tracks[t];
        for (std::size_t k = 0; k < track.clips.size(); ++k) {
            const ClipPlacement& p = *track.clips[k];
            const ClipWindow& w = track.windows[k];
            const ProjectClip& clip = clips[static_cast<std::size_t>(p.clip)];
            const long long seek_ms = std::llround(input_seek(clip) * 1000.0);
            const long long in_ms = std::llround(clip.t_in * 1000.0);
            const long long out_ms = std::llround(clip.t_out * 1000.0);
            const double lead_in = static_cast<double>(in_ms - seek_ms) / 1000.0;
            const double end_cut = static_cast<double>(out_ms - seek_ms) / 1000.0;
            // A clip opened late is sought past its in point by shift_ms, and its time
            // stamps moved back by as much, so that every frame keeps the stamp the
            // whole graph gives it.
            graph.input_args << QStringLiteral("-ss") << t3((seek_ms + w.shift_ms) / 1000.0);
            if (w.shift_ms > 0)
                graph.input_args << QStringLiteral("-itsoffset") << t3(w.shift_ms / 1000.0);
            graph.input_args << QStringLiteral("-to") << t3((out_ms + w.shift_ms) / 1000.0)
                             << (canvas.picture(clip.source)
                                     ? QStringList()
                                     : untagged_input_defaults(clip.src_w, clip.src_h))
                             << QStringLiteral("-i") << media::tool_file_arg(clip.source);
            statements << video_statements(input, p.clip, clip, p, w, k == 0 ? track.start : 0,
                                           canvas, transparent[t], lead_in, end_cut);
            statements << audio_statement(input, p.clip, clip, w,
                                          silent_sources.count(clip.source) > 0, lead_in, end_cut);
            ++input;
        }
    }

    std::vector<TrackOutput> outputs;
    for (const TrackRange& track : tracks)
        outputs.push_back(join_track(track, clips, canvas, statements));

    // Layers: the lowest track index at the bottom, each later track drawn over it.
    QString base;
    int layer = 1;
    std::size_t first_over = 1;
    if (background) {
        base = QStringLiteral("[bg]");
        statements << color_source(canvas.color, canvas, to - from) + base;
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
    long long audio_end = from;
    for (const TrackOutput& o : outputs)
        audio_end = std::max(audio_end, o.end);
    if (outputs.size() > 1) {
        QString ins;
        for (const TrackOutput& o : outputs)
            ins += o.audio;
        statements << ins + QStringLiteral("amix=inputs=%1:duration=longest:normalize=0[aoutmix]")
                                .arg(static_cast<int>(outputs.size()));
        audio_base = QStringLiteral("[aoutmix]");
    } else if (outputs.size() == 1) {
        audio_base = outputs.front().audio;
    } else {
        // No clip in the range, only the background (and texts): silence.
        audio_base = QStringLiteral("[asilence]");
        statements << kSilence + QStringLiteral(",atrim=end_sample=0") + audio_base;
    }

    if (!texts.empty()) {
        QStringList drawn;
        bool greys = true;
        bool any = false;
        for (const int i : texts) {
            const ProjectClip& text_clip = clips[static_cast<std::size_t>(i)];
            const QString filter = drawtext_filter(text_clip);
            any = any || !filter.isEmpty();
            if (!range || text_meets(text_clip, canvas, from, to))
                append_filter(drawn, filter);
            greys = greys && draws_only_greys(text_clip);
        }
        if (any) {
            // drawtext draws its colours into YUV frames with the BT.601 matrix: texts
            // of other colours than greys are drawn in RGB, between conversions with the
            // graph's matrix (two conversions of every frame, so greys skip them). A
            // range draws only the texts it shows, over the same conversions, in the
            // timeline's time.
            const bool rgb = !greys;
            if (!drawn.isEmpty() || rgb) {
                const QString text =
                    drawn.isEmpty() ? QStringLiteral("null") : drawn.join(QLatin1Char(','));
                QString chain = rgb ? through_bt709_rgb(text, QStringLiteral("gbrp")) : text;
                if (from > 0)
                    chain = frame_stamps(from) + QLatin1Char(',') + chain + QLatin1Char(',') +
                            kFrameStamps;
                statements << base + chain + QStringLiteral("[vtxt]");
                base = QStringLiteral("[vtxt]");
            }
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

    // The frames are BT.709 at limited range: so tagged, a player (the preview's) reads
    // them as the render's file is read, whatever the canvas size.
    statements << base + bt709_tags_filter() + QStringLiteral("[vo]");
    // The audio runs to the timeline's end even when the last picture is a text clip
    // or the background.
    if (to > audio_end)
        statements << audio_base + QStringLiteral("apad=whole_len=") +
                          integer(canvas.sample_at_frame(to) - canvas.sample_at_frame(from)) +
                          QStringLiteral("[ao]");
    else
        statements << audio_base + QStringLiteral("anull[ao]");

    graph.filter_complex = statements.join(QLatin1Char(';'));
    graph.video_out = QStringLiteral("[vo]");
    graph.audio_out = QStringLiteral("[ao]");
    return graph;
}

} // namespace

RenderGraph build_project_graph(const Project& project, const SourceSet& silent_sources,
                                const SourcePictures& pictures)
{
    return build_graph(project, silent_sources, pictures, nullptr);
}

std::vector<TrackPlan> graph_track_plans(const Project& project)
{
    std::vector<int> video_tracks;
    bool background = false;
    if (project.clips.empty())
        return {};
    return track_plans(project, canvas_of(project, nullptr), video_tracks, background);
}

RenderGraph build_range_graph(const Project& project, double from, double to,
                              const SourceSet& silent_sources, const SourcePictures& pictures,
                              RangeClipEnds ends)
{
    const RangeRequest range{from, to, ends};
    return build_graph(project, silent_sources, pictures, &range);
}

} // namespace vesk::editor
