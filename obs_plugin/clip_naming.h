#pragma once
// Naming a saved replay: after the foreground application at save time, the
// application seen most while the buffer filled, or the current scene; through the
// user's aliases and a file-name template with "%NAME" and strftime fields.

#include <QString>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct obs_data_array;

namespace vesk::obs_bridge {

// 0 active application, 1 most-recorded application, 2 current scene; any other
// value acts as 1.
enum NamingMode : int {
    NamingActiveApp = 0,
    NamingMostRecorded = 1,
    NamingScene = 2,
};

// An application (or a whole folder of them) and the name its clips get.
struct AppAlias
{
    std::filesystem::path path;
    std::string name; // UTF-8
};

// The naming mode a save hotkey forces on the next save. Written on OBS's hotkey
// thread (or whichever thread OBS runs the hotkey on), taken on the UI thread.
void set_forced_naming_mode(int mode);
// The forced mode, cleared in the same step; none when no hotkey set one.
std::optional<int> take_forced_naming_mode();

// A stored alias text split into path and name, both trimmed: at its last " > " (the
// separator the dialog writes, so a path may hold ">"), or, in a text without one, at
// its first ">" as hand-written lists have it. None without any ">".
std::optional<std::pair<QString, QString>> split_alias_text(const QString& text);

// Aliases from a list of {"value": "path > name"} objects, in stored order. Values
// without ">", or with an empty path or name, are skipped.
std::vector<AppAlias> parse_aliases(obs_data_array* list);
// parse_aliases of the settings' "aliases_list"; empty without settings.
std::vector<AppAlias> read_aliases();

// The alias of `exe`: an alias of the executable itself first, then of its folders,
// nearest first; within one level the first listed wins.
std::optional<std::string> find_alias(const std::filesystem::path& exe,
                                      const std::vector<AppAlias>& aliases);

// The name an executable gives without an alias: its stem as valid UTF-8.
std::string executable_name(const std::filesystem::path& exe);

// Where a name can come from; the pipeline plugs in OBS and the sampler.
struct NameSources
{
    std::function<std::string()> scene_name;
    std::function<std::filesystem::path()> active_app;
    std::function<std::filesystem::path()> most_recorded_app;
    std::function<std::vector<AppAlias>()> aliases;
};

// The name for `mode`: the scene for 2; otherwise the application's alias or stem,
// or the scene when no application is known.
std::string resolve_name(int mode, const NameSources& sources);

// The live sources: OBS's current scene, the foreground window, the sampler, the
// settings' aliases.
NameSources live_name_sources();

// resolve_name with the forced mode when there is one, else the settings' mode.
std::string resolve_clip_name(std::optional<int> forced);

// The current scene's name, or "Untitled".
std::string current_scene_name();

// The file stem for `name`: the template (the default when empty) with "%CUSTOMNAME"
// removed, every "%NAME" replaced by the name taken literally, strftime fields filled
// in from `when`, and the result made a safe file name ("clip" when nothing is left).
std::string expand_filename_template(const std::string& name, const std::string& tmpl,
                                     const std::tm& when);
// The same at the local time of now.
std::string expand_filename_template(const std::string& name, const std::string& tmpl);

} // namespace vesk::obs_bridge
