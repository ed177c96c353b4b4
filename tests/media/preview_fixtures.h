#pragma once
// Fixtures for the preview tests: clips whose picture tells what is shown (a solid
// colour, or a ramp whose colour encodes the source and its time), and waiting on a
// player.

#include "media/preview/mpv_player.h"
#include "tests/support/progress_wait.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace vesk::test {

// A lossless clip (yuv444p, qp 0) of one colour, with a sine tone unless `audio` is
// false.
bool make_color_clip(const QString& path, const QString& color, double seconds, int width = 160,
                     int height = 120, bool audio = true);

// A lossless ramp whose `channel` ('r' or 'b') is 40 + 50 * source time (the other two
// at 0): 4 s reach 240. With a sine tone unless `audio` is false; with `b_frames`
// bidirectional frames between the others, as most recorders write them.
bool make_ramp_clip(const QString& path, char channel, double seconds, bool audio = true,
                    int width = 160, int height = 120, int gop = 30, int b_frames = 0);

// The ramp of make_ramp_clip over vertical green stripes that move 3 px a frame, so that
// each frame differs clearly from its neighbours even after a lossy encode. With a sine
// tone.
bool make_moving_ramp_clip(const QString& path, char channel, double seconds, int width = 160,
                           int height = 120);

// A phone-style recording: frames stored `width` x `height` with a display rotation of
// `rotate` degrees (90, 180, 270) in the container, as a phone held upright writes them.
// Red is the ramp of make_ramp_clip; green grows left to right and blue top to bottom
// across the stored frame, so a picture shown the wrong way round tells. With a sine
// tone. `mirrored` also mirrors the display matrix (its second row negated), as some
// front cameras write it.
bool make_rotated_clip(const QString& path, int rotate, double seconds, int width, int height,
                       bool mirrored = false);

// Which way a recording of make_rotated_clip stands in `area` of `picture`: 1 upright,
// -1 on its side, 0 when no picture shows there. Its green grows along the stored rows,
// which stand upright once the recording is turned as its display matrix says a quarter
// turn; left on its side, green grows across instead.
int phone_orientation(const QImage& picture, const QRect& area);

// A playing player's progress: its position.
Progress position_of(const vesk::editor::MpvPlayer& player);

// Source time a ramp pixel value stands for.
inline double ramp_time(int value)
{
    return (value - 40) / 50.0;
}

// The colour at the centre of the frame the player shows (invalid when none).
QColor shown_centre(const vesk::editor::MpvPlayer& player);

// Waits until the player's position is `seconds` (within `tolerance`) and a frame of
// that time is shown; false after `timeout_ms`.
bool wait_for_position(const vesk::editor::MpvPlayer& player, double seconds,
                       double tolerance = 0.002, int timeout_ms = 30000);

} // namespace vesk::test
