#pragma once
// The editor's process-wide settings record and its file "editor-settings.json" in
// the application data folder. Both programs (the standalone editor and the editor
// inside OBS) share the file; the last save wins.

#include <QString>
#include <QStringList>

#include <filesystem>

namespace vesk::editor {

struct EditorSettings
{
    QString default_output_dir;
    QString default_filename_template;
    bool open_folder_after_save = false;
    bool upload_after_save = false;
    int trim_mode_default = 0;
    bool snap_to_keyframes = true;
    bool faststart_remux = true;
    QString default_codec_preset;
    int volume_pct = 100;
    bool audio_muted = false;
    double default_speed = 1.0;
    QString theme_variant;
    bool show_waveform = true;
    bool show_pending_strip = true;
    bool autosave_project = true;
    int autosave_interval_s = 60; // the window autosaves at most every 10 s whatever this says
    QStringList recent_projects;  // most recent first
    int recent_projects_cap = 10;
    bool check_updates_on_start = true;

    // The one record of the process (GUI thread only); destroyed at exit unsaved.
    static EditorSettings& instance();
};

// <app data>/editor-settings.json
std::filesystem::path editor_settings_path();
// <app data>/popup_prefs.json, the editor window's post-save options.
std::filesystem::path popup_prefs_path();

// Fills `s` from the settings file; true when the file held a JSON object. A key of
// the wrong JSON type keeps the record's current value; "recent_projects" is always
// replaced (by the strings of the stored array, or by nothing). When the file cannot
// be opened, the post-save options of "popup_prefs.json" are taken over instead and
// false is returned.
bool load_editor_settings(EditorSettings& s);
// Writes every key, whole and atomically; false (with a reason in *error when given) when
// the file could not be written (an existing file then stays as it was).
bool save_editor_settings(const EditorSettings& s, QString* error = nullptr);
// Copies the four post-save options of "popup_prefs.json" (when it holds a JSON
// object) into `s` and saves the settings; "popup_prefs.json" is deleted only when that
// save succeeded, so a failed save loses nothing.
void migrate_popup_prefs(EditorSettings& s);

} // namespace vesk::editor
