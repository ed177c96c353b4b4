#pragma once
// A clip's Ken Burns zoom, scale and rotation, placement on the canvas and opacity as
// pieces of an ffmpeg video filter chain. Each returns an empty text when the clip's
// settings leave the picture unchanged. Pure text work.

#include "model/project_clip.h"

#include <QSize>
#include <QString>

namespace vesk::editor {

// An ffmpeg size expression rounded up to the next even number, at least 2:
// "max(2,2*ceil((expr)/2))". 4:2:0 frames need even sizes, and pad and crop round an
// odd size down, below the frame they are given.
QString even_size(const QString& expr);
// A pixel count rounded up to even (0 and negative counts unchanged).
int even_up(int pixels);

// Scales a frame to square pixels (width times its sample aspect ratio, both sizes
// even), then marks it square: "setsar=1" alone would only relabel, squeezing the
// picture of a non-square source. `scale_options` (":"-joined, already safe) are added
// to the scale filter.
QString square_pixels_filter(const QString& scale_options = QString());

// The size "scale=-2:<height>" gives a picture of `size`: the width keeps the aspect,
// rounded to the nearest even number. `height` is even.
QSize scaled_to_height(const QSize& size, int height);

// The size of a clip's picture after its scale to a height (when it has one), where its
// Ken Burns zoom and its transform start. `source` is the source's square-pixel size as
// probed; when it is empty the clip's source size is taken (src_w x src_h, as it was
// added), else the canvas size.
QSize clip_picture_size(const ProjectClip& clip, const QSize& source, int canvas_w, int canvas_h);

// Slow zoom over the clip's frames (zoompan) within the clip's own picture of width x
// height pixels: the output keeps that size, so the zoomed clip is placed as it is
// without the zoom. `duration_s` is the clip's length, `fps` the frame rate of the
// frames entering the filter; the output has the same number of frames at that rate.
// The zoom of each frame follows from its number alone, so a chain that opens the clip
// `first_frame` frames after its in point continues the zoom where it stands there.
QString ken_burns_filter(const ClipEffects& effects, double duration_s, double fps, int width,
                         int height, long long first_frame = 0);

// Scale (static or keyed) followed by rotation (static or keyed).
QString transform_filter(const ClipTransform& transform);
// The two halves of transform_filter: the scale alone, and the rotation alone. With
// `in_place` the rotation keeps the frame's size (the corners of the frame are cut off)
// instead of growing the frame to hold the whole rotated picture.
QString scale_filter(const ClipTransform& transform);
QString rotation_filter(const ClipTransform& transform, bool in_place = false);
// True when the clip is rotated (a rotation key, or a static angle).
bool has_rotation(const ClipTransform& transform);

// The side (even) of a square frame centred on the clip's centre that holds every part
// of the clip that can reach a width x height canvas at any of the clip's offsets and
// angles. Rotation turns the picture about that centre, so a part farther from it than
// the canvas corner farthest from it never shows. A clip whose size changes from frame
// to frame is laid on such a frame, so that the rotation always sees one frame size.
int rotation_frame_side(const ClipTransform& transform, int width, int height);

// Places the clip's centre at its offset from the centre of a width x height frame
// filled with `color`; the result is exactly width x height. With force_pad false a
// centred clip without position keys is left as it is. Any clip size and offset works,
// but the size must not change from frame to frame (see position_overlay_filter).
QString position_filter(const ClipTransform& transform, int width, int height, bool force_pad,
                        const QString& color);

// Overlay that places the clip's centre at its offset from the centre of the base it is
// drawn on: "overlay=x='(W-w)/2+(X)':y='(H-h)/2+(Y)':eval=frame", X and Y as in
// position_filter. Unlike pad and crop, overlay takes a clip whose size changes from
// frame to frame (a keyed scale), so a graph that lays such a clip on a canvas-sized
// base of its own uses this in place of position_filter. `t` in the keyed form is the
// base's time, which must start with the clip.
QString position_overlay_filter(const ClipTransform& transform);

// Alpha factor: the static opacity, or the clip's opacity keyframes through a sendcmd
// script addressed to this filter ("colorchannelmixer@<instance>" when named).
QString opacity_filter(const ClipEffects& effects, double opacity,
                       const QString& instance = QString());

} // namespace vesk::editor
