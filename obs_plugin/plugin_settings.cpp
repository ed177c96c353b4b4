#include "obs_plugin/plugin_settings.h"

#include "obs_plugin/obs_text.h"
#include "platform/state_files.h"

#include <obs-module.h>
#include <obs.h>

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

namespace {

obs_module_t* g_module = nullptr;

} // namespace

std::string PluginSettings::get_string(const char* key, const char* fallback) const
{
    if (!data_)
        return fallback;
    const char* v = obs_data_get_string(data_, key);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

bool PluginSettings::get_bool(const char* key) const
{
    return data_ && obs_data_get_bool(data_, key);
}

int PluginSettings::get_int(const char* key, int fallback) const
{
    return data_ ? static_cast<int>(obs_data_get_int(data_, key)) : fallback;
}

std::string PluginSettings::clips_base_path() const
{
    return get_string("clips_base_path", "");
}
int PluginSettings::naming_mode() const
{
    return get_int("clips_naming_mode", 2);
}
std::string PluginSettings::filename_template() const
{
    return get_string("clips_filename_template", kDefaultFilenameTemplate);
}
bool PluginSettings::save_to_folder() const
{
    return get_bool("clips_save_to_folder");
}
bool PluginSettings::faststart_remux() const
{
    return get_bool("faststart_remux");
}
bool PluginSettings::restart_buffer() const
{
    return get_bool("restart_buffer");
}
int PluginSettings::restart_buffer_loop() const
{
    return get_int("restart_buffer_loop", 0);
}
bool PluginSettings::create_links() const
{
    return get_bool("clips_create_links");
}
std::string PluginSettings::links_folder_path() const
{
    return get_string("clips_links_folder_path", "");
}
bool PluginSettings::notify_on_success() const
{
    return get_bool("notify_clips_on_success");
}
std::string PluginSettings::notify_on_success_path() const
{
    return get_string("notify_clips_on_success_path", "");
}
bool PluginSettings::notify_on_failure() const
{
    return get_bool("notify_clips_on_failure");
}
std::string PluginSettings::notify_on_failure_path() const
{
    return get_string("notify_clips_on_failure_path", "");
}
bool PluginSettings::popup_on_success() const
{
    return get_bool("popup_clips_on_success");
}
bool PluginSettings::popup_on_failure() const
{
    return get_bool("popup_clips_on_failure");
}
int PluginSettings::popup_path_display_mode() const
{
    return get_int("prop_popup_path_display_mode", 0);
}
bool PluginSettings::popup_rename_prompt() const
{
    return get_bool("popup_rename_prompt");
}
bool PluginSettings::popup_rename_use_token() const
{
    return get_bool("popup_rename_use_token");
}
bool PluginSettings::popup_rename_full() const
{
    return get_bool("popup_rename_full");
}
bool PluginSettings::auto_update() const
{
    return get_bool("auto_update");
}

PluginSettings& plugin_settings()
{
    static PluginSettings holder;
    return holder;
}

void set_plugin_module(obs_module_t* module)
{
    g_module = module;
}

obs_module_t* plugin_module()
{
    return g_module;
}

void set_plugin_setting_defaults(obs_data_t* s)
{
    obs_data_set_default_string(s, "clips_base_path", "");
    obs_data_set_default_int(s, "clips_naming_mode", 1);
    obs_data_set_default_string(s, "clips_filename_template", kDefaultFilenameTemplate);
    obs_data_set_default_bool(s, "clips_save_to_folder", true);
    obs_data_set_default_bool(s, "faststart_remux", true);
    obs_data_set_default_bool(s, "restart_buffer", false);
    obs_data_set_default_int(s, "restart_buffer_loop", 1800);
    obs_data_set_default_bool(s, "clips_create_links", false);
    obs_data_set_default_string(s, "clips_links_folder_path", "");
    obs_data_set_default_bool(s, "notify_clips_on_success", false);
    obs_data_set_default_string(s, "notify_clips_on_success_path", "");
    obs_data_set_default_bool(s, "notify_clips_on_failure", false);
    obs_data_set_default_string(s, "notify_clips_on_failure_path", "");
    obs_data_set_default_bool(s, "popup_clips_on_success", false);
    obs_data_set_default_bool(s, "popup_clips_on_failure", false);
    obs_data_set_default_int(s, "prop_popup_path_display_mode", 0);
    obs_data_set_default_bool(s, "popup_rename_prompt", true);
    obs_data_set_default_bool(s, "popup_rename_use_token", false);
    obs_data_set_default_bool(s, "popup_rename_full", true);
    obs_data_set_default_bool(s, "auto_update", true);
}

fs::path plugin_settings_path()
{
    char* raw = g_module ? obs_module_get_config_path(g_module, kSettingsFileName) : nullptr;
    if (!raw)
        return fs::path(kSettingsFileName);
    const fs::path path = path_from_obs(raw);
    bfree(raw);
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
    }
    return path;
}

namespace {

// Larger files are not ours; the settings with a long alias list stay far below.
constexpr qint64 kMaxSettingsFileBytes = 16 * 1024 * 1024;

fs::path backup_path(const fs::path& file)
{
    fs::path bak = file;
    bak += ".bak";
    return bak;
}

// The settings object the file holds; null when it is missing, not a regular file (a
// link or a FIFO, which would block OBS's UI thread) or not valid JSON. *bytes gets the
// text that was read.
obs_data_t* read_settings_object(const fs::path& file, QByteArray* bytes = nullptr)
{
    const vesk::platform::StateFileBytes read =
        vesk::platform::read_state_file(file, kMaxSettingsFileBytes);
    if (read.status != vesk::platform::StateRead::Ok)
        return nullptr;
    if (bytes)
        *bytes = read.bytes;
    return obs_data_create_from_json(read.bytes.constData());
}

} // namespace

