#pragma once
// Render-test helpers: solid-colour fixtures, running a project's render command, and
// probes of the rendered file (durations, frame rate, pixel colour and mean luma at
// chosen times).

#include "media/graph/render_graph.h"
#include "model/project.h"
#include "tests/support/media_fixtures.h"

#include <QImage>
#include <QString>

#include <vector>

namespace vesk::test {

struct Rgb
{
    int r = -1, g = -1, b = -1;
    bool valid() const { return r >= 0; }
    // Each channel within `tolerance` of the given one.
    bool near(int R, int G, int B, int tolerance = 24) const;
};

// An H.264 MP4 of one solid colour (any ffmpeg colour), optionally with a sine tone.
bool make_color_clip(const QString& path, double seconds, const QString& color, int width = 320,
                     int height = 240, double fps = 30.0, bool with_audio = true);

// A source of the shape real recordings have, dark and silent but for markers: at each
// marker time a white flash in the picture and a 1 kHz beep in the sound, both 0.1 s
// long, so the render can be checked for sync by finding them again.
struct MarkerSource
{
    double seconds = 4.0;
    int width = 320;
    int height = 180;
    double fps = 30.0;
    QString sar = QStringLiteral("1"); // sample aspect ratio, e.g. "4/3"
    int sample_rate = 48000;           // 0: no audio stream
    int channels = 2;                  // 1, 2 or 6
    double audio_delay = 0.0;          // the audio stream starts this late in the file
    double audio_seconds = -1.0;       // sound ends here (source time); -1: with the picture
    int rotation = 0;                  // display rotation written into the file
    bool odd_chroma = false;           // 4:4:4 frames, so odd sizes can be stored
    bool vfr = false;                  // frames at irregular times (about 30 per second)
    QString container = QStringLiteral("mp4"); // "mp4" or "ts"
    // Every frame a flat colour of its own (the right half another), in place of the
    // dark picture, so that a frame read at the wrong time shows, however it is scaled;
    // and noise throughout in place of the beeps, so that sound read at the wrong time
    // shows too.
    bool coded = false;
    int gop = 0; // keyframe interval in frames; 0: the encoder's
    std::vector<double> markers{0.5, 1.5, 2.5, 3.5};
};

// Writes `path` (its extension should fit `container`); false when ffmpeg fails.
bool make_marker_source(const QString& path, const MarkerSource& shape);

// The colours of the bars of make_bar_source, left to right, as 8-bit RGB.
extern const Rgb kBarColors[4];
// Four upright colour bars of equal width, written as a recorder without colour tags
// writes them: through the matrix a player picks for an untagged source of that size
// (BT.709 for HD sizes and up, BT.601 below), limited range, no tags in the file.
// With `soft_edges` the bars blend into each other over a few pixels, as in a camera's
// picture: two decoders that upsample the chroma differently then agree at the edges.
bool make_bar_source(const QString& path, int width, int height, double seconds = 2.0,
                     bool soft_edges = false);
// True when a player takes a source of this size without colour tags as BT.709.
bool plays_as_hd(int width, int height);
// The colour of a patch centred on (x, y) at time t, converted to RGB as a player does:
// through the matrix and range the file is tagged with, or, untagged, by its size.
Rgb probe_pixel_as_played(const QString& path, double t, int x, int y);
// `color` as ffmpeg colour text, "0xRRGGBB".
QString hex_color(const Rgb& color);
// What ffmpeg's RGB filters `rgb_filters` (colorbalance, lut3d, ...) make of a frame of
// one colour, drawn and read as RGB with no YUV in between; invalid on failure.
Rgb through_rgb_filters(const Rgb& color, const QString& rgb_filters);
// The first video stream's colour tags as ffprobe lists them,
// "range/space/transfer/primaries".
QString probe_color_tags(const QString& path);

// The first video stream's profile and pixel format as ffprobe lists them,
// "profile/pix_fmt", e.g. "High/yuv420p".
QString probe_video_format(const QString& path);

// Times at which a frame is much brighter than the frame before (flash onsets).
std::vector<double> flash_onsets(const QString& path, double rise = 25.0);
// Times at which sound starts after at least 0.05 s of silence (beep onsets).
std::vector<double> beep_onsets(const QString& path);
// Number of video frames of the first video stream, counted by decoding; -1 on failure.
int count_frames(const QString& path);
// The stream duration of the first audio stream; -1 when unknown.
double audio_duration(const QString& path);

// Runs the project's render command (build_render_command, with the sources' pictures
// probed as the editor's render does) into `output`.
// Gives up (exit code -1) after timeout_ms.
ToolRun render_project(const vesk::editor::Project& project, const QString& output,
                       const vesk::editor::SourceSet& silent_sources = {}, int timeout_ms = 240000);

// The container's duration in seconds; -1 when unknown.
double probe_format_duration(const QString& path);
// The first video stream's average frame rate in frames per second; -1 when unknown.
double probe_frame_rate(const QString& path);
// The colour of a small patch centred on (x, y) of the frame shown at time t.
Rgb probe_pixel(const QString& path, double t, int x, int y);
// Mean luma (0..255) of the whole frame at time t, from signalstats; -1 when unknown.
double probe_mean_luma(const QString& path, double t);
// Mean difference (0..255, over all three planes) between the frame of `a` at time
// `t_a` and the frame of `b` at `t_b`, both the same size; -1 when unknown.
double frame_difference(const QString& a, double t_a, const QString& b, double t_b);

// Every frame of a rendered file of `w` x `h` pixels, decoded as ffmpeg decodes it.
std::vector<QImage> render_frames(const QString& path, int w, int h);

// Peak signal-to-noise ratio of two pictures of one size over R, G and B (99 when they
// are equal, 0 when their sizes differ).
double psnr(const QImage& a, const QImage& b);

} // namespace vesk::test
