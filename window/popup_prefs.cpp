/*
 * Reads, writes and serializes the four post-save options as one JSON object, and picks what a new
 * window starts with. read_popup_prefs takes each key only when it has the expected JSON type.
 * startup_post_save_options falls back to the editor settings' copies when the file gives nothing.
 */
#include "window/popup_prefs.h"

#include "model/editor_settings.h"
#include "model/state_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace vesk::editor {

namespace {

// Passed to read_json_object_file as the byte limit for the prefs file.
constexpr qint64 max_prefs_bytes = 64 * 1024;

QJsonObject to_object(const PostSaveOptions& o)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("audio_muted"), o.audio_muted);
    obj.insert(QStringLiteral("open_folder_after_save"), o.open_folder_after_save);
    obj.insert(QStringLiteral("upload_after_save"), o.upload_after_save);
    obj.insert(QStringLiteral("volume_pct"), o.volume_pct);
    return obj;
}

bool bool_or(const QJsonObject& obj, const char* key, bool fallback)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    // A key of another type, such as the string "true", keeps the fallback; no conversion is
    // tried.
    return v.isBool() ? v.toBool() : fallback;
}

} // namespace

QByteArray popup_prefs_json(const PostSaveOptions& options)
{
    // QJsonObject keeps its keys sorted, so the compact text has them in order.
    return QJsonDocument(to_object(options)).toJson(QJsonDocument::Compact);
}

std::optional<PostSaveOptions> read_popup_prefs(const std::filesystem::path& file)
{
    const JsonFileRead read = read_json_object_file(file, max_prefs_bytes);
    if (read.status != JsonReadStatus::Ok)
        return std::nullopt;
    PostSaveOptions o;
    o.audio_muted = bool_or(read.object, "audio_muted", false);
    o.open_folder_after_save = bool_or(read.object, "open_folder_after_save", false);
    o.upload_after_save = bool_or(read.object, "upload_after_save", false);
    const QJsonValue volume = read.object.value(QStringLiteral("volume_pct"));
    // A missing or non-numeric volume keeps the default of 100. No range check is made here.
    if (volume.isDouble())
        o.volume_pct = volume.toInt(100);
    return o;
}

bool write_popup_prefs(const std::filesystem::path& file, const PostSaveOptions& options,
                       QString* error)
{
    // Writes the same object that popup_prefs_json serializes, in the same compact form.
    return write_json_file(file, to_object(options), QJsonDocument::Compact, error);
}

PostSaveOptions startup_post_save_options(const std::filesystem::path& file,
                                          const EditorSettings& settings)
{
    // A file that reads as an object wins whole, even when every key was missing and so holds its
    // default.
    if (const auto stored = read_popup_prefs(file))
        return *stored;
    PostSaveOptions o;
    o.open_folder_after_save = settings.open_folder_after_save;
    o.upload_after_save = settings.upload_after_save;
    o.volume_pct = settings.volume_pct;
    o.audio_muted = settings.audio_muted;
    return o;
}

} // namespace vesk::editor
