#include "obs_plugin/plugin_settings.h"

#include "obs_plugin/obs_text.h"
#include "platform/state_files.h"

#include <obs-module.h>
#include <obs.h>

#include <QString>

#include <string>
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

// Larger files are not ours: the settings with thousands of aliases stay below it,
// and a larger one would hold OBS's UI thread while it is read and looked through.
constexpr qint64 kMaxSettingsFileBytes = 4 * 1024 * 1024;

// The switches whose default is on, and every other switch: a file that does not
// parse may still say plainly that one of them is off.
constexpr const char* kBoolKeys[] = {
    "clips_save_to_folder",   "faststart_remux",         "restart_buffer",
    "clips_create_links",     "notify_clips_on_success", "notify_clips_on_failure",
    "popup_clips_on_success", "popup_clips_on_failure",  "popup_rename_prompt",
    "popup_rename_use_token", "popup_rename_full",       "auto_update",
};

fs::path sibling(const fs::path& file, const char* suffix)
{
    fs::path p = file;
    p += suffix;
    return p;
}

bool exists_quietly(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The file's bytes when it is a regular file (never through a link, never from a FIFO,
// which would block OBS's UI thread).
vesk::platform::StateFileBytes read_file(const fs::path& file)
{
    return vesk::platform::read_state_file(file, kMaxSettingsFileBytes);
}

// The settings object a regular file at `file` holds; null when there is none or it
// is not valid JSON.
obs_data_t* read_settings_object(const fs::path& file)
{
    const vesk::platform::StateFileBytes read = read_file(file);
    if (read.status != vesk::platform::StateRead::Ok)
        return nullptr;
    return obs_data_create_from_json(read.bytes.constData());
}

// A regular file at `file` whose text is not a settings object, or too large to be one.
bool holds_unreadable_text(const fs::path& file)
{
    const vesk::platform::StateFileBytes read = read_file(file);
    if (read.status == vesk::platform::StateRead::TooLarge)
        return true;
    if (read.status != vesk::platform::StateRead::Ok)
        return false;
    obs_data_t* d = obs_data_create_from_json(read.bytes.constData());
    if (!d)
        return true;
    obs_data_release(d);
    return false;
}

} // namespace

namespace {

bool is_json_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t skip_blanks(const std::string& text, std::size_t at)
{
    while (at < text.size() && is_json_blank(text[at]))
        ++at;
    return at;
}

// Whether `"key"` followed by blanks, ':', blanks and the word false starts right after
// the quote at `at - 1`.
bool says_false(const std::string& text, std::size_t at, const char* key)
{
    const std::size_t length = std::char_traits<char>::length(key);
    if (text.compare(at, length, key) != 0 || at + length >= text.size() ||
        text[at + length] != '"')
        return false;
    std::size_t next = skip_blanks(text, at + length + 1);
    if (next >= text.size() || text[next] != ':')
        return false;
    next = skip_blanks(text, next + 1);
    return text.compare(next, 5, "false") == 0 &&
           (next + 5 == text.size() || !is_word_char(text[next + 5]));
}

} // namespace

// One pass over the text: each quote is tried against the keys, and each run of blanks
// is walked only by the key just before it, so the cost stays linear in the text
// whatever it holds.
std::vector<std::string> switches_turned_off(const std::string& text)
{
    constexpr std::size_t kKeys = sizeof kBoolKeys / sizeof kBoolKeys[0];
    bool off[kKeys] = {};
    for (std::size_t quote = text.find('"'); quote != std::string::npos;
         quote = text.find('"', quote + 1)) {
        for (std::size_t k = 0; k < kKeys; ++k) {
            if (!off[k] && says_false(text, quote + 1, kBoolKeys[k]))
                off[k] = true;
        }
    }
    std::vector<std::string> keys;
    for (std::size_t k = 0; k < kKeys; ++k) {
        if (off[k])
            keys.emplace_back(kBoolKeys[k]);
    }
    return keys;
}

fs::path keep_unreadable_aside(const fs::path& file)
{
    // A file too large to read is never taken for one kept before.
    const vesk::platform::StateFileBytes current = read_file(file);
    fs::path aside = sibling(file, kUnreadableSuffix);
    for (int n = 2; exists_quietly(aside); ++n) {
        // The same text kept aside before is not kept twice.
        const vesk::platform::StateFileBytes kept = read_file(aside);
        if (current.status == vesk::platform::StateRead::Ok &&
            kept.status == vesk::platform::StateRead::Ok && kept.bytes == current.bytes) {
            return vesk::platform::remove_state_file(file) ? aside : fs::path();
        }
        aside = sibling(file, (std::string(kUnreadableSuffix) + "." + std::to_string(n)).c_str());
    }
    std::error_code ec;
    fs::rename(file, aside, ec);
    return ec ? fs::path() : aside;
}

