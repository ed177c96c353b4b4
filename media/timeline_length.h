#pragma once
// Where the project's timeline ends: the end of the latest video track sequence or
// text clip, as the project graph lays them out. The preview reports it as the length
// of the graph it plays.

#include "model/project.h"

namespace vesk::editor {

// Seconds; 0 when the project has no media clip on a video track (no graph).
double timeline_length(const Project& project);

} // namespace vesk::editor
