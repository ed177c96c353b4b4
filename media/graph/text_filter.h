#pragma once
// The drawtext filter of a text clip, drawn on the composed timeline.

#include "model/project_clip.h"

#include <QString>

namespace vesk::editor {

// drawtext for the clip's text overlay, enabled over the clip's span on the timeline.
// The text, font family and colours are written so that no value can change the
// graph: the text is drawn literally.
QString drawtext_filter(const ProjectClip& clip);

// True when every colour drawtext_filter draws the clip's text with (text, box, border)
// is a grey (is_neutral_color), which a frame takes alike in any YUV matrix.
bool draws_only_greys(const ProjectClip& clip);

} // namespace vesk::editor
