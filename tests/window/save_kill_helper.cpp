// Saves and autosaves a 1,000-clip project in a loop until it is killed; used by
// test_save_kill. Usage: save_kill_helper <project file>
#include "model/paths.h"
#include "model/project.h"
#include "window/project_files.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vesk::editor;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const std::filesystem::path file = to_path(QString::fromLocal8Bit(argv[1]));
    Project project;
    for (int i = 0; i < 1000; ++i) {
        ProjectClip c;
        c.source = "/clips/source " + std::to_string(i % 7) + ".mp4";
        c.label = "clip " + std::to_string(i);
        c.t_out = 3.0;
        c.timeline_start = 3.0 * i;
        c.effects.opacity_keyframes = {{0.0, 1.0}, {1.5, 0.5}};
        project.clips.push_back(c);
    }
    // Both files exist before the kills begin.
    project.save(file);
    project.save(autosave_path_for(file));
    std::puts("ready");
    std::fflush(stdout);
    for (int round = 0;; ++round) {
        project.clips[static_cast<size_t>(round % 1000)].label = "round " + std::to_string(round);
        project.save(file);
        project.save(autosave_path_for(file));
    }
}