obs_data_t* read_settings_file(const fs::path& file, std::optional<SettingsReadProblem>* problem)
{
    if (problem)
        problem->reset();
    const std::string shown = path_to_utf8(file);
    const fs::path backup = sibling(file, ".bak");
    const vesk::platform::StateFileBytes read = read_file(file);
    obs_data_t* s = nullptr;
    if (read.status == vesk::platform::StateRead::Ok)
        s = obs_data_create_from_json(read.bytes.constData());
    if (s) {
        // ".bak" follows every text that loads, so that a later typo falls back to this
        // one and not to whatever was saved before it.
        const vesk::platform::StateFileBytes kept = read_file(backup);
        if (kept.status != vesk::platform::StateRead::Ok || kept.bytes != read.bytes)
            vesk::platform::replace_state_file(backup, read.bytes);
    } else if (read.status == vesk::platform::StateRead::Ok ||
               read.status == vesk::platform::StateRead::TooLarge) {
        // Never replaced by defaults: the user's text is kept under a name that says
        // what is wrong with it, and the last file that parsed is used.
        const bool too_large = read.status == vesk::platform::StateRead::TooLarge;
        const fs::path aside = keep_unreadable_aside(file);
        s = read_settings_object(backup);
        const bool from_backup = s != nullptr;
        if (!s)
            s = obs_data_create();
        // A switch the broken file turned off stays off.
        for (const std::string& key : switches_turned_off(read.bytes.toStdString()))
            obs_data_set_bool(s, key.c_str(), false);
        const std::string why =
            too_large
                ? "is larger than " + std::to_string(kMaxSettingsFileBytes / (1024 * 1024)) + " MB"
                : "does not parse";
        blog(LOG_WARNING, "[vesk-clips-plugin] settings file %s %s; kept as %s; using %s",
             shown.c_str(), why.c_str(),
             aside.empty() ? "(could not be moved)" : path_to_utf8(aside).c_str(),
             from_backup ? path_to_utf8(backup).c_str() : "the defaults");
        if (problem)
            *problem = SettingsReadProblem{file, aside, from_backup, too_large};
    } else {
        // Nothing readable there (a link or FIFO is never read): the last file that
        // parsed.
        s = read_settings_object(backup);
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
    // A file there that does not parse is the user's text, not ours to overwrite: it is
    // kept aside, or nothing is written.
    if (holds_unreadable_text(file)) {
        const fs::path aside = keep_unreadable_aside(file);
        if (aside.empty()) {
            blog(LOG_WARNING, "[vesk-clips-plugin] settings file %s does not parse; not saved",
                 path_to_utf8(file).c_str());
            return false;
        }
        blog(LOG_WARNING, "[vesk-clips-plugin] settings file %s does not parse; kept as %s",
             path_to_utf8(file).c_str(), path_to_utf8(aside).c_str());
    }
    const char* json = obs_data_get_json(settings);
    if (!json)
        return false;
    // Both are replaced in place, never written through a link planted at either name.
    // ".bak" gets the same text: it is the last text that parsed, the fallback for a
    // file that a hand edit breaks before the next save.
    const QByteArray text(json);
    if (!vesk::platform::replace_state_file(file, text))
        return false;
    vesk::platform::replace_state_file(sibling(file, ".bak"), text);
    return true;
}

QString settings_read_problem_text(const SettingsReadProblem& problem)
{
    const QString file = QString::fromStdString(path_to_utf8(problem.file));
    QString text = problem.too_large
                       ? QStringLiteral("The settings file %1 could not be read: it is larger "
                                        "than %2 MB.")
                             .arg(file)
                             .arg(kMaxSettingsFileBytes / (1024 * 1024))
                       : QStringLiteral("The settings file %1 could not be read: it is not "
                                        "valid JSON.")
                             .arg(file);
    text += QLatin1Char(' ');
    text += problem.kept_as.empty()
                ? QStringLiteral("Its text stays in that file.")
                : QStringLiteral("Its text was kept as %1.")
                      .arg(QString::fromStdString(path_to_utf8(problem.kept_as)));
    text += QLatin1Char(' ');
    text += problem.from_backup ? QStringLiteral("These are the settings of the last file that "
                                                 "could be read; OK saves them.")
                                : QStringLiteral("These are the default settings; OK saves "
                                                 "them.");
    return text;
}

void load_plugin_settings()
{
    std::optional<SettingsReadProblem> problem;
    obs_data_t* s = read_settings_file(plugin_settings_path(), &problem);
    release_plugin_settings();
    plugin_settings().set_data(s);
    plugin_settings().set_read_problem(problem);
}

void save_plugin_settings()
{
    obs_data_t* s = plugin_settings().data();
    // Once saved, the file holds these settings and the problem is behind us.
    if (s && write_settings_file(s, plugin_settings_path()))
        plugin_settings().set_read_problem(std::nullopt);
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
