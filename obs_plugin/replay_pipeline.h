#pragma once
// What happens each time OBS saves its replay buffer: the clip is named and moved under
// a free name (by default into a subfolder named after it) on OBS's UI thread, handed
// to the clip-saved hook (queued) on a worker thread, then re-muxed for fast start in
// place and mirror-linked on another, in save order.

#include "obs_plugin/clip_finisher.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::obs_bridge {

// Receives the final path of every saved clip (the path OBS reported when the clip
// could not be moved). Called on the pipeline's delivery thread, before the re-mux,
// which later replaces the file at that same path.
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

    // Clips queued by an earlier session: leftovers of an interrupted re-mux are
    // removed and, with `remux`, the re-mux of those still lacking fast start is
    // finished, on the re-mux thread. `queued` is called there too.
    void resume(std::function<std::vector<std::filesystem::path>()> queued, bool remux);

    // Clips not yet finished: waiting for the hook, the re-mux or the link.
    std::size_t pending() const { return finisher_.pending(); }

    // Hands every clip not yet handed over to the hook, finishes the running re-mux,
    // leaves the waiting ones for the next session's resume(), and joins the workers.
    void shutdown();

private:
    void deliver(const std::filesystem::path& clip);

    NameResolver resolve_;
    std::mutex hook_mutex_;
    ClipSavedHook hook_;
    ClipFinisher finisher_;
};

// Installs the module's pipeline with `hook`, resumes the clips of the pending-clips
// queue, and registers its event callback.
void install_replay_pipeline(ClipSavedHook hook);
// Removes the callback, finishes the clips in hand, clears the hook and the samples.
void uninstall_replay_pipeline();

// Frontend event callback; acts on the replay-buffer-saved event only.
void on_replay_saved_event(int event, void* data);

// The file OBS just saved, from the replay output; empty when there is none.
std::filesystem::path last_replay_path();

} // namespace vesk::obs_bridge
