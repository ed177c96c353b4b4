/*
 * Loads and saves the settings record through three tables that pair each JSON key with a pointer
 * to a member of the record, so load and save walk the same key lists and cannot drift apart. On
 * load each typed read falls back to the member's current value, so a missing or mistyped key
 * changes nothing. On save every table key is written, plus "default_speed", "recent_projects" and
 * "schema_version". When the settings file cannot be opened at all, load hands over to the
 * popup-prefs migration. The migration saves the settings itself and removes the old file only
 * after that save succeeds.
 */
#include "model/editor_settings.h"

#include "model/json_read.h"
#include "model/paths.h"
#include "model/state_file.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vesk::editor {

namespace {

// A settings file is a few kilobytes; anything this large is not one.
constexpr qint64 kMaxSettingsFileBytes = qint64(4) * 1024 * 1024;
// Written into every save as "schema_version"; load never reads it.
constexpr int kSchemaVersion = 1;

// One row of a key table: `s.*f.member` reaches that field in any record, so a new setting of one
// of these three types needs only a row here to be both loaded and saved.
template <typename Field> struct SettingKey
{
    const char* key;
    Field EditorSettings::*member;
};

// "default_speed" and "recent_projects" have no table: a double and a string list each get their
// own read and write below.
const SettingKey<QString> kStrings[] = {
    {"default_output_dir", &EditorSettings::default_output_dir},
    {"default_filename_template", &EditorSettings::default_filename_template},
    {"default_codec_preset", &EditorSettings::default_codec_preset},
    {"theme_variant", &EditorSettings::theme_variant},
};

const SettingKey<bool> kBools[] = {
    {"open_folder_after_save", &EditorSettings::open_folder_after_save},
    {"upload_after_save", &EditorSettings::upload_after_save},
    {"snap_to_keyframes", &EditorSettings::snap_to_keyframes},
    {"faststart_remux", &EditorSettings::faststart_remux},
    {"audio_muted", &EditorSettings::audio_muted},
    {"show_waveform", &EditorSettings::show_waveform},
    {"show_pending_strip", &EditorSettings::show_pending_strip},
    {"autosave_project", &EditorSettings::autosave_project},
    {"check_updates_on_start", &EditorSettings::check_updates_on_start},
};

const SettingKey<int> kInts[] = {
    {"trim_mode_default", &EditorSettings::trim_mode_default},
    {"volume_pct", &EditorSettings::volume_pct},
    {"autosave_interval_s", &EditorSettings::autosave_interval_s},
    {"recent_projects_cap", &EditorSettings::recent_projects_cap},
};

} // namespace

// A function-local static, built on the first call with the struct's defaults; nothing is loaded
// here, callers fill it with load_editor_settings.
EditorSettings& EditorSettings::instance()
{
    static EditorSettings settings;
    return settings;
}

std::filesystem::path editor_settings_path()
{
    return app_data_dir() / "editor-settings.json";
}

std::filesystem::path popup_prefs_path()
{
    return app_data_dir() / "popup_prefs.json";
}

bool load_editor_settings(EditorSettings& s)
{
    const JsonFileRead read = read_json_object_file(editor_settings_path(), kMaxSettingsFileBytes);
    if (read.status == JsonReadStatus::CannotOpen) {
        migrate_popup_prefs(s);
        return false;
    }
    // Any status other than Ok or CannotOpen leaves `s` untouched, returns false and does not
    // migrate: popup_prefs.json is taken over only when the settings file cannot be opened.
    if (read.status != JsonReadStatus::Ok)
        return false;
    const QJsonObject& o = read.object;
    // "schema_version" has only ever been 1; nothing depends on it yet.
    for (const auto& f : kStrings)
        s.*f.member = json_string_or(o, f.key, s.*f.member);
    for (const auto& f : kBools)
        s.*f.member = json_bool_or(o, f.key, s.*f.member);
    for (const auto& f : kInts)
        s.*f.member = json_int_or(o, f.key, s.*f.member);
    // Any JSON number is accepted, fractions included (1.5 stays 1.5); no range is checked here.
    s.default_speed = json_number_or(o, "default_speed", s.default_speed);

    // Cleared first, so a missing or non-array key leaves an empty list; non-string entries are
    // dropped, e.g. ["a", 3, "b"] gives ["a", "b"]. recent_projects_cap is not applied here.
    s.recent_projects.clear();
    for (const QJsonValue& entry : json_array_or_empty(o, "recent_projects")) {
        if (entry.isString())
            s.recent_projects.append(entry.toString());
    }
    return true;
}

bool save_editor_settings(const EditorSettings& s, QString* error)
{
    QJsonObject o;
    o.insert(QStringLiteral("schema_version"), kSchemaVersion);
    for (const auto& f : kStrings)
        o.insert(QString::fromLatin1(f.key), s.*f.member);
    for (const auto& f : kBools)
        o.insert(QString::fromLatin1(f.key), s.*f.member);
    for (const auto& f : kInts)
        o.insert(QString::fromLatin1(f.key), s.*f.member);
    o.insert(QStringLiteral("default_speed"), s.default_speed);
    // fromStringList keeps the order, so "most recent first" survives a save and a load.
    o.insert(QStringLiteral("recent_projects"), QJsonArray::fromStringList(s.recent_projects));
    return write_json_file(editor_settings_path(), o, QJsonDocument::Indented, error);
}

void migrate_popup_prefs(EditorSettings& s)
{
    const std::filesystem::path prefs = popup_prefs_path();
    const JsonFileRead read = read_json_object_file(prefs, kMaxSettingsFileBytes);
    if (read.status != JsonReadStatus::Ok)
        return;
    const QJsonObject& o = read.object;
    // Fixed defaults here, not the record's current values.
    s.open_folder_after_save = json_bool_or(o, "open_folder_after_save", false);
    s.upload_after_save = json_bool_or(o, "upload_after_save", false);
    s.volume_pct = json_int_or(o, "volume_pct", 100);
    s.audio_muted = json_bool_or(o, "audio_muted", false);
    // The old file goes only once its values are safely in the settings file.
    if (save_editor_settings(s)) {
        // A failed removal is ignored: the save has created editor-settings.json, and load only
        // migrates when that file cannot be opened, so a popup_prefs.json left behind is not read
        // again.
        std::error_code ec;
        std::filesystem::remove(prefs, ec);
    }
}

} // namespace vesk::editor
