/*
 * Reads and writes JSON files through the platform state-file layer, which applies a byte cap and
 * a link policy. read_json_document_file turns the platform outcome and Qt's parse result into a
 * JsonFileRead with a status and a readable error naming the file. read_json_object_file adds the
 * rule that the top level must be an object. Both write_json_file overloads serialise the document
 * in the requested format and hand the bytes to platform::replace_state_file, mapping FileAccess
 * onto the platform's access choice.
 */
#include "model/state_file.h"

#include "model/paths.h"

#include <QJsonParseError>

namespace vesk::editor {

JsonFileRead read_json_document_file(const std::filesystem::path& file, qint64 max_bytes,
                                     platform::LinkAtPath links)
{
    JsonFileRead result;
    const QString name = to_qstring(file);
    // Only a regular file is read: a folder, a FIFO (which would block the reader) or a
    // device never is, and a state file's link is not followed.
    const platform::StateFileBytes read = platform::read_state_file(file, max_bytes, links);
    if (read.status == platform::StateRead::TooLarge) {
        result.status = JsonReadStatus::TooLarge;
        // The cap is shown in whole megabytes by integer division: 64 MB prints 64, and a cap
        // below 1 MB would print 0.
        result.error = QStringLiteral("%1 is larger than %2 MB and cannot be a state file")
                           .arg(name)
                           .arg(max_bytes / (1024 * 1024));
        return result;
    }
    // Other read failures keep the status the result was constructed with and carry the platform's
    // own message.
    if (read.status != platform::StateRead::Ok) {
        result.error = read.error;
        return result;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &parse_error);
    // The offset Qt reports is a byte position in the file, which the message shows.
    if (parse_error.error != QJsonParseError::NoError) {
        result.status = JsonReadStatus::NotJson;
        result.error = QStringLiteral("%1 is not valid JSON (%2 at byte %3)")
                           .arg(name, parse_error.errorString())
                           .arg(parse_error.offset);
        return result;
    }
    result.status = JsonReadStatus::Ok;
    result.document = doc;
    // A valid document whose top level is an array still returns Ok here, with object left empty;
    // read_json_object_file is the reader that refuses it.
    if (doc.isObject())
        result.object = doc.object();
    return result;
}

JsonFileRead read_json_object_file(const std::filesystem::path& file, qint64 max_bytes,
                                   platform::LinkAtPath links)
{
    JsonFileRead result = read_json_document_file(file, max_bytes, links);
    // The document is cleared along with the status change, so a caller cannot use a non-object
    // document that was reported as failed.
    if (result.status == JsonReadStatus::Ok && !result.document.isObject()) {
        result.status = JsonReadStatus::NotObject;
        result.document = QJsonDocument();
        result.error = QStringLiteral("%1 does not hold a JSON object").arg(to_qstring(file));
    }
    return result;
}

bool write_json_file(const std::filesystem::path& file, const QJsonObject& object,
                     QJsonDocument::JsonFormat format, QString* error, FileAccess access,
                     platform::LinkAtPath links)
{
    return write_json_file(file, QJsonDocument(object), format, error, access, links);
}

bool write_json_file(const std::filesystem::path& file, const QJsonDocument& document,
                     QJsonDocument::JsonFormat format, QString* error, FileAccess access,
                     platform::LinkAtPath links)
{
    // Any FileAccess other than OwnerOnly maps to StateAccess::Default.
    return platform::replace_state_file(file, document.toJson(format),
                                        access == FileAccess::OwnerOnly
                                            ? platform::StateAccess::OwnerOnly
                                            : platform::StateAccess::Default,
                                        error, links);
}

} // namespace vesk::editor
