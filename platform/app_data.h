#pragma once
// Where per-user state lives, and how state files are kept private.

#include <filesystem>

namespace vesk::platform {

// The per-user folder under which the application keeps its own data folder:
// "LOCALAPPDATA" when set and not empty; otherwise, on Windows, "TEMP" and then the
// current directory; elsewhere the XDG data home ("XDG_DATA_HOME" when it is an
// absolute path, else ~/.local/share).
std::filesystem::path user_data_base();

// Creates `dir` and any missing parents. The last component is made owner-only
// (0700 where the platform has permission bits). Returns false on any error.
bool create_private_dir(const std::filesystem::path& dir);

// Restricts an existing file to its owner (0600). Used for files holding a secret.
bool restrict_to_owner(const std::filesystem::path& file);

} // namespace vesk::platform
