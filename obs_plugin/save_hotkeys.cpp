#include "obs_plugin/save_hotkeys.h"

#include "obs_plugin/clip_naming.h"

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/config-file.h>

#include <cstdint>

namespace vesk::obs_bridge {

namespace {

const SaveHotkey kHotkeys[] = {
    {"vesk_clips.save_force_active_app", "Save replay \u2192 name from active app",
     NamingActiveApp},
    {"vesk_clips.save_force_most_recorded", "Save replay \u2192 name from most-recorded app",
     NamingMostRecorded},
    {"vesk_clips.save_force_scene", "Save replay \u2192 name from scene", NamingScene},
};
constexpr int kHotkeyCount = sizeof kHotkeys / sizeof kHotkeys[0];

obs_hotkey_id g_ids[kHotkeyCount] = {OBS_INVALID_HOTKEY_ID, OBS_INVALID_HOTKEY_ID,
                                     OBS_INVALID_HOTKEY_ID};

// On a press while the replay buffer runs: force the mode in `data`, ask OBS to save.
// OBS may call this on its hotkey thread.
void on_save_hotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed)
{
    if (!pressed || !obs_frontend_replay_buffer_active())
        return;
    set_forced_naming_mode(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    obs_frontend_replay_buffer_save();
}

} // namespace

const SaveHotkey* save_hotkeys(int* count)
{
    if (count)
        *count = kHotkeyCount;
    return kHotkeys;
}

void load_hotkey_bindings(std::size_t id, const char* name, config_t* profile)
{
    if (id == OBS_INVALID_HOTKEY_ID || !profile)
        return;
    const char* json = config_get_string(profile, "Hotkeys", name);
    if (!json || !*json)
        return;
    obs_data_t* data = obs_data_create_from_json(json);
    if (!data)
        return;
    obs_data_array_t* bindings = obs_data_get_array(data, "bindings");
    if (bindings) {
        obs_hotkey_load(id, bindings);
        obs_data_array_release(bindings);
    }
    obs_data_release(data);
}

void register_save_hotkeys()
{
    config_t* profile = obs_frontend_get_profile_config();
    for (int i = 0; i < kHotkeyCount; ++i) {
        g_ids[i] = obs_hotkey_register_frontend(
            kHotkeys[i].name, kHotkeys[i].description, on_save_hotkey,
            reinterpret_cast<void*>(static_cast<intptr_t>(kHotkeys[i].mode)));
        load_hotkey_bindings(g_ids[i], kHotkeys[i].name, profile);
    }
}

void unregister_save_hotkeys()
{
    for (obs_hotkey_id& id : g_ids) {
        if (id != OBS_INVALID_HOTKEY_ID)
            obs_hotkey_unregister(id);
        id = OBS_INVALID_HOTKEY_ID;
    }
}

} // namespace vesk::obs_bridge
