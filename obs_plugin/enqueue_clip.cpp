#include "obs_plugin/enqueue_clip.h"

#include "obs_plugin/obs_text.h"
#include "sharing/pending_queue.h"

#include <obs.h>

#include <QString>

#include <exception>

namespace vesk::obs_bridge {

void enqueue_saved_clip(const std::filesystem::path& clip)
{
    const std::string shown = path_to_utf8(clip);
    try {
        // A fresh handle per clip; the queue's own lock keeps writers in other threads
        // and processes (the dock) from losing entries.
        QString why;
        if (queue::PendingQueue().add(clip, {}, &why)) {
            blog(LOG_INFO, "[vesk-clips-plugin] enqueued: %s", shown.c_str());
            return;
        }
        blog(LOG_WARNING, "[vesk-clips-plugin] enqueue failed: %s: %s", shown.c_str(),
             why.toUtf8().constData());
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips-plugin] enqueue failed: %s", e.what());
    }
}

} // namespace vesk::obs_bridge
