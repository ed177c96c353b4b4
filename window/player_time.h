#pragma once
// One conversion between the preview player's position and the project's times. The
// preview plays either one clip's source file (its position is then that file's time) or
// the project graph (its position is then timeline time); the playhead, marks, keyframe
// jumps, splits and seeks all go through these functions so that each acts on the frame
// shown.

#include "model/project.h"

#include <filesystem>

namespace vesk::editor {

struct PreviewTimeBase
{
    bool graph = false;         // the project graph is loaded
    std::filesystem::path file; // otherwise the file played (empty: nothing loaded)
};

// The clip whose source the single-file preview shows: the first video clip with that
// source, as the preview builder picks it; -1 when there is none or a graph plays.
int shown_clip(const Project& project, const PreviewTimeBase& base);

// Timeline time at player position `pos`; a negative position (unknown) stays -1.
double timeline_time_at(const Project& project, const PreviewTimeBase& base, double pos);

// Source time of clip `index` at player position `pos`; -1 for an unknown position or an
// invalid index.
double source_time_at(const Project& project, const PreviewTimeBase& base, int index, double pos);

// The player position that shows timeline time `t` (never below 0).
double player_pos_for_timeline(const Project& project, const PreviewTimeBase& base, double t);

// The player position that shows source time `t` of clip `index`.
double player_pos_for_source(const Project& project, const PreviewTimeBase& base, int index,
                             double t);

} // namespace vesk::editor
