#pragma once
// The three hotkeys that save the replay with a forced naming mode.

#include <cstddef>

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
// "Hotkeys" section (OBS writes them there but does not restore a plug-in's). On a
// profile switch the bindings are saved into the profile being left and loaded from
// the new one.
void register_save_hotkeys();
void unregister_save_hotkeys();

// Loads the bindings stored for `name` in `profile` ({"bindings": [...]}) into `id`;
// none stored leaves the hotkey unbound.
void load_hotkey_bindings(std::size_t id, const char* name, config_data* profile);
// Stores the bindings of `id` for `name` in `profile`, in the form OBS's Hotkeys page
// writes; called for the profile being left.
void save_hotkey_bindings(std::size_t id, const char* name, config_data* profile);

} // namespace vesk::obs_bridge
