#pragma once
// What happens each time OBS saves its replay buffer: the clip is named, moved under a
// free name (by default into a subfolder named after it) on OBS's UI thread, then
// re-muxed for fast start, mirror-linked and handed to the clip-saved hook on a worker
// thread, in save order.

#include "obs_plugin/clip_finisher.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::obs_bridge {

// Receives the final path of every saved clip (the path OBS reported when the clip
// could not be moved). Called on the pipeline's worker thread.
using ClipSavedHook = std::function<void(const std::filesystem::path&)>;

class ReplayPipeline
{
public:
    using NameResolver = std::function<std::string(std::optional<int> forced)>;

    // `resolve` names a clip from the forced mode; `remux` re-muxes one in place.
    explicit ReplayPipeline(NameResolver resolve, ClipFinisher::Remux remux);
    ~ReplayPipeline();

    void set_hook(ClipSavedHook hook);
    void clear_hook();

    // The UI-thread part for one saved replay: takes the forced naming mode, names
    // and moves the clip, and queues the rest for the worker. Reads the settings.
    void handle_saved(const std::filesystem::path& source);

    // Finishes the running re-mux, hands the waiting clips to the hook without
    // re-muxing them, and joins the worker.
    void shutdown();

private:
    void deliver(const std::filesystem::path& clip);

    NameResolver resolve_;
    std::mutex hook_mutex_;
    ClipSavedHook hook_;
    ClipFinisher finisher_;
};

// Installs the module's pipeline with `hook` and registers its event callback.
void install_replay_pipeline(ClipSavedHook hook);
// Removes the callback, finishes the clips in hand, clears the hook and the samples.
void uninstall_replay_pipeline();

// Frontend event callback; acts on the replay-buffer-saved event only.
void on_replay_saved_event(int event, void* data);

// The file OBS just saved, from the replay output; empty when there is none.
std::filesystem::path last_replay_path();

} // namespace vesk::obs_bridge
