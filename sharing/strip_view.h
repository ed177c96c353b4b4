#pragma once
// Which queued clips the dock's strip shows. A queue may hold thousands of clips (a
// streamer who never clears it); the strip shows the newest few and one tile that
// says how many more there are, so its work follows what is shown, not the queue.

#include "sharing/pending_queue.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::queue {

// As many tiles as fit a wide strip several times over.
constexpr std::size_t kMaxStripTiles = 50;

struct StripView
{
    std::vector<QueueItem> shown; // the newest distinct clips, in queue order
    std::size_t more = 0;         // distinct clips queued before them, not shown
    std::size_t total = 0;        // distinct clips queued
};

// A clip counts once however often the list holds it (same_clip_path); the first
// occurrence keeps its place.
StripView strip_view(const std::vector<QueueItem>& items, std::size_t max_tiles = kMaxStripTiles);

// A text that two paths share exactly when same_clip_path holds for them.
std::string clip_path_key(const std::filesystem::path& clip);

} // namespace vesk::queue
