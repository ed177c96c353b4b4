#include "media/graph/clip_chains.h"

#include "media/graph/color_filters.h"
#include "media/graph/filter_text.h"
#include "media/graph/geometry_filters.h"
#include "media/graph/render_graph.h"
#include "platform/number_format.h"

#include <QStringList>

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

} // namespace

ClipChains build_clip_chains(const Project& project, int clip_index)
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
    append_filter(video, ken_burns_filter(clip.effects, clip.t_out - clip.t_in, project.canvas_fps,
                                          project.canvas_w, project.canvas_h));
    append_filter(video, eq_filter(clip.effects, instance));
    append_filter(video, color_filter_chain(clip.effects, instance));
    append_filter(video, lut3d_filter(clip.effects));
    append_filter(video, transform_filter(clip.transform));
    append_filter(video, opacity_filter(clip.effects, clip.transform.opacity, instance));
    append_filter(video, position_filter(clip.transform, project.canvas_w, project.canvas_h, false,
                                         canvas_color));
    // Filters that size and place the picture work on square pixels; a clip left as it
    // is needs no chain, and the player shows its aspect itself.
    if (!video.isEmpty())
        video.prepend(square_pixels_filter());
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
