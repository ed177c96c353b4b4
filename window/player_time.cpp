/*
 * Converts between the preview player's position and timeline or source times. shown_clip finds
 * which clip's file the single-file preview plays. When a graph plays or no clip matches, player
 * position and timeline time are the same number. Otherwise the shown clip's timeline_start and
 * t_in shift one into the other. Results are kept at zero or above.
 */
#include "window/player_time.h"

#include <algorithm>

namespace vesk::editor {

int shown_clip(const Project& project, const PreviewTimeBase& base)
{
    // A loaded graph, or an empty file meaning nothing is loaded, means no clip's source is shown.
    if (base.graph || base.file.empty())
        return -1;
    for (int i = 0; i < project.clip_count(); ++i) {
        const ProjectClip& c = project.clips[static_cast<size_t>(i)];
        if (c.kind == ClipKindVideo && c.source == base.file)
            return i;
    }
    return -1;
}

double timeline_time_at(const Project& project, const PreviewTimeBase& base, double pos)
{
    // Written as a negated test so that NaN also gives -1.
    if (!(pos >= 0.0))
        return -1.0;
    const int shown = shown_clip(project, base);
    if (shown < 0)
        return pos;
    const ProjectClip& c = project.clips[static_cast<size_t>(shown)];
    // Example: a clip at timeline_start 10 with t_in 4 and the player at 6 gives 10 + (6 - 4) =
    // 12.
    return std::max(0.0, c.timeline_start + (pos - c.t_in));
}

double source_time_at(const Project& project, const PreviewTimeBase& base, int index, double pos)
{
    if (!(pos >= 0.0) || !project.valid_clip(index))
        return -1.0;
    const ProjectClip& c = project.clips[static_cast<size_t>(index)];
    const int shown = shown_clip(project, base);
    // The player shows this clip's own file: its position is already source time.
    if (shown >= 0 && project.clips[static_cast<size_t>(shown)].source == c.source &&
        c.kind == ClipKindVideo)
        return pos;
    // Any other clip goes through timeline time. With the clip above, pos 6 gives t = 12. A clip
    // at timeline_start 20 with t_in 1 then gets 1 + (12 - 20), which is clamped to 0.
    const double t = timeline_time_at(project, base, pos);
    return std::max(0.0, c.t_in + (t - c.timeline_start));
}

double player_pos_for_timeline(const Project& project, const PreviewTimeBase& base, double t)
{
    t = std::max(0.0, t);
    const int shown = shown_clip(project, base);
    if (shown < 0)
        return t;
    const ProjectClip& c = project.clips[static_cast<size_t>(shown)];
    return std::max(0.0, c.t_in + (t - c.timeline_start));
}

double player_pos_for_source(const Project& project, const PreviewTimeBase& base, int index,
                             double t)
{
    if (!project.valid_clip(index))
        return std::max(0.0, t);
    const ProjectClip& c = project.clips[static_cast<size_t>(index)];
    const int shown = shown_clip(project, base);
    if (shown >= 0 && project.clips[static_cast<size_t>(shown)].source == c.source &&
        c.kind == ClipKindVideo)
        return std::max(0.0, t);
    // Turns the source time into timeline time through clip index, then into a player position
    // through the shown clip.
    return player_pos_for_timeline(project, base, c.timeline_start + (t - c.t_in));
}

} // namespace vesk::editor
