#include "model/state_file.h"

#include "model/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>

namespace vesk::editor {

namespace {

// Reads up to `limit` bytes in steps, so the buffer grows with what arrives.
QByteArray read_at_most(QFile& in, qint64 limit)
{
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray bytes;
    if (!in.isSequential())
        bytes.reserve(static_cast<int>(std::min(in.size(), limit)));
    while (bytes.size() < limit) {
        const QByteArray chunk = in.read(std::min(kChunk, limit - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    return bytes;
}

} // namespace

JsonFileRead read_json_document_file(const std::filesystem::path& file, qint64 max_bytes)
{
    JsonFileRead result;
    const QString name = to_qstring(file);
    if (QFileInfo(name).isDir()) {
        result.error = QStringLiteral("%1 is a folder, not a file").arg(name);
        return result;
    }
    QFile in(name);
    if (!in.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, in.errorString());
        return result;
    }
    // A regular file reports its size; for devices and pipes, whose size is unknown,
    // reading one byte more than allowed tells an oversized stream apart. Only what the
    // file holds is read: a read of the whole limit reserves that much memory up front.
    const bool too_large = !in.isSequential() && in.size() > max_bytes;
    const QByteArray bytes = too_large ? QByteArray() : read_at_most(in, max_bytes + 1);
    if (too_large || bytes.size() > max_bytes) {
        result.status = JsonReadStatus::TooLarge;
        result.error = QStringLiteral("%1 is larger than %2 MB and cannot be a state file")
                           .arg(name)
                           .arg(max_bytes / (1024 * 1024));
        return result;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        result.status = JsonReadStatus::NotJson;
        result.error = QStringLiteral("%1 is not valid JSON (%2 at byte %3)")
                           .arg(name, parse_error.errorString())
                           .arg(parse_error.offset);
        return result;
    }
    result.status = JsonReadStatus::Ok;
    result.document = doc;
    if (doc.isObject())
        result.object = doc.object();
    return result;
}

JsonFileRead read_json_object_file(const std::filesystem::path& file, qint64 max_bytes)
{
    JsonFileRead result = read_json_document_file(file, max_bytes);
    if (result.status == JsonReadStatus::Ok && !result.document.isObject()) {
        result.status = JsonReadStatus::NotObject;
        result.document = QJsonDocument();
        result.error = QStringLiteral("%1 does not hold a JSON object").arg(to_qstring(file));
    }
    return result;
}

bool write_json_file(const std::filesystem::path& file, const QJsonObject& object,
                     QJsonDocument::JsonFormat format, QString* error, FileAccess access)
{
    return write_json_file(file, QJsonDocument(object), format, error, access);
}

bool write_json_file(const std::filesystem::path& file, const QJsonDocument& document,
                     QJsonDocument::JsonFormat format, QString* error, FileAccess access)
{
    const QString name = to_qstring(file);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(name, why);
        return false;
    };
    // Only a regular file (or nothing yet) is replaced: a folder or a device with the
    // name must not be swapped for a file.
    const QFileInfo info(name);
    if (info.exists() && !info.isFile())
        return fail(QStringLiteral("it is not a regular file"));
    const QByteArray bytes = document.toJson(format);
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    // The temporary file takes the umask's mode, or the mode of the file it replaces;
    // a secret is narrowed to the owner while the file is still empty.
    if (access == FileAccess::OwnerOnly &&
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString why = out.errorString();
        out.cancelWriting();
        return fail(why);
    }
    // The data is flushed and checked here: QSaveFile::commit does not notice when
    // the last buffered bytes fail to reach the disk, and would then put a truncated
    // file in place. QSaveFile's own message for a short write is often just
    // "Unknown error"; the system's text for errno (a full disk, a size limit) says more.
    if (out.write(bytes) != bytes.size() || !out.flush() || out.error() != QFileDevice::NoError) {
        const QString why = qt_error_string();
        out.cancelWriting();
        return fail(why);
    }
    if (!out.commit())
        return fail(qt_error_string());
    return true;
}

} // namespace vesk::editor
