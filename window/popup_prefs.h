#pragma once
// The editor window's four post-save options and their file "popup_prefs.json" in the
// application data folder: one compact JSON object with sorted keys.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace vesk::editor {

struct EditorSettings;

struct PostSaveOptions
{
    bool open_folder_after_save = false;
    bool upload_after_save = false;
    int volume_pct = 100;
    bool audio_muted = false;

    bool operator==(const PostSaveOptions& o) const
    {
        return open_folder_after_save == o.open_folder_after_save &&
               upload_after_save == o.upload_after_save && volume_pct == o.volume_pct &&
               audio_muted == o.audio_muted;
    }
};

// The file's text: {"audio_muted":..,"open_folder_after_save":..,"upload_after_save":..,
// "volume_pct":..} without spaces.
QByteArray popup_prefs_json(const PostSaveOptions& options);

// The options of a file that holds a JSON object; a key that is missing or of another
// type keeps its default. Nothing when the file is missing, unreadable or holds no object.
std::optional<PostSaveOptions> read_popup_prefs(const std::filesystem::path& file);

// Writes the file whole and atomically; false (with a reason) when that failed.
bool write_popup_prefs(const std::filesystem::path& file, const PostSaveOptions& options,
                       QString* error = nullptr);

// What a new window starts with: "popup_prefs.json" when it holds an object, else the
// copies in the editor settings record (where the settings loader moves the file's values
// when it takes the file over).
PostSaveOptions startup_post_save_options(const std::filesystem::path& file,
                                          const EditorSettings& settings);

} // namespace vesk::editor
