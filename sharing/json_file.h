#pragma once
// Whole-file JSON reads and writes for the plug-in's alias files (and the clip queue's
// whole-document writes; its reads have a bound of their own, kMaxQueueFileBytes).
// Both rest on the state-file reader and writer of the model layer: reads are bounded
// and take only a regular file (no FIFO, no final symbolic link), writes replace the
// path itself atomically (a link there is replaced, its target never written).

#include <QJsonDocument>
#include <QtGlobal>

#include <filesystem>

namespace vesk::queue {

// Larger files are refused unread: a wrong file picked for import must not be pulled
// into memory.
constexpr qint64 kMaxJsonFileBytes = 16 * 1024 * 1024;

// The document (object or array) the whole file holds; a null document when the file
// is missing, is not a regular file, is larger than kMaxJsonFileBytes or is not valid
// JSON.
QJsonDocument read_json_file(const std::filesystem::path& file);

// Writes the document in Qt's indented form through a uniquely named temporary file in
// the same folder, which then replaces the target. True when the file now holds the new
// text; on false the previous file is as it was. Never throws.
bool write_json_atomic(const std::filesystem::path& file, const QJsonDocument& document);

} // namespace vesk::queue
