#pragma once
// Reading and writing the JSON state files of the model (project files, editor
// settings) and of the layers above (stored login, queue, aliases, window options).
// Reads are bounded so that a wrong file (a renamed video, a device) is refused without
// being pulled into memory, and only a regular file is read: never a FIFO, which would
// block, nor (for state files) through a symbolic link. Writes go to a temporary sibling
// that replaces the path itself only once everything was written, so a failed write
// keeps the old file and a link planted at a state path is replaced, not written
// through. Project files, which the user names, follow links (LinkAtPath::Follow).

#include "platform/state_files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <filesystem>

namespace vesk::editor {

enum class JsonReadStatus {
    Ok,
    CannotOpen, // missing, unreadable or not a file
    TooLarge,   // more than the allowed size
    NotJson,    // empty, binary or malformed text
    NotObject,  // valid JSON whose top level is not an object
};

struct JsonFileRead
{
    JsonReadStatus status = JsonReadStatus::CannotOpen;
    QJsonDocument document; // filled only when status is Ok
    QJsonObject object;     // filled only when status is Ok and the document is an object
    QString error;          // a sentence for the user when status is not Ok
};

// Reads at most max_bytes of the file and parses them as one JSON document, an object
// or an array. Never NotObject.
JsonFileRead read_json_document_file(
    const std::filesystem::path& file, qint64 max_bytes,
    platform::LinkAtPath links = platform::LinkAtPath::NotAFile);

// The same, for files whose top level must be an object.
JsonFileRead read_json_object_file(const std::filesystem::path& file, qint64 max_bytes,
                                   platform::LinkAtPath links = platform::LinkAtPath::NotAFile);

// Who may read a written state file. OwnerOnly is for files holding a secret: the
// new file is 0600 before its first byte is written, whatever the umask or the mode
// of the file it replaces.
enum class FileAccess {
    Default,
    OwnerOnly,
};

// Writes the document whole and atomically. False (with a reason in *error when given)
// when any step fails; the previous file is then left as it was.
bool write_json_file(const std::filesystem::path& file, const QJsonDocument& document,
                     QJsonDocument::JsonFormat format, QString* error = nullptr,
                     FileAccess access = FileAccess::Default,
                     platform::LinkAtPath links = platform::LinkAtPath::NotAFile);
bool write_json_file(const std::filesystem::path& file, const QJsonObject& object,
                     QJsonDocument::JsonFormat format, QString* error = nullptr,
                     FileAccess access = FileAccess::Default,
                     platform::LinkAtPath links = platform::LinkAtPath::NotAFile);

} // namespace vesk::editor
