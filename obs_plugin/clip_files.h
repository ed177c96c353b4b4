#pragma once
// Filing a saved replay: free numbered names, the move into place, the mirror link.

#include "platform/file_moves.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk::obs_bridge {

// `p` when nothing exists there, else the first free "stem (n).ext" for n = 1..9999
// beside it; none when all are taken. Any existing entry takes a name, a dangling
// link included; an entry whose state cannot be read counts as free.
std::optional<std::filesystem::path> free_clip_path(const std::filesystem::path& p);
// free_clip_path, or `p` itself when every number is taken.
std::filesystem::path unique_clip_path(const std::filesystem::path& p);

using MoveFunction = std::function<platform::MoveResult(const std::filesystem::path& from,
                                                        const std::filesystem::path& to)>;

// Moves `source` to `wanted` or its first free numbered name, never replacing a file:
// when another file takes the chosen name first, the next free one is tried. None when
// the move fails or every name is taken; the source is then where it was.
std::optional<std::filesystem::path>
move_to_free_name(const std::filesystem::path& source, const std::filesystem::path& wanted,
                  const MoveFunction& move = platform::move_no_replace);

struct PlacedClip
{
    std::filesystem::path path; // where the clip is now
    bool moved = false;         // false: it stayed where OBS saved it
};

// Renames the replay `source` to `stem` + its extension, inside a subfolder named
// after `name` when `into_subfolder`. The subfolder name is made a safe file name, so
// it is always one direct child of the replay's folder.
PlacedClip place_saved_replay(const std::filesystem::path& source, const std::string& name,
                              const std::string& stem, bool into_subfolder);

// Hard-links `clip` into `folder` (created when missing) under a free name; errors,
// such as a folder on another file system, are ignored. Nothing for an empty folder.
void mirror_hard_link(const std::filesystem::path& clip, const std::filesystem::path& folder);

} // namespace vesk::obs_bridge
