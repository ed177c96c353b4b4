#pragma once
// The plug-in's settings: one OBS data object for the whole process, loaded from
// "vesk-clips-settings.json" in the module's configuration folder and saved back on
// confirmation and at unload. Read only on OBS's user-interface thread.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct obs_data;
struct obs_module;
struct obs_properties;

namespace vesk::obs_bridge {

inline constexpr const char* kSettingsFileName = "vesk-clips-settings.json";
inline constexpr const char* kDefaultFilenameTemplate = "%NAME %m.%d %H-%M-%S";

// A settings file that was there but could not be read: what the settings dialog says
// until the settings are saved again.
struct SettingsReadProblem
{
    std::filesystem::path file;    // the settings file
    std::filesystem::path kept_as; // where its text was moved; empty when it stayed
    bool from_backup = false;      // the settings are those of the last file that parsed
    bool too_large = false;        // larger than a settings file can be; else not JSON
};

// The sentence the settings dialog shows for a problem.
QString settings_read_problem_text(const SettingsReadProblem& problem);

// Typed access with fixed fallbacks. Holds the settings object without owning it;
// without one every getter gives its fallback.
class PluginSettings
{
public:
    obs_data* data() const { return data_; }
    void set_data(obs_data* data) { data_ = data; }

    // What the last load found wrong with the file, until a save succeeds.
    const std::optional<SettingsReadProblem>& read_problem() const { return read_problem_; }
    void set_read_problem(std::optional<SettingsReadProblem> problem)
    {
        read_problem_ = std::move(problem);
    }

    std::string clips_base_path() const;
    int naming_mode() const; // 2 (scene) without a settings object
    std::string filename_template() const;
    bool save_to_folder() const;
    bool faststart_remux() const;
    bool restart_buffer() const;
    int restart_buffer_loop() const;
    bool create_links() const;
    std::string links_folder_path() const;
    bool notify_on_success() const;
    std::string notify_on_success_path() const;
    bool notify_on_failure() const;
    std::string notify_on_failure_path() const;
    bool popup_on_success() const;
    bool popup_on_failure() const;
    int popup_path_display_mode() const;
    bool popup_rename_prompt() const;
    bool popup_rename_use_token() const;
    bool popup_rename_full() const;
    bool auto_update() const;

    // The key's UTF-8 text, or `fallback` without an object or for an empty value.
    std::string get_string(const char* key, const char* fallback) const;
    bool get_bool(const char* key) const;
    int get_int(const char* key, int fallback) const;

private:
    obs_data* data_ = nullptr;
    std::optional<SettingsReadProblem> read_problem_;
};

// The one process-wide holder.
PluginSettings& plugin_settings();

// The module whose configuration folder holds the settings file; set by the module's
// entry points, null in programs that are not OBS.
void set_plugin_module(obs_module* module);
obs_module* plugin_module();

// Defaults for the 20 keys that have one.
void set_plugin_setting_defaults(obs_data* settings);

// The settings file's path from OBS (its folder is created), or the bare file name
// when OBS has none.
std::filesystem::path plugin_settings_path();

// Where a settings file that does not parse is kept: the file name plus this, then
// ".2", ".3", ... when an earlier different text is kept there already.
inline constexpr const char* kUnreadableSuffix = ".unreadable";

// Reads a settings file, only ever a regular file (never through a link, never from a
// FIFO) of at most a few megabytes; defaults are set on the result. A file that parses
// is copied to ".bak" when that differs, so ".bak" always holds the last text that
// parsed. A file that does not parse, or is too large, is moved aside
// (keep_unreadable_aside), logged and reported in *problem; ".bak" is used instead, else
// an empty object, and a switch that the broken text turns off stays off. Nothing
// readable at the path gives the ".bak" copy when there is one. The caller owns the
// reference.
obs_data* read_settings_file(const std::filesystem::path& file,
                             std::optional<SettingsReadProblem>* problem = nullptr);
// Replaces the file, then ".bak", whole and atomically with the settings' text; a link
// at either path is replaced, never written through. A file there that does not parse
// is moved aside first; false when it could not be moved (nothing is written then) or
// the file could not be written.
bool write_settings_file(obs_data* settings, const std::filesystem::path& file);

// Moves `file` to the first free name of file + kUnreadableSuffix (+ ".n"); when one of
// those already holds the same text, `file` is just removed. The new place, or empty
// when the move failed.
std::filesystem::path keep_unreadable_aside(const std::filesystem::path& file);
// The switches (boolean keys) that a settings text sets to false, found by their
// "key": false pairs even when the text as a whole is not valid JSON.
std::vector<std::string> switches_turned_off(const std::string& text);

// Module life cycle: load into the holder (with the problem found, if any), save from it
// (clearing the problem), release it.
void load_plugin_settings();
void save_plugin_settings();
void release_plugin_settings();

// An OBS properties set describing every key. Offered for OBS's own property views;
// the plug-in's dialog does not use it.
obs_properties* build_plugin_properties();

} // namespace vesk::obs_bridge
