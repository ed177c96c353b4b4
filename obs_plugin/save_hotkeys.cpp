#include "obs_plugin/save_hotkeys.h"

#include "obs_plugin/clip_naming.h"

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/config-file.h>

#include <algorithm>
#include <cstdint>
#include <string>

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
    obs_data_t* data = json && *json ? obs_data_create_from_json(json) : nullptr;
    obs_data_array_t* bindings = data ? obs_data_get_array(data, "bindings") : nullptr;
    // A profile without bindings for the hotkey leaves it unbound, as OBS does with
    // its own hotkeys; the previous profile's keys do not carry over.
    if (!bindings)
        bindings = obs_data_array_create();
    obs_hotkey_load(id, bindings);
    obs_data_array_release(bindings);
    obs_data_release(data);
}

void save_hotkey_bindings(std::size_t id, const char* name, config_t* profile)
{
    if (id == OBS_INVALID_HOTKEY_ID || !profile)
        return;
    obs_data_array_t* bindings = obs_hotkey_save(id);
    obs_data_t* data = obs_data_create();
    obs_data_set_array(data, "bindings", bindings);
    // The same form OBS's Hotkeys page writes: one line of JSON per hotkey.
    const char* json = obs_data_get_json(data);
    std::string line = json ? json : "{}";
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }),
               line.end());
    config_set_string(profile, "Hotkeys", name, line.c_str());
    obs_data_release(data);
    obs_data_array_release(bindings);
}

namespace {

// The bindings follow OBS's profile: kept in the profile being left, read from the
// profile switched to, the way OBS keeps its own hotkeys.
void profile_events(enum obs_frontend_event event, void*)
{
    if (event != OBS_FRONTEND_EVENT_PROFILE_CHANGING && event != OBS_FRONTEND_EVENT_PROFILE_CHANGED)
        return;
    config_t* profile = obs_frontend_get_profile_config();
    if (!profile)
        return;
    for (int i = 0; i < kHotkeyCount; ++i) {
        if (event == OBS_FRONTEND_EVENT_PROFILE_CHANGING)
            save_hotkey_bindings(g_ids[i], kHotkeys[i].name, profile);
        else
            load_hotkey_bindings(g_ids[i], kHotkeys[i].name, profile);
    }
    if (event == OBS_FRONTEND_EVENT_PROFILE_CHANGING)
        config_save_safe(profile, "tmp", nullptr);
}

} // namespace

void register_save_hotkeys()
{
    config_t* profile = obs_frontend_get_profile_config();
    for (int i = 0; i < kHotkeyCount; ++i) {
        g_ids[i] = obs_hotkey_register_frontend(
            kHotkeys[i].name, kHotkeys[i].description, on_save_hotkey,
            reinterpret_cast<void*>(static_cast<intptr_t>(kHotkeys[i].mode)));
        load_hotkey_bindings(g_ids[i], kHotkeys[i].name, profile);
    }
    obs_frontend_add_event_callback(profile_events, nullptr);
}

void unregister_save_hotkeys()
{
    obs_frontend_remove_event_callback(profile_events, nullptr);
    for (obs_hotkey_id& id : g_ids) {
        if (id != OBS_INVALID_HOTKEY_ID)
            obs_hotkey_unregister(id);
        id = OBS_INVALID_HOTKEY_ID;
    }
}

} // namespace vesk::obs_bridge
