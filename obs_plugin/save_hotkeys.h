#pragma once
// The three hotkeys that save the replay with a forced naming mode.

#include <obs.h>

struct config_data;

namespace vesk::obs_bridge {

struct SaveHotkey
{
    const char* name;
    const char* description;
    int mode; // the naming mode it forces
};

// "vesk_clips.save_force_active_app", "..._most_recorded", "..._scene".
const SaveHotkey* save_hotkeys(int* count);

// Registers the three frontend hotkeys, then loads their bindings from the profile's
// "Hotkeys" section (OBS writes them there but does not restore a plug-in's).
void register_save_hotkeys();
void unregister_save_hotkeys();

// On a press while the replay buffer runs: force the mode in `data`, ask OBS to save.
void on_save_hotkey(void* data, obs_hotkey_id id, obs_hotkey_t* hotkey, bool pressed);

// Loads the bindings stored for `name` in `profile` ({"bindings": [...]}) into `id`.
void load_hotkey_bindings(obs_hotkey_id id, const char* name, config_data* profile);

} // namespace vesk::obs_bridge
