#pragma once

#include <filesystem>

namespace vesk::obs_bridge {

// The clip-saved hook the module installs: appends the clip to the pending-clips
// queue and logs it.
void enqueue_saved_clip(const std::filesystem::path& clip);

} // namespace vesk::obs_bridge
