#pragma once
// Where the project's timeline ends, by the one rule the project graph and the preview
// share: the end of the latest video track sequence or text clip, every time on the
// canvas frame grid.

#include "model/project.h"

#include <vector>

namespace vesk::editor {

// The canvas rate the project graph runs at: the project's rate to three decimals, or
// 30 when it is unset or not a number.
double graph_frame_rate(const Project& project);

// The indices of the media clips on track `track`, in order of timeline start (clips
// that start together keep their project order).
std::vector<int> track_clip_order(const Project& project, int track);

// Seconds, a whole number of frames at `graph_frame_rate`; 0 when the project has no
// media clip on a video track (no graph).
double timeline_length(const Project& project);

} // namespace vesk::editor
