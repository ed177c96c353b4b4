#pragma once
// Shared helpers for the application data folder, path conversion and clip thumbnails.

#include <QMetaType>
#include <QString>

#include <filesystem>

namespace vesk::editor {

// "vesk_clips" under the per-user data base folder (LOCALAPPDATA when set). Created
// owner-only on every call; the path is returned even when creating it failed.
std::filesystem::path app_data_dir();

// Lossless conversion between QString and paths: to_qstring(to_path(s)) == s.
std::filesystem::path to_path(const QString& text);
QString to_qstring(const std::filesystem::path& path);

// <clip folder>/.veskthumbs/<clip stem>.jpg; nothing is touched on disk.
std::filesystem::path thumbnail_path_for(const std::filesystem::path& clip);

} // namespace vesk::editor

// Paths travel in signals (a dropped source, a probed file): declared here once, so Qt 5's
// QSignalSpy and queued connections can carry them.
Q_DECLARE_METATYPE(std::filesystem::path)
