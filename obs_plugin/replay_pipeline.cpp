/*
 * Connects OBS's replay-buffer-saved frontend event to one module-wide ReplayPipeline. On each
 * save the event callback fetches the file OBS just wrote, and handle_saved names and places it on
 * the calling thread. It then submits a FinishJob to the ClipFinisher, which calls deliver to hand
 * the path to the hook and may re-mux or link the file. The hook is replaced under hook_mutex_
 * while the finisher reads it from its own thread. Install creates the pipeline once, resumes
 * queued clips and registers the callback; uninstall undoes this, stopping the finisher before it
 * clears the hook.
 */
#include "obs_plugin/replay_pipeline.h"

#include "media/tools/faststart.h"
#include "obs_plugin/app_sampler.h"
#include "obs_plugin/clip_files.h"
#include "obs_plugin/clip_naming.h"
#include "obs_plugin/obs_text.h"
#include "obs_plugin/plugin_settings.h"
#include "sharing/pending_queue.h"

#include <obs-frontend-api.h>
#include <obs.h>

#include <exception>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

namespace {

// Null until install_replay_pipeline runs and again after uninstall; the event callback checks it
// before each use.
std::unique_ptr<ReplayPipeline> g_pipeline;

void replay_saved_callback(enum obs_frontend_event event, void* data)
{
    on_replay_saved_event(static_cast<int>(event), data);
}

} // namespace

// The finisher's delivery callback captures this. Members are built in declaration order, so
// hook_mutex_ and hook_ must stay declared before finisher_ to exist when it starts.
ReplayPipeline::ReplayPipeline(NameResolver resolve, ClipFinisher::Remux remux)
    : resolve_(std::move(resolve)),
      finisher_([this](const fs::path& clip) { deliver(clip); }, std::move(remux))
{}

ReplayPipeline::~ReplayPipeline()
{
    // Stops the finisher while the members it calls back into still exist.
    shutdown();
}

void ReplayPipeline::set_hook(ClipSavedHook hook)
{
    std::lock_guard<std::mutex> lock(hook_mutex_);
    hook_ = std::move(hook);
}

void ReplayPipeline::clear_hook()
{
    std::lock_guard<std::mutex> lock(hook_mutex_);
    hook_ = nullptr;
}

void ReplayPipeline::deliver(const fs::path& clip)
{
    // The hook is copied under the lock and the copy is called outside it, so set_hook or
    // clear_hook never wait on a running hook.
    ClipSavedHook hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        hook = hook_;
    }
    if (hook)
        hook(clip);
}

void ReplayPipeline::handle_saved(const fs::path& source)
{
    // Taken first, so this save consumes a mode forced by a hotkey even when naming throws.
    const std::optional<int> forced = take_forced_naming_mode();
    const PluginSettings& settings = plugin_settings();
    // Defaults to the unmoved source, so an exception below still queues the clip where OBS left
    // it.
    PlacedClip placed{source, false};
    try {
        const std::string name = resolve_(forced);
        const std::string stem = expand_filename_template(name, settings.filename_template());
        placed = place_saved_replay(source, name, stem, settings.save_to_folder());
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[vesk-clips] pipeline error: %s", e.what());
        placed = {source, false};
    }
    FinishJob job;
    job.clip = placed.path;
    // A clip that could not be moved is handed over untouched.
    job.remux = placed.moved && settings.faststart_remux();
    // Links are made only for moved clips, into the folder the settings name at save time.
    if (placed.moved && settings.create_links())
        job.link_folder = path_from_obs(settings.links_folder_path().c_str());
    finisher_.submit(std::move(job));
}

void ReplayPipeline::resume(std::function<std::vector<fs::path>()> queued, bool remux)
{
    finisher_.resume(std::move(queued), remux);
}

void ReplayPipeline::shutdown()
{
    finisher_.stop();
}

void install_replay_pipeline(ClipSavedHook hook)
{
    // A second install keeps the existing pipeline and only replaces its hook.
    if (!g_pipeline)
        g_pipeline = std::make_unique<ReplayPipeline>(resolve_clip_name, [](const fs::path& clip) {
            return media::faststart_in_place(clip);
        });
    g_pipeline->set_hook(std::move(hook));
    // The pending queue is read inside the lambda, which the finisher calls on its own thread
    // rather than here.
    g_pipeline->resume(
        [] {
            std::vector<fs::path> clips;
            for (const queue::QueueItem& item : queue::PendingQueue().list())
                clips.push_back(item.path);
            return clips;
        },
        plugin_settings().faststart_remux());
    obs_frontend_add_event_callback(replay_saved_callback, nullptr);
}

void uninstall_replay_pipeline()
{
    // Removed first, so no new save reaches the pipeline while it is torn down.
    obs_frontend_remove_event_callback(replay_saved_callback, nullptr);
    if (g_pipeline) {
        g_pipeline->shutdown(); // the clips in hand still reach the hook
        g_pipeline->clear_hook();
        g_pipeline.reset();
    }
    clear_app_samples();
}

void on_replay_saved_event(int event, void*)
{
    if (event != OBS_FRONTEND_EVENT_REPLAY_BUFFER_SAVED || !g_pipeline)
        return;
    const fs::path source = last_replay_path();
    // Empty when the replay output or its proc handler is missing.
    if (source.empty())
        return;
    g_pipeline->handle_saved(source);
}

fs::path last_replay_path()
{
    // The output comes back referenced, so every return after this releases it.
    obs_output_t* output = obs_frontend_get_replay_buffer_output();
    if (!output)
        return {};
    proc_handler_t* handler = obs_output_get_proc_handler(output);
    if (!handler) {
        obs_output_release(output);
        return {};
    }
    calldata_t cd;
    calldata_init(&cd);
    // get_last_replay fills the "path" string of the calldata; it is converted before
    // calldata_free releases it.
    proc_handler_call(handler, "get_last_replay", &cd);
    const fs::path path = path_from_obs(calldata_string(&cd, "path"));
    calldata_free(&cd);
    obs_output_release(output);
    return path;
}

} // namespace vesk::obs_bridge
