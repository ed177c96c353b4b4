/*
 * Sweeps up what killed runs left behind. remove_leftovers first clears abandoned temporary
 * outputs, then the abandoned state-file temporaries of four fixed folders, and adds up the
 * counts. remove_project_leftovers does the same for one project file and its autosave, in their
 * folder.
 */
#include "window/leftovers.h"

#include "media/tools/keyframe_cache.h"
#include "model/paths.h"
#include "platform/state_files.h"
#include "window/output_target.h"
#include "window/project_files.h"

namespace fs = std::filesystem;

namespace vesk::editor {

int remove_leftovers()
{
    int removed = remove_abandoned_outputs();
    const fs::path data = app_data_dir();
    for (const fs::path& folder :
         {data, data / "autosave", media::keyframe_cache_dir(), partial_outputs_dir()})
        removed += platform::remove_abandoned_state_temporaries(folder);
    return removed;
}

int remove_project_leftovers(const fs::path& project_file)
{
    // A bare file name has no parent path, so its folder is taken as the current one.
    const fs::path folder =
        project_file.has_parent_path() ? project_file.parent_path() : fs::path(".");
    return platform::remove_abandoned_state_temporaries(folder, project_file.filename()) +
           platform::remove_abandoned_state_temporaries(folder,
                                                        autosave_path_for(project_file).filename());
}

} // namespace vesk::editor
