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

// `rgb_filters`, filters that work on RGB frames (colorbalance, lut3d, colorchannelmixer,
// drawtext's colours), set between two conversions of BT.709 limited-range YUV frames:
// to RGB before them (as `rgb_format`, when given) and back after, both with the BT.709
// matrix, to 4:2:0 YUV with an alpha plane when the RGB frames have one. ffmpeg's own
// conversions take BT.601 for untagged frames, and for tagged ones BT.709 one way and
// BT.601 the other. Empty when `rgb_filters` is.
QString through_bt709_rgb(const QString& rgb_filters, const QString& rgb_format = QString());

// Brings frames drawn in RGB (a colour source) to BT.709 limited-range 4:2:0 YUV:
// ffmpeg draws a colour given as RGB into YUV frames with the BT.601 matrix.
QString bt709_from_rgb_filter();

// True when `color` (validated, see is_filter_color) is a grey, which the BT.601 and
// BT.709 matrices write alike: black, white, gray, grey, or a hex colour with three
// equal channels, whatever its alpha. False for every other colour.
bool is_neutral_color(const QString& color);

} // namespace vesk::editor
