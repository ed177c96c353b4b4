/*
 * Works out the frame rate the project graph runs at, the order of each track's media clips, and
 * where the timeline ends. timeline_length plans every video track with plan_track, using
 * graph_frame_rate and track_clip_order, and takes the latest sequence end. It then pushes that
 * end out to any later text clip, snapped to the same frame grid.
 */
#include "media/graph/timeline_length.h"

#include "media/graph/track_layout.h"
#include "platform/number_format.h"

#include <algorithm>
#include <cmath>

namespace vesk::editor {

double graph_frame_rate(const Project& project)
{
    // A NaN rate fails the comparison and an infinite one fails isfinite, so both fall back to 30.
    const double fps =
        project.canvas_fps > 0.1 && std::isfinite(project.canvas_fps) ? project.canvas_fps : 30.0;
    // The rate is written into the graph as text; the grid is what that text says.
    return vesk::platform::fixed(fps, 3).toDouble();
}

std::vector<int> track_clip_order(const Project& project, int track)
{
    const std::vector<ProjectClip>& clips = project.clips;
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(clips.size()); ++i) {
        const ProjectClip& clip = clips[static_cast<std::size_t>(i)];
        if (clip.kind != ClipKindText && clip.track_idx == track)
            order.push_back(i);
    }
    // The sort is stable, so clips that start at the same time keep their project order.
    std::stable_sort(order.begin(), order.end(), [&clips](int a, int b) {
        return clips[static_cast<std::size_t>(a)].timeline_start <
               clips[static_cast<std::size_t>(b)].timeline_start;
    });
    return order;
}

double timeline_length(const Project& project)
{
    const double fps = graph_frame_rate(project);
    double end = 0.0;
    bool any_track = false;
    for (int j = 0; j < project.track_count(); ++j) {
        if (project.tracks[static_cast<std::size_t>(j)].kind != TrackKindVideo)
            continue;
        // With extend_to at 0 the plan adds no fill, so plan.end is where the track's own clips
        // end.
        const TrackPlan plan = plan_track(project.clips, track_clip_order(project, j), 0.0, fps);
        if (plan.clips.empty())
            continue;
        any_track = true;
        end = std::max(end, plan.end);
    }
    // Text clips alone give no graph, so they are counted only after some video track has a media
    // clip.
    if (!any_track)
        return 0.0;
    for (const ProjectClip& clip : project.clips) {
        if (clip.kind != ClipKindText)
            continue;
        const double text_end = clip.timeline_start + clip_length(clip);
        // A text clip whose start or length is not finite leaves the end unchanged.
        if (std::isfinite(text_end))
            end = std::max(end, snap_to_frame(text_end, fps));
    }
    return end;
}

} // namespace vesk::editor
