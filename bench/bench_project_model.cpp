// Save and load of a large project, and the memory that undo history holds.
//
// Figures are printed next to baselines measured in the same run:
//  - save and load against plain file I/O of the same bytes (QFile write / readAll),
//  - the memory of 500 pushed edits against the memory of the project's own clips.
// Usage: bench_project_model [clips=1000] [keyframes_per_clip=200] [edits=500]

#include "model/paths.h"
#include "model/project.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

using namespace vesk::editor;

namespace {

constexpr int kRuns = 5;

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

double mb(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

template <typename F> double median_ms(F&& run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

ProjectClip make_clip(int n, int keyframes)
{
    ProjectClip c;
    c.source = "/home/user/Videos/replays/Game 2026-12-12 14-" + std::to_string(n) + ".mp4";
    c.label = "Clip " + std::to_string(n);
    c.t_in = n * 0.5;
    c.t_out = c.t_in + 12.25;
    c.timeline_start = n * 12.0;
    c.track_idx = n % 2;
    c.link_group = n / 2 + 1;
    c.src_w = 1920;
    c.src_h = 1080;
    c.src_fps = 59.94;
    KeyframeMap* maps[] = {&c.effects.opacity_keyframes,     &c.effects.brightness_keyframes,
                           &c.effects.contrast_keyframes,    &c.effects.saturation_keyframes,
                           &c.effects.temperature_keyframes, &c.transform.pos_x_keyframes,
                           &c.transform.pos_y_keyframes,     &c.transform.scale_x_keyframes,
                           &c.transform.scale_y_keyframes,   &c.transform.rotation_keyframes};
    const int per_map = keyframes / int(std::size(maps));
    for (KeyframeMap* m : maps)
        for (int k = 0; k < per_map; ++k)
            (*m)[k * 0.0625 + 1.0 / 3.0] = std::sin(double(k + n));
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int clips = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int keyframes = argc > 2 ? std::atoi(argv[2]) : 200;
    const int edits = argc > 3 ? std::atoi(argv[3]) : 500;

    QTemporaryDir dir;
    const std::filesystem::path file = to_path(dir.filePath(QStringLiteral("bench.veskproj")));
    const QString raw_name = dir.filePath(QStringLiteral("raw.bin"));

    // Memory of the project's clips: the baseline for the undo history.
    const size_t heap_empty = heap_in_use();
    Project project;
    project.clips.reserve(size_t(clips));
    for (int i = 0; i < clips; ++i)
        project.clips.push_back(make_clip(i, keyframes));
    const double clips_mb = mb(double(heap_in_use() - heap_empty));

    // Save and load against plain I/O of the same bytes.
    const double save_ms = median_ms([&] {
        if (!project.save(file))
            std::abort();
    });
    QFile saved(to_qstring(file));
    if (!saved.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = saved.readAll();
    saved.close();
    const double raw_write_ms = median_ms([&] {
        QFile out(raw_name);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            std::abort();
    });
    const double load_ms = median_ms([&] {
        Project loaded;
        if (!loaded.load(file))
            std::abort();
    });
    const double raw_read_ms = median_ms([&] {
        QFile in(raw_name);
        if (!in.open(QIODevice::ReadOnly) || in.readAll().size() != bytes.size())
            std::abort();
    });

    // Memory held by pushed edits: property edits (each keeps two whole clips) and
    // clip moves of different clips (no merging).
    const size_t heap_before_edits = heap_in_use();
    for (int i = 0; i < edits; ++i) {
        ProjectClip edited = project.clips[size_t(i % clips)];
        edited.effects.brightness = 0.01 * i;
        project.replace_clip(i % clips, edited, QStringLiteral("Edit Brightness"));
    }
    const double replace_mb = mb(double(heap_in_use() - heap_before_edits));
    const size_t heap_before_moves = heap_in_use();
    for (int i = 0; i < edits; ++i)
        project.move_clip(i % clips, 0, 1000.0 + i, QStringLiteral("Move Clip"));
    const double move_mb = mb(double(heap_in_use() - heap_before_moves));

    std::printf("project: %d clips x %d keyframes, file %.2f MB (median of %d runs)\n", clips,
                keyframes, mb(double(bytes.size())), kRuns);
    std::printf("save   %8.2f ms   baseline plain write %7.2f ms   ratio %6.1fx\n", save_ms,
                raw_write_ms, save_ms / raw_write_ms);
    std::printf("load   %8.2f ms   baseline plain read  %7.2f ms   ratio %6.1fx\n", load_ms,
                raw_read_ms, load_ms / raw_read_ms);
    std::printf("memory: project clips %.2f MB (baseline)\n", clips_mb);
    std::printf("  %d property edits %8.2f MB  (%.1f KB each)  ratio %.2fx of the clips\n", edits,
                replace_mb, replace_mb * 1024.0 / edits, replace_mb / clips_mb);
    std::printf("  %d clip moves     %8.2f MB  (%.2f KB each)  ratio %.4fx of the clips\n", edits,
                move_mb, move_mb * 1024.0 / edits, move_mb / clips_mb);
    std::printf("undo steps on the stack: %d\n", project.undo_stack.count());
    return 0;
}
