#include "obs_plugin/alias_file.h"

#include "model/paths.h"
#include "sharing/json_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vesk::obs_bridge {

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
    return queue::write_json_atomic(editor::to_path(file), QJsonDocument(arr));
}

std::optional<std::vector<AppAlias>> read_alias_file(const QString& file)
{
    const QJsonDocument doc = queue::read_json_file(editor::to_path(file));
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
