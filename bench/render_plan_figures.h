#pragma once
// bench_render's figures for the render plans: the time and the peak memory of projects
// rendered in segments of a bounded number of inputs against the same projects rendered
// by one ffmpeg run, and what fewer decoder threads per input change in the segments.

#include "model/project.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vesk::bench {

struct PlanCase
{
    QString name;
    std::function<void(editor::Project&)> make; // fills an empty project
    // False where one run is beyond the machine: 1,000 inputs in one ffmpeg passed 10 GB
    // and were killed for memory on a 23 GB machine.
    bool one_run = true;
};

// Fills `p` with `cuts` one-second cuts on V1, taken in turn from `sources` (each at
// least a minute long) at spread-out points, on a canvas of `width` x `height` at 30 fps.
void one_second_cuts(editor::Project& p, const QStringList& sources, int cuts, int width,
                     int height);

// Renders each case as one run, with the plan the editor makes (segments of at most the
// default number of inputs, each input decoded by a few threads) and with the same
// segments leaving each input's decoder threads to ffmpeg; prints the wall time and the largest
// resident memory of any ffmpeg run of each. Plans and outputs go into `folder`.
void render_plan_figures(const QString& ffmpeg, const std::vector<PlanCase>& cases,
                         const QString& folder);

} // namespace vesk::bench
