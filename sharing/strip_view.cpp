#include "sharing/strip_view.h"

#include <unordered_set>

namespace fs = std::filesystem;

namespace vesk::queue {

std::string clip_path_key(const fs::path& clip)
{
#ifdef _WIN32
    // The comparison's own terms: root name as written, then the elements.
    std::string key = clip.root_name().u8string();
    if (clip.has_root_directory())
        key += '/';
    bool first = true;
    for (const fs::path& element : clip.relative_path()) {
        if (!first)
            key += '/';
        key += element.u8string();
        first = false;
    }
    return key;
#else
    // Runs of separators count as one; every other byte compares exactly.
    const std::string& text = clip.native();
    std::string key;
    key.reserve(text.size());
    for (const char c : text) {
        if (c == '/' && !key.empty() && key.back() == '/')
            continue;
        key += c;
    }
    return key;
#endif
}

StripView strip_view(const std::vector<QueueItem>& items, std::size_t max_tiles)
{
    // Indices of the first occurrence of each clip, in order.
    std::vector<std::size_t> distinct;
    distinct.reserve(items.size());
    std::unordered_set<std::string> seen;
    seen.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (seen.insert(clip_path_key(items[i].path)).second)
            distinct.push_back(i);
    }
    StripView view;
    view.total = distinct.size();
    const std::size_t shown = std::min(distinct.size(), max_tiles);
    view.more = distinct.size() - shown;
    view.shown.reserve(shown);
    for (std::size_t k = view.more; k < distinct.size(); ++k)
        view.shown.push_back(items[distinct[k]]);
    return view;
}

} // namespace vesk::queue