obs_data_t* read_settings_file(const fs::path& file)
{
    // Falls back to the ".bak" copy the writer keeps, so a file damaged by a crash
    // mid-write does not reset every setting.
    obs_data_t* s = read_settings_object(file);
    if (!s) {
        // The backup takes the damaged file's place, so that the next save does not
        // keep the damaged file as the backup.
        QByteArray backup;
        s = read_settings_object(backup_path(file), &backup);
        if (s)
            vesk::platform::replace_state_file(file, backup);
    }
    if (!s)
        s = obs_data_create();
    set_plugin_setting_defaults(s);
    return s;
}

bool write_settings_file(obs_data_t* settings, const fs::path& file)
{
    if (!settings)
        return false;
    const char* json = obs_data_get_json(settings);
    if (!json)
        return false;
    // The previous file becomes the ".bak" copy; both are replaced in place, never
    // written through a link planted at either name.
    const vesk::platform::StateFileBytes previous =
        vesk::platform::read_state_file(file, kMaxSettingsFileBytes);
    if (previous.status == vesk::platform::StateRead::Ok)
        vesk::platform::replace_state_file(backup_path(file), previous.bytes);
    return vesk::platform::replace_state_file(file, QByteArray(json));
}

void load_plugin_settings()
{
    obs_data_t* s = read_settings_file(plugin_settings_path());
    release_plugin_settings();
    plugin_settings().set_data(s);
}

void save_plugin_settings()
{
    if (obs_data_t* s = plugin_settings().data())
        write_settings_file(s, plugin_settings_path());
}

void release_plugin_settings()
{
    if (obs_data_t* s = plugin_settings().data()) {
        plugin_settings().set_data(nullptr);
        obs_data_release(s);
    }
}

obs_properties_t* build_plugin_properties()
{
    obs_properties_t* p = obs_properties_create();
    obs_properties_add_path(p, "clips_base_path", "Base path for clips", OBS_PATH_DIRECTORY,
                            nullptr, nullptr);
    obs_property_t* mode = obs_properties_add_list(p, "clips_naming_mode", "Clip name based on",
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(mode, "Active app at save time", 0);
    obs_property_list_add_int(mode, "Most-recorded app during clip", 1);
    obs_property_list_add_int(mode, "Current scene name", 2);
    obs_properties_add_text(p, "clips_filename_template",
                            "File name format (%NAME, strftime %Y/%m/%d/%H/%M/%S)",
                            OBS_TEXT_DEFAULT);
    obs_properties_add_bool(p, "clips_save_to_folder",
                            "Sort clips into subfolders by app or scene");
    obs_properties_add_bool(p, "faststart_remux", "Faststart re-mux MP4 (Discord inline embed)");
    obs_properties_add_bool(p, "restart_buffer",
                            "Auto-restart replay buffer (recovers stuck buffer)");
    obs_properties_add_int(p, "restart_buffer_loop",
                           "Auto-restart loop interval (seconds, 0 = off)", 0, 86400, 60);
    obs_properties_add_bool(p, "clips_create_links",
                            "Create hard links for clips (mirror to flat folder)");
    obs_properties_add_path(p, "clips_links_folder_path", "Hard-link mirror folder",
                            OBS_PATH_DIRECTORY, nullptr, nullptr);
    const char* audio = "Audio (*.wav *.mp3 *.ogg *.flac)";
    obs_properties_add_bool(p, "notify_clips_on_success", "Play sound on save success");
    obs_properties_add_path(p, "notify_clips_on_success_path", "Success sound", OBS_PATH_FILE,
                            audio, nullptr);
    obs_properties_add_bool(p, "notify_clips_on_failure", "Play sound on save failure");
    obs_properties_add_path(p, "notify_clips_on_failure_path", "Failure sound", OBS_PATH_FILE,
                            audio, nullptr);
    obs_properties_add_bool(p, "popup_clips_on_success", "Show popup on save success");
    obs_properties_add_bool(p, "popup_clips_on_failure", "Show popup on save failure");
    obs_property_t* shows =
        obs_properties_add_list(p, "prop_popup_path_display_mode", "Popup shows",
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(shows, "Full path", 0);
    obs_property_list_add_int(shows, "Folder + file name", 1);
    obs_property_list_add_int(shows, "Folder only", 2);
    obs_property_list_add_int(shows, "File name only", 3);
    obs_properties_add_bool(p, "popup_rename_prompt", "Show rename prompt after save");
    obs_properties_add_bool(p, "popup_rename_use_token", "Use %CUSTOMNAME token mode");
    obs_properties_add_bool(p, "popup_rename_full", "Allow full filename rename");
    obs_properties_add_editable_list(
        p, "aliases_list", "Aliases \u2014 format: 'C:\\path\\to\\game.exe > Display Name'",
        OBS_EDITABLE_LIST_TYPE_STRINGS, nullptr, nullptr);
    obs_properties_add_bool(p, "auto_update", "Check for updates on startup");
    return p;
}

} // namespace vesk::obs_bridge
