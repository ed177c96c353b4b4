#pragma once
// The alias export file: a JSON array of {"path": ..., "alias": ...} objects.

#include "obs_plugin/clip_naming.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk::obs_bridge {

// An alias as the dialog lists it: path + " > " + name.
QString alias_item_text(const QString& path, const QString& name);

// The list's texts after importing `imported`: a path not yet listed is appended in
// file order; a path already listed (or listed earlier in the file) keeps its place
// and takes the later alias's name. Texts that hold no alias are kept as they are.
struct AliasImport
{
    QStringList items;
    int added = 0;   // paths new to the list
    int renamed = 0; // listed paths whose name the file changed
};
AliasImport merge_imported_aliases(const QStringList& items, const std::vector<AppAlias>& imported);

// The aliases of the list's texts for export, in list order; texts without ">" are
// left out, empty sides are kept.
std::vector<AppAlias> aliases_for_export(const QStringList& items);

// Writes the aliases, indented, through a temporary file that then replaces `file`.
bool write_alias_file(const QString& file, const std::vector<AppAlias>& aliases);

// The entries of an alias file: every object with non-empty string "path" and "alias";
// other elements are skipped. None when the file cannot be read or is not an array.
std::optional<std::vector<AppAlias>> read_alias_file(const QString& file);

} // namespace vesk::obs_bridge
