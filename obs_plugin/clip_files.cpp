/*
 * Finds a free name for a saved clip and moves or hard-links the clip there without replacing any
 * existing entry. free_clip_path probes numbered names. move_to_free_name probes again whenever
 * the move reports that its target was taken in between. place_saved_replay and mirror_hard_link
 * build the wanted path and use that loop, the latter with a hard link as its move.
 */
#include "obs_plugin/clip_files.h"

#include "model/sanitize_filename.h"
#include "obs_plugin/obs_text.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

namespace {

constexpr int kMaxNumber = 9999;
// Other writers that keep taking the name we chose: give up after this many tries.
constexpr int kMaxRaces = 32;

bool name_taken(const fs::path& p)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still holds its name.
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

} // namespace

std::optional<fs::path> free_clip_path(const fs::path& p)
{
    if (!name_taken(p))
        return p;
    const fs::path folder = p.parent_path();
    for (int n = 1; n <= kMaxNumber; ++n) {
        // Example: with clips/Game.mp4 taken, the candidates are clips/Game (1).mp4, then Game
        // (2).mp4, up to Game (9999).mp4.
        fs::path candidate = folder / p.stem();
        candidate += " (" + std::to_string(n) + ")";
        candidate += p.extension();
        if (!name_taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

fs::path unique_clip_path(const fs::path& p)
{
    return free_clip_path(p).value_or(p);
}

std::optional<fs::path> move_to_free_name(const fs::path& source, const fs::path& wanted,
                                          const MoveFunction& move)
{
    for (int attempt = 0; attempt < kMaxRaces; ++attempt) {
        // The free name is looked up again on each attempt, since the previous one was taken
        // between the check and the move.
        const std::optional<fs::path> target = free_clip_path(wanted);
        if (!target)
            return std::nullopt;
        switch (move(source, *target)) {
        case platform::MoveResult::Moved:
            return target;
        case platform::MoveResult::TargetExists:
            continue; // someone took it since we looked: the next free name
        case platform::MoveResult::Failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

PlacedClip place_saved_replay(const fs::path& source, const std::string& name,
                              const std::string& stem, bool into_subfolder)
{
    fs::path folder = source.parent_path();
    if (into_subfolder) {
        // Scene names and imported aliases may hold "/", ".." or an absolute path.
        folder /= path_from_obs(editor::sanitize_filename(name, "clip").c_str());
        std::error_code ec;
        // A failure here is not reported; the move into the folder then fails and the clip stays
        // where OBS saved it.
        fs::create_directories(folder, ec);
    }
    fs::path file_name = path_from_obs(editor::sanitize_filename(stem, "clip").c_str());
    file_name += source.extension();
    if (auto target = move_to_free_name(source, folder / file_name))
        return {*target, true};
    return {source, false};
}

void mirror_hard_link(const fs::path& clip, const fs::path& folder)
{
    if (folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const MoveFunction link = [](const fs::path& from, const fs::path& to) {
        if (platform::make_hard_link(from, to))
            return platform::MoveResult::Moved;
        // A failed link whose target now exists counts as a race, so the loop tries the next
        // number; any other failure ends it.
        return name_taken(to) ? platform::MoveResult::TargetExists : platform::MoveResult::Failed;
    };
    move_to_free_name(clip, folder / clip.filename(), link);
}

} // namespace vesk::obs_bridge
