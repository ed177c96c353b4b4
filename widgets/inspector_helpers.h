#pragma once
// Pure value rules of the inspector's numeric rows and keyframe keys, kept apart from
// the widgets so they can be checked directly.

#include "model/project_clip.h"

#include <functional>

namespace vesk::editor {

// What a row with range min..max shows for a model field: the field (times 100 for a
// row that shows a factor as a percentage) clamped into the range first, so that
// infinities and huge values from a file never reach an integer conversion, then
// rounded to the nearest integer (0.29 shows 29, not 28). Not-a-number counts as 0.
int shown_row_value(double field, bool times_100, int min, int max);

// The field value a committed row value stands for: value / 100 for a percentage row.
double committed_field(int value, bool times_100);

// The key of a new keyframe: seconds from the clip's start on the timeline to the
// playhead, never negative. 0 without a provider, for a negative or non-finite playhead
// and for a playhead before the clip. Not limited to the clip's length.
double local_time(const std::function<double()>& time_provider, double clip_timeline_start);

} // namespace vesk::editor
