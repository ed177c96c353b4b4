#pragma once
// The alias export file: a JSON array of {"path": ..., "alias": ...} objects.

#include "obs_plugin/clip_naming.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk::obs_bridge {

// An alias as the dialog lists it: path + " > " + name.
QString alias_item_text(const QString& path, const QString& name);

// Writes the aliases, indented, through a temporary file that then replaces `file`.
bool write_alias_file(const QString& file, const std::vector<AppAlias>& aliases);

// The entries of an alias file: every object with non-empty string "path" and "alias";
// other elements are skipped. None when the file cannot be read or is not an array.
std::optional<std::vector<AppAlias>> read_alias_file(const QString& file);

} // namespace vesk::obs_bridge
