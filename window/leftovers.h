#pragma once
// What a killed program of ours leaves behind, removed when the next one starts: the
// temporary outputs of exports and renders, and the temporary files of state-file
// writes, whose writers no longer run. What a live editor or OBS is writing stays.

#include <filesystem>

namespace vesk::editor {

// Removes the abandoned temporary outputs (see remove_abandoned_outputs) and the
// abandoned state-file temporaries of the application data folder, its autosaves and
// its keyframe cache. Returns how many files were removed.
int remove_leftovers();

// Removes the abandoned temporaries of a project file and of its autosave, beside it
// (a save of it killed half-way). Returns how many were removed.
int remove_project_leftovers(const std::filesystem::path& project_file);

} // namespace vesk::editor
