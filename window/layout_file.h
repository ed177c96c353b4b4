#pragma once
// "editor_layout.bin": the window geometry and dock state, little-endian:
// int32 magic 0x56455333 ("VES3"), int32 N, N bytes of geometry, then the dock state to
// the end of the file.

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace vesk::editor {

inline constexpr qint32 layout_magic = 0x56455333;

struct LayoutBlocks
{
    QByteArray geometry;
    QByteArray state;
};

QByteArray encode_layout(const QByteArray& geometry, const QByteArray& state);
// Nothing for a file of 7 bytes or fewer, a foreign magic, or a
// geometry length that is negative or runs past the end of the file.
std::optional<LayoutBlocks> decode_layout(const QByteArray& bytes);

// <app data>/editor_layout.bin
std::filesystem::path layout_file_path();

// Written whole and atomically; false when that failed.
bool write_layout_file(const std::filesystem::path& file, const QByteArray& bytes);
// At most 16 MiB are read; an empty result when the file cannot be read.
QByteArray read_layout_file(const std::filesystem::path& file);

} // namespace vesk::editor
