/*
 * Finds where the project graph's timeline ends by repeating its layout: each video track's media
 * clips are sorted by timeline start and planned with plan_track, the latest plan end is kept, and
 * text clips may then push it later.
 */
#include "media/timeline_length.h"

#include "media/track_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::editor {

double timeline_length(const Project& project)
{
    const std::vector<ProjectClip>& clips = project.clips;
    double end = 0.0;
    bool any_track = false;
    for (int j = 0; j < project.track_count(); ++j) {
        if (project.tracks[static_cast<std::size_t>(j)].kind != TrackKindVideo)
            continue;
        std::vector<int> bucket;
        for (int i = 0; i < static_cast<int>(clips.size()); ++i) {
            const ProjectClip& clip = clips[static_cast<std::size_t>(i)];
            if (clip.kind != ClipKindText && clip.track_idx == j)
                bucket.push_back(i);
        }
        // Stable, so clips with equal starts keep project order, as in the graph.
        std::stable_sort(bucket.begin(), bucket.end(), [&clips](int a, int b) {
            return clips[static_cast<std::size_t>(a)].timeline_start <
                   clips[static_cast<std::size_t>(b)].timeline_start;
        });
        const TrackPlan plan = plan_track(clips, bucket, 0.0);
        if (plan.clips.empty())
            continue;
        any_track = true;
        end = std::max(end, plan.end);
    }
    // Text clips alone give 0, as the graph is then empty.
    if (!any_track)
        return 0.0;
    for (const ProjectClip& clip : clips) {
        if (clip.kind != ClipKindText)
            continue;
        const double text_end = clip.timeline_start + clip_length(clip);
        // An infinite or NaN text end is ignored.
        if (std::isfinite(text_end))
            end = std::max(end, text_end);
    }
    return end;
}

} // namespace vesk::editor
