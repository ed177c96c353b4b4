#pragma once
// A clip's colour settings as pieces of an ffmpeg video filter chain: eq (brightness,
// contrast, saturation, gamma), colorbalance (lift, gain, temperature, tint) and a 3D
// LUT. Each returns an empty text when the settings leave the picture unchanged.
//
// `instance` (optional) names the filter instances ("eq@<instance>",
// "colorbalance@<instance>") and addresses the keyframe script to them, so that in a
// graph holding many clips each clip's keys reach only its own filter. Characters
// other than ASCII letters, digits and '_' are dropped from it.

#include "model/project_clip.h"

#include <QString>

namespace vesk::editor {

QString eq_filter(const ClipEffects& effects, const QString& instance = QString());

// One filter, or several joined with ",".
QString color_filter_chain(const ClipEffects& effects, const QString& instance = QString());

// lut3d reading the clip's LUT file; the file is not opened here.
QString lut3d_filter(const ClipEffects& effects);

} // namespace vesk::editor
