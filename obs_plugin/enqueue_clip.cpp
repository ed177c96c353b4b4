#include "obs_plugin/enqueue_clip.h"

#include "obs_plugin/obs_text.h"

#include <obs.h>

namespace vesk::obs_bridge {

void enqueue_saved_clip(const std::filesystem::path& clip)
{
    // TODO(queue): append to the pending-clips queue once it lands.
    blog(LOG_INFO, "[vesk-clips-plugin] enqueued: %s", path_to_utf8(clip).c_str());
}

} // namespace vesk::obs_bridge
