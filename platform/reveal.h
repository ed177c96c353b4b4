#pragma once
// Shows a file in the desktop's file manager with the file selected.

#include <filesystem>

namespace vesk::platform {

// Returns at once; failures are not reported. Windows: explorer.exe "/select,<file>".
// Elsewhere: the freedesktop file-manager interface (org.freedesktop.FileManager1
// ShowItems) on the session bus, and, when no file manager answers it, the containing
// folder opened as a URL.
void reveal_file(const std::filesystem::path& file);

} // namespace vesk::platform
