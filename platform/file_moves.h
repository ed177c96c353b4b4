#pragma once
// Moving and linking files without ever replacing what is already there.

#include <filesystem>

namespace vesk::platform {

enum class MoveResult {
    Moved,        // `to` now holds the file and `from` is gone
    TargetExists, // something already exists at `to`; nothing was changed
    Failed,       // any other error; `from` is as it was and no partial `to` is left
};

// Moves the file `from` to `to`. An existing entry at `to` is never replaced, even one
// that appears while the move runs. Across file systems the file is copied into a
// newly created `to` and then `from` is removed; a copy that fails removes its partial
// target and keeps `from`.
MoveResult move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the hard link `link` for the existing file `target`. Fails when `link`
// exists or the two are on different file systems.
bool make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link);

} // namespace vesk::platform
