#pragma once
// Render-test helpers: solid-colour fixtures, running a project's render command, and
// probes of the rendered file (durations, frame rate, pixel colour and mean luma at
// chosen times).

#include "media/render_graph.h"
#include "model/project.h"
#include "tests/support/media_fixtures.h"

#include <QString>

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

// Runs the project's render command (build_render_command) into `output`.
ToolRun render_project(const vesk::editor::Project& project, const QString& output,
                       const vesk::editor::SourceSet& silent_sources = {});

// The container's duration in seconds; -1 when unknown.
double probe_format_duration(const QString& path);
// The first video stream's average frame rate in frames per second; -1 when unknown.
double probe_frame_rate(const QString& path);
// The colour of a small patch centred on (x, y) of the frame shown at time t.
Rgb probe_pixel(const QString& path, double t, int x, int y);
// Mean luma (0..255) of the whole frame at time t, from signalstats; -1 when unknown.
double probe_mean_luma(const QString& path, double t);

} // namespace vesk::test
