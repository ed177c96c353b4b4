#include "obs_plugin/alias_file.h"

#include "model/paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <system_error>

namespace vesk::obs_bridge {

namespace {

constexpr qint64 kMaxAliasFileBytes = 16 * 1024 * 1024;

} // namespace

QString alias_item_text(const QString& path, const QString& name)
{
    return QStringLiteral("%1 > %2").arg(path, name);
}

bool write_alias_file(const QString& file, const std::vector<AppAlias>& aliases)
{
    QJsonArray arr;
    for (const AppAlias& a : aliases)
        arr.append(QJsonObject{{QStringLiteral("path"), editor::to_qstring(a.path)},
                               {QStringLiteral("alias"), QString::fromStdString(a.name)}});
    const QByteArray bytes = QJsonDocument(arr).toJson(QJsonDocument::Indented);
    const QString tmp = file + QStringLiteral(".tmp");
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written || out.error() != QFileDevice::NoError) {
        QFile::remove(tmp);
        return false;
    }
    // One step: readers see the old file or the new one.
    std::error_code ec;
    std::filesystem::rename(editor::to_path(tmp), editor::to_path(file), ec);
    if (ec)
        QFile::remove(tmp);
    return !ec;
}

std::optional<std::vector<AppAlias>> read_alias_file(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxAliasFileBytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
    if (!doc.isArray())
        return std::nullopt;
    std::vector<AppAlias> out;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QJsonValue path = o.value(QStringLiteral("path"));
        const QJsonValue alias = o.value(QStringLiteral("alias"));
        if (!path.isString() || !alias.isString() || path.toString().isEmpty() ||
            alias.toString().isEmpty())
            continue;
        out.push_back({editor::to_path(path.toString()), alias.toString().toStdString()});
    }
    return out;
}

} // namespace vesk::obs_bridge
