#include "media/graph/clip_chains.h"

#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/render_graph.h"
#include "platform/number_format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vesk::editor {
namespace {

void append_filter(QStringList& filters, const QString& filter)
{
    if (!filter.isEmpty())
        filters << filter;
}

QString gain_filter(int volume_pct)
{
    return QStringLiteral("volume=") + vesk::platform::fixed(volume_pct / 100.0, 3);
}

// The largest width or height the clip's picture can take after its keyed scale: its
// size before the transform (after a scale to a height; a Ken Burns zoom keeps it)
// times the largest scale factor. 0 when the source size is not known.
int largest_scaled_side(const ProjectClip& clip, int canvas_w, int canvas_h)
{
    // Without a known source size, a Ken Burns zoom gives the canvas size.
    if ((clip.src_w <= 0 || clip.src_h <= 0) && !clip.effects.ken_burns)
        return 0;
    const QSize size = clip_picture_size(clip, QSize(), canvas_w, canvas_h);
    const double w = size.width(), h = size.height();
    const ClipTransform& tr = clip.transform;
    double factor = std::max(std::abs(tr.scale_x), std::abs(tr.scale_y));
    for (const KeyframeMap* keys : {&tr.scale_x_keyframes, &tr.scale_y_keyframes})
        for (const auto& key : *keys)
            if (std::isfinite(key.second))
                factor = std::max(factor, std::abs(key.second));
    // Far beyond any canvas; the frame must stay of a size ffmpeg can make.
    factor = std::min(factor, 8.0);
    return even_up(static_cast<int>(std::ceil(factor * std::max(w, h))) + 2);
}

} // namespace

ClipChains build_clip_chains(const Project& project, int clip_index, const SourcePicture* picture)
{
    ClipChains chains;
    if (!project.valid_clip(clip_index))
        return chains;
    const ProjectClip& clip = project.clips[static_cast<std::size_t>(clip_index)];
    if (clip.kind == ClipKindText)
        return chains;

    // The same instance names as in the project graph, so keyed values reach this
    // clip's filters.
    const QString instance = clip_instance_name(clip_index);
    const QString canvas_color = filter_color(project.canvas_color, QStringLiteral("black"));
    QStringList video;
    if (clip.effects.scale_h > 0)
        video << QStringLiteral("scale=-2:%1").arg(even_up(clip.effects.scale_h));
    const QSize size = clip_picture_size(clip, QSize(), project.canvas_w, project.canvas_h);
    append_filter(video, ken_burns_filter(clip.effects, clip.t_out - clip.t_in, project.canvas_fps,
                                          size.width(), size.height()));
    append_filter(video, eq_filter(clip.effects, instance));
    QStringList rgb;
    append_filter(rgb, color_filter_chain(clip.effects, instance));
    append_filter(rgb, lut3d_filter(clip.effects));
    append_filter(video,
                  through_bt709_rgb(rgb.join(QLatin1Char(',')), QStringLiteral("gbrp|gbrap")));
    const QString opacity =
        through_bt709_rgb(opacity_filter(clip.effects, clip.transform.opacity, instance));
    const ClipTransform& tr = clip.transform;
    const bool keyed_size = !tr.scale_x_keyframes.empty() || !tr.scale_y_keyframes.empty();
    if (keyed_size && has_rotation(tr)) {
        // Rotation keeps the size of the first frame it sees, so a picture whose size
        // changes from key to key is first laid centred on a square of fixed side (as
        // in the render), large enough that the canvas never sees past it, then turned
        // in place and placed on the canvas. The square is of the canvas colour:
        // nothing lies under this clip's picture. It is 4:2:0 like the render's base,
        // so the picture lands on the same pixels. The render's base cuts off what
        // overhangs it, which never shows; pad cannot, so the square also holds the
        // largest picture. It grows by steps of 4 pixels, which keep every centring
        // offset's rounding to whole chroma pixels as on the render's base.
        int side = rotation_frame_side(tr, project.canvas_w, project.canvas_h);
        const int largest = largest_scaled_side(clip, project.canvas_w, project.canvas_h);
        if (largest > side)
            side += (largest - side + 3) / 4 * 4;
        append_filter(video, scale_filter(tr));
        video << QStringLiteral("format=yuv420p")
              << QStringLiteral("pad=w=%1:h=%1:x='(ow-iw)/2':y='(oh-ih)/2':color=%2:eval=frame")
                     .arg(side)
                     .arg(canvas_color);
        append_filter(video, rotation_filter(tr, true));
        append_filter(video, opacity);
        append_filter(video,
                      position_filter(tr, project.canvas_w, project.canvas_h, true, canvas_color));
    } else {
        append_filter(video, transform_filter(tr));
        append_filter(video, opacity);
        append_filter(video,
                      position_filter(tr, project.canvas_w, project.canvas_h, false, canvas_color));
    }
    // Filters that size and place the picture work on square pixels at BT.709, as in the
    // project graph; a clip left as it is needs no chain, and the player shows its
    // aspect and colours itself.
    if (!video.isEmpty()) {
        video.prepend(clear_color_tags_filter());
        const QString to_canvas = canvas_picture_filter(picture);
        if (!to_canvas.isEmpty())
            video.prepend(to_canvas);
        video << bt709_tags_filter();
    }
    chains.video = video.join(QLatin1Char(','));

    QStringList audio;
    if (clip.mute_audio)
        audio << QStringLiteral("volume=0");
    else if (clip.volume_pct > 0 && clip.volume_pct != 100)
        audio << gain_filter(clip.volume_pct);
    for (const Track& track : project.tracks) {
        if (track.kind != TrackKindAudio)
            continue;
        if (audio_track_silenced(project, track)) {
            audio = QStringList{QStringLiteral("volume=0")};
            break;
        }
        if (track.volume_pct != 100)
            audio << gain_filter(track.volume_pct);
    }
    chains.audio = audio.join(QLatin1Char(','));
    return chains;
}

} // namespace vesk::editor
