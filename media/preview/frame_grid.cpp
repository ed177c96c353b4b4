#include "media/preview/frame_grid.h"

#include <cmath>

namespace vesk::editor {

namespace {

// How far before a frame's start a time still counts as that frame.
constexpr double kStartTolerance = 0.0005;

} // namespace

double frame_start(double seconds, double fps)
{
    if (!(fps > 0.0) || fps > 1000.0 || !std::isfinite(fps) || !(seconds >= 0.0) ||
        !std::isfinite(seconds))
        return seconds;
    const double frame = std::floor((seconds + kStartTolerance) * fps);
    return frame / fps;
}

} // namespace vesk::editor
