/*
 * Converts between the alias dialog's list texts and AppAlias records, and reads and writes those
 * records as a JSON array of path and alias objects. Import merges file entries into the existing
 * texts by comparing normalized paths, export keeps list order, and both split texts through
 * split_alias_text.
 */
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

namespace {

// Paths compare element by element, so "/games/x" and "/games//x/" are one path.
std::filesystem::path alias_key(const QString& path)
{
    // Normalizing is purely lexical, so a path matches without having to exist on this machine.
    return editor::to_path(path).lexically_normal();
}

} // namespace

AliasImport merge_imported_aliases(const QStringList& items, const std::vector<AppAlias>& imported)
{
    AliasImport out;
    out.items = items;
    for (const AppAlias& a : imported) {
        const QString path = editor::to_qstring(a.path);
        const QString name = QString::fromStdString(a.name);
        const std::filesystem::path key = alias_key(path);
        int found = -1;
        // The list searched already holds texts appended earlier in this loop, so a path repeated
        // in the file is renamed rather than added twice.
        for (int i = 0; i < out.items.size() && found < 0; ++i) {
            const auto parts = split_alias_text(out.items[i]);
            if (parts && !parts->first.isEmpty() && alias_key(parts->first) == key)
                found = i;
        }
        if (found < 0) {
            out.items << alias_item_text(path, name);
            ++out.added;
        } else if (split_alias_text(out.items[found])->second != name) {
            out.items[found] = alias_item_text(split_alias_text(out.items[found])->first, name);
            ++out.renamed;
        }
    }
    return out;
}

std::vector<AppAlias> aliases_for_export(const QStringList& items)
{
    std::vector<AppAlias> out;
    for (const QString& text : items) {
        if (const auto parts = split_alias_text(text))
            out.push_back({editor::to_path(parts->first), parts->second.toStdString()});
    }
    return out;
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
    // Only a top level that is not an array yields nullopt; an array with no usable entries yields
    // an empty vector.
    if (!doc.isArray())
        return std::nullopt;
    std::vector<AppAlias> out;
    for (const QJsonValue& v : doc.array()) {
        // A non-object element becomes an empty object here, so the checks below skip it.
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
